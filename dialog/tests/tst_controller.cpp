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
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "amxconverterdialog.h"
#include "amxengine.h"
#include "faultinjection.h"
#include "headercases.h"
#include "modalcloser.h"
#include "startarguments.h"
#include "testsupport.h"

// Detection and conversion run on the window's worker thread: the test
// waits until they are done, as a user waits to see the result; at most
// 30 s, since under the sanitizers beside the rest of the suite a
// conversion as another user once took longer than Qt's default 5 s.
#define SETTLE() QTRY_VERIFY_WITH_TIMEOUT(!dialog_->IsBusy(), 30000)

namespace {

const QString kWindows = "<font color=\"blue\" size=\"+2\">Windows</font>";
const QString kLinux = "<font color=\"purple\" size=\"+2\">Linux</font>";

QByteArray ToQt(const amxtest::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

QByteArray WithBody(const amxtest::Bytes& header) {
    return ToQt(amxtest::Concat(header, amxtest::SampleBody()));
}

// The same with `more` after the body, the size field grown with it.
QByteArray WithBody(const amxtest::Bytes& header, const QByteArray& more) {
    amxtest::Bytes body = amxtest::SampleBody();
    body.insert(body.end(), more.begin(), more.end());
    return ToQt(amxtest::WholeFile(header, body));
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

// What a conversion as nobody hands back, as plain bytes through a pipe:
// the result's numbers, not its strings and lists, which point into the
// child's memory.
struct Converted {
    int code;
    int action;
    int sourceLayout;
    int targetLayout;
    long long sourceSize;
    long long resultSize;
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
            AmxConversionResult done;
            out.code = AmxConvert(request, &done, &out.failure);
            out.action = done.action;
            out.sourceLayout = done.sourceLayout;
            out.targetLayout = done.targetLayout;
            out.sourceSize = done.sourceSize;
            out.resultSize = done.resultSize;
        };
        if (!AsNobody(call, converted)) {
            *failure = AmxFailure{AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, EIO};
            return -1;
        }
        *result = AmxConversionResult();
        result->action = converted.action;
        result->sourceLayout = converted.sourceLayout;
        result->targetLayout = converted.targetLayout;
        result->sourceSize = converted.sourceSize;
        result->resultSize = converted.resultSize;
        *failure = converted.failure;
        return converted.code;
    };
    calls.inPlace = [](const char* path) {
        int refusal = -1;
        const std::function<void(int&)> call = [path](int& out) {
            out = amxConverterDialog::DefaultEngineCalls().inPlace(path);
        };
        return AsNobody(call, refusal) ? refusal : -1;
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

// Reads that wait: the engine's nth read from now on waits until the test
// lets it go, as on a disk or a mount that answers slowly.
class SlowRead {
public:
    SlowRead() {
        amx::testing::SetFaultInjector([this](amx::testing::Call call) { return See(call); });
    }
    ~SlowRead() {
        Release();
        amx::testing::SetFaultInjector(nullptr);
    }
    SlowRead(const SlowRead&) = delete;
    SlowRead& operator=(const SlowRead&) = delete;

    void HoldRead(int nth) {
        const std::lock_guard<std::mutex> guard(lock_);
        readsToGo_ = nth;
    }
    // Reads held so far, let go or not.
    int Held() {
        const std::lock_guard<std::mutex> guard(lock_);
        return held_;
    }
    bool Holding() {
        const std::lock_guard<std::mutex> guard(lock_);
        return held_ > released_;
    }
    // Lets go every read held so far.
    void Release() {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            released_ = held_;
        }
        wake_.notify_all();
    }

private:
    int See(amx::testing::Call call) {
        if (call != amx::testing::Call::Read) {
            return 0;
        }
        std::unique_lock<std::mutex> guard(lock_);
        if (readsToGo_ <= 0 || --readsToGo_ > 0) {
            return 0;
        }
        const int ticket = held_++;
        wake_.wait(guard, [this, ticket] { return released_ > ticket; });
        return 0;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    int readsToGo_ = 0;
    int held_ = 0;
    int released_ = 0;
};

// A script of a few MiB, so that it is read and written in several pieces.
QByteArray LargeScript() {
    QByteArray body = ToQt(amxtest::SampleBody());
    while (body.size() < (3 << 20)) {
        body += body;
    }
    const QByteArray whole = body.left(3 << 20);
    return ToQt(
        amxtest::WholeFile(amxtest::WindowsV4Header(),
                           amxtest::Bytes(whole.constData(), whole.constData() + whole.size())));
}

// A hook between a conversion's steps that holds the nth conversion to
// reach it until the test lets it go.
class HeldHook {
public:
    HeldHook(amx::testing::Point point, int nth) : point_(point), toGo_(nth) {
        amx::testing::SetHook(point_, [this] { See(); });
    }
    ~HeldHook() {
        Release();
        amx::testing::SetHook(point_, nullptr);
    }
    HeldHook(const HeldHook&) = delete;
    HeldHook& operator=(const HeldHook&) = delete;

    bool Holding() {
        const std::lock_guard<std::mutex> guard(lock_);
        return holding_;
    }
    void Release() {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            released_ = true;
        }
        wake_.notify_all();
    }

private:
    void See() {
        std::unique_lock<std::mutex> guard(lock_);
        if (--toGo_ != 0) {
            return;
        }
        holding_ = true;
        wake_.wait(guard, [this] { return released_; });
        holding_ = false;
    }

    const amx::testing::Point point_;
    std::mutex lock_;
    std::condition_variable wake_;
    int toGo_;
    bool holding_ = false;
    bool released_ = false;
};

// The list as a user reads it: the texts of the column of that title, one
// a row (a single line saying so where there is no such column).
QStringList ListColumn(const amxConverterDialog& dialog, const QString& title) {
    const QAbstractItemModel* rows = dialog.FileList->model();
    for (int column = 0; column < rows->columnCount(); ++column) {
        if (rows->headerData(column, Qt::Horizontal).toString() != title) {
            continue;
        }
        QStringList texts;
        for (int row = 0; row < rows->rowCount(); ++row) {
            texts << rows->index(row, column).data().toString();
        }
        return texts;
    }
    return {"no column " + title};
}

// The text a cell shows in the room its column has, shortened as `mode`
// shortens it.
QString ShownInCell(const QTreeView* view, int row, int column, Qt::TextElideMode mode) {
    const QModelIndex index = view->model()->index(row, column);
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = view->visualRect(index).width() - 2 * margin;
    return view->fontMetrics().elidedText(index.data().toString(), mode, room);
}

#ifndef _WIN32
// A folder as slow as a server's: dialog/tests/slowfs.py, a FUSE pass-through
// over `source` at `mount`. While it holds, every call on it waits until the
// test lets it go; should the window's own thread be what waits (so that the
// test cannot go on), a watchdog lets go after a while and says so.
class SlowFolder {
public:
    SlowFolder(const QString& source, const QString& mount, const QString& control)
        : mount_(mount), control_(control) {
        WriteFile(source + "/.probe", "probe");
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start("/usr/bin/python3", {AMX_SLOWFS_SCRIPT, source, mount, control});
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(mount + "/.probe")) {
            if (process_.state() == QProcess::NotRunning || waited.elapsed() > 20000) {
                missing_ = "no FUSE mount (/dev/fuse and python3-fusepy): " +
                           QString::fromLocal8Bit(process_.readAll());
                return;
            }
            QTest::qWait(20);
        }
    }
    ~SlowFolder() {
        Release();
        if (watchdog_.joinable()) {
            {
                const std::lock_guard<std::mutex> guard(lock_);
                ending_ = true;
            }
            wake_.notify_all();
            watchdog_.join();
        }
        if (QProcess::execute("fusermount", {"-u", "-z", mount_}) != 0) {
            QProcess::execute("umount", {"-l", mount_});
        }
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    SlowFolder(const SlowFolder&) = delete;
    SlowFolder& operator=(const SlowFolder&) = delete;

    QString Missing() const { return missing_; }
    void Hold() {
        QFile::remove(control_ + "/held");
        WriteFile(control_ + "/hold", "");
        watchdog_ = std::thread([this] {
            std::unique_lock<std::mutex> guard(lock_);
            if (!wake_.wait_for(guard, std::chrono::seconds(10), [this] { return ending_; })) {
                fired_ = true;
                QFile::remove(control_ + "/hold");
            }
        });
    }
    void Release() { QFile::remove(control_ + "/hold"); }
    // Calls that waited so far.
    int Held() const { return ReadFile(control_ + "/held").toInt(); }
    bool WatchdogFired() {
        const std::lock_guard<std::mutex> guard(lock_);
        return fired_;
    }
    void SetDelay(double seconds) { WriteFile(control_ + "/delay", QByteArray::number(seconds)); }

private:
    QString mount_;
    QString control_;
    QString missing_;
    QProcess process_;
    std::thread watchdog_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool ending_ = false;
    bool fired_ = false;
};
#endif

// A script as big as a batch's group may hold: converted in a group of its own.
QByteArray GroupSizedScript() {
    QByteArray body = ToQt(amxtest::SampleBody());
    while (body.size() < (9 << 20)) {
        body += body;
    }
    const QByteArray whole = body.left(9 << 20);
    return ToQt(
        amxtest::WholeFile(amxtest::WindowsV4Header(),
                           amxtest::Bytes(whole.constData(), whole.constData() + whole.size())));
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
    void readOnlyInPlaceAsAnotherUser_data();
    void readOnlyInPlaceAsAnotherUser();
#endif
    void folderThatCouldNotBeFlushed();
    void relativeOutputNames_data();
    void relativeOutputNames();
    void replacingAnExistingOutput_data();
    void replacingAnExistingOutput();
    void nonLatin1NamesWork();
    void typedFolderIsNamedOnceTyped();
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
    void slowDetectionKeepsTheWindowAnswering();
    void slowConversionShowsProgressAndCancels_data();
    void slowConversionShowsProgressAndCancels();
    void closingWhileConvertingAsks_data();
    void closingWhileConvertingAsks();
    void longPathStaysOnTheScreen();
    void refusalsSayWhyBeforeConvert_data();
    void refusalsSayWhyBeforeConvert();
    void homeFolderInBothFields();
    void convertedByAnotherProgramMeanwhile();
    void focusGoesToConvertAfterBrowse();
    void appearancesAreAnnounced();
    void aboutNamesTheVersionAndAmxconvert();
    void closingAfterTypingAMissingName();
    void severalFilesInOneList_data();
    void severalFilesInOneList();
    void headersThatDoNotDescribeTheirFile_data();
    void headersThatDoNotDescribeTheirFile();
    void listSaysWhatIsWrongWithEachHeader();
    void damagedAfterDetectionSaysWhyInTheRow();
    void anotherFileUnderTheNameIsDescribedAgain();
    void listConvertsOnlyTheFilesItChecked();
    void whatTheConvertedFileWentWithoutIsTold();
    void fileKeptBesideTheNameIsNamed_data();
    void fileKeptBesideTheNameIsNamed();
    void listRowTellsOfOtherNames_data();
    void listRowTellsOfOtherNames();
    void listRowConvertedMeanwhileIsNotConvertedBack();
#ifndef _WIN32
    void listRowReplacedMeanwhileIsCheckedAgain();
    void ownerNotKeptIsToldInTheList();
#endif
    void listIsFilledInBunches();
    void bigFileInAListShowsProgressAndCancels();
    void everyRowShowsItsName();
    void listIntoAFolder_data();
    void listIntoAFolder();
    void listSaysBeforeConvertWhatWillFail_data();
    void listSaysBeforeConvertWhatWillFail();
#ifndef _WIN32
    void readOnlyListedFilesAsAnotherUser();
#endif
    void listAnnouncesItsStartAndSummaryOnly();
    void noAccessibleNameGoesStale();
    void progressNeverWidensTheWindow_data();
    void progressNeverWidensTheWindow();
    void backToOneFileWithoutGaps();
    void listTakesTheSpareRoom();
    void folderAddedFromTheKeyboard_data();
    void folderAddedFromTheKeyboard();
    void tabFollowsTheReadingOrder();
#ifndef _WIN32
    void slowFolderKeepsTheWindowAnswering_data();
    void slowFolderKeepsTheWindowAnswering();
#endif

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
        SETTLE();
    }
    QString Path(const QString& name) const { return dir_->filePath(name); }
    // Writes each file named (a Windows script, a Linux one, or text) and
    // opens them all in the list.
    QStringList OpenList(const QStringList& names);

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
        SETTLE();
    } else {
        QTest::keyClicks(dialog_->InputFile, text);
        SETTLE();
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
    SETTLE();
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
    SETTLE();
    Shown shown = ShownBy(*dialog_);
    QVERIFY(shown.rowVisible);
    QVERIFY(shown.convertEnabled);
    QCOMPARE(shown.from, from);
    QCOMPARE(shown.to, to);

    if (toNamedOutput) {
        QTest::keyClicks(dialog_->OutputFile, out);
        SETTLE();
    }
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();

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
            SETTLE();
        }
        QCOMPARE(dialog_->InputFile->text(), Path("files/"));
    } else if (change == "type on") {
        QTest::keyClicks(dialog_->InputFile, "x");
        SETTLE();
    } else if (change == "clear") {
        TypeInput(QString());
        SETTLE();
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
    SETTLE();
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
    // Converted into a new file, since nobody may not write in the folder.
    dialog_->OutputFile->setText(QDir::temp().filePath("out.amx"));
    dialog_->InputFile->setText(good);
    SETTLE();
    QVERIFY(ShownBy(*dialog_).convertEnabled);
    dialog_->InputFile->setText(locked);
    SETTLE();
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
    SETTLE();
    QCOMPARE(dialog_->InputFile->text(), pasted);
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(shown.rowVisible);
    QVERIFY(shown.convertEnabled);
    QCOMPARE(shown.from, kLinux);
    QTest::keyClick(dialog_->InputFile, Qt::Key_Return);
    SETTLE();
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
        SETTLE();
    }
    QTest::keyClick(widget, Qt::Key_Return);
    SETTLE();
    QTest::keyClick(widget, Qt::Key_Enter, Qt::KeypadModifier);
    SETTLE();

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
        << "Error: {in} could not be rewritten.\nFile too large" << true << QString();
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
        << "Error: Could not open input file {in}.\nThe file does not exist" << false
        << "This file does not exist.";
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
        << "Error: The input file {in} changed since it was checked. The window now shows it as "
           "it is."
        << true << QString();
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
        // A whole file still, its size grown with it.
        WriteFile(in, WithBody(amxtest::WindowsV4Header(), "tail"));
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
        QCOMPARE(ReadFile(in), WithBody(amxtest::LinuxV4Header(), "tail"));
    } else if (fault != "input deleted" && fault != "input pipe") {
        QCOMPARE(ReadFile(in), input);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"script.amx"});
    }
}

