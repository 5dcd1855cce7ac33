// The converter window: detects the chosen file's layout as soon as its name
// changes, shows which layout it will become, converts it and reports errors.
#ifndef AMXCONVERTERDIALOG_H
#define AMXCONVERTERDIALOG_H

#include <QByteArray>
#include <QFileInfo>

#include "amxconverterdialogbase.h"

class QDragEnterEvent;
class QDropEvent;

class amxConverterDialog : public amxConverterDialogBase {
    Q_OBJECT

public:
    explicit amxConverterDialog(QWidget* parent = nullptr, const char* name = nullptr,
                                bool modal = false, Qt::WindowFlags flags = {});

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
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RefuseInput();
    void SetConvertInfoVisible(bool visible);

    bool successShown;
    QFileInfo inFileInfo;
    QByteArray inPathBuffer;  // the file system's own bytes for the last detected input
    const char* inPath;       // points into inPathBuffer; null when there is no usable input
    QByteArray outPath;       // null means the input is converted in place
    int inFormat;
    int inFileSize;
};

// Shows a modal critical box titled "Error" with the buttons OK and Cancel.
void ShowError(const QString& text);

#endif  // AMXCONVERTERDIALOG_H
