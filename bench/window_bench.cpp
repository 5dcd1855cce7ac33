// SPDX-License-Identifier: MIT
// Times the window on a tree of small scripts dropped on it (the list found
// and checked, then converted) against `amxconvert -q -r` on a copy of the
// same tree, in the same run, interleaved round by round, and the longest
// pause of the window's event loop throughout (a timer that should fire
// every 5 ms, and the largest gap between two of its firings).
//
//   window_bench AMXCONVERT [ROUNDS] [FILES...]   (default 3 rounds of 1000 10000 50000)
//
// With --slow, on a server's folder instead: a FUSE pass-through whose every
// call waits SECONDS (the window's tests' slowfs.py), a script's path pasted
// into the first field and timed until Convert is enabled, against
// `amxconvert -i` on the same file, with the window's longest pause.
//
//   window_bench AMXCONVERT --slow SECONDS [ROUNDS]   (default 3 rounds)
//
// The trees are made under $TMPDIR (default /var/tmp). Run it on any Qt
// platform: QT_QPA_PLATFORM=offscreen, or under xvfb-run.
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "amxconverterdialog.h"

namespace {

// A Windows version-4 script of `size` bytes: the 56-byte header (size,
// magic, versions, flags, defsize, the five section offsets, the four
// tables' entries), and a body of random bytes.
QByteArray Script(int size, std::mt19937& random) {
    QByteArray bytes;
    const auto put32 = [&bytes](quint32 value) {
        for (int i = 0; i < 4; ++i) {
            bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    put32(static_cast<quint32>(size));
    bytes.append("\xe0\xf1\x04\x04\x00\x00\x08\x00", 8);
    for (int i = 0; i < 4; ++i) {
        put32(56);
    }
    put32(0);
    for (int i = 0; i < 4; ++i) {
        bytes.append("\x01\x00\x38\x00\x00\x00", 6);
    }
    while (bytes.size() < size) {
        bytes.append(static_cast<char>(random() & 0xff));
    }
    return bytes;
}

bool MakeTree(const QString& root, int files, std::mt19937& random) {
    constexpr int kFolders = 100;
    for (int f = 0; f < kFolders; ++f) {
        if (!QDir().mkpath(QString("%1/folder%2").arg(root).arg(f, 3, 10, QChar('0')))) {
            return false;
        }
    }
    for (int i = 0; i < files; ++i) {
        QFile file(QString("%1/folder%2/script%3.amx")
                       .arg(root)
                       .arg(i % kFolders, 3, 10, QChar('0'))
                       .arg(i, 6, 10, QChar('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(Script(2048, random)) != 2048) {
            return false;
        }
    }
    return true;
}

struct WindowRun {
    double listed = 0;     // seconds from the drop until every row is checked
    double converted = 0;  // seconds from Convert until the summary
    double longestPause = 0;
    QString summary;
};

// The longest the window's event loop went without turning, measured by a
// timer that should fire every 5 ms, from Start on.
class PauseProbe {
public:
    PauseProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, gap_.nsecsElapsed());
            gap_.restart();
        });
        timer_.start();
        gap_.start();
    }
    // After the window has shown itself, which is not what is measured.
    void Start() {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        longest_ = 0;
        gap_.restart();
    }
    double LongestMilliseconds() const { return static_cast<double>(longest_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer gap_;
    qint64 longest_ = 0;
};

// Waits, handling events, until the window is idle.
void Settle(amxConverterDialog& dialog) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!dialog.IsBusy()) {
            loop.quit();
        }
    });
    poll.start(2);
    loop.exec();
}

WindowRun RunWindow(const QString& root) {
    WindowRun run;
    amxConverterDialog dialog;
    dialog.show();
    PauseProbe probe;
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    dialog.OpenFiles({root});
    Settle(dialog);
    run.listed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    clock.restart();
    dialog.ConvertFile();
    Settle(dialog);
    run.converted = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    run.longestPause = probe.LongestMilliseconds();
    run.summary = dialog.labelWrittenFile->text();
    return run;
}

