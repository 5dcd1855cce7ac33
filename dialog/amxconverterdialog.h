// SPDX-License-Identifier: MIT
// The converter window: detects the chosen file's layout as soon as its name
// changes, shows which layout it will become (or why it cannot), converts
// exactly the file shown and reports errors with their reasons.
#ifndef AMXCONVERTERDIALOG_H
#define AMXCONVERTERDIALOG_H

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "amxconverterdialogbase.h"

class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QShowEvent;
struct AmxConversion;
struct AmxConversionResult;
struct AmxFailure;
struct AmxFileInfo;
class amxFileWorker;

class amxConverterDialog : public amxConverterDialogBase {
    Q_OBJECT

public:
    explicit amxConverterDialog(QWidget* parent = nullptr, const char* name = nullptr,
                                bool modal = false, Qt::WindowFlags flags = {});
    ~amxConverterDialog() override;
    amxConverterDialog(const amxConverterDialog&) = delete;
    amxConverterDialog& operator=(const amxConverterDialog&) = delete;

    // The two engine calls the window makes; AmxDescribeFile and AmxConvert
    // unless a test puts others in their place (to run them as another user).
    struct EngineCalls {
        std::function<bool(const char*, AmxFileInfo*, AmxFailure*)> describe;
        std::function<int(const AmxConversion&, AmxConversionResult*, AmxFailure*)> convert;
        // Why the file at the path could not be rewritten in place, as the
        // system answers for this process: one of InPlaceRefusal.
        std::function<int(const char*)> inPlace;
    };
    enum InPlaceRefusal : int { InPlaceAllowed = 0, FileReadOnly = 1, FolderReadOnly = 2 };
    void SetEngineCalls(EngineCalls calls);
    static EngineCalls DefaultEngineCalls();

    // A file is being detected or converted on the window's worker thread.
    bool IsBusy() const;
    // Puts the files in the window: one in the input field, several in the
    // list; a folder adds the AMX files below it.
    void OpenFiles(const QStringList& files);
    // The files of the list, in order.
    QStringList ListedFiles() const;

public slots:
    void CheckAmxFile(const QString& name) override;
    void SetInFile() override;
    void SetIsConvertable(bool convertable, int format) override;
    void SetOutFile() override;
    void ConvertFile() override;
    void ClearAll() override;

public:
    // Hide or show the labels of the information row; its container stays.
    virtual void HideConvertInfo();
    virtual void ShowConvertInfo();

signals:
    // Something appeared that a screen reader is told of as it appears: the
    // information row, a refusal, an outcome. (The window sends the
    // accessibility events with it.)
    void Announced(QWidget* widget, const QString& text);

public slots:
    void done(int result) override;
    void ShowAbout();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Detected;
    struct Running;
    struct Listed;
    void Detect(const QByteArray& path, bool typed);
    void TakeDetection(quint64 generation, const Detected& detected);
    void UpdateConvertible();
    void StartConversion(const AmxConversion& request);
    void TakeConversion(int code, const AmxConversionResult& result, const AmxFailure& failure);
    void SetRunning(bool on);
    void ShowProgress();
    void ShowWrittenFile(const QString& path);
    void FitWrittenFile();
    void FitToScreen();
    void Announce(QWidget* widget, const QString& text);
    void ClearList();
    void DetectListed();
    void ConvertListed();
    static QStringList FileFilters();
    static QString LastFolder();
    static void RememberFolder(const QString& file);
    QString SuggestedOutput() const;
    QString FormatName(int layout) const;
    void SetConvertInfoVisible(bool visible);
    void ShowReason(const QString& reason);
    QString OutputFileName() const;
    bool MayReplace(const QString& output);
    void ReportFailure(int result, const AmxFailure& failure, const QString& input,
                       const QString& destination);

    bool successShown = false;
    QFileInfo inFileInfo;
    QByteArray inPathBuffer;       // the file system's own bytes for the detected input
    const char* inPath = nullptr;  // points into inPathBuffer; null when there is no usable input
    QByteArray outPath;            // null means the input is converted in place
    int inFormat = 0;
    int inFileSize = 0;
    // The output name last chosen in the save dialog, which asked already
    // whether to replace it.
    QString confirmedOutput;
    EngineCalls engine;

    // Detection: the latest request; a result for an older one is dropped.
    quint64 detection = 0;
    bool detecting = false;
    int inPlaceRefusal = InPlaceAllowed;
    // Why a name typed key by key names no file, told once the typing ends.
    QString quietReason;
    // A letter key is pressed in the input field over selected text, which it replaces.
    bool letterOverSelection = false;
    // After a conversion found the input changed: the layout it would have
    // become, to say when another program already converted it.
    int changedTowards = 0;
    // A file chosen in Browse: Convert takes the focus once it is enabled.
    bool focusAfterDetection = false;
    // The conversion running, if any, and whether the window closes after it.
    std::shared_ptr<Running> running;
    bool closeWhenDone = false;
    QTimer progressDelay;
    QTimer progressPoll;
    QString writtenFile;
    // The files of the list, when there are several.
    std::vector<Listed> listed;
    quint64 listing = 0;
    QLabel* announcer = nullptr;
    // Last member: its thread ends before anything it reports to goes.
    std::unique_ptr<amxFileWorker> worker;
};

// Shows a modal critical box titled "Error" with the buttons OK and Cancel.
void ShowError(const QString& text);

#endif  // AMXCONVERTERDIALOG_H
