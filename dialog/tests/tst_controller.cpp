// SPDX-License-Identifier: MIT
#ifdef _WIN32
#include <winerror.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "amxconverterdialog.h"
#include "amxengine.h"
#include "modalcloser.h"
#include "startarguments.h"
#include "testsupport.h"

namespace {

const QString kWindows = "<font color=\"blue\" size=\"+2\">Windows</font>";
const QString kLinux = "<font color=\"purple\" size=\"+2\">Linux</font>";

QByteArray ToQt(const amxtest::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

QByteArray WithBody(const amxtest::Bytes& header) {
    return ToQt(amxtest::Concat(header, amxtest::SampleBody()));
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A path as the window shows it: with backslashes on Windows.
QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

// What the window shows, in one comparable value.
struct Shown {
    bool rowVisible;
    bool convertEnabled;
    bool successVisible;
    QString from;
    QString to;
    QString reason;  // empty while no reason is shown
};

Shown ShownBy(const amxConverterDialog& dialog) {
    return {dialog.InfoLabel1->isVisible(),
            dialog.ConvertButton->isEnabled(),
            dialog.labelSuccess->isVisible(),
            dialog.labelFrom->text(),
            dialog.labelTo->text(),
            dialog.labelReason->isVisible() ? dialog.labelReason->text() : QString()};
}

#ifndef _WIN32
// A file-size limit stands in for a full disk while it lives. Writing past
// it fails with EFBIG instead of killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        struct rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &previous_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit previous_ {};
};

// Runs `call` in a child process as the user nobody, where file permissions
// hold as they do for any user, and hands back what it wrote into `out`.
template <typename Out>
bool AsNobody(const std::function<void(Out&)>& call, Out& out) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    const int status = amxtest::RunInChild(
        [&] {
            ::close(fds[0]);
            Out result{};
            call(result);
            const bool written = ::write(fds[1], &result, sizeof result) == sizeof result;
            return written ? 0 : 1;
        },
        true);
    ::close(fds[1]);
    const bool read = ::read(fds[0], &out, sizeof out) == sizeof out;
    ::close(fds[0]);
    return status == 0 && read;
}

struct Described {
    bool convertible;
    AmxFileInfo info;
    AmxFailure failure;
};

struct Converted {
    int code;
    AmxConversionResult result;
    AmxFailure failure;
};

// The window's engine calls, made as nobody.
amxConverterDialog::EngineCalls EngineAsNobody() {
    amxConverterDialog::EngineCalls calls;
    calls.describe = [](const char* path, AmxFileInfo* info, AmxFailure* failure) {
        Described described{};
        const std::function<void(Described&)> call = [path](Described& out) {
            out.convertible = AmxDescribeFile(path, &out.info, &out.failure);
        };
        if (!AsNobody(call, described)) {
            *failure = AmxFailure{AMX_STEP_OPEN_INPUT, AMX_PROBLEM_SYSTEM, EIO};
            return false;
        }
        *info = described.info;
        *failure = described.failure;
        return described.convertible;
    };
    calls.convert = [](const AmxConversion& request, AmxConversionResult* result,
                       AmxFailure* failure) {
        Converted converted{};
        const std::function<void(Converted&)> call = [&request](Converted& out) {
            out.code = AmxConvert(request, &out.result, &out.failure);
        };
        if (!AsNobody(call, converted)) {
            *failure = AmxFailure{AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, EIO};
            return -1;
        }
        *result = converted.result;
        *failure = converted.failure;
        return converted.code;
    };
    return calls;
}
#endif

void SendDrop(QWidget* target, const QString& file) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    mime.setText(QUrl::fromLocalFile(file).toString());
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY2(enter.isAccepted(), qPrintable(target->objectName()));
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

}  // namespace

class ControllerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsWithNothingToConvert();
    void opensReadyToType();
    void detectsAndConverts_data();
    void detectsAndConverts();
    void textThatNamesNoConvertibleFile_data();
    void textThatNamesNoConvertibleFile();
#ifndef _WIN32
    void unreadableFileAsAnotherUser();
#endif
    void pastedNamesAreTheFileTheyName_data();
    void pastedNamesAreTheFileTheyName();
    void enterConvertsOnlyWhenConvertIs_data();
    void enterConvertsOnlyWhenConvertIs();
    void failuresAfterConvert_data();
    void failuresAfterConvert();
#ifndef _WIN32
    void readOnlyFileAsAnotherUser();
#endif
    void folderThatCouldNotBeFlushed();
    void relativeOutputNames_data();
    void relativeOutputNames();
    void replacingAnExistingOutput_data();
    void replacingAnExistingOutput();
    void nonLatin1NamesWork();
    void typingAFolderShowsNothing();
    void successHiddenByTheNextChange();
    void browseInputDetects();
    void browseOutputOnlySetsTheName();
    void dropsFillTheFieldDroppedOn_data();
    void dropsFillTheFieldDroppedOn();
    void quitAndEscapeEndTheLoop_data();
    void quitAndEscapeEndTheLoop();
    void fileDialogsSayWhatTheyDo_data();
    void fileDialogsSayWhatTheyDo();
    void saveAsAddsTheSuffix_data();
    void saveAsAddsTheSuffix();
    void lastFolderIsRemembered();
    void resultIsAnnounced();
    void fileFromTheCommandLine_data();
    void fileFromTheCommandLine();