#ifndef _WIN32
// A file that cannot be rewritten in place says so before Convert, as the
// system answers (root may write any file, so the window asks as nobody);
// naming an output elsewhere makes it convertible.
void ControllerTest::readOnlyInPlaceAsAnotherUser_data() {
    QTest::addColumn<QString>("locked");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only file (mode 444) in a writable folder")
        << "file"
        << "This file is read-only. Name an output file to convert it.";
    QTest::newRow("writable file in a read-only folder (mode 555)")
        << "folder"
        << "This folder is read-only. Name an output file elsewhere to convert it.";
}

void ControllerTest::readOnlyInPlaceAsAnotherUser() {
    QFETCH(QString, locked);
    QFETCH(QString, reason);
    if (::geteuid() != 0) {
        QSKIP("needs root, to become another user");
    }
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir_->path(), everyone));
    QVERIFY(QDir(dir_->path()).mkdir("files"));
    const QString in = Path("files/script.amx");
    const QByteArray input = WithBody(amxtest::WindowsV4Header());
    WriteFile(in, input);
    if (locked == "file") {
        QVERIFY(QFile::setPermissions(Path("files"), everyone));
        QVERIFY(QFile::setPermissions(
            in, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    } else {
        QVERIFY(QFile::setPermissions(in, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther));
        QVERIFY(QFile::setPermissions(
            Path("files"), QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                               QFileDevice::ExeOther));
    }
    dialog_->SetEngineCalls(EngineAsNobody());

    ModalCloser closer;
    dialog_->InputFile->setText(in);
    SETTLE();
    Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(shown.reason, reason);
    PressAltC();
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(in), input);

    const QString out = Path("converted.amx");
    QTest::keyClicks(dialog_->OutputFile, out);
    shown = ShownBy(*dialog_);
    QVERIFY(shown.rowVisible);
    QVERIFY(shown.convertEnabled);
    QCOMPARE(shown.reason, QString());
    PressAltC();
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(out), WithBody(amxtest::LinuxV4Header()));
    QCOMPARE(ReadFile(in), input);
    QVERIFY(QFile::setPermissions(Path("files"), everyone));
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
    SETTLE();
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
    SETTLE();
    QTest::keyClick(dialog_->OutputFile, Qt::Key_Return);
    SETTLE();
    const QStringList inHome =
        QDir(Path("home"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QVERIFY(QDir::setCurrent(started));

    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(inHome, QStringList());
    QCOMPARE(ReadFile(Path(written)), WithBody(amxtest::LinuxV4Header()));
    QVERIFY(dialog_->labelSuccess->isVisible());
    QVERIFY(dialog_->labelWrittenFile->isVisible());
    // The whole path: the label shortens a long one (Wine's temporary folder).
    QCOMPARE(dialog_->labelWrittenFile->toolTip(), Native(Path(written)));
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
        SETTLE();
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
    SETTLE();
    QVERIFY(dialog_->ConvertButton->isEnabled());
    dialog_->OutputFile->setText(out);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(out), WithBody(amxtest::LinuxV4Header()));
#ifndef _WIN32
    QCOMPARE(ReadFile(decoy), QByteArray("decoy"));
#endif
}

void ControllerTest::typedFolderIsNamedOnceTyped() {
    QVERIFY(QDir(dir_->path()).mkdir("sub"));
    const QString in = Path("sub/script.amx");
    WriteFile(in, WithBody(amxtest::LinuxV4Header()));
    ModalCloser closer;
    // Every folder on the way, "/" first, is a prefix of the typed path.
    QTest::keyClicks(dialog_->InputFile, in);
    SETTLE();
    QCOMPARE(closer.messages, QStringList());
    QVERIFY(dialog_->ConvertButton->isEnabled());

    // Typed back to the folder, key by key: quiet while the typing goes on,
    // and the reason once it is done.
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(dialog_->InputFile, Qt::Key_Backspace);
        SETTLE();
    }
    QCOMPARE(dialog_->InputFile->text(), Path("sub"));
    Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(shown.reason, QString());
    // Leaving the field ends the typing.
    QTest::keyClick(dialog_->InputFile, Qt::Key_Tab);
    QCOMPARE(ShownBy(*dialog_).reason,
             QString("This is a folder. Press Enter to list the AMX files it holds."));

    // The whole text selected and typed over: its first letter, "/", is a
    // folder on the way too, quiet until the typing is done.
    dialog_->InputFile->setFocus();
    QTest::keyClick(dialog_->InputFile, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog_->InputFile, in.left(1));
    SETTLE();
    QCOMPARE(dialog_->InputFile->text(), in.left(1));
    QCOMPARE(ShownBy(*dialog_).reason, QString());
    QTest::keyClicks(dialog_->InputFile, in.mid(1));
    SETTLE();
    QCOMPARE(closer.messages, QStringList());
    QVERIFY(dialog_->ConvertButton->isEnabled());

    // A folder put in the field at once says so at once.
    dialog_->InputFile->setText(in);
    SETTLE();
    dialog_->InputFile->setText(Path("sub"));
    SETTLE();
    QCOMPARE(closer.messages, QStringList());
    shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(shown.reason,
             QString("This is a folder. Press Enter to list the AMX files it holds."));
}

void ControllerTest::successHiddenByTheNextChange() {
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    ModalCloser closer;
    dialog_->InputFile->setText(in);
    SETTLE();
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QVERIFY(dialog_->labelSuccess->isVisible());
    QVERIFY(dialog_->labelWrittenFile->isVisible());
    QTest::keyClicks(dialog_->InputFile, "x");
    SETTLE();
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
        SETTLE();
        QCOMPARE(cancel.fileDialogs, 1);
        QCOMPARE(dialog_->InputFile->text(), QString());
    }
    ModalCloser closer(in);
    QTest::mouseClick(dialog_->BrowseInput, Qt::LeftButton);
    SETTLE();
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
    SETTLE();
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
        SETTLE();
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
        SETTLE();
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
    SETTLE();
    QCOMPARE(ReadOut(dialog_->labelReason), QString("This file is not an AMX file."));
    QCOMPARE(ReadOut(dialog_->labelSuccess), QString());
    dialog_->InputFile->setText(in);
    SETTLE();
    QCOMPARE(ReadOut(dialog_->labelReason), QString());
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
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
    QCOMPARE(FilesToOpen(arguments), opened.isEmpty() ? QStringList() : QStringList{opened});
    dialog_->InputFile->setText(FileToOpen(arguments));
    SETTLE();
    QCOMPARE(dialog_->ConvertButton->isEnabled(), opened.endsWith("plugin.amx"));
}

