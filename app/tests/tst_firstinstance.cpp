// SPDX-License-Identifier: MIT
// The pipe through which later starts hand their files to the first one
// (Windows only): one holder per name, files handed over made absolute and
// taken in order, starts at once ending with one first instance that has
// every file, and the window's files told once it took those before.
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "amxconverterdialog.h"
#include "filehandover.h"
#include "firstinstance.h"

namespace {

// A name of its own for each test, so that no start of the program (nor a
// test run beside this one) answers.
QString FreshName() {
    return "\\\\.\\pipe\\amxconverter-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

class FirstInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void theNameIsTheUsersInThisSession();
    void oneHolderPerName();
    void filesGoToTheHolderMadeAbsolute();
    void nothingHoldsAFreeName();
    void aStartWithoutFilesDoesNotHandOver();
    void startsAtOnceEndInOneWithEveryFile();
    void theWindowTellsItsFilesAfterTakingThoseBefore();

private:
    QString Path(const QString& name) const { return QDir(folder_->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> folder_;
    QString name_;
};

void FirstInstanceTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    for (const char* name : {"a.amx", "b.amx", "c.amx"}) {
        QFile file(Path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("not a script"), 12);
    }
    name_ = FreshName();
}

void FirstInstanceTest::cleanup() { folder_.reset(); }

// \\.\pipe\amxconverter-S-1-5-...-SESSION: the pipe namespace is the
// machine's, so the user's SID and the session keep users and sessions
// apart.
void FirstInstanceTest::theNameIsTheUsersInThisSession() {
    DWORD session = 0;
    QVERIFY(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    const QString name = FirstInstanceName();
    const QRegularExpression form(
        QStringLiteral("^\\\\\\\\\\.\\\\pipe\\\\amxconverter-S-1-[0-9-]+-%1$").arg(session));
    QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
    QCOMPARE(FirstInstanceName(), name);
}

void FirstInstanceTest::oneHolderPerName() {
    std::unique_ptr<amxFirstInstance> first = amxFirstInstance::Listen(name_);
    QVERIFY(first != nullptr);
    QVERIFY(amxFirstInstance::Listen(name_) == nullptr);
    QVERIFY(amxFirstInstance::Listen(FreshName()) != nullptr);
    first.reset();
    // Free again once the holder is gone.
    QVERIFY(amxFirstInstance::Listen(name_) != nullptr);
}

void FirstInstanceTest::filesGoToTheHolderMadeAbsolute() {
    std::unique_ptr<amxFirstInstance> first = amxFirstInstance::Listen(name_);
    QVERIFY(first != nullptr);
    QList<QStringList> taken;
    first->Receive([&taken](const QStringList& files) { taken << files; },
                   [](const amxFirstInstance::Answer&) {});
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder_->path()));
    const HandOverResult relative = HandFilesOver(name_, {"a.amx", "b.amx"}, 10000);
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(relative, HandOverResult::Taken);
    QCOMPARE(HandFilesOver(name_, {Path("c.amx")}, 10000), HandOverResult::Taken);
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 2, 30000);
    const QList<QStringList> expected{
        {QFileInfo(Path("a.amx")).absoluteFilePath(), QFileInfo(Path("b.amx")).absoluteFilePath()},
        {Path("c.amx")}};
    QCOMPARE(taken, expected);
}

void FirstInstanceTest::nothingHoldsAFreeName() {
    QCOMPARE(HandFilesOver(name_, {Path("a.amx")}, 10000), HandOverResult::NoInstance);
    QCOMPARE(AskWindowFiles(name_, 10000), std::optional<QStringList>());
}

