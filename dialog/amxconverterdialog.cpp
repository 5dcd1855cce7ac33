// SPDX-License-Identifier: MIT
// The window as a whole and its single-file form: the conversion with its
// progress, and what the window says of it. What the fields name is found
// in amxconverterlooks.cpp, the list is in amxconverterlist.cpp.
#include "amxconverterdialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <utility>

#include "amxengine.h"
#include "contrast.h"
#include "filelist.h"
#include "fileworker.h"
#include "listrun.h"
#include "windowtexts.h"

using amxtexts::LayoutWord;
using amxtexts::WithReason;

namespace {

int OtherLayout(int layout) { return AmxOtherLayout(layout); }

// A path shortened in the middle to `width` pixels.
QString Shortened(const QWidget* widget, const QString& path, int width) {
    return widget->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(width, 1));
}

// The window's announcer is a notification to screen readers: shown anew
// with each announcement, which a screen reader speaks as it appears. The
// window is the program's main window, not a dialog: a screen reader tells
// a notification in a dialog after every text of the dialog.
QAccessibleInterface* AnnouncerInterface(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    if (className == "amxConverterDialog") {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    if (className != "QLabel" || object->objectName() != "Announcement") {
        return nullptr;
    }
    return new QAccessibleWidget(widget, QAccessible::Notification);
}

}  // namespace

// A conversion on the worker, and what the window polls of it. The engine
// looks at `stop` and tells `done` of `total`.
struct amxConverterDialog::Running {
    volatile std::sig_atomic_t stop = 0;
    std::atomic<long long> done{0};
    std::atomic<long long> total{0};
    // The size of the one file converted; the engine's total counts its
    // bytes twice, read and then written, which the bar does not show.
    long long fileSize = 0;
    AmxFileIdentity identity;
    // What the converted file went without, told on the worker.
    QStringList notKept;
    QByteArray in;
    QByteArray out;
    QString destination;
    EngineCalls engine;
};

void ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, amxConverterDialog::tr("Error"), text,
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    // File names are shown as they are, even one that looks like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