double RunCommandLine(const QString& converter, const QStringList& arguments) {
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(converter, arguments);
    process.waitForFinished(-1);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "amxconvert failed: %s\n", process.readAllStandardError().constData());
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A pasted path on the slow folder: seconds until Convert is enabled (or
// -1 past a minute), and the window's longest pause meanwhile.
std::pair<double, double> RunPasted(const QString& path) {
    amxConverterDialog dialog;
    dialog.show();
    PauseProbe probe;
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    QApplication::clipboard()->setText(path);
    dialog.InputFile->setFocus();
    dialog.InputFile->paste();
    constexpr qint64 kGiveUp = 60000;
    while (!dialog.ConvertButton->isEnabled() && clock.elapsed() < kGiveUp) {
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    const double seconds =
        dialog.ConvertButton->isEnabled() ? static_cast<double>(clock.nsecsElapsed()) / 1e9 : -1;
    const double pause = probe.LongestMilliseconds();
    Settle(dialog);
    return {seconds, pause};
}

int RunSlow(const QString& converter, const QString& delay, int rounds, const QString& base) {
    QTemporaryDir work(base + "/window-bench-slow-XXXXXX");
    const QString server = work.filePath("server");
    const QString mount = work.filePath("mount");
    const QString control = work.filePath("control");
    std::mt19937 random(1);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    QFile script(server + "/script.amx");
    QFile wait(control + "/delay");
    if (!work.isValid() || !QDir().mkpath(server) || !QDir().mkpath(mount) ||
        !QDir().mkpath(control) || !script.open(QIODevice::WriteOnly) ||
        script.write(Script(2048, random)) != 2048 || !wait.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "could not make the folders under %s\n", qPrintable(base));
        return 1;
    }
    script.close();
    QProcess fuse;
    fuse.setProcessChannelMode(QProcess::MergedChannels);
    fuse.start("/usr/bin/python3", {AMX_SLOWFS_SCRIPT, server, mount, control});
    QElapsedTimer mounting;
    mounting.start();
    while (!QFileInfo::exists(mount + "/script.amx")) {
        if (fuse.state() == QProcess::NotRunning || mounting.elapsed() > 20000) {
            std::fprintf(stderr, "no FUSE mount (/dev/fuse and python3-fusepy): %s\n",
                         fuse.readAll().constData());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    wait.write(delay.toUtf8());
    wait.close();
    const QString path = mount + "/script.amx";
    std::vector<double> window;
    std::vector<double> cli;
    double longest = 0;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto windowRun = [&] {
            const auto [seconds, pause] = RunPasted(path);
            refused += seconds < 0 ? 1 : 0;
            window.push_back(seconds);
            longest = std::max(longest, pause);
        };
        const auto cliRun = [&] { cli.push_back(RunCommandLine(converter, {"-i", path})); };
        if (round % 2 == 0) {
            windowRun();
            cliRun();
        } else {
            cliRun();
            windowRun();
        }
    }
    if (QProcess::execute("fusermount", {"-u", "-z", mount}) != 0) {
        QProcess::execute("umount", {"-l", mount});
    }
    if (!fuse.waitForFinished(20000)) {
        fuse.kill();
        fuse.waitForFinished();
    }
    std::printf("%10s %12s %12s %10s %10s %10s\n", "delay s", "window s", "cli -i s", "window/cli",
                "pause ms", "not seen");
    std::printf("%10s %12.2f %12.2f %10.2f %10.1f %10d\n", qPrintable(delay), Median(window),
                Median(cli), Median(window) / Median(cli), longest, refused);
    return refused == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr,
                     "usage: window_bench AMXCONVERT [ROUNDS] [FILES...]\n"
                     "       window_bench AMXCONVERT --slow SECONDS [ROUNDS]\n");
        return 2;
    }
    const QString& converter = arguments[1];
    const QString base = qEnvironmentVariable("TMPDIR", "/var/tmp");
    if (arguments.size() > 3 && arguments[2] == "--slow") {
        return RunSlow(converter, arguments[3], arguments.size() > 4 ? arguments[4].toInt() : 3,
                       base);
    }
    const int rounds = arguments.size() > 2 ? arguments[2].toInt() : 3;
    std::vector<int> counts;
    for (int i = 3; i < arguments.size(); ++i) {
        counts.push_back(arguments[i].toInt());
    }
    if (counts.empty()) {
        counts = {1000, 10000, 50000};
    }
    // The same bodies every run: the figures of two runs compare.
    std::mt19937 random(1);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::printf("%8s %10s %10s %10s %10s %9s %9s %12s %10s\n", "files", "listed s", "window s",
                "amxconv s", "conv/cli", "all/cli", "us/file", "pause ms", "summary");
    for (const int count : counts) {
        std::vector<double> listed;
        std::vector<double> converted;
        std::vector<double> cli;
        std::vector<double> pauses;
        QString summary;
        for (int round = 0; round < rounds; ++round) {
            QTemporaryDir work(base + "/window-bench-XXXXXX");
            const QString windowTree = work.filePath("window");
            const QString cliTree = work.filePath("cli");
            if (!work.isValid() || !MakeTree(windowTree, count, random) ||
                !MakeTree(cliTree, count, random)) {
                std::fprintf(stderr, "could not make the trees under %s\n", qPrintable(base));
                return 1;
            }
            // Both start from a disk with nothing of the trees left to
            // write back, each going first every other round.
            const auto windowRun = [&] {
                ::sync();
                const WindowRun window = RunWindow(windowTree);
                listed.push_back(window.listed);
                converted.push_back(window.converted);
                pauses.push_back(window.longestPause);
                summary = window.summary;
            };
            const auto cliRun = [&] {
                ::sync();
                cli.push_back(RunCommandLine(converter, {"-q", "-r", cliTree}));
            };
            if (round % 2 == 0) {
                windowRun();
                cliRun();
            } else {
                cliRun();
                windowRun();
            }
        }
        const double all = Median(listed) + Median(converted);
        std::printf("%8d %10.3f %10.3f %10.3f %10.2f %9.2f %9.1f %12.1f   %s\n", count,
                    Median(listed), Median(converted), Median(cli), Median(converted) / Median(cli),
                    all / Median(cli), all * 1e6 / count,
                    *std::max_element(pauses.begin(), pauses.end()), qPrintable(summary));
        std::fflush(stdout);
    }
    return 0;
}
