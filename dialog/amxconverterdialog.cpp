#include "amxconverterdialog.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <limits>

#include "amxengine.h"

namespace {

const char kFileFilter[] = "*.amx;;*.*";

// The local file a drag from a file manager carries, or an empty string.
QString DroppedFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return QString();
    }
    const QList<QUrl> urls = mime->urls();
    return urls.isEmpty() || !urls.first().isLocalFile() ? QString() : urls.first().toLocalFile();
}

}  // namespace

void ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, "Error", text, QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    // File names are shown as they are, even one that looks like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

amxConverterDialog::amxConverterDialog(QWidget* parent, const char* name, bool modal,
                                       Qt::WindowFlags flags)
    : amxConverterDialogBase(parent, name, modal, flags) {
    connect(QuitButton, &QPushButton::clicked, this, &QWidget::close);
    amxConverterDialog::HideConvertInfo();
    labelSuccess->hide();
    successShown = false;
    inPath = nullptr;
    outPath = QByteArray();
    inFormat = 0;
    inFileSize = 0;

    // A file dropped anywhere on the window, the text fields included, is
    // taken as the input file.
    setAcceptDrops(true);
    InputFile->installEventFilter(this);
    OutputFile->installEventFilter(this);
}

void amxConverterDialog::HideConvertInfo() { SetConvertInfoVisible(false); }

void amxConverterDialog::ShowConvertInfo() { SetConvertInfoVisible(true); }

// The labels of the row, not their container, so the row keeps its place.
void amxConverterDialog::SetConvertInfoVisible(bool visible) {
    for (int i = 0; i < ConvertInfoLayout->count(); ++i) {
        if (QWidget* widget = ConvertInfoLayout->itemAt(i)->widget()) {
            widget->setVisible(visible);
        }
    }
}

void amxConverterDialog::SetInFile() {
    const QString name = QFileDialog::getOpenFileName(this, QString(), QString(), kFileFilter);
    if (!name.isEmpty()) {
        InputFile->setText(name);
    }
}

void amxConverterDialog::SetOutFile() {
    const QString name = QFileDialog::getSaveFileName(this, QString(), QString(), kFileFilter);
    if (!name.isEmpty()) {
        OutputFile->setText(name);
    }
}

void amxConverterDialog::CheckAmxFile(const QString& name) {
    inFileInfo.setFile(name);
    if (successShown) {
        labelSuccess->hide();
    }
    // A folder is most often a prefix of a path still being typed.
    if (!inFileInfo.exists() || inFileInfo.isDir()) {
        return;
    }
    const QString shownPath = inFileInfo.absoluteFilePath();
    inPathBuffer = QFile::encodeName(shownPath);
    inPath = inPathBuffer.constData();

    if (inFileInfo.size() > std::numeric_limits<int>::max()) {
        inFormat = 0;
        RefuseInput();
        ShowError(QString("The input file %1 is too large to be an AMX file.").arg(shownPath));
        return;
    }
    inFormat = DetectAmxFormat(inPath);
    switch (inFormat) {
        case AMX_DETECT_WINDOWS:
        case AMX_DETECT_LINUX:
            SetIsConvertable(true, inFormat);
            inFileSize = static_cast<int>(inFileInfo.size());
            return;
        case AMX_DETECT_CANNOT_OPEN:
            ShowError(QString("Could not open input file %1.").arg(shownPath));
            inPath = nullptr;
            return;
        default:
            RefuseInput();
            return;
    }
}

void amxConverterDialog::RefuseInput() {
    SetIsConvertable(false, 0);
    inPath = nullptr;
}

void amxConverterDialog::SetIsConvertable(bool convertable, int format) {
    if (!convertable) {
        HideConvertInfo();
        ConvertButton->setEnabled(false);
        return;
    }
    if (format == AMX_LAYOUT_LINUX) {
        labelFrom->setText("<font color=\"purple\" size=\"+2\">Linux</font>");
        labelTo->setText("<font color=\"blue\" size=\"+2\">Windows</font>");
    } else {
        labelFrom->setText("<font color=\"blue\" size=\"+2\">Windows</font>");
        labelTo->setText("<font color=\"purple\" size=\"+2\">Linux</font>");
    }
    ShowConvertInfo();
    ConvertButton->setEnabled(true);
}

void amxConverterDialog::ConvertFile() {
    inFileInfo.refresh();
    if (!inFileInfo.exists() || inPath == nullptr || inFormat == 0 || inFileSize <= 50) {
        return;
    }
    const QString outputName = OutputFile->text();
    outPath = outputName.isEmpty() ? QByteArray() : QFile::encodeName(outputName);

    const int result = ConvertAmxFile(inPath, outPath.isNull() ? nullptr : outPath.constData(),
                                      inFormat, inFileSize);
    const QString shownInput = inFileInfo.absoluteFilePath();
    switch (result) {
        case AMX_CONVERT_OK:
            ClearAll();
            labelSuccess->show();
            successShown = true;
            break;
        case AMX_CONVERT_CANNOT_WRITE:
            ShowError(QString("Output file %1 could not be written.").arg(outputName));
            break;
        case AMX_CONVERT_CANNOT_OPEN_INPUT:
            ShowError(QString("Could not open input file %1.").arg(shownInput));
            break;
        case AMX_CONVERT_NO_MEMORY:
            ShowError("You have severer memory problems.\nBuy a new computer.");
            break;
        case AMX_CONVERT_TOO_SHORT:
            ShowError(QString("The input file %1 is too short to be an AMX file.").arg(shownInput));
            break;
        case AMX_CONVERT_INPUT_CHANGED:
            ShowError(
                QString("The input file %1 has changed since it was checked. Select it again.")
                    .arg(shownInput));
            break;
        default:
            ShowError("An unhandled error occured. Dump this stupid program.");
            break;
    }
    outPath = QByteArray();
}

void amxConverterDialog::ClearAll() {
    InputFile->clear();
    OutputFile->clear();
    ConvertButton->setEnabled(false);
    HideConvertInfo();
}

void amxConverterDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void amxConverterDialog::dropEvent(QDropEvent* event) {
    const QString file = DroppedFile(event->mimeData());
    if (!file.isEmpty()) {
        InputFile->setText(file);
        event->acceptProposedAction();
    }
}

bool amxConverterDialog::eventFilter(QObject* watched, QEvent* event) {
    // The text fields would insert a dropped file's URL as text; the window
    // takes it instead.
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!DroppedFile(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!DroppedFile(drop->mimeData()).isEmpty()) {
                dropEvent(drop);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return amxConverterDialogBase::eventFilter(watched, event);
}
