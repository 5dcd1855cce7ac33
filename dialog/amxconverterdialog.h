// SPDX-License-Identifier: MIT
// The converter window: detects the chosen file's layout as soon as its name
// changes, shows which layout it will become (or why it cannot), converts
// exactly the file shown and reports errors with their reasons; several
// files go into a list converted as one batch. Every look at the disk is
// made on the worker thread, so the window answers however slow the disk.
#ifndef AMXCONVERTERDIALOG_H
#define AMXCONVERTERDIALOG_H

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "amxconverterdialogbase.h"
#include "filelooks.h"

class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QShowEvent;
struct AmxConversion;
struct AmxConversionResult;
struct AmxFailure;
struct AmxFileIdentity;
struct AmxFileInfo;
struct amxListedCheck;
class amxFileListModel;
class amxFileWorker;
namespace amxlist {
struct Item;
class Progress;
}  // namespace amxlist

class amxConverterDialog : public amxConverterDialogBase {
    Q_OBJECT

public:
    explicit amxConverterDialog(QWidget* parent = nullptr, const char* name = nullptr,
                                bool modal = false, Qt::WindowFlags flags = {});
    ~amxConverterDialog() override;
    amxConverterDialog(const amxConverterDialog&) = delete;
    amxConverterDialog& operator=(const amxConverterDialog&) = delete;

    // The engine calls the window makes; AmxDescribeFile and AmxConvert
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

    // The window waits for its worker: a look at a name, a list being found
    // or checked, a conversion.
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
    // information row, a refusal, an outcome, a list's start and summary.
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
    void ConnectWidgets();
    // One file: its detection, its output, its conversion.
    void Detect(const QString& text, bool typed);
    void TakeDetection(quint64 generation, const Detected& detected);
    void LookAtOutput();
    void TakeOutputLook(quint64 generation, const amxlooks::OutputLook& look);
    void UpdateConvertible();
    void ConvertLooked();
    void StartConversion(const AmxConversion& request);
    void TakeConversion(int code, const AmxConversionResult& result, const AmxFailure& failure);
    void SetRunning(bool on);
    void ShowProgress();
    void ShowWrittenFile(const QString& path);
    void FitWrittenFile();
    void FitToScreen();
    void Announce(QWidget* widget, const QString& text);
    void ShowSuccess(const QString& destination);
    void HideResult();
    static QStringList FileFilters();
    static QString RememberedFolder();
    QString LastFolder() const;
    void RememberFolder(const QString& file);
    QString SuggestedOutput() const;
    QString FormatName(int layout) const;
    void SetConvertInfoVisible(bool visible);
    void ShowReason(const QString& reason);
    bool MayReplace(const QString& output, bool exists);
    void ReportFailure(int result, const AmxFailure& failure, const QString& input,
                       const QString& destination);
    void EndWhenAsked();

    // Several files: found and checked on the worker, listed, converted.
    bool Listing() const;
    void TakeFinding(quint64 generation, const amxlooks::Finding& finding,
                     const QStringList& given);
    void ShowList(const std::vector<amxlooks::Found>& files);
    void ClearList();
    void FitWindowToList();
    void KeepSummaryLine();
    void CheckListed();
    void TakeChecks(quint64 generation, std::size_t first,
                    const std::vector<amxListedCheck>& checks);
    void LookAtFolder();
    void TakeFolderLook(quint64 generation, const amxlooks::FolderLook& look);
    void ShowFolderReason();
    void ConvertListed();
    void ConvertListedLooked();
    void AskAboutExisting(std::vector<amxlist::Item> items, const std::vector<std::size_t>& taken);
    // `skipped`: rows whose name is taken in the output folder, left so.
    void RunList(const std::vector<amxlist::Item>& items, const std::vector<std::size_t>& skipped);
    void ListDone();
    void CheckChangedAgain();
    void ShowListProgress();

    bool successShown = false;
    bool opened = false;
    QFileInfo inFileInfo;          // only its names are read on the window's thread
    QByteArray inPathBuffer;       // the file system's own bytes for the detected input
    const char* inPath = nullptr;  // points into inPathBuffer; null when there is no usable input
    QByteArray outPath;            // null means the input is converted in place
    int inFormat = 0;
    long long inFileSize = 0;
    // The very file detected: only it is converted. Null: not known.
    std::unique_ptr<AmxFileIdentity> inIdentity;
    // The folder of the text last detected, where it is one.
    QString inFolder;
    // The output name last chosen in the save dialog, which asked already
    // whether to replace it.
    QString confirmedOutput;
    EngineCalls engine;

    // Detection: the latest request; a result for an older one is dropped.
    quint64 detection = 0;
    bool detecting = false;
    QString lastText;
    int inPlaceRefusal = InPlaceAllowed;
    // Why a name typed key by key names no file, told once the typing ends.
    QString quietReason;
    // The text names a folder: Enter lists the AMX files below it.
    QString detectedFolder;
    bool enterPressed = false;
    // A letter key is pressed in the input field over selected text, which it replaces.
    bool letterOverSelection = false;
    // After a conversion found the input changed: the layout it would have
    // become, to say when another program already converted it.
    int changedTowards = 0;
    // A file chosen in Browse: Convert takes the focus once it is enabled.
    bool focusAfterDetection = false;

    // The output field, as the worker last found it; a look for an older
    // text is dropped. Convert, once pressed, waits for a fresh one.
    quint64 outputLooks = 0;
    bool lookingAtOutput = false;
    amxlooks::OutputLook outputLook;
    amxlooks::FolderLook folderLook;
    bool convertRequested = false;

    // The conversion running, if any, and whether the window closes after it.
    std::shared_ptr<Running> running;
    std::shared_ptr<amxlist::Progress> listRun;
    std::size_t listRunFiles = 0;
    bool closeWhenDone = false;
    QTimer progressDelay;
    QTimer progressPoll;
    QString writtenFile;
    QString lastFolder;

    // The files of the list, when there are several.
    amxFileListModel* listModel = nullptr;
    quint64 listing = 0;
    bool listBusy = false;
    bool askingAboutExisting = false;
    std::shared_ptr<std::atomic<bool>> listStop;
    int widestName = 0;
    int widthBeforeList = 0;
    QLabel* announcer = nullptr;
    // Last member: its thread ends before anything it reports to goes.
    std::unique_ptr<amxFileWorker> worker;
};

// Shows a modal critical box titled "Error" with the buttons OK and Cancel.
void ShowError(const QString& text);

#endif  // AMXCONVERTERDIALOG_H