private:
    void ShowWindow();
    void TypeInput(const QString& text);
    // The mnemonic presses the button as a click that shows: the click comes
    // a moment later, once the button is drawn down, and is done when it is up.
    // A box that was just answered may have had the keyboard: it comes back
    // to the window first, as it does for a user.
    void PressAltC() {
        dialog_->activateWindow();
        QApplication::setActiveWindow(dialog_);
        QVERIFY(QTest::qWaitForWindowActive(dialog_));
        QTest::keyClick(dialog_, Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY(!dialog_->ConvertButton->isDown());
    }
    QString Path(const QString& name) const { return dir_->filePath(name); }

    QTemporaryDir* dir_ = nullptr;
    amxConverterDialog* dialog_ = nullptr;
};

void ControllerTest::initTestCase() {
    // Settings go to a folder of the test's own, not the user's.
    QStandardPaths::setTestModeEnabled(true);
}

void ControllerTest::init() {
    QSettings("amxconverter", "amxconverter").clear();
    dir_ = new QTemporaryDir;
    QVERIFY(dir_->isValid());
    dialog_ = new amxConverterDialog(nullptr, nullptr, true, {});
    ShowWindow();
}

void ControllerTest::cleanup() {
    delete dialog_;
    delete dir_;
}

// Shown and active, so that the keyboard reaches it as a user's would.
void ControllerTest::ShowWindow() {
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_));
    dialog_->activateWindow();
    QApplication::setActiveWindow(dialog_);
    QVERIFY(QTest::qWaitForWindowActive(dialog_));
}

// Replaces the whole text, key by key.
void ControllerTest::TypeInput(const QString& text) {
    dialog_->InputFile->setFocus();
    QTest::keyClick(dialog_->InputFile, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) {
        QTest::keyClick(dialog_->InputFile, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(dialog_->InputFile, text);
    }
}

void ControllerTest::startsWithNothingToConvert() {
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QVERIFY(!shown.successVisible);
    QCOMPARE(shown.reason, QString());
    QVERIFY(!dialog_->labelWrittenFile->isVisible());
    QCOMPARE(dialog_->metaObject()->className(), "amxConverterDialog");
    QCOMPARE(dialog_->metaObject()->superClass()->className(), "amxConverterDialogBase");
    QCOMPARE(dialog_->objectName(), QString("amxConverterDialogBase"));
    for (const char* name : {"InfoLabel1", "labelFrom", "InfoLabel2", "labelTo", "InfoLabel3"}) {
        QVERIFY(!dialog_->findChild<QLabel*>(name)->isVisible());
    }
    QVERIFY(dialog_->findChild<QWidget*>("ConvertInfo")->isVisible());
}

// Typing goes to the input field at once; neither Enter nor Space quits.
void ControllerTest::opensReadyToType() {
    QCOMPARE(QApplication::focusWidget(), dialog_->InputFile);
    QVERIFY(!dialog_->QuitButton->isDefault());
    QVERIFY(!dialog_->QuitButton->autoDefault());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(dialog_->isVisible());
    QCOMPARE(dialog_->InputFile->text(), QString(" "));
}

void ControllerTest::detectsAndConverts_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("converted");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("toNamedOutput");

    const struct {
        const char* name;
        amxtest::Bytes source;
        amxtest::Bytes target;
        bool fromWindows;
    } files[] = {
        {"Windows v4", amxtest::WindowsV4Header(), amxtest::LinuxV4Header(), true},
        {"Windows v5", amxtest::WindowsV5Header(), amxtest::LinuxV5Header(), true},
        {"Linux v4", amxtest::LinuxV4Header(), amxtest::WindowsV4Header(), false},
        {"Linux v5", amxtest::LinuxV5Header(), amxtest::WindowsV5Header(), false},
    };
    for (const auto& file : files) {
        for (bool toNamedOutput : {false, true}) {
            QTest::addRow("%s %s", file.name, toNamedOutput ? "to output" : "in place")
                << WithBody(file.source) << WithBody(file.target)
                << (file.fromWindows ? kWindows : kLinux) << (file.fromWindows ? kLinux : kWindows)
                << toNamedOutput;
        }
    }
}

void ControllerTest::detectsAndConverts() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, converted);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, toNamedOutput);

    const QString in = Path("script.amx");
    const QString out = Path("converted.amx");
    WriteFile(in, input);
    ModalCloser closer;
    QTest::keyClicks(dialog_->InputFile, in);
    Shown shown = ShownBy(*dialog_);
    QVERIFY(shown.rowVisible);
    QVERIFY(shown.convertEnabled);
    QCOMPARE(shown.from, from);
    QCOMPARE(shown.to, to);

    if (toNamedOutput) {
        QTest::keyClicks(dialog_->OutputFile, out);
    }
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);

    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(toNamedOutput ? out : in), converted);
    QCOMPARE(ReadFile(in), toNamedOutput ? input : converted);
    shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QVERIFY(shown.successVisible);
    QCOMPARE(dialog_->labelSuccess->text(), QString("Conversion successful."));
    QVERIFY(dialog_->labelWrittenFile->isVisible());
    QCOMPARE(dialog_->labelWrittenFile->text(), Native(toNamedOutput ? out : in));
    QCOMPARE(dialog_->InputFile->text(), QString());
    QCOMPARE(dialog_->OutputFile->text(), QString());
}

