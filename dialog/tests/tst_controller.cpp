#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "amxconverterdialog.h"
#include "modalcloser.h"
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

// What the window shows, in one comparable value.
struct Shown {
    bool rowVisible;
    bool convertEnabled;
    bool successVisible;
    QString from;
    QString to;
};

Shown ShownBy(const amxConverterDialog& dialog) {
    return {dialog.InfoLabel1->isVisible(), dialog.ConvertButton->isEnabled(),
            dialog.labelSuccess->isVisible(), dialog.labelFrom->text(), dialog.labelTo->text()};
}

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

}  // namespace

class ControllerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startsWithNothingToConvert();
    void detectsAndConverts_data();
    void detectsAndConverts();
    void guardOfFiftyBytes_data();
    void guardOfFiftyBytes();
    void notConvertibleAfterAGoodFile_data();
    void notConvertibleAfterAGoodFile();
    void errorMessages_data();
    void errorMessages();
    void tooLargeFileIsRefused();
    void unreadableInputIsNamed();
    void nonLatin1NamesWork();
    void typingAFolderShowsNothing();
    void successHiddenByTheNextChange();
    void browseInputDetects();
    void browseOutputOnlySetsTheName();
    void droppedFileBecomesTheInput();
    void quitAndEscapeEndTheLoop_data();
    void quitAndEscapeEndTheLoop();

private:
    void ShowWindow();
    QString Path(const QString& name) const { return dir_->filePath(name); }

    QTemporaryDir* dir_ = nullptr;
    amxConverterDialog* dialog_ = nullptr;
};

void ControllerTest::init() {
    dir_ = new QTemporaryDir;
    QVERIFY(dir_->isValid());
    dialog_ = new amxConverterDialog(nullptr, nullptr, true, {});
    ShowWindow();
}

void ControllerTest::cleanup() {
    delete dialog_;
    delete dir_;
}

void ControllerTest::ShowWindow() {
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_));
}

void ControllerTest::startsWithNothingToConvert() {
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QVERIFY(!shown.successVisible);
    QCOMPARE(dialog_->metaObject()->className(), "amxConverterDialog");
    QCOMPARE(dialog_->metaObject()->superClass()->className(), "amxConverterDialogBase");
    QCOMPARE(dialog_->objectName(), QString("amxConverterDialogBase"));
    for (const char* name : {"InfoLabel1", "labelFrom", "InfoLabel2", "labelTo", "InfoLabel3"}) {
        QVERIFY(!dialog_->findChild<QLabel*>(name)->isVisible());
    }
    QVERIFY(dialog_->findChild<QWidget*>("ConvertInfo")->isVisible());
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
    QCOMPARE(dialog_->InputFile->text(), QString());
    QCOMPARE(dialog_->OutputFile->text(), QString());
}

void ControllerTest::guardOfFiftyBytes_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("50 bytes: nothing happens") << 50 << QStringList();
    QTest::newRow("55 bytes: too short for a header")
        << 55 << QStringList{"Error: The input file %1 is too short to be an AMX file."};
}

void ControllerTest::guardOfFiftyBytes() {
    QFETCH(int, size);
    QFETCH(QStringList, messages);

    const QString in = Path("short.amx");
    const QByteArray bytes = WithBody(amxtest::WindowsV4Header()).left(size);
    WriteFile(in, bytes);
    ModalCloser closer;
    QTest::keyClicks(dialog_->InputFile, in);
    QVERIFY(dialog_->ConvertButton->isEnabled());
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);

    for (QString& message : messages) {
        message = message.arg(in);
    }
    QCOMPARE(closer.messages, messages);
    QCOMPARE(ReadFile(in), bytes);
    QVERIFY(dialog_->ConvertButton->isEnabled());
    QVERIFY(!dialog_->labelSuccess->isVisible());
}

void ControllerTest::notConvertibleAfterAGoodFile_data() {
    QTest::addColumn<QByteArray>("bad");
    QByteArray noMagic = WithBody(amxtest::LinuxV4Header());
    noMagic[4] = 0;
    QByteArray badVersion = WithBody(amxtest::LinuxV4Header());
    badVersion[6] = 6;
    QTest::newRow("no AMX signature") << noMagic;
    QTest::newRow("unsupported version") << badVersion;
    QTest::newRow("text file") << QByteArray("just some text\n");
}