// Detection on a slow disk: the window keeps handling events (a timer fires,
// keys reach the field), and the result for a text that changed meanwhile
// is dropped, so the row describes the text as it is.
void ControllerTest::slowDetectionKeepsTheWindowAnswering() {
    const QString windows = Path("windows.amx");
    const QString linux = Path("linux.amx");
    WriteFile(windows, WithBody(amxtest::WindowsV4Header()));
    WriteFile(linux, WithBody(amxtest::LinuxV4Header()));
    ModalCloser closer;
    SlowRead slow;
    slow.HoldRead(1);
    dialog_->InputFile->setText(windows);
    QTRY_VERIFY(slow.Holding());

    bool fired = false;
    QTimer::singleShot(0, this, [&fired] { fired = true; });
    QTRY_VERIFY(fired);
    dialog_->InputFile->setFocus();
    QTest::keyClick(dialog_->InputFile, Qt::Key_End);
    QTest::keyClicks(dialog_->InputFile, "x");
    QCOMPARE(dialog_->InputFile->text(), windows + "x");
    dialog_->InputFile->setText(linux);
    QVERIFY(slow.Holding());
    // The first file's result comes while the second is still being read:
    // it is dropped, and the window waits for the second.
    slow.HoldRead(1);
    slow.Release();
    QTRY_COMPARE(slow.Held(), 2);
    QCoreApplication::processEvents();
    QVERIFY(dialog_->IsBusy());
    QVERIFY(!ShownBy(*dialog_).rowVisible);
    QVERIFY(!ShownBy(*dialog_).convertEnabled);
    slow.Release();
    SETTLE();

    const Shown shown = ShownBy(*dialog_);
    QVERIFY(shown.rowVisible);
    QVERIFY(shown.convertEnabled);
    QCOMPARE(shown.from, kLinux);
    QCOMPARE(closer.messages, QStringList());
}

// A conversion that waits on its disk shows a bar with the bytes after a
// moment, and Cancel; the fields cannot change it meanwhile. Cancel leaves
// the original byte for byte and nothing beside it.
void ControllerTest::slowConversionShowsProgressAndCancels_data() {
    QTest::addColumn<bool>("toOutput");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("in place, cancelled") << false << true;
    QTest::newRow("to an output file, cancelled") << true << true;
    QTest::newRow("in place, let finish") << false << false;
}

void ControllerTest::slowConversionShowsProgressAndCancels() {
    QFETCH(bool, toOutput);
    QFETCH(bool, cancel);
    const QString in = Path("large.amx");
    const QString out = Path("out.amx");
    const QByteArray input = LargeScript();
    WriteFile(in, input);
    ModalCloser closer;
    TypeInput(in);
    if (toOutput) {
        QTest::keyClicks(dialog_->OutputFile, out);
    }
    QVERIFY(dialog_->ConvertButton->isEnabled());

    SlowRead slow;
    // The header's read, then the first piece of the whole file.
    slow.HoldRead(2);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QTRY_VERIFY(slow.Holding());
    QTRY_VERIFY(dialog_->ConvertProgress->isVisible());
    QVERIFY(dialog_->CancelButton->isVisible());
    const QLocale locale;
    // Told in the file's size, though the engine counts it read and then written.
    QCOMPARE(dialog_->ConvertProgress->format(),
             QString("%1 of %2")
                 .arg(locale.formattedDataSize(0), locale.formattedDataSize(input.size())));
    // The fields hold what is being converted.
    QTest::keyClicks(dialog_->InputFile, "x");
    QTest::keyClicks(dialog_->OutputFile, "x");
    QCOMPARE(dialog_->InputFile->text(), in);
    QCOMPARE(dialog_->OutputFile->text(), toOutput ? out : QString());
    QVERIFY(!dialog_->BrowseInput->isEnabled());
    QVERIFY(!dialog_->BrowseOutput->isEnabled());

    if (cancel) {
        QTest::mouseClick(dialog_->CancelButton, Qt::LeftButton);
    }
    slow.Release();
    SETTLE();
    QVERIFY(!dialog_->ConvertProgress->isVisible());
    QVERIFY(!dialog_->CancelButton->isVisible());
    QCOMPARE(closer.messages, QStringList());
    if (cancel) {
        QCOMPARE(ReadFile(in), input);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"large.amx"});
        QCOMPARE(dialog_->labelWrittenFile->text(), QString("Cancelled. Nothing was changed."));
        QVERIFY(!dialog_->labelSuccess->isVisible());
        // Still the same file, ready to be converted.
        QVERIFY(ShownBy(*dialog_).convertEnabled);
        QCOMPARE(dialog_->InputFile->text(), in);
    } else {
        // The Linux header of the same script, its size grown with it.
        const amxtest::Bytes body(static_cast<std::size_t>(input.size() - 56));
        QCOMPARE(ReadFile(in).left(64),
                 ToQt(amxtest::WholeFile(amxtest::LinuxV4Header(), body)).left(64));
        QCOMPARE(ReadFile(in).size(), input.size() + 8);
        QVERIFY(dialog_->labelSuccess->isVisible());
        QCOMPARE(dialog_->labelWrittenFile->text(), Native(in));
    }
}

// Closing the window while a conversion runs asks first; yes stops the
// conversion, leaving the file as it was, and then closes the window.
void ControllerTest::closingWhileConvertingAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("yes: stop and close") << static_cast<int>(QMessageBox::Yes);
    QTest::newRow("no: keep converting") << static_cast<int>(QMessageBox::No);
}

void ControllerTest::closingWhileConvertingAsks() {
    QFETCH(int, answer);
    const QString in = Path("large.amx");
    const QByteArray input = LargeScript();
    WriteFile(in, input);
    {
        ModalCloser quiet;
        TypeInput(in);
    }
    ModalCloser closer(QString(), static_cast<QMessageBox::StandardButton>(answer));
    SlowRead slow;
    slow.HoldRead(2);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QTRY_VERIFY(slow.Holding());
    dialog_->close();
    QTRY_COMPARE(closer.messages.size(), 1);
    QCOMPARE(
        closer.messages.first(),
        QString("Conversion running: A conversion is running. Cancel it and close the window?"));
    QCOMPARE(closer.defaults.first(), QMessageBox::No);
    QVERIFY(dialog_->isVisible());
    slow.Release();
    SETTLE();
    if (answer == QMessageBox::Yes) {
        QVERIFY(!dialog_->isVisible());
        QCOMPARE(ReadFile(in), input);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"large.amx"});
    } else {
        QVERIFY(dialog_->isVisible());
        QVERIFY(dialog_->labelSuccess->isVisible());
        QCOMPARE(ReadFile(in).size(), input.size() + 8);
    }
}

// A path of 275 characters is shortened in the middle on the success line,
// whole in its tooltip and for a screen reader, copied whole by Ctrl+C, and
// the window stays within the screen.
void ControllerTest::longPathStaysOnTheScreen() {
    QString folder = dir_->path();
    while (folder.size() < 275 - 60) {
        folder += "/a-folder-with-a-rather-long-name";
        QVERIFY(QDir().mkpath(folder));
    }
    const QString in = folder + "/" + QString("s").repeated(275 - folder.size() - 5) + ".amx";
    QCOMPARE(in.size(), 275);
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    const int screenWidth = dialog_->screen()->availableGeometry().width();
    ModalCloser closer;
    dialog_->InputFile->setText(in);
    SETTLE();
    PressAltC();
    QCOMPARE(closer.messages, QStringList());
    QVERIFY(dialog_->labelSuccess->isVisible());
    QCoreApplication::processEvents();
    QVERIFY2(dialog_->frameGeometry().width() <= screenWidth,
             qPrintable(QString("%1 > %2").arg(dialog_->frameGeometry().width()).arg(screenWidth)));
    const QString shown = dialog_->labelWrittenFile->text();
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(shown.startsWith(Native(in).left(5)));
    QVERIFY(shown.endsWith(".amx"));
    QCOMPARE(dialog_->labelWrittenFile->toolTip(), Native(in));
    QCOMPARE(dialog_->labelWrittenFile->accessibleDescription(), Native(in));
    QVERIFY(dialog_->labelWrittenFile->fontMetrics().horizontalAdvance(shown) <=
            dialog_->labelWrittenFile->width());
    // Reached by the keyboard, and copied whole.
    QVERIFY(dialog_->labelWrittenFile->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QCOMPARE(QApplication::focusWidget(), dialog_->labelWrittenFile);
    QTest::keyClick(dialog_->labelWrittenFile, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), Native(in));
    QVERIFY(dialog_->OpenFolderButton->isVisible());
}

// Every refusal is shown as soon as the text names no file it can convert,
// whatever brought the text: typed and done (Enter), pasted, put there by
// the command line, or a dropped folder with no scripts.
void ControllerTest::refusalsSayWhyBeforeConvert_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    const QString missing = "This file does not exist.";
    QTest::newRow("missing, typed, then Enter") << "typed"
                                                << "missing.amx" << missing;
    QTest::newRow("missing, pasted") << "pasted"
                                     << "missing.amx" << missing;
    QTest::newRow("missing, from the command line") << "opened"
                                                    << "missing.amx" << missing;
    QTest::newRow("missing, from the command line with ~") << "opened"
                                                           << "~/missing.amx" << missing;
    QTest::newRow("a folder, pasted")
        << "pasted"
        << "empty"
        << "This is a folder. Press Enter to list the AMX files it holds.";
    QTest::newRow("a folder with no scripts, dropped") << "dropped"
                                                       << "empty"
                                                       << "This folder holds no AMX files.";
}

void ControllerTest::refusalsSayWhyBeforeConvert() {
    QFETCH(QString, how);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(dir_->path()).mkdir("empty"));
    const QString path = name.startsWith('~') ? name : Path(name);
    ModalCloser closer;
    if (how == "typed") {
        TypeInput(path);
        QCOMPARE(ShownBy(*dialog_).reason, QString());
        QTest::keyClick(dialog_->InputFile, Qt::Key_Return);
    } else if (how == "pasted") {
        QApplication::clipboard()->setText(path);
        dialog_->InputFile->setFocus();
        QTest::keyClick(dialog_->InputFile, Qt::Key_V, Qt::ControlModifier);
    } else if (how == "opened") {
        dialog_->OpenFiles(FilesToOpen({"amxconverter", path}));
    } else {
        SendDrop(dialog_, path);
    }
    SETTLE();
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(shown.reason, reason);
    QCOMPARE(closer.messages, QStringList());
}