// Each row first shows a convertible file, then changes the text as a user
// would into one that names no convertible file: the row must go, Convert
// must be off, Alt+C must write nothing, and the reason (if any) is shown
// in the row's place without a box.
void ControllerTest::textThatNamesNoConvertibleFile_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");

    QTest::newRow("Backspace back to the folder") << "backspace" << QString();
    QTest::newRow("typed on to a missing name") << "type on" << QString();
    QTest::newRow("field cleared") << "clear" << QString();
    QTest::newRow("not an AMX file") << "not amx"
                                     << "This file is not an AMX file.";
    QTest::newRow("unsupported version") << "bad version"
                                         << "This AMX version is not supported.";
    QTest::newRow("20 bytes, too short for its header")
        << "short"
        << "This file is too short to be an AMX file.";
    QTest::newRow("2 GiB, too large") << "large"
                                      << "This file is too large to be an AMX file.";
#ifndef _WIN32
    QTest::newRow("a pipe, which is never opened") << "pipe"
                                                   << "This is not a regular file.";
    QTest::newRow("unreadable: links in a circle")
        << "loop"
        << "This file cannot be read: Too many levels of symbolic links.";
#endif
}

void ControllerTest::textThatNamesNoConvertibleFile() {
    QFETCH(QString, change);
    QFETCH(QString, reason);

    QVERIFY(QDir(dir_->path()).mkdir("files"));
    const QString good = Path("files/win.amx");
    const QByteArray goodBytes = WithBody(amxtest::WindowsV4Header());
    WriteFile(good, goodBytes);
    const QString bad = Path("files/bad.amx");
    QByteArray badBytes;
    if (change == "not amx") {
        badBytes = "just some text, and more of it so that it is as long as a header\n";
    } else if (change == "bad version") {
        badBytes = WithBody(amxtest::LinuxV4Header());
        badBytes[6] = 6;  // file_version
    } else if (change == "short") {
        badBytes = goodBytes.left(20);
    }
    if (!badBytes.isEmpty()) {
        WriteFile(bad, badBytes);
    } else if (change == "large") {
        WriteFile(bad, goodBytes);
        QVERIFY(QFile(bad).resize(qint64(1) << 31));  // sparse: takes no room on disk
    }
#ifndef _WIN32
    if (change == "pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    } else if (change == "loop") {
        QVERIFY(QFile::link(Path("files/other.amx"), bad));
        QVERIFY(QFile::link(bad, Path("files/other.amx")));
    }
#endif

    ModalCloser closer;
    TypeInput(good);
    QVERIFY(ShownBy(*dialog_).convertEnabled);
    if (change == "backspace") {
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(dialog_->InputFile, Qt::Key_Backspace);
        }
        QCOMPARE(dialog_->InputFile->text(), Path("files/"));
    } else if (change == "type on") {
        QTest::keyClicks(dialog_->InputFile, "x");
    } else if (change == "clear") {
        TypeInput(QString());
    } else {
        TypeInput(bad);
    }
    const QByteArray badBefore = change == "not amx" || change == "short" ? ReadFile(bad) : "";

    const Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(shown.reason, reason);
    PressAltC();
    QTest::keyClick(dialog_->InputFile, Qt::Key_Return);
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(good), goodBytes);
    if (!badBefore.isEmpty()) {
        QCOMPARE(ReadFile(bad), badBefore);
    }
    QVERIFY(!dialog_->labelSuccess->isVisible());
    QVERIFY(dialog_->isVisible());
}