namespace {

// What the user should know of a conversion that succeeded.
void ShowWarning(const QString& text) {
    QMessageBox box(QMessageBox::Warning, amxConverterDialog::tr("Warning"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

amxConverterDialog::amxConverterDialog(QWidget* parent, const char* name, bool modal,
                                       Qt::WindowFlags flags)
    : amxConverterDialogBase(parent, name, modal, flags),
      engine(DefaultEngineCalls()),
      listModel(new amxFileListModel(this)),
      worker(std::make_unique<amxFileWorker>()) {
    connect(QuitButton, &QPushButton::clicked, this, &QWidget::close);
    amxConverterDialog::HideConvertInfo();
    labelSuccess->hide();
    labelWrittenFile->hide();
    labelReason->hide();
    ConvertProgress->hide();
    CancelButton->hide();
    OpenFolderButton->hide();
    FileList->hide();
    FileList->setModel(listModel);
    FileList->setItemDelegate(new amxFolderDelegate(FileList));
    for (int column = 0; column < amxFileListModel::ColumnCount; ++column) {
        FileList->header()->setSectionResizeMode(column, column == amxFileListModel::FolderColumn
                                                             ? QHeaderView::Stretch
                                                             : QHeaderView::Interactive);
    }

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
    labelWrittenFile->installEventFilter(this);
    FileList->viewport()->installEventFilter(this);
    // The file written is reached with Tab, to select and copy its path.
    labelWrittenFile->setFocusPolicy(Qt::StrongFocus);

    static const bool announcerKnown = [] {
        QAccessible::installFactory(AnnouncerInterface);
        return true;
    }();
    static_cast<void>(announcerKnown);
    announcer = new QLabel(this);
    announcer->setObjectName("Announcement");
    announcer->setGeometry(0, 0, 1, 1);
    announcer->hide();

    ConnectWidgets();

    // The folder the last file was chosen in, kept between runs, is used
    // once the worker has seen it is still there.
    lastFolder = RememberedFolder();
    const QString remembered = lastFolder;
    worker->Post([this, remembered] {
        const QString folder = amxlooks::ExistingFolder(remembered);
        OnWindowThread(this, [this, remembered, folder] {
            if (lastFolder == remembered) {
                lastFolder = folder;
            }
        });
    });
}

amxConverterDialog::~amxConverterDialog() {
    // The fields outlive this part of the window: one with the focus says,
    // as it goes, that its editing is finished, which must reach nothing
    // of it.
    for (QObject* field : {static_cast<QObject*>(InputFile), static_cast<QObject*>(OutputFile),
                           static_cast<QObject*>(CancelButton)}) {
        disconnect(field, nullptr, this, nullptr);
        field->removeEventFilter(this);
    }
    labelWrittenFile->removeEventFilter(this);
    FileList->viewport()->removeEventFilter(this);
    if (running) {
        running->stop = 1;
    }
    if (listRun) {
        listRun->stop = 1;
    }
    if (listStop) {
        *listStop = true;
    }
    worker.reset();
}

// What the fields, the buttons and the timers do.
void amxConverterDialog::ConnectWidgets() {
    // A name typed key by key is quiet until the typing is done.
    connect(InputFile, &QLineEdit::editingFinished, this, [this] {
        if (!quietReason.isEmpty() && !detecting) {
            ShowReason(quietReason);
            quietReason.clear();
        }
    });
    // Enter on a folder lists the AMX files below it, as a drop does.
    connect(InputFile, &QLineEdit::returnPressed, this, [this] {
        if (detecting) {
            enterPressed = true;
        } else if (!detectedFolder.isEmpty()) {
            OpenFiles({detectedFolder});
        }
    });
    connect(OutputFile, &QLineEdit::textChanged, this, [this] {
        if (successShown) {
            HideResult();
        }
        if (Listing()) {
            LookAtFolder();
        } else {
            LookAtOutput();
        }
        UpdateConvertible();
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        if (running) {
            running->stop = 1;
        }
        if (listRun) {
            listRun->stop = 1;
        }
        CancelButton->setEnabled(false);
    });
    connect(OpenFolderButton, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(writtenFile).absolutePath()));
    });
    auto* about = new QShortcut(QKeySequence::HelpContents, this);
    connect(about, &QShortcut::activated, this, &amxConverterDialog::ShowAbout);

    // A conversion that takes a while shows how far it has come.
    progressDelay.setSingleShot(true);
    progressDelay.setInterval(500);
    connect(&progressDelay, &QTimer::timeout, this, [this] {
        if (running || listRun) {
            ConvertProgress->show();
            CancelButton->show();
            CancelButton->setFocus();
            ShowProgress();
            progressPoll.start();
        }
    });
    progressPoll.setInterval(100);
    connect(&progressPoll, &QTimer::timeout, this, &amxConverterDialog::ShowProgress);
}

void amxConverterDialog::SetEngineCalls(EngineCalls calls) { engine = std::move(calls); }

amxConverterDialog::EngineCalls amxConverterDialog::DefaultEngineCalls() {
    return {AmxDescribeFile, AmxConvert, amxlooks::InPlaceRefusalOf};
}

bool amxConverterDialog::IsBusy() const {
    return detecting || lookingAtOutput || convertRequested || listBusy || askingAboutExisting ||
           running != nullptr || listRun != nullptr;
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
    if (!visible) {
        ConvertInfoLayout->parentWidget()->setAccessibleName(QString());
    }
}

// A screen reader speaks what appears in the window as it appears, not
// only what has the focus: the announcer, a notification, is shown anew
// with the sentence alone as its name.
void amxConverterDialog::Announce(QWidget* widget, const QString& text) {
    announcer->setAccessibleName(text);
    announcer->hide();
    announcer->show();
    emit Announced(widget, text);
}

void amxConverterDialog::ShowReason(const QString& reason) {
    labelReason->setText(reason);
    labelReason->setVisible(!reason.isEmpty());
    if (!reason.isEmpty()) {
        Announce(labelReason, reason);
    }
}

// The result of the last conversion goes once something changes.
void amxConverterDialog::HideResult() {
    labelSuccess->hide();
    labelSuccess->setAccessibleName(QString());
    labelWrittenFile->hide();
    OpenFolderButton->hide();
}

void amxConverterDialog::SetIsConvertable(bool convertable, int format) {
    if (!convertable) {
        HideConvertInfo();
        ConvertButton->setEnabled(false);
        return;
    }
    labelFrom->setText(FormatName(format));
    labelTo->setText(FormatName(OtherLayout(format)));
    ShowConvertInfo();
    ConvertButton->setEnabled(true);
}

// The format's name in its colour, blue for Windows and purple for Linux,
// as long as that reads well on the window's background; on a dark theme a
// lighter tint of the same hue, light enough to read.
QString amxConverterDialog::FormatName(int layout) const {
    const bool linux = layout == AMX_LAYOUT_LINUX;
    const QColor background = palette().color(QPalette::Window);
    const QColor colour =
        amxcontrast::ReadableTint(linux ? QColor("purple") : QColor("blue"), background);
    const QString name = LayoutWord(layout);
    const QString colourName = colour == QColor(linux ? "purple" : "blue")
                                   ? QString(linux ? "purple" : "blue")
                                   : colour.name();
    return QString("<font color=\"%1\" size=\"+2\">%2</font>").arg(colourName, name);
}

void amxConverterDialog::changeEvent(QEvent* event) {
    amxConverterDialogBase::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && inFormat != 0 && ConvertButton->isEnabled()) {
        SetIsConvertable(true, inFormat);
    }
}

