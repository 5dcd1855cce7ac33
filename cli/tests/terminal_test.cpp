// SPDX-License-Identifier: MIT
// amxconvert as a person at a terminal meets it: a second Ctrl-C ends it at
// once, the counter of a long batch never runs into a line of output, and
// a batch uses one thread per core unless told otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runner.h"
#include "testsupport.h"
#include "tracer.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Clock = std::chrono::steady_clock;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());

// A folder of `count` scripts with long names, so that the lines about them
// soon fill a pipe; each `failEvery`-th is too short to convert.
std::string MakeTree(const TempDir& dir, int count, int failEvery) {
    const std::string tree = dir.File("tree");
    EXPECT_TRUE(amxtest::MakeFolder(tree));
    const std::string longName(150, 'n');
    for (int i = 0; i < count; ++i) {
        const bool fails = failEvery > 0 && i % failEvery == failEvery - 1;
        WriteBytes(tree + "/" + longName + std::to_string(1000 + i) + ".amx",
                   fails ? Bytes(kWindows.begin(), kWindows.begin() + 20) : kWindows);
    }
    return tree;
}

// amxconvert -r `tree`, its standard output a pipe of one page that the
// test does not read yet, its standard error `err`.
struct Blocked {
    pid_t child = -1;
    int out = -1;  // the pipe's end to read
    int capacity = 0;
    Clock::time_point started;
};

Blocked StartBlocked(const std::string& tree, int err) {
    Blocked run;
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    run.capacity = ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    run.started = Clock::now();
    run.child = ::fork();
    if (run.child == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(err, 2);
        ::close(pipeFds[0]);
        ::execl(AMXCONVERT_PATH, "amxconvert", "-r", tree.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    run.out = pipeFds[0];
    return run;
}

// Waits, within `deadline`, until the program is blocked on its full pipe.
bool WaitUntilFull(const Blocked& run, Clock::time_point deadline) {
    int queued = 0;
    while ((::ioctl(run.out, FIONREAD, &queued) != 0 || queued < run.capacity) &&
           Clock::now() < deadline) {
        struct pollfd wait = {run.out, POLLIN, 0};
        ::poll(&wait, 1, 10);
    }
    return queued >= run.capacity;
}

// Reads `fds` until each has ended or `deadline`; returns what each gave.
std::vector<std::string> Drain(const std::vector<int>& fds, Clock::time_point deadline) {
    std::vector<std::string> texts(fds.size());
    std::vector<struct pollfd> open;
    for (const int fd : fds) {
        open.push_back({fd, POLLIN, 0});
    }
    std::size_t ended = 0;
    while (ended < fds.size()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 ||
            ::poll(open.data(), open.size(), static_cast<int>(left.count())) <= 0) {
            break;
        }
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (open[i].fd < 0 || open[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(open[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                open[i].fd = -1;  // ended (a terminal says EIO once its other side is closed)
                ++ended;
                continue;
            }
            texts[i].append(chunk, static_cast<std::size_t>(n));
        }
    }
    return texts;
}

// Whether `signal` is pending for `pid`, for the thread or the process.
bool Pending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ULL << (signal - 1);
    bool pending = false;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        }
    }
    return pending;
}

// The first Ctrl-C finishes the file at hand; a second one, for a user who
// will not wait, ends the program there and then.
TEST(Terminal, SecondInterruptEndsTheProgramAtOnce) {
    TempDir dir;
    const std::string tree = MakeTree(dir, 400, 0);
    const int err = ::open(dir.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const Blocked run = StartBlocked(tree, err);
    ::close(err);
    ASSERT_TRUE(WaitUntilFull(run, deadline)) << "the program never filled its output";
    ASSERT_EQ(::kill(run.child, SIGINT), 0);
    // Taken by the program (its handler ran) before the second is sent.
    while (Pending(run.child, SIGINT) && Clock::now() < deadline) {
        struct pollfd none = {-1, 0, 0};
        ::poll(&none, 1, 1);
    }
    ASSERT_EQ(::kill(run.child, SIGINT), 0);
    Drain({run.out}, deadline);
    ::close(run.out);
    int status = 0;
    ASSERT_TRUE(amxtest::WaitForChild(run.child, status));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    for (const std::string& name : amxtest::ListFolder(tree)) {
        EXPECT_EQ(name.back(), 'x') << name << " is left";  // every name ends in ".amx"
    }
}

// On a terminal, a batch that runs for more than a second shows a counter;
// every line of output starts on a clean line, the counter erased first.
TEST(Terminal, CounterIsErasedBeforeEachLine) {
    TempDir dir;
    const std::string tree = MakeTree(dir, 300, 10);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const Blocked run = StartBlocked(tree, slave);
    ::close(slave);
    // The counter waits for a second of the batch. Its lines are more than
    // the pipe holds, so the program is held on the pipe until it is read:
    // after that second, so that it has run that long when it goes on.
    std::this_thread::sleep_until(run.started + std::chrono::milliseconds(1200));
    const std::vector<std::string> texts = Drain({run.out, master}, deadline);
    ::close(run.out);
    ::close(master);
    int status = 0;
    ASSERT_TRUE(amxtest::WaitForChild(run.child, status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the short files failed

    const std::string& terminal = texts[1];
    EXPECT_NE(terminal.find(" of 300 files"), std::string::npos) << "no counter was shown";
    int lines = 0;
    for (std::size_t at = 0; (at = terminal.find("amxconvert: ", at)) != std::string::npos; ++at) {
        ++lines;
        const bool clean = at == 0 || terminal[at - 1] == '\n' ||
                           (at >= 4 && terminal.compare(at - 4, 4, "\r\033[K") == 0);
        EXPECT_TRUE(clean) << "a line runs into the counter: "
                           << terminal.substr(at >= 20 ? at - 20 : 0, 40);
    }
    EXPECT_EQ(lines, 30);
}

// One thread per core by default: the same threads as with -j and the
// number of cores.
TEST(Terminal, BatchUsesOneThreadPerCoreByDefault) {
    TempDir dir;
    const std::string tree = MakeTree(dir, 40, 0);
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    long threads[2] = {0, 0};
    const std::vector<std::vector<std::string>> runs = {
        {"-q", "--to", "linux", "-r", tree},
        {"-q", "-j", std::to_string(cores), "--to", "windows", "-r", tree}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        amxtest::TraceStart start;
        start.folder = dir.Text();
        start.standardOutput = dir.File("out");
        start.standardError = dir.File("err");
        amxtest::Traced traced;
        ASSERT_TRUE(amxtest::Trace(AMXCONVERT_PATH, runs[i], start, traced));
        ASSERT_TRUE(WIFEXITED(traced.status));
        EXPECT_EQ(WEXITSTATUS(traced.status), 0);
        threads[i] = traced.threads;
    }
    EXPECT_EQ(threads[0], threads[1]);
    if (cores > 1) {
        EXPECT_GT(threads[1], 0);
    }
}

}  // namespace