#ifndef _WIN32
// Root reads every file, so the permission is tried by detection as nobody.
void ControllerTest::unreadableFileAsAnotherUser() {
    if (::geteuid() != 0) {
        QSKIP("needs root, to become another user");
    }
    QVERIFY(QFile::setPermissions(dir_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther));
    const QString good = Path("readable.amx");
    const QString locked = Path("locked.amx");
    WriteFile(good, WithBody(amxtest::WindowsV4Header()));
    WriteFile(locked, WithBody(amxtest::WindowsV4Header()));
    QVERIFY(QFile::setPermissions(good, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    dialog_->SetEngineCalls(EngineAsNobody());

    ModalCloser closer;
    dialog_->InputFile->setText(good);
    QVERIFY(ShownBy(*dialog_).convertEnabled);
    dialog_->InputFile->setText(locked);
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(shown.reason, QString("This file cannot be read: Permission denied."));
    QCOMPARE(closer.messages, QStringList());
}
#endif

// A name as it arrives from elsewhere is the file it names: the row shows
// that file, and Enter converts it.
void ControllerTest::pastedNamesAreTheFileTheyName_data() {
    QTest::addColumn<QString>("pasted");
    QTest::newRow("trailing space") << "{in} ";
    QTest::newRow("spaces and a line break around it") << "  {in}\n";
    QTest::newRow("file:// address") << "{url}";
    QTest::newRow("file:// address with a line break") << "{url}\n";
}

void ControllerTest::pastedNamesAreTheFileTheyName() {
    QFETCH(QString, pasted);
    const QString in = Path("pasted name.amx");
    WriteFile(in, WithBody(amxtest::LinuxV5Header()));
    pasted.replace("{in}", in).replace("{url}", QUrl::fromLocalFile(in).toString());
    QVERIFY(pasted.contains("%20") || pasted.contains(' '));

    ModalCloser closer;
    QApplication::clipboard()->setText(pasted);
    dialog_->InputFile->setFocus();
    QTest::keyClick(dialog_->InputFile, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(dialog_->InputFile->text(), pasted);
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(shown.rowVisible);
    QVERIFY(shown.convertEnabled);
    QCOMPARE(shown.from, kLinux);
    QTest::keyClick(dialog_->InputFile, Qt::Key_Return);
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(in), WithBody(amxtest::WindowsV5Header()));
    QCOMPARE(dialog_->labelWrittenFile->text(), Native(in));
}

void ControllerTest::enterConvertsOnlyWhenConvertIs_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("convertible");
    QTest::newRow("Enter in InputFile, Convert enabled") << "InputFile" << true;
    QTest::newRow("Enter in OutputFile, Convert enabled") << "OutputFile" << true;
    QTest::newRow("Enter in InputFile, Convert disabled") << "InputFile" << false;
    QTest::newRow("Enter in OutputFile, Convert disabled") << "OutputFile" << false;
    QTest::newRow("Enter on Quit: neither quits nor converts") << "QuitButton" << true;
}

void ControllerTest::enterConvertsOnlyWhenConvertIs() {
    QFETCH(QString, field);
    QFETCH(bool, convertible);
    const QString in = Path("script.amx");
    const QString out = Path("out.amx");
    QByteArray input = WithBody(amxtest::WindowsV4Header());
    if (!convertible) {
        input[4] = 0;  // magic
    }
    WriteFile(in, input);

    ModalCloser closer;
    TypeInput(in);
    QCOMPARE(dialog_->ConvertButton->isEnabled(), convertible);
    auto* widget = dialog_->findChild<QWidget*>(field);
    widget->setFocus();
    if (field == "OutputFile") {
        QTest::keyClicks(widget, out);
    }
    QTest::keyClick(widget, Qt::Key_Return);
    QTest::keyClick(widget, Qt::Key_Enter, Qt::KeypadModifier);

    QVERIFY(dialog_->isVisible());
    QCOMPARE(closer.messages, QStringList());
    const bool converts = convertible && field != "QuitButton";
    const QByteArray linux = WithBody(amxtest::LinuxV4Header());
    if (field == "OutputFile") {
        QCOMPARE(ReadFile(out), converts ? linux : QByteArray("<unreadable>"));
        QCOMPARE(ReadFile(in), input);
    } else {
        QCOMPARE(ReadFile(in), converts ? linux : input);
    }
    QCOMPARE(dialog_->labelSuccess->isVisible(), converts);
}

// Each row makes one thing go wrong after the input was detected, and names
// the box the user must see: the file concerned, and why on a second line.
void ControllerTest::failuresAfterConvert_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("convertibleAfter");
    QTest::addColumn<QString>("reasonAfter");

#ifndef _WIN32
    QTest::newRow("file-size limit, in place")
        << "limit in place"
        << "Error: Output file {in} could not be written.\nFile too large" << true << QString();
    QTest::newRow("file-size limit, to output")
        << "limit to output"
        << "Error: Output file {out} could not be written.\nFile too large" << true << QString();
#endif
    QTest::newRow("output folder missing")
        << "missing folder"
        << "Error: Output file {out} could not be written.\nThe folder does not exist" << true
        << QString();
    QTest::newRow("output is a folder")
        << "output folder"
        << "Error: Output file {out} could not be written.\nIt is a folder" << true << QString();
    QTest::newRow("input deleted")
        << "input deleted"
        << "Error: Could not open input file {in}.\nThe file does not exist" << false << QString();
#ifndef _WIN32
    QTest::newRow("input replaced by a pipe")
        << "input pipe"
        << "Error: Could not open input file {in}.\nIt is not a regular file" << false
        << "This is not a regular file.";
#endif
#ifdef _WIN32
    // Another program holds the input open for writing (as QFile does).
    QTest::newRow("input held open by another program")
        << "input held"
        << "Error: Could not open input file {in}.\n{sharing violation}" << true << QString();
#endif
    QTest::newRow("input grew, detected again")
        << "input grew"
        << "Error: The input file {in} has changed since it was checked. Select it again." << true
        << QString();
}

