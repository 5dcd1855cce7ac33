// SPDX-License-Identifier: MIT
// Several amxconvert processes on the same files at once, as two deploy
// scripts of one server would run: whatever order the system gives them,
// every file ends as the runs' reports say, and nothing is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runner.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::Lines;
using amxtest::ReadBytes;
using amxtest::TempDir;
using amxtest::WriteBytes;

using Clock = std::chrono::steady_clock;

// How long all the runs of one test may take together; a run still going
// then is killed, and the test fails. Several times what they take under the
// sanitizers on a quiet machine (8 s), to tell a hang from a busy machine,
// and within CTest's limit for the test.
constexpr std::chrono::seconds kTimeAllowed(50);

// Both versions of one file: a body of its own, so that one file's contents
// put under another's name shows.
struct Versions {
    Bytes windows;
    Bytes linux;
};

Versions VersionsOf(int index) {
    Bytes body = amxtest::SampleBody();
    body[0] = static_cast<unsigned char>(index & 0xFF);
    body[1] = static_cast<unsigned char>(index >> 8);
    if (index % 3 == 2) {
        return {Concat(amxtest::WindowsV5Header(), body), Concat(amxtest::LinuxV5Header(), body)};
    }
    return {Concat(amxtest::WindowsV4Header(), body), Concat(amxtest::LinuxV4Header(), body)};
}

// One run of amxconvert, started in the background.
struct Background {
    pid_t pid = -1;
    int ended = -1;  // a pidfd: readable once the run is over
    std::string outPath;
    std::string errPath;
    int status = -1;  // the exit status, or -1 when it did not exit
    Lines out;
    Lines err;
};

