// SPDX-License-Identifier: MIT
// What the user hands the window other than by typing: the file dialogs
// and the folder they remember, drops, and the keys the window takes
// itself.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTreeView>
#include <QUrl>

#include "amxconverterdialog.h"
#include "amxengine.h"
#include "filelist.h"

namespace {

// Where the last folder used is kept: ~/.config/amxconverter/amxconverter.conf.
const char kSettingsOwner[] = "amxconverter";
const char kSettingsName[] = "amxconverter";
const char kLastFolderKey[] = "lastFolder";

// The local files a drag from a file manager carries.
QStringList DroppedFiles(const QMimeData* mime) {
    QStringList files;
    if (mime == nullptr || !mime->hasUrls()) {
        return files;
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            files << url.toLocalFile();
        }
    }
    return files;
}

QString DroppedFile(const QMimeData* mime) { return DroppedFiles(mime).value(0); }

}  // namespace

QString amxConverterDialog::RememberedFolder() {
    return QSettings(kSettingsOwner, kSettingsName).value(kLastFolderKey).toString();
}

QStringList amxConverterDialog::FileFilters() {
    return {tr("AMX scripts (*.amx)"), tr("All files (*)")};
}

// The folder the last file was chosen in, kept between runs; at first, or
// once it is gone, the folder the program was started in.
QString amxConverterDialog::LastFolder() const {
    return !lastFolder.isEmpty() ? lastFolder : QDir::currentPath();
}

void amxConverterDialog::RememberFolder(const QString& file) {
    lastFolder = QFileInfo(file).absolutePath();
    QSettings(kSettingsOwner, kSettingsName).setValue(kLastFolderKey, lastFolder);
}

void amxConverterDialog::SetInFile() {
    QFileDialog dialog(this, tr("Choose the AMX file to convert"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(FileFilters());
    dialog.setDirectory(!InputFile->text().isEmpty() && !inFolder.isEmpty() ? inFolder
                                                                            : LastFolder());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QStringList names = dialog.selectedFiles();
    RememberFolder(names.first());
    // The next thing to do is to convert, once the file is found convertible;
    // Enter must not open this dialog again.
    focusAfterDetection = true;
    OpenFiles(names);
    InputFile->setFocus();
}

// The name proposed for the converted file: the input's, marked with the
// layout it becomes, in the input's folder.
QString amxConverterDialog::SuggestedOutput() const {
    if (inFormat == 0) {
        return QString();
    }
    const QString mark = QString::fromUtf8(AmxLayoutWord(AmxOtherLayout(inFormat)));
    return inFileInfo.absoluteDir().absoluteFilePath(
        QString("%1-%2.amx").arg(inFileInfo.completeBaseName(), mark));
}

void amxConverterDialog::SetOutFile() {
    const bool folder = Listing();
    QFileDialog dialog(this, folder ? tr("Choose the folder for the converted files")
                                    : tr("Save the converted file as"));
    if (folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setDirectory(LastFolder());
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(FileFilters());
        // A name typed without a suffix gets the one every AMX script has.
        dialog.setDefaultSuffix("amx");
        const QString typed = amxlooks::CleanedName(OutputFile->text());
        const QString suggested = !typed.isEmpty()
                                      ? QDir(inFileInfo.absolutePath()).absoluteFilePath(typed)
                                      : SuggestedOutput();
        if (!suggested.isEmpty()) {
            dialog.setDirectory(QFileInfo(suggested).absolutePath());
            dialog.selectFile(QFileInfo(suggested).fileName());
        } else {
            dialog.setDirectory(LastFolder());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString name = dialog.selectedFiles().first();
    RememberFolder(folder ? name + "/" : name);
    confirmedOutput = name;
    OutputFile->setText(name);
    ConvertButton->setFocus();
}

// Enter presses the default button, Convert, wherever the focus is; on Quit,
// which must never be what Enter presses, it would convert instead, which
// no one means there.
void amxConverterDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && focusWidget() == QuitButton) {
        event->accept();
        return;
    }
    amxConverterDialogBase::keyPressEvent(event);
}

void amxConverterDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (!running && !listRun && !DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void amxConverterDialog::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    if (!running && !listRun && !files.isEmpty()) {
        OpenFiles(files);
        event->acceptProposedAction();
    }
}

bool amxConverterDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FileList->viewport()) {
        if (event->type() == QEvent::Resize && Listing()) {
            FitListColumns(FileList, *listModel, listModel->Size(), widestName);
        }
        return amxConverterDialogBase::eventFilter(watched, event);
    }
    if (watched == labelWrittenFile) {
        if (event->type() == QEvent::Resize) {
            FitWrittenFile();
        } else if (event->type() == QEvent::KeyPress && !writtenFile.isEmpty() &&
                   static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            QApplication::clipboard()->setText(writtenFile);
            return true;
        }
        return amxConverterDialogBase::eventFilter(watched, event);
    }
    if (watched == InputFile &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        letterOverSelection = event->type() == QEvent::KeyPress && InputFile->hasSelectedText() &&
                              !key->text().isEmpty() && key->text().at(0).isPrint();
    }
    const bool busy = running || listRun;
    // The text fields would insert a dropped file's URL as text; the window
    // takes the file's name instead.
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!DroppedFile(drag->mimeData()).isEmpty()) {
                if (!busy) {
                    drag->acceptProposedAction();
                } else {
                    drag->ignore();
                }
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString file = DroppedFile(drop->mimeData());
            if (file.isEmpty()) {
                break;
            }
            if (busy) {
                return true;
            }
            if (watched == OutputFile) {
                confirmedOutput.clear();
                OutputFile->setText(file);
                drop->acceptProposedAction();
            } else {
                dropEvent(drop);
            }
            return true;
        }
        default:
            break;
    }
    return amxConverterDialogBase::eventFilter(watched, event);
}