void ControllerTest::failuresAfterConvert() {
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(bool, convertibleAfter);
    QFETCH(QString, reasonAfter);

    const QString in = Path("script.amx");
    const QByteArray input = WithBody(amxtest::WindowsV4Header());
    WriteFile(in, input);
    ModalCloser closer;
    TypeInput(in);
    QVERIFY(dialog_->ConvertButton->isEnabled());

    QString out;
    if (fault == "limit to output") {
        out = Path("out.amx");
    } else if (fault == "missing folder") {
        out = Path("no-such-folder/out.amx");
    } else if (fault == "output folder") {
        out = dir_->path();
    } else if (fault == "input deleted") {
        QVERIFY(QFile::remove(in));
#ifndef _WIN32
    } else if (fault == "input pipe") {
        QVERIFY(QFile::remove(in));
        QCOMPARE(::mkfifo(QFile::encodeName(in).constData(), 0600), 0);
#endif
    } else if (fault == "input grew") {
        WriteFile(in, input + "tail");
    }
    dialog_->OutputFile->setText(out);
#ifdef _WIN32
    QFile holder(in);
    if (fault == "input held") {
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }
    PressAltC();
#else
    if (fault.startsWith("limit")) {
        const FileSizeLimit fullDisk(64);
        PressAltC();
    } else {
        PressAltC();
    }
#endif

    message.replace("{in}", Native(in)).replace("{out}", Native(out));
    // Windows' words for a sharing violation, or Wine's.
    QStringList expected;
    for (const char* reason : {"The process cannot access the file because it is being used by "
                               "another process",
                               "Sharing violation"}) {
        expected << QString(message).replace("{sharing violation}", reason);
    }
    expected.removeDuplicates();
    QCOMPARE(closer.messages.size(), 1);
    QVERIFY2(expected.contains(closer.messages[0]), qPrintable(closer.messages[0]));
    QCOMPARE(closer.buttons.value(0), QMessageBox::Ok | QMessageBox::Cancel);
    const Shown shown = ShownBy(*dialog_);
    QCOMPARE(shown.rowVisible, convertibleAfter);
    QCOMPARE(shown.convertEnabled, convertibleAfter);
    QCOMPARE(shown.reason, reasonAfter);
    QVERIFY(!shown.successVisible);
    QCOMPARE(dialog_->InputFile->text(), in);
    QCOMPARE(dialog_->OutputFile->text(), out);
    if (fault == "input grew") {
        // The row describes the file as it is now, so Convert converts it.
        PressAltC();
        QCOMPARE(closer.messages.size(), 1);
        QCOMPARE(ReadFile(in), WithBody(amxtest::LinuxV4Header()) + "tail");
    } else if (fault != "input deleted" && fault != "input pipe") {
        QCOMPARE(ReadFile(in), input);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"script.amx"});
    }
}