void ControllerTest::notConvertibleAfterAGoodFile() {
    QFETCH(QByteArray, bad);
    WriteFile(Path("good.amx"), WithBody(amxtest::WindowsV5Header()));
    WriteFile(Path("bad.amx"), bad);
    ModalCloser closer;
    dialog_->InputFile->setText(Path("good.amx"));
    QVERIFY(ShownBy(*dialog_).rowVisible);

    dialog_->InputFile->setText(Path("bad.amx"));
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(!shown.rowVisible);
    QVERIFY(!shown.convertEnabled);
    QCOMPARE(closer.messages, QStringList());
}

// Each row makes one thing go wrong after the input was detected, and names
// the box the user must see. The dialog then stays ready to try again.
void ControllerTest::errorMessages_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("output folder missing") << "missing folder"
                                           << "Error: Output file {out} could not be written.";
    QTest::newRow("output is a folder") << "output folder"
                                        << "Error: Output file {out} could not be written.";
    QTest::newRow("input replaced by a pipe") << "input pipe"
                                              << "Error: Could not open input file {in}.";
    QTest::newRow("disk full in place") << "disk full"
                                        << "Error: Output file  could not be written.";
    QTest::newRow("input grew")
        << "input grew"
        << "Error: The input file {in} has changed since it was checked. Select it again.";
}

void ControllerTest::errorMessages() {
    QFETCH(QString, fault);
    QFETCH(QString, message);

    const QString in = Path("script.amx");
    const QByteArray input = WithBody(amxtest::WindowsV4Header());
    WriteFile(in, input);
    ModalCloser closer;
    QTest::keyClicks(dialog_->InputFile, in);
    QVERIFY(dialog_->ConvertButton->isEnabled());

    QString out;
    if (fault == "missing folder") {
        out = Path("no-such-folder/out.amx");
    } else if (fault == "output folder") {
        out = dir_->path();
    } else if (fault == "input pipe") {
        QVERIFY(QFile::remove(in));
        QCOMPARE(::mkfifo(QFile::encodeName(in).constData(), 0600), 0);
    } else if (fault == "input grew") {
        WriteFile(in, input + "tail");
    }
    dialog_->OutputFile->setText(out);
    if (fault == "disk full") {
        const FileSizeLimit fullDisk(64);
        QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    } else {
        QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    }

    message.replace("{in}", in).replace("{out}", out);
    QCOMPARE(closer.messages, QStringList{message});
    QCOMPARE(closer.buttons.value(0), QMessageBox::Ok | QMessageBox::Cancel);
    const Shown shown = ShownBy(*dialog_);
    QVERIFY(shown.rowVisible);
    QVERIFY(shown.convertEnabled);
    QVERIFY(!shown.successVisible);
    QCOMPARE(dialog_->InputFile->text(), in);
    QCOMPARE(dialog_->OutputFile->text(), out);
    if (fault != "input pipe" && fault != "input grew") {
        QCOMPARE(ReadFile(in), input);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"script.amx"});
    }
}