// "~" is the home folder in both fields, as in a shell; no folder named "~"
// is made anywhere.
void ControllerTest::homeFolderInBothFields() {
#ifdef _WIN32
    QSKIP("Qt takes the home folder from the user's profile on Windows, not from HOME");
#endif
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir_->path()));
    const QByteArray input = WithBody(amxtest::WindowsV4Header());
    WriteFile(Path("in.amx"), input);
    ModalCloser closer;
    TypeInput("~/in.amx");
    QVERIFY(ShownBy(*dialog_).convertEnabled);
    QTest::keyClicks(dialog_->OutputFile, "~/out.amx");
    PressAltC();
    qputenv("HOME", home);
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(Path("out.amx")), WithBody(amxtest::LinuxV4Header()));
    QCOMPARE(ReadFile(Path("in.amx")), input);
    QCOMPARE(dialog_->labelWrittenFile->text(), Path("out.amx"));
    QVERIFY(!QFileInfo::exists(Path("~")));
    QVERIFY(!QFileInfo::exists("~"));
}

// Another program converted the file after the window checked it: the
// window says what the file is now instead of offering to convert it back.
void ControllerTest::convertedByAnotherProgramMeanwhile() {
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    ModalCloser closer;
    TypeInput(in);
    QVERIFY(dialog_->ConvertButton->isEnabled());
    WriteFile(in, WithBody(amxtest::LinuxV4Header()));
    PressAltC();
    QCOMPARE(closer.messages, QStringList());
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(shown.reason, QString("It is now in Linux format; nothing to convert."));
    QCOMPARE(ReadFile(in), WithBody(amxtest::LinuxV4Header()));
    PressAltC();
    QCOMPARE(ReadFile(in), WithBody(amxtest::LinuxV4Header()));
}

// After a file is chosen in Browse, Enter converts it: the focus is on
// Convert, not on Browse, which would open the dialog again.
void ControllerTest::focusGoesToConvertAfterBrowse() {
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::LinuxV4Header()));
    ModalCloser closer(in);
    dialog_->BrowseInput->setFocus();
    QTest::keyClick(dialog_->BrowseInput, Qt::Key_Space);
    SETTLE();
    QCOMPARE(closer.fileDialogs, 1);
    QCOMPARE(dialog_->focusWidget(), dialog_->ConvertButton);
    dialog_->activateWindow();
    QApplication::setActiveWindow(dialog_);
    QVERIFY(QTest::qWaitForWindowActive(dialog_));
    QTest::keyClick(dialog_->focusWidget(), Qt::Key_Return);
    SETTLE();
    QCOMPARE(closer.fileDialogs, 1);
    QCOMPARE(ReadFile(in), WithBody(amxtest::WindowsV4Header()));
}

// What appears is told to a screen reader as it appears: the information
// row, a refusal, the result.
void ControllerTest::appearancesAreAnnounced() {
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    WriteFile(Path("text.amx"), "just some text, and more of it so that it is as long as a header");
    ModalCloser closer;
    QStringList heard;
    connect(dialog_, &amxConverterDialog::Announced, this,
            [&heard](QWidget* widget, const QString& text) {
                heard << widget->objectName() + ": " + text;
                QCOMPARE(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name),
                         text);
            });
    dialog_->InputFile->setText(in);
    SETTLE();
    dialog_->InputFile->setText(Path("text.amx"));
    SETTLE();
    dialog_->InputFile->setText(in);
    SETTLE();
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(heard, (QStringList{
                        "ConvertInfo: The input file is in Windows format. It will be converted "
                        "to Linux format.",
                        "labelReason: This file is not an AMX file.",
                        "ConvertInfo: The input file is in Windows format. It will be converted "
                        "to Linux format.",
                        "labelSuccess: Conversion successful. " + Native(in),
                    }));
    // A screen reader speaks a notification as it is shown; the window shows
    // one anew with each announcement.
    auto* announcer = dialog_->findChild<QWidget*>("Announcement");
    QVERIFY(announcer != nullptr);
    QVERIFY(announcer->isVisible());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(announcer);
    QCOMPARE(face->role(), QAccessible::Notification);
    QCOMPARE(face->text(QAccessible::Name), "Conversion successful. " + Native(in));
    // A screen reader (Orca) tells a notification in a dialog after every
    // text of the dialog; in the program's main window, alone.
    QCOMPARE(QAccessible::queryAccessibleInterface(dialog_)->role(), QAccessible::Window);
}

// The window goes with a name still being typed in its field, which is
// quiet about the file it does not name yet: nothing of the window is
// touched once it is gone (the field, losing the focus, says the typing is
// done).
void ControllerTest::closingAfterTypingAMissingName() {
    ModalCloser closer;
    TypeInput(Path("missing.amx"));
    QCOMPARE(ShownBy(*dialog_).reason, QString());
    QCOMPARE(QApplication::focusWidget(), dialog_->InputFile);
    delete dialog_;
    dialog_ = nullptr;
    // A window made afterwards works as the first did.
    dialog_ = new amxConverterDialog(nullptr, nullptr, true, {});
    ShowWindow();
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    TypeInput(in);
    QVERIFY(dialog_->ConvertButton->isEnabled());
    QCOMPARE(closer.messages, QStringList());
}

// F1 shows the version, the license and the tool for folders.
void ControllerTest::aboutNamesTheVersionAndAmxconvert() {
    QCoreApplication::setApplicationVersion("1.0.0");
    ModalCloser closer;
    QTest::keyClick(dialog_, Qt::Key_F1);
    QTRY_COMPARE(closer.messages.size(), 1);
    const QString about = closer.messages.first();
    QVERIFY2(about.startsWith("About amxconverter: <p><b>amxconverter 1.0.0</b></p>"),
             qPrintable(about));
    QVERIFY(about.contains("MIT license"));
    QVERIFY(about.contains("<b>amxconvert</b>"));
}

// Several files, however they come, go into one list with each file's
// layout, or its reason, and convert together with a result each.
void ControllerTest::severalFilesInOneList_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("toFolder");
    QTest::newRow("dropped, in place") << "dropped" << false;
    QTest::newRow("dropped, into a folder") << "dropped" << true;
    QTest::newRow("chosen in Browse") << "browse" << false;
    QTest::newRow("named on the command line") << "opened" << false;
    QTest::newRow("a folder dropped") << "folder" << false;
}

void ControllerTest::severalFilesInOneList() {
    QFETCH(QString, how);
    QFETCH(bool, toFolder);
    QVERIFY(QDir(dir_->path()).mkpath("files/deeper"));
    QVERIFY(QDir(dir_->path()).mkdir("out"));
    const QStringList names{Path("files/a.amx"), Path("files/b.amx"), Path("files/c.amx"),
                            Path("files/deeper/d.amx")};
    WriteFile(names[0], WithBody(amxtest::WindowsV4Header()));
    WriteFile(names[1], WithBody(amxtest::LinuxV5Header()));
    WriteFile(names[2], "just some text, and more of it so that it is as long as a header");
    WriteFile(names[3], WithBody(amxtest::WindowsV5Header()));
    WriteFile(Path("files/notes.txt"), "not a script");

    ModalCloser closer(how == "browse" ? QString("\"a.amx\" \"b.amx\" \"c.amx\" \"deeper/d.amx\"")
                                       : QString());
    if (how == "dropped" || how == "folder") {
        QMimeData mime;
        QList<QUrl> urls;
        if (how == "folder") {
            urls << QUrl::fromLocalFile(Path("files"));
        } else {
            for (const QString& name : names) {
                urls << QUrl::fromLocalFile(name);
            }
        }
        mime.setUrls(urls);
        const QPoint at = dialog_->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog_, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog_, &drop);
    } else if (how == "browse") {
        dialog_->InputFile->setText(Path("files/a.amx"));
        SETTLE();
        QTest::mouseClick(dialog_->BrowseInput, Qt::LeftButton);
    } else {
        dialog_->OpenFiles(FilesToOpen(QStringList{"amxconverter"} + names));
    }
    SETTLE();
    QCOMPARE(dialog_->ListedFiles(), names);
    QVERIFY(dialog_->FileList->isVisible());
    const QAbstractItemModel* rows = dialog_->FileList->model();
    const auto column = [rows](int index) {
        QStringList texts;
        for (int i = 0; i < rows->rowCount(); ++i) {
            texts << rows->index(i, index).data().toString();
        }
        return texts;
    };
    QCOMPARE(column(0), (QStringList{"a.amx", "b.amx", "c.amx", "d.amx"}));
    QCOMPARE(column(1), (QStringList{Native(Path("files")), Native(Path("files")),
                                     Native(Path("files")), Native(Path("files/deeper"))}));
    QCOMPARE(column(2), (QStringList{"Windows to Linux", "Linux to Windows",
                                     "This file is not an AMX file.", "Windows to Linux"}));
    QCOMPARE(rows->index(3, 0).data(Qt::ToolTipRole).toString(), Native(names[3]));
    QVERIFY(dialog_->ConvertButton->isEnabled());
    if (toFolder) {
        dialog_->OutputFile->setText(Path("out"));
    }
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(column(3), (QStringList{"Converted", "Converted", "Not converted", "Converted"}));
    QCOMPARE(dialog_->labelWrittenFile->text(),
             QString("3 converted, 0 failed, 1 refused, 0 cancelled"));
    const QString a = toFolder ? Path("out/a.amx") : names[0];
    const QString d = toFolder ? Path("out/d.amx") : names[3];
    QCOMPARE(ReadFile(a), WithBody(amxtest::LinuxV4Header()));
    QCOMPARE(ReadFile(d), WithBody(amxtest::LinuxV5Header()));
    QCOMPARE(ReadFile(names[0]),
             WithBody(toFolder ? amxtest::WindowsV4Header() : amxtest::LinuxV4Header()));
    // Typing a name leaves the list for the one-file form.
    TypeInput(names[0]);
    QVERIFY(!dialog_->FileList->isVisible());
    QVERIFY(dialog_->ListedFiles().isEmpty());
}

QStringList ControllerTest::OpenList(const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
        const QString path = Path(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (name.contains("linux")) {
            WriteFile(path, WithBody(amxtest::LinuxV4Header()));
        } else if (name.contains("text")) {
            WriteFile(path, "just some text, and more of it so that it is as long as a header");
        } else {
            WriteFile(path, WithBody(amxtest::WindowsV4Header()));
        }
        paths << path;
    }
    dialog_->OpenFiles(paths);
    [this] { SETTLE(); }();
    return paths;
}

