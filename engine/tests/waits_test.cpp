// SPDX-License-Identifier: MIT
// What other users and programs hold makes a conversion wait a few seconds
// at most: a lock that any reader may take, a program that keeps the file
// open for writing. The wait's bound is cut short here through the seam,
// and what holds the file holds it throughout, so that every outcome is
// the one the bound gives, whatever the machine's pace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "amxengine.h"
#include "faultinjection.h"
#include "faultscope.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::Point;
using amxtest::ReadBytes;
using amxtest::ScopedHook;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Names = std::vector<std::string>;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());

constexpr long kBoundMilliseconds = 200;

class ScopedWaitBound {
public:
    explicit ScopedWaitBound(long milliseconds) { amx::testing::SetWaitBound(milliseconds); }
    ~ScopedWaitBound() { amx::testing::SetWaitBound(0); }
    ScopedWaitBound(const ScopedWaitBound&) = delete;
    ScopedWaitBound& operator=(const ScopedWaitBound&) = delete;
};

// Another process that opens `path` for reading only, as any user who may
// read a script can, and takes an advisory lock on it, until the object goes.
class ReaderWithLock : public amxtest::HeldByAnotherProcess {
public:
    ReaderWithLock(const std::string& path, int operation)
        : HeldByAnotherProcess([path, operation] {
              const int fd = ::open(path.c_str(), O_RDONLY);
              return fd >= 0 && ::flock(fd, operation) == 0;
          }) {}
};

struct Outcome {
    int code = -1;
    AmxFailure failure;
};

// Converts each of `paths` in one batch, in groups of `groupFiles`; the
// outcome of each, by path.
std::map<std::string, Outcome> ConvertBatch(const std::vector<std::string>& paths,
                                            std::size_t groupFiles = 256) {
    std::map<std::string, Outcome> outcomes;
    AmxBatch::Settings settings;
    settings.workers = 2;
    settings.maxGroupFiles = groupFiles;
    AmxBatch batch(settings);
    for (const std::string& path : paths) {
        AmxConversion request;
        request.inPath = path.c_str();
        batch.Add(request, [&outcomes](int code, const AmxConversion& done,
                                       const AmxConversionResult&, const AmxFailure& failure) {
            outcomes[done.inPath] = {code, failure};
        });
    }
    batch.Finish();
    return outcomes;
}

Outcome ConvertAlone(const std::string& path, const std::string& out = std::string()) {
    AmxConversion request;
    request.inPath = path.c_str();
    request.outPath = out.empty() ? nullptr : out.c_str();
    Outcome outcome;
    outcome.code = AmxConvert(request, nullptr, &outcome.failure);
    return outcome;
}

struct LockCase {
    const char* name;
    int operation;  // what the reader takes
    bool batch;
};

void PrintTo(const LockCase& row, std::ostream* out) { *out << row.name; }

class LockedByAReader : public testing::TestWithParam<LockCase> {};

// The turn is an advisory lock that a mere reader can take as well: such a
// lock holds the file up to the bound, then the file fails with its reason
// and the rest goes on.
TEST_P(LockedByAReader, HoldsTheRunNoLongerThanTheBound) {
    const LockCase& row = GetParam();
    const ScopedWaitBound bound(kBoundMilliseconds);
    TempDir dir;
    const std::vector<std::string> scripts = {dir.File("a.amx"), dir.File("held.amx"),
                                              dir.File("c.amx")};
    for (const std::string& script : scripts) {
        WriteBytes(script, kWindows);
    }
    const ReaderWithLock reader(scripts[1], row.operation);
    ASSERT_TRUE(reader.held());
    std::map<std::string, Outcome> outcomes;
    if (row.batch) {
        outcomes = ConvertBatch(scripts);
    } else {
        for (const std::string& script : scripts) {
            outcomes[script] = ConvertAlone(script);
        }
    }
    EXPECT_EQ(outcomes[scripts[0]].code, AMX_CONVERT_OK);
    EXPECT_EQ(outcomes[scripts[2]].code, AMX_CONVERT_OK);
    const Outcome& held = outcomes[scripts[1]];
    EXPECT_EQ(held.code, AMX_CONVERT_CANNOT_OPEN_INPUT);
    EXPECT_EQ(held.failure.step, AMX_STEP_OPEN_INPUT);
    EXPECT_EQ(held.failure.problem, AMX_PROBLEM_IN_USE);
    EXPECT_EQ(AmxFailureText(held.failure), "is in use by another program");
    EXPECT_EQ(ReadBytes(scripts[0]), kLinux);
    EXPECT_EQ(ReadBytes(scripts[1]), kWindows);
    EXPECT_EQ(ReadBytes(scripts[2]), kLinux);
    EXPECT_EQ(dir.Names(), (Names{"a.amx", "c.amx", "held.amx"}));
}