#ifndef _WIN32
// A read-only file is refused even where its folder would allow replacing
// it; root may write any file, so the conversion runs as nobody.
void ControllerTest::readOnlyFileAsAnotherUser() {
    if (::geteuid() != 0) {
        QSKIP("needs root, to become another user");
    }
    QVERIFY(QFile::setPermissions(dir_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                    QFileDevice::WriteOther |
                                                    QFileDevice::ExeOther));
    const QString in = Path("read-only.amx");
    const QByteArray input = WithBody(amxtest::WindowsV4Header());
    WriteFile(in, input);
    QVERIFY(QFile::setPermissions(
        in, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    dialog_->SetEngineCalls(EngineAsNobody());

    ModalCloser closer;
    dialog_->InputFile->setText(in);
    QVERIFY(dialog_->ConvertButton->isEnabled());
    PressAltC();
    QCOMPARE(
        closer.messages,
        QStringList{
            QString("Error: Output file %1 could not be written.\nPermission denied").arg(in)});
    QCOMPARE(ReadFile(in), input);
    QVERIFY(dialog_->ConvertButton->isEnabled());
}
#endif

// The system's code for an I/O error, and its words for it (on Windows
// those of Windows or of Wine).
#ifdef _WIN32
constexpr int kIoError = ERROR_IO_DEVICE;
const QStringList kIoErrorTexts{"The request could not be performed because of an I/O device error",
                                "I/O device error"};
#else
constexpr int kIoError = EIO;
const QStringList kIoErrorTexts{"Input/output error"};
#endif

// The file is in place, but its folder could not be flushed: the window says
// it was converted, and also that a power cut may still undo it.
void ControllerTest::folderThatCouldNotBeFlushed() {
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    amxConverterDialog::EngineCalls calls;
    calls.describe = AmxDescribeFile;
    calls.convert = [](const AmxConversion& request, AmxConversionResult* result,
                       AmxFailure* failure) {
        if (AmxConvert(request, result, failure) != AMX_CONVERT_OK) {
            return -1;
        }
        *failure = AmxFailure{AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, kIoError};
        return static_cast<int>(AMX_CONVERT_CANNOT_WRITE);
    };
    dialog_->SetEngineCalls(calls);

    ModalCloser closer;
    dialog_->InputFile->setText(in);
    PressAltC();
    QStringList expected;
    for (const QString& reason : kIoErrorTexts) {
        expected << QString(
                        "Error: %1 was converted, but its folder could not be flushed to "
                        "disk, so a power cut may still undo the conversion.\n%2")
                        .arg(Native(in), reason);
    }
    QCOMPARE(closer.messages.size(), 1);
    QVERIFY2(expected.contains(closer.messages[0]), qPrintable(closer.messages[0]));
    QCOMPARE(ReadFile(in), WithBody(amxtest::LinuxV4Header()));
    QVERIFY(dialog_->labelSuccess->isVisible());
    QCOMPARE(dialog_->labelWrittenFile->text(), Native(in));
}

// A relative output name is found beside the input, wherever the program
// was started; the success line names the file written.
void ControllerTest::relativeOutputNames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain name") << "win-linux.amx"
                                << "files/win-linux.amx";
    QTest::newRow("in a subfolder") << "sub/win-linux.amx"
                                    << "files/sub/win-linux.amx";
    QTest::newRow("in the parent folder") << "../win-linux.amx"
                                          << "files/../win-linux.amx";
    QTest::newRow("with a space after it") << "win-linux.amx "
                                           << "files/win-linux.amx";
}

void ControllerTest::relativeOutputNames() {
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QVERIFY(QDir(dir_->path()).mkpath("files/sub"));
    QVERIFY(QDir(dir_->path()).mkdir("home"));
    const QString in = Path("files/win.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));

    // The folder a menu starts the program in.
    const QString started = QDir::currentPath();
    QVERIFY(QDir::setCurrent(Path("home")));
    ModalCloser closer;
    TypeInput(in);
    dialog_->OutputFile->setFocus();
    QTest::keyClicks(dialog_->OutputFile, typed);
    QTest::keyClick(dialog_->OutputFile, Qt::Key_Return);
    const QStringList inHome =
        QDir(Path("home"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QVERIFY(QDir::setCurrent(started));

    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(inHome, QStringList());
    QCOMPARE(ReadFile(Path(written)), WithBody(amxtest::LinuxV4Header()));
    QVERIFY(dialog_->labelSuccess->isVisible());
    QVERIFY(dialog_->labelWrittenFile->isVisible());
    QCOMPARE(dialog_->labelWrittenFile->text(), Native(Path(written)));
}

void ControllerTest::replacingAnExistingOutput_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<int>("questions");
    QTest::newRow("typed, answered Yes") << "yes" << true << 1;
    QTest::newRow("typed, answered No") << "no" << false << 1;
    QTest::newRow("chosen in the save dialog, which asked") << "browse" << true << 0;
}

void ControllerTest::replacingAnExistingOutput() {
    QFETCH(QString, how);
    QFETCH(bool, replaced);
    QFETCH(int, questions);
    const QString in = Path("script.amx");
    const QString out = Path("existing.amx");
    const QByteArray input = WithBody(amxtest::WindowsV4Header());
    WriteFile(in, input);
    WriteFile(out, "precious");

    TypeInput(in);
    if (how == "browse") {
        // The save dialog's own question about replacing is answered Yes.
        ModalCloser chooser(out, QMessageBox::Yes);
        QTest::mouseClick(dialog_->BrowseOutput, Qt::LeftButton);
        QCOMPARE(dialog_->OutputFile->text(), out);
    } else {
        dialog_->OutputFile->setFocus();
        QTest::keyClicks(dialog_->OutputFile, out);
    }
    ModalCloser closer(QString(), how == "yes" ? QMessageBox::Yes : QMessageBox::No);
    PressAltC();

    QStringList expected;
    for (int i = 0; i < questions; ++i) {
        expected << QString("Replace file: %1 already exists. Replace it?").arg(Native(out));
    }
    QCOMPARE(closer.messages, expected);
    if (questions > 0) {
        QCOMPARE(closer.buttons.value(0), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(closer.defaults.value(0), QMessageBox::No);
    }
    QCOMPARE(ReadFile(out), replaced ? WithBody(amxtest::LinuxV4Header()) : "precious");
    QCOMPARE(ReadFile(in), input);
    QCOMPARE(dialog_->labelSuccess->isVisible(), replaced);
    // Answered No, the window stays as it was, ready for another name.
    QCOMPARE(dialog_->ConvertButton->isEnabled(), !replaced);
    QCOMPARE(dialog_->OutputFile->text(), replaced ? QString() : out);
}

void ControllerTest::nonLatin1NamesWork() {
    const QString in = Path(QString::fromUtf8("скрипт-αβγ-脚本.amx"));
    const QString out = Path(QString::fromUtf8("вывод-出力.amx"));
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
#ifndef _WIN32
    // The name that a Latin-1 copy of the path would open instead (on
    // Windows its question marks make no name at all).
    const QString decoy = QString::fromLatin1(in.toLatin1());
    WriteFile(decoy, "decoy");
#endif

    ModalCloser closer;
    dialog_->InputFile->setText(in);
    QVERIFY(dialog_->ConvertButton->isEnabled());
    dialog_->OutputFile->setText(out);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(out), WithBody(amxtest::LinuxV4Header()));
#ifndef _WIN32
    QCOMPARE(ReadFile(decoy), QByteArray("decoy"));
#endif
}

void ControllerTest::typingAFolderShowsNothing() {
    QVERIFY(QDir(dir_->path()).mkdir("sub"));
    const QString in = Path("sub/script.amx");
    WriteFile(in, WithBody(amxtest::LinuxV4Header()));
    ModalCloser closer;
    // Every folder on the way, "/" first, is a prefix of the typed path.
    QTest::keyClicks(dialog_->InputFile, in);
    QCOMPARE(closer.messages, QStringList());
    QVERIFY(dialog_->ConvertButton->isEnabled());

    // A folder after a good file is not that file: nothing is shown.
    dialog_->InputFile->setText(Path("sub"));
    QCOMPARE(closer.messages, QStringList());
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(shown.reason, QString());
}

void ControllerTest::successHiddenByTheNextChange() {
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    ModalCloser closer;
    dialog_->InputFile->setText(in);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QVERIFY(dialog_->labelSuccess->isVisible());
    QVERIFY(dialog_->labelWrittenFile->isVisible());
    QTest::keyClicks(dialog_->InputFile, "x");
    QVERIFY(!dialog_->labelSuccess->isVisible());
    QVERIFY(!dialog_->labelWrittenFile->isVisible());
    QCOMPARE(closer.messages, QStringList());
}

void ControllerTest::browseInputDetects() {
    const QString in = Path("picked.amx");
    WriteFile(in, WithBody(amxtest::LinuxV5Header()));
    {
        ModalCloser cancel;
        QTest::mouseClick(dialog_->BrowseInput, Qt::LeftButton);
        QCOMPARE(cancel.fileDialogs, 1);
        QCOMPARE(dialog_->InputFile->text(), QString());
    }
    ModalCloser closer(in);
    QTest::mouseClick(dialog_->BrowseInput, Qt::LeftButton);
    QCOMPARE(closer.fileDialogs, 1);
    QCOMPARE(dialog_->InputFile->text(), in);
    QCOMPARE(closer.messages, QStringList());
    const Shown shown = ShownBy(*dialog_);
    QVERIFY2(dialog_->isVisible(), "window");
    QVERIFY2(dialog_->ConvertButton->isEnabled(), "convert");
    QVERIFY(shown.rowVisible);
    QCOMPARE(shown.from, kLinux);
    QCOMPARE(shown.to, kWindows);
}

void ControllerTest::browseOutputOnlySetsTheName() {
    const QString out = Path("chosen.amx");
    ModalCloser closer(out);
    QTest::mouseClick(dialog_->BrowseOutput, Qt::LeftButton);
    QCOMPARE(closer.fileDialogs, 1);
    QCOMPARE(dialog_->OutputFile->text(), out);
    QVERIFY(!QFile::exists(out));
    QVERIFY(!dialog_->ConvertButton->isEnabled());
    QCOMPARE(closer.messages, QStringList());
}

void ControllerTest::dropsFillTheFieldDroppedOn_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("filled");
    QTest::newRow("on the window") << "amxConverterDialogBase"
                                   << "InputFile";
    QTest::newRow("on a label") << "DescriptionOut"
                                << "InputFile";
    QTest::newRow("on InputFile") << "InputFile"
                                  << "InputFile";
    QTest::newRow("on OutputFile") << "OutputFile"
                                   << "OutputFile";
}

void ControllerTest::dropsFillTheFieldDroppedOn() {
    QFETCH(QString, target);
    QFETCH(QString, filled);
    const QString file = Path("dropped.amx");
    WriteFile(file, WithBody(amxtest::WindowsV4Header()));
    QWidget* widget =
        target == dialog_->objectName() ? dialog_ : dialog_->findChild<QWidget*>(target);
    QVERIFY(widget != nullptr);
    SendDrop(widget, file);
    QCOMPARE(dialog_->InputFile->text(), filled == "InputFile" ? file : QString());
    QCOMPARE(dialog_->OutputFile->text(), filled == "OutputFile" ? file : QString());
    QCOMPARE(dialog_->ConvertButton->isEnabled(), filled == "InputFile");
}

void ControllerTest::quitAndEscapeEndTheLoop_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Quit button") << "click";
    QTest::newRow("Escape key") << "escape";
    QTest::newRow("Alt+Q") << "alt+q";
}

void ControllerTest::quitAndEscapeEndTheLoop() {
    QFETCH(QString, how);
    dialog_->hide();
    QTimer::singleShot(0, dialog_, [this, how] {
        dialog_->activateWindow();
        QApplication::setActiveWindow(dialog_);
        if (how == "escape") {
            QTest::keyClick(dialog_->InputFile, Qt::Key_Escape);
        } else if (how == "alt+q") {
            QTest::keyClick(dialog_->InputFile, Qt::Key_Q, Qt::AltModifier);
        } else {
            QTest::mouseClick(dialog_->QuitButton, Qt::LeftButton);
        }
    });
    // Should the loop not end, this ends it and the test fails.
    QTimer::singleShot(5000, dialog_, [this] { dialog_->done(42); });
    const int result = dialog_->exec();
    QVERIFY(result != 42);
    QVERIFY(!dialog_->isVisible());
}

// Titled for what they do, filtered on AMX scripts first; Save As proposes
// the input's name with the layout it becomes, in the input's folder.
void ControllerTest::fileDialogsSayWhatTheyDo_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("input");  // empty: no input chosen yet
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("suggested");
    QTest::newRow("Browse for the input")
        << "BrowseInput" << QByteArray() << "Choose the AMX file to convert" << QString();
    QTest::newRow("Save As, Windows input")
        << "BrowseOutput" << WithBody(amxtest::WindowsV4Header()) << "Save the converted file as"
        << "plugin-linux.amx";
    QTest::newRow("Save As, Linux input")
        << "BrowseOutput" << WithBody(amxtest::LinuxV5Header()) << "Save the converted file as"
        << "plugin-windows.amx";
    QTest::newRow("Save As, no input yet")
        << "BrowseOutput" << QByteArray() << "Save the converted file as" << QString();
}