// Three hundred files dropped as a folder: the rows come in one insertion
// and change in bunches, with no widget a row.
void ControllerTest::listIsFilledInBunches() {
    QVERIFY(QDir(dir_->path()).mkdir("many"));
    for (int i = 0; i < 300; ++i) {
        WriteFile(Path(QString("many/s%1.amx").arg(i, 3, 10, QChar('0'))),
                  WithBody(amxtest::WindowsV4Header()));
    }
    const qsizetype widgets = dialog_->findChildren<QWidget*>().size();
    QSignalSpy inserted(dialog_->FileList->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(dialog_->FileList->model(), &QAbstractItemModel::dataChanged);
    ModalCloser closer;
    SendDrop(dialog_, Path("many"));
    SETTLE();
    QCOMPARE(dialog_->FileList->model()->rowCount(), 300);
    QVERIFY2(inserted.count() <= 2, qPrintable(QString::number(inserted.count())));
    QVERIFY2(changed.count() <= 30, qPrintable(QString::number(changed.count())));
    changed.clear();
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QVERIFY2(changed.count() <= 30, qPrintable(QString::number(changed.count())));
    QCOMPARE(ListColumn(*dialog_, "Result"), QStringList(300, "Converted"));
    QCOMPARE(dialog_->findChildren<QWidget*>().size(), widgets);
    QCOMPARE(closer.messages, QStringList());
}

// A list holding a big file: the bar tells the files done and the bytes of
// the file in progress; Cancel stops it mid-file, the file before it stays
// converted, and every row says what became of it.
void ControllerTest::bigFileInAListShowsProgressAndCancels() {
    QVERIFY(QDir(dir_->path()).mkdir("list"));
    const QByteArray big = GroupSizedScript();
    const QByteArray small = WithBody(amxtest::WindowsV4Header());
    const QStringList names{Path("list/a.amx"), Path("list/b-big.amx"), Path("list/c.amx"),
                            Path("list/d.amx")};
    for (const QString& name : names) {
        WriteFile(name, name.contains("big") ? big : small);
    }
    ModalCloser closer;
    dialog_->OpenFiles(names);
    SETTLE();
    // The first file is read, then the big one, which is held there.
    HeldHook held(amx::testing::Point::AfterRead, 2);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QTRY_VERIFY(held.Holding());
    QTRY_VERIFY(dialog_->ConvertProgress->isVisible());
    QVERIFY(dialog_->CancelButton->isVisible());
    const QLocale locale;
    const QString ofBig = " of " + locale.formattedDataSize(big.size());
    QTRY_VERIFY2(dialog_->ConvertProgress->format().startsWith("1 of 4 files, ") &&
                     dialog_->ConvertProgress->format().endsWith(ofBig),
                 qPrintable(dialog_->ConvertProgress->format()));
    QTRY_COMPARE(ListColumn(*dialog_, "Result").value(0), QString("Converted"));
    QTest::mouseClick(dialog_->CancelButton, Qt::LeftButton);
    held.Release();
    SETTLE();
    QCOMPARE(ListColumn(*dialog_, "Result"),
             (QStringList{"Converted", "Cancelled, unchanged", "Cancelled, unchanged",
                          "Cancelled, unchanged"}));
    QCOMPARE(dialog_->labelWrittenFile->text(),
             QString("1 converted, 0 failed, 0 refused, 3 cancelled"));
    QCOMPARE(ReadFile(names[0]), WithBody(amxtest::LinuxV4Header()));
    QCOMPARE(ReadFile(names[1]), big);
    QCOMPARE(ReadFile(names[2]), small);
    QCOMPARE(ReadFile(names[3]), small);
    QCOMPARE(QDir(Path("list")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{"a.amx", "b-big.amx", "c.amx", "d.amx"}));
    QCOMPARE(closer.messages, QStringList());
}

namespace {

int ColumnOf(const amxConverterDialog& dialog, const QString& title) {
    const QAbstractItemModel* rows = dialog.FileList->model();
    for (int column = 0; column < rows->columnCount(); ++column) {
        if (rows->headerData(column, Qt::Horizontal).toString() == title) {
            return column;
        }
    }
    return -1;
}

}  // namespace

// At the size the window opens, every row shows its file's name whole, and
// the folders nearest it, before and after Convert, a failure among them.
void ControllerTest::everyRowShowsItsName() {
    const QString deep =
        "a-folder-with-a-rather-long-name/another-folder-with-a-long-name/"
        "yet-another-folder/the-nearest-folder";
    const QStringList names =
        OpenList({deep + "/first-script-of-the-list.amx", deep + "/second-script-text.amx",
                  "elsewhere/third-script-of-the-list.amx"});
    const int file = ColumnOf(*dialog_, "File");
    const int folder = ColumnOf(*dialog_, "Folder");
    QVERIFY(file >= 0);
    QVERIFY(folder >= 0);
    const auto check = [&] {
        for (int row = 0; row < names.size(); ++row) {
            const QString name = QFileInfo(names[row]).fileName();
            const QString shown = ShownInCell(dialog_->FileList, row, file, Qt::ElideMiddle);
            QVERIFY2(shown.contains(name), qPrintable(shown));
            const QString nearest = QFileInfo(QFileInfo(names[row]).absolutePath()).fileName();
            const QString folders = ShownInCell(dialog_->FileList, row, folder, Qt::ElideLeft);
            QVERIFY2(folders.endsWith(nearest),
                     qPrintable(QString("%1 in columns of %2, %3, %4, %5")
                                    .arg(folders)
                                    .arg(dialog_->FileList->columnWidth(0))
                                    .arg(dialog_->FileList->columnWidth(1))
                                    .arg(dialog_->FileList->columnWidth(2))
                                    .arg(dialog_->FileList->columnWidth(3))));
        }
    };
    check();
    // The first fails at Convert: it is gone by then.
    QVERIFY(QFile::remove(names[0]));
    ModalCloser closer;
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(ListColumn(*dialog_, "Result"),
             (QStringList{"Failed: The file does not exist", "Not converted", "Converted"}));
    check();
}

// Into an output folder, files of the same name are said before anything
// is written, and a file already there is asked about.
void ControllerTest::listIntoAFolder_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("existing");  // in the output folder, "precious"
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("conversions");  // the column before Convert
    QTest::addColumn<int>("questions");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("converted");  // of the output folder; the rest as they were
    const QString ok = "Windows to Linux";
    const QString same = "Another file of the list has this name";
    QTest::newRow("two of the same name")
        << QStringList{"a/x.amx", "a/y.amx", "b/x.amx"} << QStringList() << 0
        << QStringList{same, ok, same} << 0
        << QStringList{"Not converted", "Converted", "Not converted"}
        << "1 converted, 0 failed, 2 refused, 0 cancelled" << QStringList{"y.amx"};
    QTest::newRow("one already there, Replace")
        << QStringList{"a/x.amx", "a/y.amx"} << QStringList{"x.amx"}
        << static_cast<int>(QMessageBox::Yes) << QStringList{ok, ok} << 1
        << QStringList{"Converted", "Converted"} << "2 converted, 0 failed, 0 refused, 0 cancelled"
        << QStringList{"x.amx", "y.amx"};
    QTest::newRow("one already there, Skip")
        << QStringList{"a/x.amx", "a/y.amx"} << QStringList{"x.amx"}
        << static_cast<int>(QMessageBox::No) << QStringList{ok, ok} << 1
        << QStringList{"Skipped, not replaced", "Converted"}
        << "1 converted, 0 failed, 0 refused, 0 cancelled, 1 skipped" << QStringList{"y.amx"};
    QTest::newRow("two already there, Replace All")
        << QStringList{"a/x.amx", "a/y.amx"} << QStringList{"x.amx", "y.amx"}
        << static_cast<int>(QMessageBox::YesToAll) << QStringList{ok, ok} << 1
        << QStringList{"Converted", "Converted"} << "2 converted, 0 failed, 0 refused, 0 cancelled"
        << QStringList{"x.amx", "y.amx"};
    QTest::newRow("one already there, Cancel")
        << QStringList{"a/x.amx", "a/y.amx"} << QStringList{"x.amx"}
        << static_cast<int>(QMessageBox::Cancel) << QStringList{ok, ok} << 1
        << QStringList{QString(), QString()} << QString() << QStringList();
}

void ControllerTest::listIntoAFolder() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, existing);
    QFETCH(int, answer);
    QFETCH(QStringList, conversions);
    QFETCH(int, questions);
    QFETCH(QStringList, results);
    QFETCH(QString, summary);
    QFETCH(QStringList, converted);
    QVERIFY(QDir(dir_->path()).mkdir("out"));
    for (const QString& name : existing) {
        WriteFile(Path("out/" + name), "precious");
    }
    OpenList(files);
    dialog_->OutputFile->setText(Path("out"));
    SETTLE();
    QCOMPARE(ListColumn(*dialog_, "Conversion"), conversions);
    QVERIFY(dialog_->ConvertButton->isEnabled());
    ModalCloser closer(QString(), static_cast<QMessageBox::StandardButton>(answer));
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(closer.messages.size(), questions);
    if (questions > 0) {
        QCOMPARE(closer.messages[0], QString("Replace file: %1 already exists. Replace it?")
                                         .arg(Native(Path("out/" + existing[0]))));
        QCOMPARE(closer.buttons[0],
                 QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(closer.defaults[0], QMessageBox::No);
    }
    QCOMPARE(ListColumn(*dialog_, "Result"), results);
    QCOMPARE(dialog_->labelWrittenFile->isVisible() ? dialog_->labelWrittenFile->text() : QString(),
             summary);
    for (const QString& name : QStringList{"x.amx", "y.amx"}) {
        const QString out = Path("out/" + name);
        if (converted.contains(name)) {
            QCOMPARE(ReadFile(out), WithBody(amxtest::LinuxV4Header()));
        } else {
            QCOMPARE(ReadFile(out),
                     existing.contains(name) ? QByteArray("precious") : QByteArray("<unreadable>"));
        }
    }
    for (const QString& name : files) {
        QCOMPARE(ReadFile(Path(name)), WithBody(amxtest::WindowsV4Header()));
    }
}

// What would go wrong with the output folder is said as soon as it is
// named, with Convert disabled; cleared, the list converts in place again.
void ControllerTest::listSaysBeforeConvertWhatWillFail_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder that does not exist") << "no-such-folder"
                                                  << "The output folder {folder} does not exist.";
    QTest::newRow("a file, not a folder")
        << "files/a.amx"
        << "{folder} is not a folder. Name a folder for the converted files.";
#ifndef _WIN32
    QTest::newRow("a read-only folder (a read-only mount)")
        << "read-only"
        << "The output folder {folder} is read-only.";
#endif
}

