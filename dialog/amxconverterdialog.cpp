// SPDX-License-Identifier: MIT
#include "amxconverterdialog.h"

#include <QAccessible>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "amxengine.h"

namespace {

// Where the last folder used is kept: ~/.config/amxconverter/amxconverter.conf.
const char kSettingsOwner[] = "amxconverter";
const char kSettingsName[] = "amxconverter";
const char kLastFolderKey[] = "lastFolder";

// The local file a drag from a file manager carries, or an empty string.
QString DroppedFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return QString();
    }
    const QList<QUrl> urls = mime->urls();
    return urls.isEmpty() || !urls.first().isLocalFile() ? QString() : urls.first().toLocalFile();
}

// The file that a field's text names. A pasted name often carries a space
// or a line break at its end, and a name copied from a file manager is a
// file:// address; a name that exists exactly as typed is taken as it is.
QString FileNamed(const QString& text) {
    if (text.isEmpty() || QFileInfo::exists(text)) {
        return text;
    }
    QString trimmed = text.trimmed();
    if (trimmed.startsWith("file:", Qt::CaseInsensitive)) {
        const QUrl url(trimmed);
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return trimmed;
}

// The engine's texts and names are the system's bytes on POSIX systems and
// UTF-8 on Windows, where QFile::encodeName would give the ANSI code page.
QString SystemText(int systemError) {
#ifdef _WIN32
    return QString::fromUtf8(AmxSystemErrorText(systemError).c_str());
#else
    return QString::fromLocal8Bit(AmxSystemErrorText(systemError).c_str());
#endif
}

QByteArray EngineName(const QString& name) {
#ifdef _WIN32
    return name.toUtf8();
#else
    return QFile::encodeName(name);
#endif
}

// A text that names no file yet: nothing, or every folder on the way to
// the file while its path is typed, or a name not yet complete.
bool StillBeingTyped(const AmxFailure& failure) {
    if (failure.step != AMX_STEP_OPEN_INPUT) {
        return false;
    }
    return failure.problem == AMX_PROBLEM_NOT_FOUND || failure.problem == AMX_PROBLEM_IS_FOLDER ||
           (failure.problem == AMX_PROBLEM_SYSTEM && failure.systemError == ENOTDIR);
}

// Why a file that exists cannot be converted, in a few words for the
// information row.
QString RefusalText(const AmxFailure& failure) {
    switch (failure.problem) {
        case AMX_PROBLEM_NOT_AMX:
            return amxConverterDialog::tr("This file is not an AMX file.");
        case AMX_PROBLEM_BAD_VERSION:
            return amxConverterDialog::tr("This AMX version is not supported.");
        case AMX_PROBLEM_TOO_SHORT:
            return amxConverterDialog::tr("This file is too short to be an AMX file.");
        case AMX_PROBLEM_TOO_LARGE:
            return amxConverterDialog::tr("This file is too large to be an AMX file.");
        case AMX_PROBLEM_NOT_REGULAR:
            return amxConverterDialog::tr("This is not a regular file.");
        case AMX_PROBLEM_CHANGED:
            return amxConverterDialog::tr("This file changed while it was read.");
        case AMX_PROBLEM_NO_MEMORY:
            return amxConverterDialog::tr("There is not enough memory to read this file.");
        default:
            break;
    }
    return amxConverterDialog::tr("This file cannot be read: %1.")
        .arg(SystemText(failure.systemError));
}

// The reason line of a box after a failed conversion: the system's words
// where it has some, the engine's findings otherwise.
QString ReasonLine(const AmxFailure& failure) {
    const bool output = failure.step >= AMX_STEP_OPEN_OUTPUT;
    switch (failure.problem) {
        case AMX_PROBLEM_NOT_FOUND:
            return output ? amxConverterDialog::tr("The folder does not exist")
                          : amxConverterDialog::tr("The file does not exist");
        case AMX_PROBLEM_IS_FOLDER:
            return amxConverterDialog::tr("It is a folder");
        case AMX_PROBLEM_NOT_REGULAR:
            return amxConverterDialog::tr("It is not a regular file");
        case AMX_PROBLEM_SAME_AS_INPUT:
            return amxConverterDialog::tr("It is the input file itself");
        case AMX_PROBLEM_CHANGED:
            return output
                       ? amxConverterDialog::tr("Another program changed it during the conversion")
                       : amxConverterDialog::tr("It is no longer the file that was checked");
        case AMX_PROBLEM_TOO_LARGE:
            return amxConverterDialog::tr("It would be too large for an AMX file");
        case AMX_PROBLEM_NOT_AMX:
            return amxConverterDialog::tr("It is not an AMX file");
        case AMX_PROBLEM_BAD_VERSION:
            return amxConverterDialog::tr("Its AMX version is not supported");
        case AMX_PROBLEM_TOO_SHORT:
        case AMX_PROBLEM_NO_MEMORY:
        case AMX_PROBLEM_NONE:
            return QString();
        default:
            break;
    }
    return failure.systemError != 0 ? SystemText(failure.systemError) : QString();
}

QString WithReason(const QString& message, const AmxFailure& failure) {
    const QString reason = ReasonLine(failure);
    return reason.isEmpty() ? message : message + "\n" + reason;
}

// WCAG's relative luminance, and the contrast of two colours.
double Luminance(const QColor& color) {
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double lighter = std::max(Luminance(a), Luminance(b));
    const double darker = std::min(Luminance(a), Luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// `colour` itself where it stands out from `background` as much as text must
// (a contrast of 4.5), otherwise the first tint of its hue towards white (on
// a dark background) or black (on a light one) that does.
QColor ReadableTint(const QColor& colour, const QColor& background) {
    constexpr double kReadable = 4.5;
    const QColor towards = Luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 0; step <= 20; ++step) {
        const double share = step / 20.0;
        const QColor tint = QColor::fromRgbF(
            static_cast<float>(colour.redF() + (towards.redF() - colour.redF()) * share),
            static_cast<float>(colour.greenF() + (towards.greenF() - colour.greenF()) * share),
            static_cast<float>(colour.blueF() + (towards.blueF() - colour.blueF()) * share));
        if (Contrast(tint, background) >= kReadable) {
            return tint;
        }
    }
    return towards;
}

}  // namespace

void ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, amxConverterDialog::tr("Error"), text,
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    // File names are shown as they are, even one that looks like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

amxConverterDialog::amxConverterDialog(QWidget* parent, const char* name, bool modal,
                                       Qt::WindowFlags flags)
    : amxConverterDialogBase(parent, name, modal, flags), engine{AmxDescribeFile, AmxConvert} {
    connect(QuitButton, &QPushButton::clicked, this, &QWidget::close);
    amxConverterDialog::HideConvertInfo();
    labelSuccess->hide();
    labelWrittenFile->hide();
    labelReason->hide();

    // Typing starts in the input field, and Enter there or in the output
    // field converts, when there is something to convert. Quit must never
    // be what Enter presses.
    InputFile->setFocus();
    QuitButton->setAutoDefault(false);
    ConvertButton->setDefault(true);

    // A file dropped on the output field names the output; dropped anywhere
    // else, it is the input.
    setAcceptDrops(true);
    InputFile->installEventFilter(this);
    OutputFile->installEventFilter(this);
}

void amxConverterDialog::SetEngineCalls(EngineCalls calls) { engine = std::move(calls); }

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

void amxConverterDialog::ShowReason(const QString& reason) {
    labelReason->setText(reason);
    labelReason->setVisible(!reason.isEmpty());
    if (!reason.isEmpty()) {
        QAccessibleEvent changed(labelReason, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

QStringList amxConverterDialog::FileFilters() {
    return {tr("AMX scripts (*.amx)"), tr("All files (*)")};
}

// The folder the last file was chosen in, kept between runs; at first the
// folder the program was started in.
QString amxConverterDialog::LastFolder() {
    const QString folder =
        QSettings(kSettingsOwner, kSettingsName).value(kLastFolderKey).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::currentPath();
}

void amxConverterDialog::RememberFolder(const QString& file) {
    QSettings(kSettingsOwner, kSettingsName)
        .setValue(kLastFolderKey, QFileInfo(file).absolutePath());
}

void amxConverterDialog::SetInFile() {
    QFileDialog dialog(this, tr("Choose the AMX file to convert"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(FileFilters());
    const QFileInfo current(FileNamed(InputFile->text()));
    if (!InputFile->text().isEmpty() && current.absoluteDir().exists()) {
        dialog.setDirectory(current.absolutePath());
    } else {
        dialog.setDirectory(LastFolder());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString name = dialog.selectedFiles().first();
    RememberFolder(name);
    InputFile->setText(name);
}

// The name proposed for the converted file: the input's, marked with the
// layout it becomes, in the input's folder.
QString amxConverterDialog::SuggestedOutput() const {
    if (inFormat == 0) {
        return QString();
    }
    const QString mark = inFormat == AMX_LAYOUT_WINDOWS ? "linux" : "windows";
    return inFileInfo.absoluteDir().absoluteFilePath(
        QString("%1-%2.amx").arg(inFileInfo.completeBaseName(), mark));
}

void amxConverterDialog::SetOutFile() {
    QFileDialog dialog(this, tr("Save the converted file as"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(FileFilters());
    // A name typed without a suffix gets the one every AMX script has.
    dialog.setDefaultSuffix("amx");
    const QString typed = OutputFileName();
    const QString suggested = !typed.isEmpty() ? typed : SuggestedOutput();
    if (!suggested.isEmpty()) {
        dialog.setDirectory(QFileInfo(suggested).absolutePath());
        dialog.selectFile(QFileInfo(suggested).fileName());
    } else {
        dialog.setDirectory(LastFolder());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString name = dialog.selectedFiles().first();
    RememberFolder(name);
    confirmedOutput = name;
    OutputFile->setText(name);
}

// Whatever the text was before, the window now describes only the file the
// text names: every earlier detection is forgotten first.
void amxConverterDialog::CheckAmxFile(const QString& name) {
    const QString file = FileNamed(name);
    inFileInfo.setFile(file);
    if (successShown) {
        labelSuccess->hide();
        labelWrittenFile->hide();
    }
    inPath = nullptr;
    inFormat = 0;
    inFileSize = 0;
    SetIsConvertable(false, 0);
    ShowReason(QString());
    if (file.isEmpty()) {
        return;
    }

    inPathBuffer = EngineName(inFileInfo.absoluteFilePath());
    AmxFileInfo info;
    AmxFailure failure;
    if (!engine.describe(inPathBuffer.constData(), &info, &failure)) {
        if (!StillBeingTyped(failure)) {
            ShowReason(RefusalText(failure));
        }
        return;
    }
    inPath = inPathBuffer.constData();
    inFormat = info.layout;
    // The engine refuses files of 2 GiB or more, so the size fits.
    inFileSize = static_cast<int>(info.size);
    SetIsConvertable(true, inFormat);
}

void amxConverterDialog::SetIsConvertable(bool convertable, int format) {
    if (!convertable) {
        HideConvertInfo();
        ConvertButton->setEnabled(false);
        return;
    }
    const bool fromLinux = format == AMX_LAYOUT_LINUX;
    labelFrom->setText(FormatName(fromLinux ? AMX_LAYOUT_LINUX : AMX_LAYOUT_WINDOWS));
    labelTo->setText(FormatName(fromLinux ? AMX_LAYOUT_WINDOWS : AMX_LAYOUT_LINUX));
    ShowConvertInfo();
    ConvertButton->setEnabled(true);
}

// The format's name in its colour, blue for Windows and purple for Linux,
// as long as that reads well on the window's background; on a dark theme a
// lighter tint of the same hue, light enough to read.
QString amxConverterDialog::FormatName(int layout) const {
    const bool linux = layout == AMX_LAYOUT_LINUX;
    const QColor background = palette().color(QPalette::Window);
    const QColor colour = ReadableTint(linux ? QColor("purple") : QColor("blue"), background);
    const QString name = linux ? "Linux" : "Windows";
    const QString colourName = colour == QColor(linux ? "purple" : "blue")
                                   ? QString(linux ? "purple" : "blue")
                                   : colour.name();
    return QString("<font color=\"%1\" size=\"+2\">%2</font>").arg(colourName, name);
}

void amxConverterDialog::changeEvent(QEvent* event) {
    amxConverterDialogBase::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && inFormat != 0) {
        SetIsConvertable(true, inFormat);
    }
}

// The output file, absolute: a relative name is taken in the input's folder,
// where the user is looking, not in whatever folder the program started in.
// Empty for a conversion in place, the output naming the input included.
QString amxConverterDialog::OutputFileName() const {
    const QString typed = FileNamed(OutputFile->text());
    if (typed.isEmpty()) {
        return QString();
    }
    QString output = QDir(inFileInfo.absolutePath()).absoluteFilePath(typed);
    const QString canonical = QFileInfo(output).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == inFileInfo.canonicalFilePath()) {
        return QString();
    }
    return output;
}

// A typed name of an existing file is replaced only when the user says so;
// a name chosen in the save dialog was asked about there.
bool amxConverterDialog::MayReplace(const QString& output) {
    const QFileInfo existing(output);
    if (!existing.exists() || existing.isDir() || output == confirmedOutput) {
        return true;
    }
    QMessageBox box(QMessageBox::Question, tr("Replace file"),
                    tr("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(output)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void amxConverterDialog::ConvertFile() {
    if (inPath == nullptr || inFormat == 0) {
        return;
    }
    const QString input = inFileInfo.absoluteFilePath();
    const QString output = OutputFileName();
    if (!output.isEmpty() && !MayReplace(output)) {
        return;
    }
    outPath = output.isEmpty() ? QByteArray() : EngineName(output);

    AmxConversion request;
    request.inPath = inPath;
    request.outPath = outPath.isNull() ? nullptr : outPath.constData();
    request.expectedLayout = inFormat;
    request.expectedSize = inFileSize;
    AmxConversionResult result;
    AmxFailure failure;
    const int code = engine.convert(request, &result, &failure);
    const QString destination = output.isEmpty() ? input : output;
    // A file in place whose folder only could not be flushed is converted.
    if (code == AMX_CONVERT_OK || failure.step == AMX_STEP_FLUSH_FOLDER) {
        ClearAll();
        labelWrittenFile->setText(QDir::toNativeSeparators(destination));
        labelSuccess->show();
        labelWrittenFile->show();
        successShown = true;
        // A screen reader says what happened, and where the file went.
        labelSuccess->setAccessibleName(labelSuccess->text() + " " + labelWrittenFile->text());
        QAccessibleEvent announcement(labelSuccess, QAccessible::Alert);
        QAccessible::updateAccessibility(&announcement);
        // Converted, but not yet safe from a power cut: the user must know.
        if (code != AMX_CONVERT_OK) {
            ShowError(WithReason(tr("%1 was converted, but its folder could not be flushed to "
                                    "disk, so a power cut may still undo the conversion.")
                                     .arg(QDir::toNativeSeparators(destination)),
                                 failure));
        }
    } else {
        ReportFailure(code, failure, input, destination);
    }
    outPath = QByteArray();
}

void amxConverterDialog::ReportFailure(int result, const AmxFailure& failure, const QString& input,
                                       const QString& destination) {
    const QString shownInput = QDir::toNativeSeparators(input);
    switch (result) {
        case AMX_CONVERT_CANNOT_WRITE:
            ShowError(WithReason(tr("Output file %1 could not be written.")
                                     .arg(QDir::toNativeSeparators(destination)),
                                 failure));
            return;
        case AMX_CONVERT_NO_MEMORY:
            ShowError(tr("You have severer memory problems.\nBuy a new computer."));
            return;
        case AMX_CONVERT_CANNOT_OPEN_INPUT:
            ShowError(WithReason(tr("Could not open input file %1.").arg(shownInput), failure));
            break;
        case AMX_CONVERT_TOO_SHORT:
            ShowError(tr("The input file %1 is too short to be an AMX file.").arg(shownInput));
            break;
        case AMX_CONVERT_INPUT_CHANGED:
            ShowError(tr("The input file %1 has changed since it was checked. Select it again.")
                          .arg(shownInput));
            break;
        default:
            ShowError(tr("An unhandled error occured. Dump this stupid program."));
            break;
    }
    // The input is not what was detected any more: the row must show what
    // it is now, and Convert must not try the old file again.
    CheckAmxFile(InputFile->text());
}

void amxConverterDialog::ClearAll() {
    InputFile->clear();
    OutputFile->clear();
    ConvertButton->setEnabled(false);
    HideConvertInfo();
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
    // takes the file's name instead.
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
            const QString file = DroppedFile(drop->mimeData());
            if (file.isEmpty()) {
                break;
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