void FirstInstanceTest::aStartWithoutFilesDoesNotHandOver() {
    std::unique_ptr<amxFirstInstance> first = amxFirstInstance::Listen(name_);
    QVERIFY(first != nullptr);
    int taken = 0;
    first->Receive([&taken](const QStringList&) { ++taken; },
                   [](const amxFirstInstance::Answer&) {});
    std::unique_ptr<amxFirstInstance> second;
    QVERIFY(!HandedOverOrFirst(name_, {}, second));
    QVERIFY(second == nullptr);
    // With no first instance, a start without files becomes it.
    first.reset();
    QVERIFY(!HandedOverOrFirst(name_, {}, second));
    QVERIFY(second != nullptr);
    QCOMPARE(taken, 0);
}

// As Explorer starts the program once per file: one start becomes the
// first, every other hands its file over to it and ends.
void FirstInstanceTest::startsAtOnceEndInOneWithEveryFile() {
    constexpr int kStarts = 8;
    std::vector<std::thread> starts;
    std::mutex lock;
    std::unique_ptr<amxFirstInstance> first;
    int firsts = 0;
    int handedOver = 0;
    int alone = 0;
    QStringList files;
    for (int i = 0; i < kStarts; ++i) {
        files << Path(QString("start-%1.amx").arg(i));
    }
    std::atomic<int> ready{0};
    for (int i = 0; i < kStarts; ++i) {
        starts.emplace_back([&, i] {
            // All at once, as near as threads get.
            ++ready;
            while (ready.load() < kStarts) {
                std::this_thread::yield();
            }
            std::unique_ptr<amxFirstInstance> mine;
            const bool handed = HandedOverOrFirst(name_, {files[i]}, mine);
            const std::lock_guard<std::mutex> guard(lock);
            if (handed) {
                ++handedOver;
            } else if (mine) {
                ++firsts;
                mine->moveToThread(QCoreApplication::instance()->thread());
                first = std::move(mine);
            } else {
                ++alone;
            }
        });
    }
    for (std::thread& start : starts) {
        start.join();
    }
    QCOMPARE(firsts, 1);
    QCOMPARE(handedOver, kStarts - 1);
    QCOMPARE(alone, 0);
    QStringList taken;
    first->Receive([&taken](const QStringList& handed) { taken << handed; },
                   [](const amxFirstInstance::Answer&) {});
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), kStarts - 1, 30000);
    // Every file but the first start's own, each once.
    QStringList all = taken;
    for (const QString& file : files) {
        if (!taken.contains(file)) {
            all << file;
        }
    }
    all.sort();
    QStringList sorted = files;
    sorted.sort();
    QCOMPARE(all, sorted);
}

// The window of the first instance, given a file by a later start, tells
// both once asked; the question waits for the files handed before it.
void FirstInstanceTest::theWindowTellsItsFilesAfterTakingThoseBefore() {
    amxConverterDialog window(nullptr, nullptr, false, Qt::WindowFlags());
    amxFileHandOver handOver(window);
    window.show();
    window.OpenFiles({Path("a.amx")});
    std::unique_ptr<amxFirstInstance> first = amxFirstInstance::Listen(name_);
    QVERIFY(first != nullptr);
    first->Receive(
        [&handOver](const QStringList& files) { handOver.Take(files); },
        [&handOver](amxFirstInstance::Answer answer) { handOver.Tell(std::move(answer)); });
    // The later start and the question come from other threads, as from
    // other processes: this one's events take them.
    std::atomic<bool> done{false};
    HandOverResult handed = HandOverResult::Failed;
    std::optional<QStringList> told;
    std::thread later([&] {
        handed = HandFilesOver(name_, {Path("b.amx")}, 10000);
        told = AskWindowFiles(name_, 20000);
        done = true;
    });
    const bool finished = QTest::qWaitFor([&done] { return done.load(); }, 30000);
    later.join();
    QVERIFY(finished);
    QCOMPARE(handed, HandOverResult::Taken);
    QCOMPARE(told, std::optional<QStringList>(QStringList{Path("a.amx"), Path("b.amx")}));
    QCOMPARE(window.ListedFiles(), (QStringList{Path("a.amx"), Path("b.amx")}));
}

QTEST_MAIN(FirstInstanceTest)
#include "tst_firstinstance.moc"