void amxConverterDialog::showEvent(QShowEvent* event) {
    amxConverterDialogBase::showEvent(event);
    FitToScreen();
    // Qt opens a window at most two thirds of the screen wide; the
    // information row's one line may need more, as far as the screen has.
    if (!event->spontaneous() && !opened) {
        opened = true;
        const int wanted = std::min(sizeHint().width(), maximumWidth());
        if (width() < wanted) {
            resize(wanted, height());
        }
    }
}

// However long a path, the window stays within the screen it is on.
void amxConverterDialog::FitToScreen() {
    if (QScreen* shownOn = screen()) {
        setMaximumWidth(shownOn->availableGeometry().width());
    }
}

// A typed name of an existing file is replaced only when the user says so;
// a name chosen in the save dialog was asked about there.
bool amxConverterDialog::MayReplace(const QString& output, bool exists) {
    if (!exists || output == confirmedOutput) {
        return true;
    }
    QMessageBox box(QMessageBox::Question, tr("Replace file"),
                    tr("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(output)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

// Convert looks at the output once more on the worker (whether it exists
// now, whether it is the input itself), then converts.
void amxConverterDialog::ConvertFile() {
    if (running || listRun || detecting || convertRequested) {
        return;
    }
    if (Listing()) {
        ConvertListed();
        return;
    }
    if (inPath == nullptr || inFormat == 0 || !ConvertButton->isEnabled()) {
        return;
    }
    if (OutputFile->text().isEmpty()) {
        outputLook = amxlooks::OutputLook();
        ConvertLooked();
        return;
    }
    convertRequested = true;
    LookAtOutput();
}

void amxConverterDialog::ConvertLooked() {
    if (inPath == nullptr || inFormat == 0 || !ConvertButton->isEnabled() || running) {
        return;
    }
    const QString input = inFileInfo.absoluteFilePath();
    const QString output = outputLook.path;
    if (!output.isEmpty() && !MayReplace(output, outputLook.exists)) {
        return;
    }
    outPath = output.isEmpty() ? QByteArray() : amxlooks::EngineName(output);

    running = std::make_shared<Running>();
    running->in = inPathBuffer;
    running->out = outPath;
    running->destination = output.isEmpty() ? input : output;
    running->engine = engine;
    running->fileSize = inFileSize;
    if (inIdentity) {
        running->identity = *inIdentity;
    }
    AmxConversion request;
    request.expectedLayout = inFormat;
    request.expectedSize = inFileSize;
    StartConversion(request);
}

// The conversion runs on the worker; meanwhile the fields cannot change
// what it converts, and after a moment a bar shows how far it has come.
void amxConverterDialog::StartConversion(const AmxConversion& request) {
    SetRunning(true);
    const std::shared_ptr<Running> job = running;
    worker->Post([this, job, request] {
        AmxConversion watched = request;
        watched.inPath = job->in.constData();
        watched.outPath = job->out.isNull() ? nullptr : job->out.constData();
        watched.stop = &job->stop;
        // A name that reaches another file now has it described again.
        if (job->identity.known) {
            watched.expectedFile = &job->identity;
        }
        watched.progressContext = job.get();
        watched.progress = [](void* context, long long done, long long total) {
            auto* state = static_cast<Running*>(context);
            state->total = total;
            state->done = done;
        };
        AmxConversionResult result;
        AmxFailure failure;
        const int code = job->engine.convert(watched, &result, &failure);
        if (code == AMX_CONVERT_OK || failure.step == AMX_STEP_FLUSH_FOLDER) {
            job->notKept = amxtexts::NotKeptLines(result);
        }
        OnWindowThread(this,
                       [this, code, result, failure] { TakeConversion(code, result, failure); });
    });
}

void amxConverterDialog::SetRunning(bool on) {
    KeepSummaryLine();
    InputFile->setReadOnly(on);
    OutputFile->setReadOnly(on);
    BrowseInput->setEnabled(!on);
    BrowseOutput->setEnabled(!on);
    if (on) {
        ConvertButton->setEnabled(false);
        HideResult();
        CancelButton->setEnabled(true);
        ConvertProgress->setValue(0);
        setCursor(Qt::BusyCursor);
        progressDelay.start();
    } else {
        progressDelay.stop();
        progressPoll.stop();
        ConvertProgress->hide();
        CancelButton->hide();
        unsetCursor();
    }
}

void amxConverterDialog::ShowProgress() {
    if (listRun) {
        ShowListProgress();
        return;
    }
    if (!running) {
        return;
    }
    const long long total = running->total;
    const long long done = running->done;
    ConvertProgress->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
    // Told in the file's own size: a 1 GiB file is "0.50 GiB of 1.00 GiB"
    // half-way, not "1.00 GiB of 2.00 GiB".
    const long long size = running->fileSize > 0 ? running->fileSize : total;
    const long long shown =
        total > 0 ? static_cast<long long>(static_cast<double>(done) / static_cast<double>(total) *
                                           static_cast<double>(size))
                  : 0;
    const QLocale locale;
    ConvertProgress->setFormat(
        tr("%1 of %2").arg(locale.formattedDataSize(shown), locale.formattedDataSize(size)));
}

// The path written, shortened in the middle to the room there is; the whole
// path is in its tooltip and its description, read out by a screen reader,
// and copied by Ctrl+C.
void amxConverterDialog::ShowWrittenFile(const QString& path) {
    writtenFile = QDir::toNativeSeparators(path);
    labelWrittenFile->setToolTip(writtenFile);
    labelWrittenFile->setAccessibleDescription(writtenFile);
    labelWrittenFile->setText(writtenFile);
    FitWrittenFile();
}

void amxConverterDialog::FitWrittenFile() {
    if (writtenFile.isEmpty()) {
        return;
    }
    const int room = labelWrittenFile->width() > 1 ? labelWrittenFile->width()
                                                   : labelWrittenFile->sizeHint().width();
    labelWrittenFile->setText(Shortened(labelWrittenFile, writtenFile, room));
}

void amxConverterDialog::ShowSuccess(const QString& destination) {
    ClearAll();
    labelSuccess->show();
    labelWrittenFile->show();
    OpenFolderButton->show();
    ShowWrittenFile(destination);
    successShown = true;
    // A screen reader says what happened, and where the file went.
    const QString said = labelSuccess->text() + " " + writtenFile;
    labelSuccess->setAccessibleName(said);
    Announce(labelSuccess, said);
    labelWrittenFile->setFocus();
}

void amxConverterDialog::TakeConversion(int code, const AmxConversionResult& result,
                                        const AmxFailure& failure) {
    const std::shared_ptr<Running> job = std::move(running);
    SetRunning(false);
    const QString input = amxlooks::FromEngineName(job->in);
    const QString destination = job->destination;
    if (failure.problem == AMX_PROBLEM_INTERRUPTED) {
        ShowWrittenFile(QString());
        labelWrittenFile->setToolTip(QString());
        labelWrittenFile->setAccessibleDescription(QString());
        labelWrittenFile->setText(tr("Cancelled. Nothing was changed."));
        labelWrittenFile->show();
        successShown = true;
        Announce(labelWrittenFile, labelWrittenFile->text());
        UpdateConvertible();
        ConvertButton->setFocus();
    } else if (code == AMX_CONVERT_OK || failure.step == AMX_STEP_FLUSH_FOLDER) {
        // A file in place whose folder only could not be flushed is converted.
        ShowSuccess(destination);
        // Converted, but not yet safe from a power cut: the user must know.
        if (code != AMX_CONVERT_OK) {
            ShowError(WithReason(tr("%1 was converted, but its folder could not be flushed to "
                                    "disk, so a power cut may still undo the conversion.")
                                     .arg(QDir::toNativeSeparators(destination)),
                                 failure));
        }
        QStringList notKept = job->notKept;
        if (result.namesLeft > 0) {
            notKept << amxtexts::OtherNamesLine(result.namesLeft);
        }
        if (!notKept.isEmpty()) {
            ShowWarning(tr("%1 was converted, but not everything of the old file was kept:")
                            .arg(QDir::toNativeSeparators(destination)) +
                        "\n" + notKept.join("\n"));
        }
    } else {
        // Another program wrote into a file as it was put in place: that
        // file is kept beside the name, and the user must know where.
        const QString kept = amxtexts::KeptBesideLine(result, destination);
        if (!kept.isEmpty()) {
            // Where a program opened the converted file for writing, the
            // name keeps it: the conversion stands, with what it writes.
            const QString shown = QDir::toNativeSeparators(destination);
            const QString what =
                failure.problem == AMX_PROBLEM_WRITTEN_AS_REPLACED
                    ? tr("%1 was converted while another program was writing to it.").arg(shown)
                    : tr("%1 was not converted.").arg(shown);
            ShowError(WithReason(what, failure) + "\n" + kept);
            // The row shows what the name holds now; the converted file is
            // not offered to be converted back.
            const int towards =
                failure.problem == AMX_PROBLEM_WRITTEN_AS_REPLACED ? OtherLayout(inFormat) : 0;
            CheckAmxFile(InputFile->text());
            changedTowards = towards;
        } else {
            outPath = job->out;
            ReportFailure(code, failure, inFileInfo.absoluteFilePath(), destination);
            outPath = QByteArray();
            // Nothing changed: the same file can be tried again.
            UpdateConvertible();
        }
    }
    EndWhenAsked();
}

void amxConverterDialog::EndWhenAsked() {
    if (closeWhenDone) {
        closeWhenDone = false;
        amxConverterDialogBase::done(QDialog::Rejected);
    }
}

void amxConverterDialog::ReportFailure(int result, const AmxFailure& failure, const QString& input,
                                       const QString& destination) {
    const QString shownInput = QDir::toNativeSeparators(input);
    switch (result) {
        case AMX_CONVERT_CANNOT_WRITE:
            // In place, there is no output file to speak of.
            ShowError(WithReason(outPath.isNull() ? tr("%1 could not be rewritten.").arg(shownInput)
                                                  : tr("Output file %1 could not be written.")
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
            // A damaged file is not the whole file its header describes.
            ShowError(failure.problem == AMX_PROBLEM_TOO_SHORT
                          ? tr("The input file %1 is too short to be an AMX file.").arg(shownInput)
                          : WithReason(tr("The input file %1 cannot be converted.").arg(shownInput),
                                       failure));
            break;
        case AMX_CONVERT_INPUT_CHANGED:
            // The row will say what the file is now.
            changedTowards = OtherLayout(inFormat);
            break;
        default:
            ShowError(tr("An unhandled error occured. Dump this stupid program."));
            break;
    }
    // The input is not what was detected any more: the row must show what
    // it is now, and Convert must not try the old file again.
    const int towards = changedTowards;
    CheckAmxFile(InputFile->text());
    changedTowards = towards;
}

void amxConverterDialog::ClearAll() {
    InputFile->clear();
    OutputFile->clear();
    ConvertButton->setEnabled(false);
    HideConvertInfo();
}

// Closing the window while a conversion runs asks first; the window closes
// once the conversion has stopped, leaving the file as it was.
void amxConverterDialog::done(int result) {
    if (!running && !listRun) {
        amxConverterDialogBase::done(result);
        return;
    }
    QMessageBox box(QMessageBox::Question, tr("Conversion running"),
                    tr("A conversion is running. Cancel it and close the window?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    const bool stop = box.exec() == QMessageBox::Yes;
    if (!stop) {
        return;
    }
    if (!running && !listRun) {
        amxConverterDialogBase::done(result);
        return;
    }
    if (running) {
        running->stop = 1;
    }
    if (listRun) {
        listRun->stop = 1;
    }
    closeWhenDone = true;
}

void amxConverterDialog::ShowAbout() {
    QMessageBox::about(
        this, tr("About amxconverter"),
        tr("<p><b>amxconverter %1</b></p>"
           "<p>Converts compiled AMX scripts between the Windows and the Linux header layout, "
           "in place or into a new file, without losing a byte.</p>"
           "<p>For whole folders, from a terminal or a script, use <b>amxconvert</b> "
           "(<tt>amxconvert --help</tt>).</p>"
           "<p>MIT license. Copyright the amxconverter authors.</p>")
            .arg(QApplication::applicationVersion()));
}