Background Start(const std::string& folder, const Lines& args, const std::string& logs) {
    Background run;
    run.outPath = logs + ".out";
    run.errPath = logs + ".err";
    run.pid = ::fork();
    if (run.pid == 0) {
        std::vector<char*> argv;
        std::string program = AMXCONVERT_PATH;
        argv.push_back(&program[0]);
        Lines copies = args;
        for (std::string& arg : copies) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        const int out = ::open(run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (run.pid > 0) {
        run.ended = static_cast<int>(::syscall(SYS_pidfd_open, run.pid, 0));
    }
    return run;
}

// Starts `rounds` runs for each of `workers` (each worker's runs one after
// another, the workers at once) and waits for all of them until `deadline`.
// False when any could not be started or was still running then: those are
// killed.
bool RunAll(std::vector<std::vector<Background>>& workers,
            const std::function<Background(std::size_t worker, std::size_t round)>& start,
            std::size_t rounds, Clock::time_point deadline) {
    std::vector<std::size_t> next(workers.size(), 0);
    std::vector<Background*> running(workers.size(), nullptr);
    bool started = true;
    const auto launch = [&](std::size_t worker) {
        running[worker] = nullptr;
        if (next[worker] == rounds) {
            return;
        }
        workers[worker].push_back(start(worker, next[worker]++));
        running[worker] = &workers[worker].back();
        if (running[worker]->pid < 0 || running[worker]->ended < 0) {
            started = false;
        }
    };
    for (std::vector<Background>& runs : workers) {
        runs.reserve(rounds);
    }
    for (std::size_t worker = 0; worker < workers.size(); ++worker) {
        launch(worker);
    }
    while (started) {
        std::vector<pollfd> waits;
        std::vector<std::size_t> whose;
        for (std::size_t worker = 0; worker < workers.size(); ++worker) {
            if (running[worker] != nullptr) {
                waits.push_back({running[worker]->ended, POLLIN, 0});
                whose.push_back(worker);
            }
        }
        if (waits.empty()) {
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t i = 0; ready > 0 && i < waits.size(); ++i) {
            if ((waits[i].revents & POLLIN) == 0) {
                continue;
            }
            Background& run = *running[whose[i]];
            int status = 0;
            if (::waitpid(run.pid, &status, 0) == run.pid && WIFEXITED(status)) {
                run.status = WEXITSTATUS(status);
            }
            ::close(run.ended);
            run.ended = -1;
            run.pid = -1;
            run.out = amxtest::SplitLines(run.outPath);
            run.err = amxtest::SplitLines(run.errPath);
            launch(whose[i]);
        }
    }
    bool allEnded = started;
    for (Background* run : running) {
        if (run != nullptr && run->pid > 0) {
            allEnded = false;
            ::kill(run->pid, SIGKILL);
            int status = 0;
            ::waitpid(run->pid, &status, 0);
            ::close(run->ended);
        }
    }
    return allEnded;
}

std::vector<std::string> NamesIn(const std::string& folder) { return amxtest::ListFolder(folder); }

// Runs toggling one tree at once, each a few times over: each file is one of
// its two versions, and it is in the layout it started in exactly when the
// runs that reported converting it did so an even number of times. Every run
// accounts for every file, and its summary counts its own lines.
TEST(ConcurrentRuns, TogglingOneTreeAgreesWithEveryReport) {
    TempDir dir;
    const std::string tree = dir.File("tree");
    ASSERT_TRUE(amxtest::MakeFolder(tree));
    constexpr int kFiles = 100;
    constexpr std::size_t kWorkers = 8;
    constexpr std::size_t kRounds = 8;
    std::map<std::string, Versions> files;
    std::map<std::string, bool> startsWindows;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = std::to_string(1000 + i) + ".amx";
        files[name] = VersionsOf(i);
        startsWindows[name] = i % 2 == 0;
        WriteBytes(tree + "/" + name,
                   startsWindows[name] ? files[name].windows : files[name].linux);
    }

    std::vector<std::vector<Background>> workers(kWorkers);
    const bool ended = RunAll(
        workers,
        [&](std::size_t worker, std::size_t round) {
            return Start(dir.Text(), {"-j2", "-r", "tree"},
                         dir.File("run" + std::to_string(worker) + "-" + std::to_string(round)));
        },
        kRounds, Clock::now() + kTimeAllowed);
    ASSERT_TRUE(ended) << "the runs did not all end within " << kTimeAllowed.count() << " s";

    std::map<std::string, int> timesConverted;
    for (const std::vector<Background>& runs : workers) {
        for (const Background& run : runs) {
            SCOPED_TRACE(run.outPath);
            int converted = 0;
            int failed = 0;
            std::map<std::string, int> named;  // each file once per run
            ASSERT_FALSE(run.out.empty());
            for (std::size_t i = 0; i + 1 < run.out.size(); ++i) {
                const std::string& line = run.out[i];
                const std::size_t colon = line.find(": ");
                ASSERT_NE(colon, std::string::npos) << line;
                const std::string what = line.substr(colon + 2);
                EXPECT_TRUE(what == "Windows -> Linux" || what == "Linux -> Windows") << line;
                const std::string name = line.substr(0, colon);
                ASSERT_EQ(name.rfind("tree/", 0), 0u) << line;
                ASSERT_EQ(files.count(name.substr(5)), 1u) << line;
                ++timesConverted[name.substr(5)];
                ++named[name];
                ++converted;
            }
            for (const std::string& line : run.err) {
                const std::string prefix = "amxconvert: ";
                const std::size_t colon = line.find(": ", prefix.size());
                ASSERT_NE(colon, std::string::npos) << line;
                ASSERT_EQ(line.rfind(prefix + "tree/", 0), 0u) << line;
                ++named[line.substr(prefix.size(), colon - prefix.size())];
                ++failed;
            }
            EXPECT_EQ(named.size(), files.size());
            for (const auto& [name, times] : named) {
                EXPECT_EQ(times, 1) << name;
            }
            EXPECT_EQ(run.out.back(), std::to_string(converted) + " converted, 0 skipped, " +
                                          std::to_string(failed) + " failed");
            EXPECT_EQ(converted + failed, kFiles);
            EXPECT_EQ(run.status, failed == 0 ? 0 : 1);
        }
    }

    std::vector<std::string> expectedNames;
    for (const auto& [name, versions] : files) {
        expectedNames.push_back(name);
        const Bytes bytes = ReadBytes(tree + "/" + name);
        const bool even = timesConverted[name] % 2 == 0;
        const bool windowsNow = even == startsWindows[name];
        EXPECT_TRUE(bytes == (windowsNow ? versions.windows : versions.linux))
            << name << " was reported converted " << timesConverted[name] << " times, and holds "
            << (bytes == versions.windows ? "its Windows version"
                : bytes == versions.linux ? "its Linux version"
                                          : "neither version");
    }
    // Nothing else: no temporary file left behind by any run.
    EXPECT_EQ(NamesIn(tree), expectedNames);
}

// Runs writing the same output from different inputs at once, round after
// round: afterwards the output is the converted file of one run that
// reported writing it, and of no run that reported failing. Each input is
// left as it was, and no temporary file is left behind.
TEST(ConcurrentRuns, OneOutputHoldsTheFileOfARunThatReportedIt) {
    TempDir dir;
    const std::string work = dir.File("work");
    ASSERT_TRUE(amxtest::MakeFolder(work));
    constexpr std::size_t kWorkers = 8;
    constexpr std::size_t kRounds = 100;
    std::vector<Versions> inputs;
    std::vector<std::string> expectedNames;
    for (std::size_t k = 0; k < kWorkers; ++k) {
        inputs.push_back(VersionsOf(static_cast<int>(k)));
        const std::string name = "in" + std::to_string(k) + ".amx";
        WriteBytes(work + "/" + name, inputs[k].windows);
        expectedNames.push_back(name);
    }
    expectedNames.push_back("out.amx");
    std::sort(expectedNames.begin(), expectedNames.end());

    int roundsWithASuccess = 0;
    const Clock::time_point deadline = Clock::now() + kTimeAllowed;
    for (std::size_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ::unlink((work + "/out.amx").c_str());
        std::vector<std::vector<Background>> workers(kWorkers);
        const bool ended = RunAll(
            workers,
            [&](std::size_t worker, std::size_t) {
                const std::string input = "in" + std::to_string(worker) + ".amx";
                return Start(work, {"-o", "out.amx", input},
                             dir.File("run" + std::to_string(worker)));
            },
            1, deadline);
        ASSERT_TRUE(ended) << "the runs did not all end within " << kTimeAllowed.count() << " s";

        std::vector<std::size_t> succeeded;
        for (std::size_t k = 0; k < kWorkers; ++k) {
            const Background& run = workers[k].front();
            const std::string input = "in" + std::to_string(k) + ".amx";
            if (run.status == 0) {
                EXPECT_EQ(run.out, Lines{input + ": Windows -> Linux, written to out.amx"});
                EXPECT_EQ(run.err, Lines{});
                succeeded.push_back(k);
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.out, Lines{});
                ASSERT_EQ(run.err.size(), 1u);
                EXPECT_EQ(run.err[0].rfind("amxconvert: out.amx: ", 0), 0u) << run.err[0];
            }
            EXPECT_EQ(ReadBytes(work + "/" + input), inputs[k].windows) << input;
        }
        const std::vector<std::string> left = NamesIn(work);
        if (succeeded.empty()) {
            // No run says it wrote the output: none may have.
            EXPECT_EQ(std::count(left.begin(), left.end(), "out.amx"), 0);
            continue;
        }
        ++roundsWithASuccess;
        EXPECT_EQ(left, expectedNames);
        if (std::count(left.begin(), left.end(), "out.amx") == 0) {
            continue;
        }
        const Bytes out = ReadBytes(work + "/out.amx");
        std::string whose = "no run's";
        bool reported = false;
        for (std::size_t k = 0; k < kWorkers; ++k) {
            if (out == inputs[k].linux) {
                whose = "the run of in" + std::to_string(k) + ".amx's";
                reported = std::find(succeeded.begin(), succeeded.end(), k) != succeeded.end();
            }
        }
        EXPECT_TRUE(reported) << "out.amx holds " << whose << " output, which "
                              << "did not report writing it; " << succeeded.size()
                              << " runs reported success";
    }
    EXPECT_GT(roundsWithASuccess, 0);
}

}  // namespace