void ControllerTest::tooLargeFileIsRefused() {
    const QString in = Path("huge.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    QFile file(in);
    QVERIFY(file.resize(qint64(1) << 31));  // sparse: takes no room on disk
    WriteFile(Path("good.amx"), WithBody(amxtest::WindowsV4Header()));

    ModalCloser closer;
    dialog_->InputFile->setText(Path("good.amx"));
    dialog_->InputFile->setText(in);
    QCOMPARE(
        closer.messages,
        QStringList{QString("Error: The input file %1 is too large to be an AMX file.").arg(in)});
    QVERIFY(!dialog_->ConvertButton->isEnabled());
    QVERIFY(!ShownBy(*dialog_).rowVisible);
}

// A pipe exists but cannot be read as a file: detection says so at once.
void ControllerTest::unreadableInputIsNamed() {
    // A name that looks like markup is shown as it is.
    const QString pipe = Path("pipe <b>one.amx");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    WriteFile(Path("good.amx"), WithBody(amxtest::WindowsV4Header()));
    ModalCloser closer;
    dialog_->InputFile->setText(Path("good.amx"));
    dialog_->InputFile->setText(pipe);
    QCOMPARE(closer.messages,
             QStringList{QString("Error: Could not open input file %1.").arg(pipe)});
    QCOMPARE(closer.formats.value(0), Qt::PlainText);
    // The row stays as it was, but there is nothing left to convert.
    QVERIFY(dialog_->ConvertButton->isEnabled());
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QCOMPARE(closer.messages.size(), 1);
    QCOMPARE(ReadFile(Path("good.amx")), WithBody(amxtest::WindowsV4Header()));
}

void ControllerTest::nonLatin1NamesWork() {
    const QString in = Path(QString::fromUtf8("скрипт-αβγ-脚本.amx"));
    const QString out = Path(QString::fromUtf8("вывод-出力.amx"));
    // The name that a Latin-1 copy of the path would open instead.
    const QString decoy = QString::fromLatin1(in.toLatin1());
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    WriteFile(decoy, "decoy");

    ModalCloser closer;
    dialog_->InputFile->setText(in);
    QVERIFY(dialog_->ConvertButton->isEnabled());
    dialog_->OutputFile->setText(out);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(ReadFile(out), WithBody(amxtest::LinuxV4Header()));
    QCOMPARE(ReadFile(decoy), QByteArray("decoy"));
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

    // A folder after a good file leaves the state as it was.
    dialog_->InputFile->setText(Path("sub"));
    QCOMPARE(closer.messages, QStringList());
    QVERIFY(ShownBy(*dialog_).rowVisible);
    QVERIFY(dialog_->ConvertButton->isEnabled());
}

void ControllerTest::successHiddenByTheNextChange() {
    const QString in = Path("script.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    ModalCloser closer;
    dialog_->InputFile->setText(in);
    QTest::mouseClick(dialog_->ConvertButton, Qt::LeftButton);
    QVERIFY(dialog_->labelSuccess->isVisible());
    QTest::keyClicks(dialog_->InputFile, "x");
    QVERIFY(!dialog_->labelSuccess->isVisible());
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

void ControllerTest::droppedFileBecomesTheInput() {
    const QString in = Path("dropped.amx");
    WriteFile(in, WithBody(amxtest::WindowsV4Header()));
    for (QWidget* target :
         {static_cast<QWidget*>(dialog_), static_cast<QWidget*>(dialog_->InputFile),
          static_cast<QWidget*>(dialog_->OutputFile)}) {
        dialog_->InputFile->clear();
        dialog_->OutputFile->clear();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(in)});
        mime.setText(QUrl::fromLocalFile(in).toString());
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY2(enter.isAccepted(), qPrintable(target->objectName()));
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QCOMPARE(dialog_->InputFile->text(), in);
        QCOMPARE(dialog_->OutputFile->text(), QString());
        QVERIFY(dialog_->ConvertButton->isEnabled());
    }
}

void ControllerTest::quitAndEscapeEndTheLoop_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Quit button") << false;
    QTest::newRow("Escape key") << true;
}

void ControllerTest::quitAndEscapeEndTheLoop() {
    QFETCH(bool, escape);
    dialog_->hide();
    bool ended = false;
    QTimer::singleShot(0, dialog_, [this, escape] {
        if (escape) {
            QTest::keyClick(dialog_, Qt::Key_Escape);
        } else {
            QTest::mouseClick(dialog_->QuitButton, Qt::LeftButton);
        }
    });
    // Should the loop not end, this ends it and the test fails.
    QTimer::singleShot(5000, dialog_, [this] { dialog_->done(42); });
    const int result = dialog_->exec();
    ended = result != 42;
    QVERIFY(ended);
    QVERIFY(!dialog_->isVisible());
}

QTEST_MAIN(ControllerTest)
#include "tst_controller.moc"