void ControllerTest::listSaysBeforeConvertWhatWillFail() {
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    const QStringList names = OpenList({"files/a.amx", "files/b.amx"});
#ifndef _WIN32
    bool mounted = false;
    if (folder == "read-only") {
        QVERIFY(QDir(dir_->path()).mkdir(folder));
        mounted = QProcess::execute(
                      "mount", {"-t", "tmpfs", "-o", "ro,size=64k", "amxtest", Path(folder)}) == 0;
        if (!mounted) {
            QSKIP("a read-only mount needs root and mount(8)");
        }
    }
#endif
    ModalCloser closer;
    dialog_->OutputFile->setText(Path(folder));
    SETTLE();
    const Shown shown = ShownBy(*dialog_);
    QCOMPARE(shown.reason, QString(reason).replace("{folder}", Native(Path(folder))));
    QVERIFY(!shown.convertEnabled);
    PressAltC();
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ListColumn(*dialog_, "Result"), (QStringList{QString(), QString()}));
    dialog_->OutputFile->clear();
    SETTLE();
    QCOMPARE(ShownBy(*dialog_).reason, QString());
    QVERIFY(dialog_->ConvertButton->isEnabled());
#ifndef _WIN32
    if (mounted) {
        QProcess::execute("umount", {Path(folder)});
    }
#endif
    QCOMPARE(ReadFile(names[0]), WithBody(amxtest::WindowsV4Header()));
}

#ifndef _WIN32
// Rows that cannot be rewritten in place say so before Convert, as the
// system answers for the user (nobody, since root writes anything).
void ControllerTest::readOnlyListedFilesAsAnotherUser() {
    if (::geteuid() != 0) {
        QSKIP("needs root, to become another user");
    }
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir_->path(), everyone));
    for (const char* folder : {"files", "locked"}) {
        QVERIFY(QDir(dir_->path()).mkdir(folder));
    }
    const QStringList names{Path("files/a.amx"), Path("files/b.amx"), Path("locked/c.amx")};
    for (const QString& name : names) {
        WriteFile(name, WithBody(amxtest::WindowsV4Header()));
        QVERIFY(QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther));
    }
    QVERIFY(QFile::setPermissions(Path("files"), everyone));
    QVERIFY(QFile::setPermissions(names[0], QFileDevice::ReadOwner | QFileDevice::ReadOther));
    QVERIFY(QFile::setPermissions(Path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                      QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    dialog_->SetEngineCalls(EngineAsNobody());
    ModalCloser closer;
    dialog_->OpenFiles(names);
    SETTLE();
    QCOMPARE(ListColumn(*dialog_, "Conversion"),
             (QStringList{"Read-only; choose an output folder", "Windows to Linux",
                          "Its folder is read-only; choose an output folder"}));
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(ListColumn(*dialog_, "Result"),
             (QStringList{"Not converted", "Converted", "Not converted"}));
    QCOMPARE(dialog_->labelWrittenFile->text(),
             QString("1 converted, 0 failed, 2 refused, 0 cancelled"));
    QCOMPARE(closer.messages, QStringList());
    QVERIFY(QFile::setPermissions(Path("locked"), everyone));
}
#endif

// A list is announced as it is checked, as it starts and as it ends, each
// sentence alone; not row by row.
void ControllerTest::listAnnouncesItsStartAndSummaryOnly() {
    QStringList heard;
    connect(dialog_, &amxConverterDialog::Announced, this,
            [&heard](QWidget* widget, const QString& text) {
                heard << widget->objectName() + ": " + text;
            });
    OpenList({"files/a.amx", "files/b-linux.amx", "files/c-text.amx"});
    ModalCloser closer;
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(heard,
             (QStringList{"FileList: 3 files, 2 to convert.", "FileList: Converting 2 files.",
                          "labelWrittenFile: 2 converted, 0 failed, 1 refused, 0 cancelled"}));
    QAccessibleInterface* announcer =
        QAccessible::queryAccessibleInterface(dialog_->findChild<QWidget*>("Announcement"));
    QCOMPARE(announcer->text(QAccessible::Name),
             QString("2 converted, 0 failed, 1 refused, 0 cancelled"));
    QCOMPARE(closer.messages, QStringList());
}

// After a list's summary, the line that said it names the next file
// written, and nothing of the summary is read out any more.
void ControllerTest::noAccessibleNameGoesStale() {
    OpenList({"files/a.amx", "files/b.amx"});
    ModalCloser closer;
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(ReadOut(dialog_->labelWrittenFile),
             QString("2 converted, 0 failed, 0 refused, 0 cancelled"));
    const QString in = Path("single.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    TypeInput(in);
    QCOMPARE(ReadOut(dialog_->labelWrittenFile), QString());
    PressAltC();
    QCOMPARE(ReadOut(dialog_->labelWrittenFile), dialog_->labelWrittenFile->text());
    QCOMPARE(ReadOut(dialog_->labelSuccess), "Conversion successful. " + Native(in));
    // A refusal hides the information row, and its sentence with it.
    WriteFile(Path("text.amx"), "just some text, and more of it so that it is as long as a header");
    TypeInput(Path("text.amx"));
    QCOMPARE(ReadOut(dialog_->findChild<QWidget*>("ConvertInfo")), QString());
    QCOMPARE(ReadOut(dialog_->labelSuccess), QString());
    QCOMPARE(closer.messages, QStringList());
}

// The bar and Cancel take no more room than the window has: neither one
// file's progress nor a list's makes it wider, during or after.
void ControllerTest::progressNeverWidensTheWindow_data() {
    QTest::addColumn<bool>("list");
    QTest::newRow("one big file") << false;
    QTest::newRow("a list with a big file") << true;
}

void ControllerTest::progressNeverWidensTheWindow() {
    QFETCH(bool, list);
    const QByteArray big = GroupSizedScript();
    ModalCloser closer;
    if (list) {
        QVERIFY(QDir(dir_->path()).mkdir("list"));
        WriteFile(Path("list/a-big.amx"), big);
        WriteFile(Path("list/b.amx"), WithBody(amxtest::WindowsV4Header()));
        dialog_->OpenFiles({Path("list/a-big.amx"), Path("list/b.amx")});
        SETTLE();
    } else {
        WriteFile(Path("big.amx"), big);
        TypeInput(Path("big.amx"));
    }
    QCoreApplication::processEvents();
    const int width = dialog_->width();
    HeldHook held(amx::testing::Point::AfterRead, 1);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QTRY_VERIFY(held.Holding());
    QTRY_VERIFY(dialog_->ConvertProgress->isVisible());
    QTRY_VERIFY(!dialog_->ConvertProgress->format().isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(dialog_->width(), width);
    QVERIFY2(dialog_->minimumSizeHint().width() <= width,
             qPrintable(QString::number(dialog_->minimumSizeHint().width())));
    held.Release();
    SETTLE();
    QCoreApplication::processEvents();
    QCOMPARE(dialog_->width(), width);
    QCOMPARE(closer.messages, QStringList());
}

// From a list back to one file, the window is the single-file form again,
// as high as it was, the buttons right under the information row.
void ControllerTest::backToOneFileWithoutGaps() {
    const QString in = Path("single.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    TypeInput(in);
    QCoreApplication::processEvents();
    const int height = dialog_->height();
    const auto gap = [this] {
        return dialog_->ConvertButton->mapTo(dialog_, QPoint(0, 0)).y() -
               dialog_->Line1_2->mapTo(dialog_, QPoint(0, dialog_->Line1_2->height())).y();
    };
    const int before = gap();
    OpenList({"files/a.amx", "files/b.amx", "files/c.amx"});
    QVERIFY(dialog_->FileList->isVisible());
    TypeInput(in);
    QVERIFY(!dialog_->FileList->isVisible());
    QTRY_COMPARE(dialog_->height(), height);
    QCOMPARE(gap(), before);
}

// The list opens at least ten rows tall (the screen has room for them) and
// takes what the window is made larger by.
void ControllerTest::listTakesTheSpareRoom() {
    OpenList({"files/a.amx", "files/b.amx", "files/c.amx"});
    QCoreApplication::processEvents();
    const int row = dialog_->FileList->sizeHintForRow(0);
    QVERIFY(row > 0);
    QVERIFY2(
        dialog_->FileList->viewport()->height() >= 10 * row,
        qPrintable(
            QString("%1 px for rows of %2").arg(dialog_->FileList->viewport()->height()).arg(row)));
    const int list = dialog_->FileList->height();
    const int window = dialog_->height();
    dialog_->resize(dialog_->width(), dialog_->height() + 120);
    QTRY_COMPARE(dialog_->height(), window + 120);
    QTRY_COMPARE(dialog_->FileList->height(), list + 120);
}

// A folder is listed from the keyboard: its path typed or pasted, then Enter.
void ControllerTest::folderAddedFromTheKeyboard_data() {
    QTest::addColumn<bool>("pasted");
    QTest::newRow("typed, then Enter") << false;
    QTest::newRow("pasted, then Enter") << true;
}

void ControllerTest::folderAddedFromTheKeyboard() {
    QFETCH(bool, pasted);
    QVERIFY(QDir(dir_->path()).mkpath("files/deeper"));
    WriteFile(Path("files/a.amx"), WithBody(amxtest::WindowsV4Header()));
    WriteFile(Path("files/deeper/b.amx"), WithBody(amxtest::LinuxV4Header()));
    ModalCloser closer;
    if (pasted) {
        QApplication::clipboard()->setText(Path("files"));
        dialog_->InputFile->setFocus();
        QTest::keyClick(dialog_->InputFile, Qt::Key_V, Qt::ControlModifier);
    } else {
        TypeInput(Path("files"));
    }
    QTest::keyClick(dialog_->InputFile, Qt::Key_Return);
    SETTLE();
    QCOMPARE(dialog_->ListedFiles(),
             (QStringList{Path("files/a.amx"), Path("files/deeper/b.amx")}));
    QVERIFY(dialog_->FileList->isVisible());
    QVERIFY(dialog_->ConvertButton->isEnabled());
    QCOMPARE(closer.messages, QStringList());
}

// Tab goes from the fields to the list, then to the buttons left to right.
void ControllerTest::tabFollowsTheReadingOrder() {
    OpenList({"files/a.amx", "files/b.amx"});
    QVERIFY(dialog_->ConvertButton->isEnabled());
    dialog_->InputFile->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, (QStringList{"InputFile", "BrowseInput", "OutputFile", "BrowseOutput",
                                   "FileList", "ConvertButton", "QuitButton"}));
}

#ifndef _WIN32
// A server's folder holds every call until the test lets it go: the window
// keeps answering all the while (the window's own thread never waits on
// it), and once the folder answers, the window shows what it holds.
void ControllerTest::slowFolderKeepsTheWindowAnswering_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("a path pasted in the input field") << "paste input";
    QTest::newRow("a path typed in the output field") << "type output";
    QTest::newRow("the folder dropped on the window") << "drop folder";
    QTest::newRow("the folder pasted, then Enter") << "enter folder";
}

void ControllerTest::slowFolderKeepsTheWindowAnswering() {
    QFETCH(QString, how);
    for (const char* folder : {"server/sub", "mount", "control"}) {
        QVERIFY(QDir(dir_->path()).mkpath(folder));
    }
    WriteFile(Path("server/script.amx"), WithBody(amxtest::WindowsV4Header()));
    WriteFile(Path("server/sub/other.amx"), WithBody(amxtest::LinuxV4Header()));
    const QString local = Path("local.amx");
    WriteFile(local, WithBody(amxtest::WindowsV4Header()));
    SlowFolder slow(Path("server"), Path("mount"), Path("control"));
    if (!slow.Missing().isEmpty()) {
        QSKIP(qPrintable(slow.Missing()));
    }
    const QString mount = Path("mount");
    ModalCloser closer;
    if (how == "type output") {
        TypeInput(local);
        QVERIFY(dialog_->ConvertButton->isEnabled());
    }
    slow.Hold();
    if (how == "paste input" || how == "enter folder") {
        QApplication::clipboard()->setText(how == "paste input" ? mount + "/script.amx" : mount);
        dialog_->InputFile->setFocus();
        QTest::keyClick(dialog_->InputFile, Qt::Key_V, Qt::ControlModifier);
        if (how == "enter folder") {
            QTest::keyClick(dialog_->InputFile, Qt::Key_Return);
        }
    } else if (how == "type output") {
        dialog_->OutputFile->setFocus();
        QTest::keyClicks(dialog_->OutputFile, mount + "/out.amx");
    } else {
        SendDrop(dialog_, mount);
    }
    QTRY_VERIFY(slow.Held() >= 1);
    bool answered = false;
    QTimer::singleShot(0, this, [&answered] { answered = true; });
    QTRY_VERIFY(answered);
    QVERIFY2(!slow.WatchdogFired(), "the window's own thread waited on the slow folder");
    QVERIFY(dialog_->IsBusy());
    slow.Release();
    SETTLE();
    if (how == "paste input") {
        const Shown shown = ShownBy(*dialog_);
        QVERIFY(shown.convertEnabled);
        QCOMPARE(shown.from, kWindows);
    } else if (how == "type output") {
        PressAltC();
        QCOMPARE(ReadFile(Path("server/out.amx")), WithBody(amxtest::LinuxV4Header()));
    } else {
        QCOMPARE(dialog_->ListedFiles(),
                 (QStringList{mount + "/script.amx", mount + "/sub/other.amx"}));
        QCOMPARE(ListColumn(*dialog_, "Conversion"),
                 (QStringList{"Windows to Linux", "Linux to Windows"}));
    }
    QCOMPARE(closer.messages, QStringList());
}
#endif

// Numbers in the window's words are grouped as its language groups them;
// these rows expect the commas of English.
class EnglishNumbers {
public:
    EnglishNumbers() { QLocale::setDefault(QLocale::c()); }
    ~EnglishNumbers() { QLocale::setDefault(previous_); }
    EnglishNumbers(const EnglishNumbers&) = delete;
    EnglishNumbers& operator=(const EnglishNumbers&) = delete;

private:
    QLocale previous_;
};

QString LayoutShown(int layout) { return layout == AMX_LAYOUT_WINDOWS ? kWindows : kLinux; }
int OtherLayoutOf(int layout) {
    return layout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_LINUX : AMX_LAYOUT_WINDOWS;
}

// The table of whole, damaged, misread and lossy files the engine and the
// command line run too: a file whose header does not describe it, or that
// the other format cannot hold, says why in the information row with
// Convert disabled, and Alt+C writes nothing; the rest convert exactly.
void ControllerTest::headersThatDoNotDescribeTheirFile_data() {
    QTest::addColumn<int>("row");
    const std::vector<amxtest::HeaderCase>& rows = amxtest::HeaderCases();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QTest::newRow(rows[i].name.c_str()) << static_cast<int>(i);
    }
}

void ControllerTest::headersThatDoNotDescribeTheirFile() {
    QFETCH(int, row);
    const amxtest::HeaderCase& c = amxtest::HeaderCases()[static_cast<std::size_t>(row)];
    const EnglishNumbers english;
    const QString in = Path("script.amx");
    WriteFile(in, ToQt(c.file));
    ModalCloser closer;
    dialog_->InputFile->setFocus();
    dialog_->InputFile->setText(in);
    SETTLE();
    Shown shown = ShownBy(*dialog_);
    if (c.problem != AMX_PROBLEM_NONE) {
        QVERIFY(!shown.rowVisible);
        QVERIFY(!shown.convertEnabled);
        QCOMPARE(shown.reason, QString::fromStdString(c.window));
    } else {
        QVERIFY(shown.rowVisible);
        QVERIFY(shown.convertEnabled);
        QCOMPARE(shown.from, LayoutShown(c.layout));
        QCOMPARE(shown.to, LayoutShown(OtherLayoutOf(c.layout)));
        QCOMPARE(shown.reason, QString());
    }
    PressAltC();
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(in), ToQt(c.problem != AMX_PROBLEM_NONE ? c.file : c.converted));
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"script.amx"});
    shown = ShownBy(*dialog_);
    QCOMPARE(shown.successVisible, c.problem == AMX_PROBLEM_NONE);
}