// clang-format off
const LockCase kLocks[] = {
    {"Exclusive", LOCK_EX, false},
    {"Shared", LOCK_SH, false},
    {"ExclusiveInABatch", LOCK_EX, true},
    {"SharedInABatch", LOCK_SH, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Locks, LockedByAReader, testing::ValuesIn(kLocks),
                         [](const testing::TestParamInfo<LockCase>& row) {
                             return row.param.name;
                         });

// An output held by another program fails as the output in use; the input
// is left as it was.
TEST(LockedByAReader, AnOutputHeldPastTheBoundFailsAsInUse) {
    const ScopedWaitBound bound(kBoundMilliseconds);
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    WriteBytes(in, kWindows);
    WriteBytes(out, kLinux);
    const ReaderWithLock reader(out, LOCK_SH);
    ASSERT_TRUE(reader.held());
    const Outcome outcome = ConvertAlone(in, out);
    EXPECT_EQ(outcome.code, AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(outcome.failure.step, AMX_STEP_OPEN_OUTPUT);
    EXPECT_EQ(outcome.failure.problem, AMX_PROBLEM_IN_USE);
    EXPECT_EQ(ReadBytes(in), kWindows);
    EXPECT_EQ(ReadBytes(out), kLinux);
    EXPECT_EQ(dir.Names(), (Names{"in.amx", "out.amx"}));
}

// A batch's held files are waited for within one bound, not one bound after
// another, whatever groups they fall in: once the first wait has used the
// bound up, the next ones give up at their first look, without polling.
TEST(LockedByAReader, ABatchWaitsForAllItsHeldFilesWithinOneBound) {
    for (const std::size_t groupFiles : {std::size_t{256}, std::size_t{2}}) {
        const ScopedWaitBound bound(kBoundMilliseconds);
        TempDir dir;
        std::vector<std::string> scripts;
        std::vector<std::unique_ptr<ReaderWithLock>> readers;
        for (int i = 0; i < 4; ++i) {
            scripts.push_back(dir.File("held" + std::to_string(i) + ".amx"));
            WriteBytes(scripts.back(), kWindows);
            readers.push_back(std::make_unique<ReaderWithLock>(scripts.back(), LOCK_SH));
            ASSERT_TRUE(readers.back()->held());
            // In groups of two, each held file has a group of its own.
            scripts.push_back(dir.File("free" + std::to_string(i) + ".amx"));
            WriteBytes(scripts.back(), kWindows);
        }
        std::vector<int> pollsOfEachWait;
        std::map<std::string, Outcome> outcomes;
        {
            const ScopedHook waits(Point::BeforeWait, [&] { pollsOfEachWait.push_back(0); });
            const ScopedHook polls(Point::WhileWaiting, [&] { ++pollsOfEachWait.back(); });
            outcomes = ConvertBatch(scripts, groupFiles);
        }
        ASSERT_EQ(pollsOfEachWait.size(), 4u) << groupFiles;
        EXPECT_GT(pollsOfEachWait[0], 0) << groupFiles;
        EXPECT_EQ(std::vector<int>(pollsOfEachWait.begin() + 1, pollsOfEachWait.end()),
                  (std::vector<int>{0, 0, 0}))
            << groupFiles;
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            const bool held = i % 2 == 0;
            EXPECT_EQ(outcomes[scripts[i]].failure.problem,
                      held ? AMX_PROBLEM_IN_USE : AMX_PROBLEM_NONE)
                << scripts[i];
            EXPECT_EQ(ReadBytes(scripts[i]), held ? kWindows : kLinux) << scripts[i];
        }
    }
}

// A program that holds a write lease on the file (its owner may take one
// on a file no one else has open): an open that waits for no one fails,
// and the file is told as in use, in a conversion and in a look alike.
TEST(LeasedByAnotherProgram, IsToldAsInUse) {
    TempDir dir;
    const std::string script = dir.File("leased.amx");
    WriteBytes(script, kWindows);
    Outcome converted;
    AmxFailure described;
    {
        const amxtest::HeldByAnotherProcess holder([&script] {
            // Told of the break with a signal that ends no process.
            const int fd = ::open(script.c_str(), O_RDONLY);
            return fd >= 0 && ::fcntl(fd, F_SETSIG, SIGURG) == 0 &&
                   ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        });
        if (!holder.held()) {
            GTEST_SKIP() << "this system grants no leases here";
        }
        converted = ConvertAlone(script);
        AmxFileInfo info;
        EXPECT_FALSE(AmxDescribeFile(script.c_str(), &info, &described));
    }
    EXPECT_EQ(converted.failure.problem, AMX_PROBLEM_IN_USE);
    EXPECT_EQ(AmxFailureText(converted.failure), "is in use by another program");
    EXPECT_EQ(described.problem, AMX_PROBLEM_IN_USE);
    // Read once the lease is let go: a read that waits would wait for it.
    EXPECT_EQ(ReadBytes(script), kWindows);
}

// A program that keeps the file open for writing.
class OpenForWriting {
public:
    explicit OpenForWriting(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {}
    ~OpenForWriting() { Close(); }
    OpenForWriting(const OpenForWriting&) = delete;
    OpenForWriting& operator=(const OpenForWriting&) = delete;
    bool open() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

class KeptOpenForWriting : public testing::TestWithParam<bool> {};

// Converted, the file would lose whatever the program writes after the
// swap: a file still open for writing when the wait ends is left as it was.
TEST_P(KeptOpenForWriting, PastTheBoundIsNotConverted) {
    if (!amxtest::LeasesHere()) {
        GTEST_SKIP() << "this system tells no one of opens for writing (no leases here)";
    }
    const bool batch = GetParam();
    const ScopedWaitBound bound(kBoundMilliseconds);
    TempDir dir;
    const std::string script = dir.File("log.amx");
    WriteBytes(script, kWindows);
    OpenForWriting logger(script);
    ASSERT_TRUE(logger.open());
    const Outcome outcome = batch ? ConvertBatch({script})[script] : ConvertAlone(script);
    EXPECT_EQ(outcome.code, AMX_CONVERT_CANNOT_OPEN_INPUT);
    EXPECT_EQ(outcome.failure.step, AMX_STEP_OPEN_INPUT);
    EXPECT_EQ(outcome.failure.problem, AMX_PROBLEM_BEING_WRITTEN);
    EXPECT_EQ(AmxFailureText(outcome.failure), "is being written by another program");
    EXPECT_EQ(ReadBytes(script), kWindows);
    EXPECT_EQ(dir.Names(), Names{"log.amx"});
}

// One that closes the file while the conversion waits, a few looks into the
// wait: the file is converted as that program left it.
TEST_P(KeptOpenForWriting, ClosedDuringTheWaitIsConverted) {
    if (!amxtest::LeasesHere()) {
        GTEST_SKIP() << "this system tells no one of opens for writing (no leases here)";
    }
    const bool batch = GetParam();
    const ScopedWaitBound bound(5000);
    TempDir dir;
    const std::string script = dir.File("copy.amx");
    WriteBytes(script, kWindows);
    OpenForWriting copy(script);
    ASSERT_TRUE(copy.open());
    int polls = 0;
    Outcome outcome;
    {
        const ScopedHook hook(Point::WhileWaiting, [&] {
            if (++polls == 3) {
                copy.Close();
            }
        });
        outcome = batch ? ConvertBatch({script})[script] : ConvertAlone(script);
    }
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(outcome.code, AMX_CONVERT_OK) << outcome.failure.problem;
    EXPECT_EQ(ReadBytes(script), kLinux);
    EXPECT_EQ(dir.Names(), Names{"copy.amx"});
}

INSTANTIATE_TEST_SUITE_P(Alone, KeptOpenForWriting, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(InABatch, KeptOpenForWriting, testing::Values(true));

}  // namespace