void ControllerTest::fileDialogsSayWhatTheyDo() {
    QFETCH(QString, button);
    QFETCH(QByteArray, input);
    QFETCH(QString, title);
    QFETCH(QString, suggested);
    if (!input.isEmpty()) {
        WriteFile(Path("plugin.amx"), input);
        dialog_->InputFile->setText(Path("plugin.amx"));
    }
    ModalCloser closer;
    QTest::mouseClick(dialog_->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(closer.fileDialogs, 1);
    QCOMPARE(closer.fileDialogTitles, QStringList{title});
    QCOMPARE(closer.fileDialogFilters.value(0),
             (QStringList{"AMX scripts (*.amx)", "All files (*)"}));
    QCOMPARE(closer.suggestedNames.value(0), suggested);
    QCOMPARE(closer.fileDialogFolders.value(0),
             input.isEmpty() ? QDir::currentPath() : dir_->path());
}

void ControllerTest::saveAsAddsTheSuffix_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("no suffix") << "converted"
                               << "converted.amx";
    QTest::newRow("a suffix of its own") << "converted.bin"
                                         << "converted.bin";
    QTest::newRow("already .amx") << "converted.amx"
                                  << "converted.amx";
}

void ControllerTest::saveAsAddsTheSuffix() {
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    ModalCloser closer(Path(typed));
    QTest::mouseClick(dialog_->BrowseOutput, Qt::LeftButton);
    QCOMPARE(closer.fileDialogs, 1);
    QCOMPARE(dialog_->OutputFile->text(), Path(chosen));
}