const amxtest::HeaderCase& HeaderRow(const std::string& name) {
    for (const amxtest::HeaderCase& row : amxtest::HeaderCases()) {
        if (row.name == name) {
            return row;
        }
    }
    qFatal("no header case %s", name.c_str());
}

// A list's row says the same, and its file is left out of the conversion.
void ControllerTest::listSaysWhatIsWrongWithEachHeader() {
    const EnglishNumbers english;
    QVERIFY(QDir(dir_->path()).mkdir("files"));
    const std::vector<std::string> rows{"Windows4CutShort", "Linux5Count2Is40000",
                                        "Windows5Table0At0x10000", "Linux4TablePastTheEnd",
                                        "Linux4Whole"};
    QStringList names;
    for (const std::string& row : rows) {
        names << Path(QString("files/%1.amx").arg(QString::fromStdString(row)));
        WriteFile(names.back(), ToQt(HeaderRow(row).file));
    }
    ModalCloser closer;
    dialog_->OpenFiles(names);
    SETTLE();
    QCOMPARE(dialog_->ListedFiles(), names);
    QCOMPARE(ListColumn(*dialog_, "Conversion"),
             (QStringList{"This file is damaged: its header says 4,056 bytes, the file has 2,028.",
                          "This file cannot be converted to Windows format: count 2 is 40,000, "
                          "more than its 16 bits hold.",
                          "Windows to Linux",
                          "This file is damaged: the position of table 2 lies outside the file.",
                          "Linux to Windows"}));
    // Cut short by the column, a reason is whole in its tooltip.
    const QAbstractItemModel* model = dialog_->FileList->model();
    QCOMPARE(model->index(0, 2).data(Qt::ToolTipRole).toString(),
             ListColumn(*dialog_, "Conversion")[0]);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(
        ListColumn(*dialog_, "Result"),
        (QStringList{"Not converted", "Not converted", "Converted", "Not converted", "Converted"}));
    for (int i = 0; i < names.size(); ++i) {
        const amxtest::HeaderCase& c = HeaderRow(rows[static_cast<std::size_t>(i)]);
        QCOMPARE(ReadFile(names[i]), ToQt(c.problem != AMX_PROBLEM_NONE ? c.file : c.converted));
    }
}

// Sent again in text mode after it was detected, every line feed of it (two)
// now a carriage return and a line feed: Convert writes nothing, and the row
// says what the file is now.
void ControllerTest::damagedAfterDetectionSaysWhyInTheRow() {
    const QString in = Path("script.amx");
    const amxtest::Bytes whole = amxtest::Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
    WriteFile(in, ToQt(whole));
    ModalCloser closer;
    TypeInput(in);
    QVERIFY(ShownBy(*dialog_).convertEnabled);
    const QByteArray grown = ToQt(amxtest::WithCrLf(whole));
    QCOMPARE(grown.size(), static_cast<qsizetype>(whole.size() + 2));
    WriteFile(in, grown);
    PressAltC();
    QCOMPARE(closer.messages, QStringList());
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(shown.reason,
             QString("This file is damaged: its header says 356 bytes, the file has 358."));
    QCOMPARE(ReadFile(in), grown);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"script.amx"});
}

// Another file of the same layout and size put under the name after it was
// described: the window converts neither, says so, and shows the file the
// name holds now, which a second Convert converts.
void ControllerTest::anotherFileUnderTheNameIsDescribedAgain() {
    const QString in = Path("script.amx");
    const QString other = Path("other.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header(), "A"));
    WriteFile(other, WithBody(amxtest::WindowsV4Header(), "B"));
    ModalCloser closer;
    TypeInput(in);
    QVERIFY(ShownBy(*dialog_).convertEnabled);
    std::filesystem::rename(other.toStdU16String(), in.toStdU16String());
    PressAltC();
    QCOMPARE(closer.messages,
             QStringList{QString("Error: The input file %1 changed since it was checked. The "
                                 "window now shows it as it is.")
                             .arg(Native(in))});
    QCOMPARE(ReadFile(in), WithBody(amxtest::WindowsV4Header(), "B"));
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(shown.rowVisible);
    QVERIFY(shown.convertEnabled);
    PressAltC();
    QCOMPARE(closer.messages.size(), 1);
    QCOMPARE(ReadFile(in), WithBody(amxtest::LinuxV4Header(), "B"));
}

// The same in a list: the row whose name reaches another file fails with
// its reason and is checked again; the others are converted.
void ControllerTest::listConvertsOnlyTheFilesItChecked() {
    const QStringList paths = OpenList({"x.amx", "y.amx"});
    QCOMPARE(ListColumn(*dialog_, "Conversion"),
             QStringList({"Windows to Linux", "Windows to Linux"}));
    const QByteArray replacement = WithBody(amxtest::WindowsV4Header());
    QByteArray different = replacement;
    different[different.size() - 1] = static_cast<char>(different.back() ^ 1);
    WriteFile(Path("new.amx"), different);
    std::filesystem::rename(Path("new.amx").toStdU16String(), paths[0].toStdU16String());
    ModalCloser closer;
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ListColumn(*dialog_, "Result"),
             QStringList({"Failed: It is no longer the file that was checked", "Converted"}));
    QCOMPARE(ReadFile(paths[0]), different);
    QCOMPARE(ReadFile(paths[1]), WithBody(amxtest::LinuxV4Header()));
    QCOMPARE(ListColumn(*dialog_, "Conversion").value(0), QString("Windows to Linux"));
    QVERIFY(dialog_->ConvertButton->isEnabled());
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(ListColumn(*dialog_, "Result").value(0), QString("Converted"));
    QByteArray converted = WithBody(amxtest::LinuxV4Header());
    converted[converted.size() - 1] = different.back();
    QCOMPARE(ReadFile(paths[0]), converted);
}

