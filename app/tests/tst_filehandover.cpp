// SPDX-License-Identifier: MIT
// The window of the first start taking the files that later starts hand it:
// beside the files it holds, in the order they came, and only once it is
// free to (not while a file is being read, nor under a box of its own).
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "amxconverterdialog.h"
#include "filehandover.h"

namespace {

// The window's detection held on its worker thread until let go (at the
// latest when this goes, so that a failed test does not leave it held).
class HeldDetection {
public:
    HeldDetection() = default;
    ~HeldDetection() { Release(); }
    HeldDetection(const HeldDetection&) = delete;
    HeldDetection& operator=(const HeldDetection&) = delete;

    amxConverterDialog::EngineCalls Calls() {
        amxConverterDialog::EngineCalls calls = amxConverterDialog::DefaultEngineCalls();
        calls.describe = [state = state_, describe = calls.describe](
                             const char* path, AmxFileInfo* info, AmxFailure* failure) {
            std::unique_lock<std::mutex> guard(state->lock);
            ++state->held;
            state->wake.wait(guard, [&state] { return state->released; });
            guard.unlock();
            return describe(path, info, failure);
        };
        return calls;
    }
    int Held() {
        const std::lock_guard<std::mutex> guard(state_->lock);
        return state_->held;
    }
    void Release() {
        {
            const std::lock_guard<std::mutex> guard(state_->lock);
            state_->released = true;
        }
        state_->wake.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        int held = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

class FileHandOverTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void takesBesideWhatTheWindowHolds_data();
    void takesBesideWhatTheWindowHolds();
    void waitsWhileTheWindowReadsAFile();
    void waitsUnderABoxOfTheWindow();

private:
    QString Path(const QString& name) const { return folder_->filePath(name); }
    QStringList Paths(const QStringList& names) const;
    // The files the window holds once it took all handed to it.
    QStringList Told();

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<amxConverterDialog> window_;
    std::unique_ptr<amxFileHandOver> handOver_;
};

void FileHandOverTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // Any bytes: the list takes a file whatever its layout.
    for (const char* name : {"a.amx", "b.amx", "c.amx", "d.amx"}) {
        QFile file(Path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("not a script"), 12);
    }
    window_ = std::make_unique<amxConverterDialog>(nullptr, nullptr, false, Qt::WindowFlags());
    handOver_ = std::make_unique<amxFileHandOver>(*window_);
    window_->show();
}

void FileHandOverTest::cleanup() {
    handOver_.reset();
    window_.reset();
    folder_.reset();
}

QStringList FileHandOverTest::Paths(const QStringList& names) const {
    QStringList paths;
    for (const QString& name : names) {
        paths << QFileInfo(Path(name)).absoluteFilePath();
    }
    return paths;
}

QStringList FileHandOverTest::Told() {
    bool answered = false;
    QStringList told;
    handOver_->Tell([&](const QStringList& files) {
        told = files;
        answered = true;
    });
    if (!QTest::qWaitFor([&answered] { return answered; }, 30000)) {
        return {"<no answer in 30 s>"};
    }
    return told;
}

void FileHandOverTest::takesBesideWhatTheWindowHolds_data() {
    QTest::addColumn<QString>("typed");              // in the input field at first
    QTest::addColumn<QStringList>("opened");         // opened by the first start
    QTest::addColumn<QList<QStringList>>("handed");  // by later starts, in order
    QTest::addColumn<QStringList>("listed");         // the list at the end
    QTest::addColumn<QString>("input");              // the input field at the end

    using Lists = QList<QStringList>;
    QTest::newRow("an empty window takes a file into its field")
        << QString() << QStringList() << Lists{{"a.amx"}} << QStringList() << "a.amx";
    QTest::newRow("a file in the field and one more make a list of both")
        << QString() << QStringList{"a.amx"} << Lists{{"b.amx"}} << QStringList{"a.amx", "b.amx"}
        << QString();
    QTest::newRow("a list grows at its end")
        << QString() << QStringList{"a.amx", "b.amx"} << Lists{{"c.amx"}}
        << QStringList{"a.amx", "b.amx", "c.amx"} << QString();
    QTest::newRow("two starts, in the order they came")
        << QString() << QStringList{"a.amx"} << Lists{{"c.amx"}, {"b.amx"}}
        << QStringList{"a.amx", "c.amx", "b.amx"} << QString();
    QTest::newRow("several files of one start")
        << QString() << QStringList{"a.amx"} << Lists{{"b.amx", "c.amx"}}
        << QStringList{"a.amx", "b.amx", "c.amx"} << QString();
    QTest::newRow("a file the window holds is not listed twice")
        << QString() << QStringList{"a.amx", "b.amx"} << Lists{{"a.amx"}, {"d.amx"}}
        << QStringList{"a.amx", "b.amx", "d.amx"} << QString();
    QTest::newRow("the same file again stays in the field")
        << QString() << QStringList{"a.amx"} << Lists{{"a.amx"}} << QStringList() << "a.amx";
    QTest::newRow("a field naming no file gives way")
        << "typed-no-file" << QStringList() << Lists{{"b.amx"}} << QStringList() << "b.amx";
}

void FileHandOverTest::takesBesideWhatTheWindowHolds() {
    QFETCH(QString, typed);
    QFETCH(QStringList, opened);
    QFETCH(QList<QStringList>, handed);
    QFETCH(QStringList, listed);
    QFETCH(QString, input);
    if (!typed.isEmpty()) {
        window_->InputFile->setText(Path(typed));
    }
    if (!opened.isEmpty()) {
        window_->OpenFiles(Paths(opened));
    }
    for (const QStringList& files : handed) {
        handOver_->Take(Paths(files));
    }
    const QStringList expected = listed.isEmpty() ? Paths({input}) : Paths(listed);
    QCOMPARE(Told(), expected);
    QCOMPARE(window_->ListedFiles(), Paths(listed));
    QCOMPARE(window_->InputFile->text(), input.isEmpty() ? QString() : Path(input));
}

// The window is reading its file (a slow disk): what is handed over waits
// for the result, then joins it in the list.
void FileHandOverTest::waitsWhileTheWindowReadsAFile() {
    HeldDetection held;
    window_->SetEngineCalls(held.Calls());
    window_->OpenFiles({Path("a.amx")});
    QTRY_COMPARE(held.Held(), 1);
    handOver_->Take({Path("b.amx")});
    bool answered = false;
    handOver_->Tell([&answered](const QStringList&) { answered = true; });
    // Events go on (a timer fires) while the file is held, and nothing is taken.
    bool fired = false;
    QTimer::singleShot(0, this, [&fired] { fired = true; });
    QTRY_VERIFY(fired);
    QCOMPARE(window_->ListedFiles(), QStringList());
    QCOMPARE(window_->InputFile->text(), Path("a.amx"));
    QVERIFY(!answered);
    held.Release();
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
    QCOMPARE(window_->ListedFiles(), Paths({"a.amx", "b.amx"}));
}

// A box of the window is open: the files wait until it is closed.
void FileHandOverTest::waitsUnderABoxOfTheWindow() {
    window_->OpenFiles({Path("a.amx")});
    QTRY_VERIFY_WITH_TIMEOUT(!window_->IsBusy(), 30000);
    QMessageBox box(QMessageBox::Information, "Box", "A box of the window", QMessageBox::Ok,
                    window_.get());
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    QTRY_COMPARE(QApplication::activeModalWidget(), &box);
    handOver_->Take({Path("b.amx")});
    bool fired = false;
    QTimer::singleShot(300, this, [&fired] { fired = true; });
    QTRY_VERIFY(fired);
    QCOMPARE(window_->ListedFiles(), QStringList());
    box.close();
    QCOMPARE(Told(), Paths({"a.amx", "b.amx"}));
}

QTEST_MAIN(FileHandOverTest)
#include "tst_filehandover.moc"