// The folder of the last file chosen is where both dialogs open next time,
// in a later run too.
void ControllerTest::lastFolderIsRemembered() {
    QVERIFY(QDir(dir_->path()).mkdir("scripts"));
    const QString in = Path("scripts/picked.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    {
        ModalCloser closer(in);
        QTest::mouseClick(dialog_->BrowseInput, Qt::LeftButton);
        QCOMPARE(dialog_->InputFile->text(), in);
    }
    delete dialog_;
    dialog_ = new amxConverterDialog(nullptr, nullptr, true, {});
    ShowWindow();
    for (QPushButton* button : {dialog_->BrowseInput, dialog_->BrowseOutput}) {
        ModalCloser closer;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(closer.fileDialogFolders, QStringList{Path("scripts")});
    }
}

// What a screen reader reads out for a widget: its accessible name, when
// it is on screen.
QString ReadOut(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (face == nullptr || face->state().invisible) {
        return QString();
    }
    return face->text(QAccessible::Name);
}

// A screen reader hears why a file is refused, and the result of a
// conversion with where the file went. (The window also sends the events
// that make it speak; a test platform has no screen reader to receive them.)
void ControllerTest::resultIsAnnounced() {
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    WriteFile(Path("text.amx"), "just some text, and more of it so that it is as long as a header");
    ModalCloser closer;
    dialog_->InputFile->setText(Path("text.amx"));
    QCOMPARE(ReadOut(dialog_->labelReason), QString("This file is not an AMX file."));
    QCOMPARE(ReadOut(dialog_->labelSuccess), QString());
    dialog_->InputFile->setText(in);
    QCOMPARE(ReadOut(dialog_->labelReason), QString());
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QCOMPARE(ReadOut(dialog_->labelSuccess), "Conversion successful. " + Native(in));
}

void ControllerTest::fileFromTheCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("opened");
    QTest::newRow("no argument") << QStringList{"amxconverter"} << QString();
    QTest::newRow("a file") << QStringList{"amxconverter", "{in}"} << "{in}";
    QTest::newRow("an unknown option first")
        << QStringList{"amxconverter", "--verbose", "{in}"} << "{in}";
    QTest::newRow("a name like an option, after --")
        << QStringList{"amxconverter", "--", "-odd.amx"} << "-odd.amx";
    QTest::newRow("a file:// address from a file manager")
        << QStringList{"amxconverter", "{url}"} << "{url}";
}

// `amxconverter FILE` opens with FILE in the input field, and shows it.
void ControllerTest::fileFromTheCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, opened);
    const QString in = Path("plugin.amx");
    WriteFile(in, WithBody(amxtest::LinuxV4Header()));
    const QString url = QUrl::fromLocalFile(in).toString();
    for (QString& argument : arguments) {
        argument.replace("{in}", in).replace("{url}", url);
    }
    opened.replace("{in}", in).replace("{url}", url);
    QCOMPARE(FileToOpen(arguments), opened);
    dialog_->InputFile->setText(FileToOpen(arguments));
    QCOMPARE(dialog_->ConvertButton->isEnabled(), opened.endsWith("plugin.amx"));
}

QTEST_MAIN(ControllerTest)
#include "tst_controller.moc"