// A conversion that could not keep the old file's owner, group or an
// attribute, or left other names with the old contents, says so.
void ControllerTest::whatTheConvertedFileWentWithoutIsTold() {
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    amxConverterDialog::EngineCalls calls = amxConverterDialog::DefaultEngineCalls();
    calls.convert = [](const AmxConversion& request, AmxConversionResult* result,
                       AmxFailure* failure) {
        const int code = AmxConvert(request, result, failure);
        result->ownershipNotKept = {kIoError, 4242424, kIoError, 4343434};
        result->attributesNotKept = {{"user.origin", kIoError},
                                     {"system.posix_acl_access", kIoError}};
        result->namesLeft = 2;
        return code;
    };
    dialog_->SetEngineCalls(calls);
    ModalCloser closer;
    TypeInput(in);
    PressAltC();
    QCOMPARE(ReadFile(in), WithBody(amxtest::LinuxV4Header()));
    QStringList expected;
    for (const QString& reason : kIoErrorTexts) {
        expected << QString(
                        "Warning: %1 was converted, but not everything of the old file was "
                        "kept:\n"
                        "The owner could not be kept: %2; the file is now 4242424's.\n"
                        "The group could not be kept: %2; the file's group is now 4343434.\n"
                        "The extended attribute user.origin of the file was not kept: %2.\n"
                        "The ACL of the file was not kept: %2; its permissions give no one more "
                        "access than the ACL did.\n"
                        "2 other names (hard links) of the file keep the old contents.")
                        .arg(Native(in), reason);
    }
    QCOMPARE(closer.messages.size(), 1);
    QVERIFY2(expected.contains(closer.messages[0]), qPrintable(closer.messages[0]));
    QVERIFY(dialog_->labelSuccess->isVisible());
}

// Where another program wrote into a file as it was put in place, the box
// says where that file is kept, and the window shows what the name holds.
// Its first line says what the name holds: not the converted file where
// another program's took its place, the converted one where a program
// opened that for writing.
void ControllerTest::fileKeptBesideTheNameIsNamed_data() {
    QTest::addColumn<int>("problem");
    QTest::addColumn<bool>("converted");   // the name holds the converted file after it
    QTest::addColumn<QString>("message");  // with %1 the file, %2 the one kept beside it
    QTest::addColumn<QString>("reason");   // the row after it; empty: convertible again
    QTest::newRow("another program's file put at the name")
        << static_cast<int>(AMX_PROBLEM_REPLACED) << false
        << QString(
               "Error: %1 was not converted.\nAnother program replaced it during the "
               "conversion: it holds that program's file now\nThe file it replaced is kept "
               "beside it as %2.")
        << QString();
    // The name keeps the converted file: it is not offered to be converted
    // back.
    QTest::newRow("the converted file opened for writing")
        << static_cast<int>(AMX_PROBLEM_WRITTEN_AS_REPLACED) << true
        << QString(
               "Error: %1 was converted while another program was writing to it.\nAnother "
               "program opened it for writing as it was replaced: it holds the converted "
               "file, with what that program writes\nThe file it replaced is kept beside it "
               "as %2.")
        << QString("It is now in Linux format; nothing to convert.");
}

void ControllerTest::fileKeptBesideTheNameIsNamed() {
    QFETCH(int, problem);
    QFETCH(bool, converted);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    static int told = 0;
    static bool converts = false;
    told = problem;
    converts = converted;
    amxConverterDialog::EngineCalls calls = amxConverterDialog::DefaultEngineCalls();
    calls.convert = [](const AmxConversion& request, AmxConversionResult* result,
                       AmxFailure* failure) {
        if (converts) {
            AmxConvert(request, result, failure);
        }
        *failure = AmxFailure{AMX_STEP_REPLACE, told, 0};
        result->keptAs = "script.amx.~1~";
        return static_cast<int>(AMX_CONVERT_INPUT_CHANGED);
    };
    dialog_->SetEngineCalls(calls);
    ModalCloser closer;
    TypeInput(in);
    PressAltC();
    QCOMPARE(closer.messages, QStringList{message.arg(Native(in), Native(Path("script.amx.~1~")))});
    const Shown shown = ShownBy(*dialog_);
    QCOMPARE(shown.convertEnabled, reason.isEmpty());
    QCOMPARE(shown.reason, reason);
}

// A list row converted in place whose file has names outside the list
// says that those keep the old contents; a name of it within the list is
// converted itself, so it keeps nothing old.
void ControllerTest::listRowTellsOfOtherNames_data() {
    QTest::addColumn<QStringList>("outside");  // names of x.amx outside the list
    QTest::addColumn<bool>("linkListed");      // z.amx, a name of x.amx, listed after it
    QTest::addColumn<QStringList>("results");  // the Result column
    QTest::newRow("one name outside")
        << QStringList{"elsewhere/x.amx"} << false
        << QStringList{"Converted. Another name (hard link) of the file keeps the old contents.",
                       "Converted"};
    QTest::newRow("two names outside")
        << QStringList{"elsewhere/x.amx", "elsewhere/x2.amx"} << false
        << QStringList{"Converted. 2 other names (hard links) of the file keep the old contents.",
                       "Converted"};
#ifndef _WIN32
    // On Windows the list's two conversions of one file can meet, and the
    // second fails with a sharing violation.
    QTest::newRow("the other name listed too")
        << QStringList{} << true << QStringList{"Converted", "Converted", "Converted"};
#endif
    QTest::newRow("no other name")
        << QStringList{} << false << QStringList{"Converted", "Converted"};
}

void ControllerTest::listRowTellsOfOtherNames() {
    QFETCH(QStringList, outside);
    QFETCH(bool, linkListed);
    QFETCH(QStringList, results);
    QStringList listed = OpenList({"x.amx", "y.amx"});
    const QString x = listed[0];
    for (const QString& name : outside) {
        QDir().mkpath(QFileInfo(Path(name)).absolutePath());
        std::filesystem::create_hard_link(x.toStdU16String(), Path(name).toStdU16String());
    }
    if (linkListed) {
        std::filesystem::create_hard_link(x.toStdU16String(), Path("z.amx").toStdU16String());
        listed << Path("z.amx");
    }
    dialog_->OpenFiles(listed);
    SETTLE();
    ModalCloser closer;
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ListColumn(*dialog_, "Result"), results);
    for (const QString& path : listed) {
        QCOMPARE(ReadFile(path), WithBody(amxtest::LinuxV4Header()));
    }
    for (const QString& name : outside) {
        QCOMPARE(ReadFile(Path(name)), WithBody(amxtest::WindowsV4Header()));
    }
}

// A row whose name another program converted meanwhile is checked again
// and found in the layout it was to become: as in the single-file form,
// it is not offered to be converted back.
void ControllerTest::listRowConvertedMeanwhileIsNotConvertedBack() {
    const QStringList paths = OpenList({"x.amx", "y.amx"});
    WriteFile(Path("new.amx"), WithBody(amxtest::LinuxV4Header()));
    std::filesystem::rename(Path("new.amx").toStdU16String(), paths[0].toStdU16String());
    ModalCloser closer;
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(ListColumn(*dialog_, "Result"),
             QStringList({"Failed: It is no longer the file that was checked", "Converted"}));
    QCOMPARE(ListColumn(*dialog_, "Conversion").value(0),
             QString("It is now in Linux format; nothing to convert."));
    QVERIFY(!dialog_->ConvertButton->isEnabled());
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(ReadFile(paths[0]), WithBody(amxtest::LinuxV4Header()));
    QCOMPARE(closer.messages, QStringList());
}

#ifndef _WIN32
// A row whose name another program put its own file at during the
// conversion (over the hidden new file, before the exchange) holds
// another file now: it is checked again, and the next Convert converts
// that file.
void ControllerTest::listRowReplacedMeanwhileIsCheckedAgain() {
    const QStringList paths = OpenList({"x.amx", "y-text.amx"});
    const QByteArray theirs = WithBody(amxtest::WindowsV4Header(), "theirs");
    const QString folder = dir_->path();
    std::atomic<int> swaps{0};
    // Another program renames a file of its own over the hidden new file,
    // once, just before it is swapped in.
    amx::testing::SetHook(amx::testing::Point::BeforeExchange, [&] {
        if (++swaps != 1) {
            return;
        }
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            if (name.startsWith('.')) {
                WriteFile(folder + "/incoming", theirs);
                std::filesystem::rename((folder + "/incoming").toStdU16String(),
                                        (folder + "/" + name).toStdU16String());
            }
        }
    });
    ModalCloser closer;
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    amx::testing::SetHook(amx::testing::Point::BeforeExchange, nullptr);
    QCOMPARE(ListColumn(*dialog_, "Result").value(0),
             QString("Failed: Another program replaced it during the conversion: it holds that "
                     "program's file now. The file it replaced is kept beside it as %1.")
                 .arg(Native(Path("x.amx.~1~"))));
    QCOMPARE(ReadFile(paths[0]), theirs);
    QVERIFY(dialog_->ConvertButton->isEnabled());
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    QCOMPARE(ListColumn(*dialog_, "Result").value(0), QString("Converted"));
    QCOMPARE(ReadFile(paths[0]), WithBody(amxtest::LinuxV4Header(), "theirs"));
    QCOMPARE(closer.messages, QStringList());
}
#endif

#ifndef _WIN32
// A list row converted without its owner says so beside "Converted".
void ControllerTest::ownerNotKeptIsToldInTheList() {
    if (::geteuid() != 0) {
        QSKIP("giving a file to another user needs root");
    }
    const QStringList paths{Path("x.amx"), Path("y.amx")};
    for (const QString& path : paths) {
        WriteFile(path, WithBody(amxtest::WindowsV4Header()));
    }
    QCOMPARE(::chown(QFile::encodeName(paths[0]).constData(), 4242424, ::getegid()), 0);
    dialog_->OpenFiles(paths);
    SETTLE();
    // Root may give a file away; the user this stands for may not.
    amx::testing::SetFaultInjector(
        [](amx::testing::Call call) { return call == amx::testing::Call::SetOwner ? EPERM : 0; });
    ModalCloser closer;
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    SETTLE();
    amx::testing::SetFaultInjector(nullptr);
    QCOMPARE(ListColumn(*dialog_, "Result"),
             QStringList({"Converted. The owner could not be kept: Operation not permitted; the "
                          "file is now root's.",
                          "Converted"}));
    QCOMPARE(ReadFile(paths[0]), WithBody(amxtest::LinuxV4Header()));
    QCOMPARE(closer.messages, QStringList());
}
#endif

QTEST_MAIN(ControllerTest)
#include "tst_controller.moc"
