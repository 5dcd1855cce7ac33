// SPDX-License-Identifier: MIT
// The converter window: detects the chosen file's layout as soon as its name
// changes, shows which layout it will become (or why it cannot), converts
// exactly the file shown and reports errors with their reasons.
#ifndef AMXCONVERTERDIALOG_H
#define AMXCONVERTERDIALOG_H

#include <QByteArray>
#include <QFileInfo>
#include <functional>

#include "amxconverterdialogbase.h"

class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
struct AmxConversion;
struct AmxConversionResult;
struct AmxFailure;
struct AmxFileInfo;

class amxConverterDialog : public amxConverterDialogBase {
    Q_OBJECT

public:
    explicit amxConverterDialog(QWidget* parent = nullptr, const char* name = nullptr,
                                bool modal = false, Qt::WindowFlags flags = {});

    // The two engine calls the window makes; AmxDescribeFile and AmxConvert
    // unless a test puts others in their place (to run them as another user).
    struct EngineCalls {
        std::function<bool(const char*, AmxFileInfo*, AmxFailure*)> describe;
        std::function<int(const AmxConversion&, AmxConversionResult*, AmxFailure*)> convert;
    };
    void SetEngineCalls(EngineCalls calls);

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

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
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
};

// Shows a modal critical box titled "Error" with the buttons OK and Cancel.
void ShowError(const QString& text);

#endif  // AMXCONVERTERDIALOG_H
