// SPDX-License-Identifier: MIT
// A batch does many conversions in groups: every promise of a single
// conversion must hold for each of them, whatever happens to the others.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "amxengine.h"
#include "faultscope.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Call;
using amxtest::Concat;
using amxtest::Point;
using amxtest::ReadBytes;
using amxtest::TempDir;
using amxtest::WriteBytes;

struct Kind {
    Bytes before;
    Bytes after;
};

const Kind kKinds[] = {
    {Concat(amxtest::WindowsV4Header(), amxtest::SampleBody()),
     Concat(amxtest::LinuxV4Header(), amxtest::SampleBody())},
    {Concat(amxtest::WindowsV5Header(), amxtest::SampleBody()),
     Concat(amxtest::LinuxV5Header(), amxtest::SampleBody())},
    {Concat(amxtest::LinuxV4Header(), amxtest::SampleBody()),
     Concat(amxtest::WindowsV4Header(), amxtest::SampleBody())},
    {Concat(amxtest::LinuxV5Header(), amxtest::SampleBody()),
     Concat(amxtest::WindowsV5Header(), amxtest::SampleBody())},
};

// A tree of `count` files of every kind in turn, in a few folders.
struct Tree {
    explicit Tree(int count) {
        for (int folder = 0; folder < 3; ++folder) {
            EXPECT_TRUE(amxtest::MakeFolder(dir.File(std::to_string(folder))));
        }
        for (int i = 0; i < count; ++i) {
            paths.push_back(dir.File(std::to_string(i % 3) + "/s" + std::to_string(i) + ".amx"));
            WriteBytes(paths.back(), kKinds[i % 4].before);
        }
    }
    const Kind& KindOf(std::size_t i) const { return kKinds[i % 4]; }
    std::vector<std::string> AllNames() const {
        std::vector<std::string> names;
        for (int folder = 0; folder < 3; ++folder) {
            for (const std::string& name : amxtest::ListFolder(dir.File(std::to_string(folder)))) {
                names.push_back(std::to_string(folder) + "/" + name);
            }
        }
        return names;
    }
    std::size_t NameCount() const { return AllNames().size(); }

    TempDir dir;
    std::vector<std::string> paths;
};

struct Outcome {
    std::string path;
    int code;
    AmxFailure failure;
    int action;
};

// Converts every file of `tree` in place through one batch; returns the
// outcomes in the order they were reported.
std::vector<Outcome> ConvertAll(const Tree& tree, AmxBatch::Settings settings) {
    std::vector<Outcome> outcomes;
    AmxBatch batch(settings);
    for (const std::string& path : tree.paths) {
        AmxConversion request;
        request.inPath = path.c_str();
        batch.Add(request,
                  [&outcomes](int code, const AmxConversion& done,
                              const AmxConversionResult& result, const AmxFailure& failure) {
                      outcomes.push_back({done.inPath, code, failure, result.action});
                  });
    }
    batch.Finish();
    return outcomes;
}

AmxBatch::Settings Groups(std::size_t files, unsigned workers) {
    AmxBatch::Settings settings;
    settings.maxGroupFiles = files;
    settings.workers = workers;
    return settings;
}

struct MixCase {
    const char* name;
    int files;
    std::size_t groupFiles;
    long long groupBytes;
    unsigned workers;
    bool threadsFlush;
};

void PrintTo(const MixCase& row, std::ostream* out) { *out << row.name; }

class MixedBatch : public testing::TestWithParam<MixCase> {};

// Every file of a mixed batch is converted exactly, and reported once, in
// the order it was added, however the batch cuts it into groups.
TEST_P(MixedBatch, ConvertsEveryFileExactly) {
    const MixCase& c = GetParam();
    Tree tree(c.files);
    AmxBatch::Settings settings = Groups(c.groupFiles, c.workers);
    settings.maxGroupBytes = c.groupBytes;
    amx::testing::SetFlushThroughThreads(c.threadsFlush);
    const std::vector<Outcome> outcomes = ConvertAll(tree, settings);
    amx::testing::SetFlushThroughThreads(false);

    ASSERT_EQ(outcomes.size(), tree.paths.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].path, tree.paths[i]);
        EXPECT_EQ(outcomes[i].code, AMX_CONVERT_OK) << tree.paths[i];
        EXPECT_EQ(outcomes[i].action, AMX_ACTION_CONVERTED);
        EXPECT_EQ(ReadBytes(tree.paths[i]), tree.KindOf(i).after) << tree.paths[i];
    }
    EXPECT_EQ(tree.NameCount(), tree.paths.size());
}

// clang-format off
const MixCase kMixes[] = {
    {"OneGroup", 12, 256, 8 << 20, 1, false},
    {"GroupsOfFive", 23, 5, 8 << 20, 1, false},
    {"GroupsOfFiveOnFourWorkers", 23, 5, 8 << 20, 4, false},
    {"GroupsCutByBytes", 23, 256, 1000, 3, false},
    {"FlushedOnThreads", 23, 5, 8 << 20, 4, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Batches, MixedBatch, testing::ValuesIn(kMixes),
                         [](const testing::TestParamInfo<MixCase>& row) { return row.param.name; });

struct FaultCase {
    const char* name;
    Call call;
    int nth;
    int error;
    int step;
    int systemError;  // as the failure reports it
};

void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

class FaultInAGroup : public testing::TestWithParam<FaultCase> {};

// One file of a group fails: that file alone, with its reason; it stays as
// it was, and every other file of the group is converted.
TEST_P(FaultInAGroup, FailsThatFileOnly) {
    const FaultCase& c = GetParam();
    for (const bool threads : {false, true}) {
        Tree tree(9);
        amx::testing::SetFlushThroughThreads(threads);
        std::vector<Outcome> outcomes;
        {
            amxtest::ScopedFaults faults;
            faults.FailNth(c.call, c.nth, c.error);
            outcomes = ConvertAll(tree, Groups(256, 1));
        }
        amx::testing::SetFlushThroughThreads(false);
        ASSERT_EQ(outcomes.size(), 9u);
        int failed = 0;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            if (outcomes[i].code == AMX_CONVERT_OK) {
                EXPECT_EQ(ReadBytes(tree.paths[i]), tree.KindOf(i).after) << i;
                continue;
            }
            ++failed;
            EXPECT_EQ(outcomes[i].failure.step, c.step);
            EXPECT_EQ(outcomes[i].failure.systemError, c.systemError);
            EXPECT_EQ(ReadBytes(tree.paths[i]), tree.KindOf(i).before) << i;
        }
        EXPECT_EQ(failed, 1) << (threads ? "threads" : "io_uring");
        EXPECT_EQ(tree.NameCount(), 9u);
    }
}

// clang-format off
#ifndef _WIN32
const FaultCase kGroupFaults[] = {
    {"WriteOfTheThirdFile", Call::Write, 3, ENOSPC, AMX_STEP_WRITE_OUTPUT, ENOSPC},
    {"FlushOfTheSecondFile", Call::Flush, 2, EIO, AMX_STEP_WRITE_OUTPUT, EIO},
    {"RenameOfTheFifthFile", Call::Rename, 5, EIO, AMX_STEP_REPLACE, EIO},
    {"CreateOfTheFirstFile", Call::Create, 1, EDQUOT, AMX_STEP_WRITE_OUTPUT, EDQUOT},
};
#else
// Windows writes a file's header and body with a call each, and reports its
// own errors for the injected conditions.
const FaultCase kGroupFaults[] = {
    {"WriteOfTheThirdFile", Call::Write, 5, ENOSPC, AMX_STEP_WRITE_OUTPUT, ERROR_DISK_FULL},
    {"FlushOfTheSecondFile", Call::Flush, 2, EIO, AMX_STEP_WRITE_OUTPUT, ERROR_IO_DEVICE},
    {"RenameOfTheFifthFile", Call::Rename, 5, EIO, AMX_STEP_REPLACE, ERROR_IO_DEVICE},
    {"CreateOfTheFirstFile", Call::Create, 1, EACCES, AMX_STEP_WRITE_OUTPUT, ERROR_ACCESS_DENIED},
};
#endif
// clang-format on

INSTANTIATE_TEST_SUITE_P(Calls, FaultInAGroup, testing::ValuesIn(kGroupFaults),
                         [](const testing::TestParamInfo<FaultCase>& row) {
                             return row.param.name;
                         });

// A group's new files are all durable before the first takes its place, and
// each folder is flushed once, after the renames.
TEST(Batch, FlushesTheGroupThenRenamesThenEachFolderOnce) {
    Tree tree(9);  // three folders
    std::vector<Call> calls;
    {
        amxtest::ScopedFaults faults;
        ConvertAll(tree, Groups(256, 1));
        calls = faults.calls;
    }
    std::vector<Call> order;
    for (Call call : calls) {
        if (call == Call::Flush || call == Call::Rename || call == Call::FlushFolder) {
            if (order.empty() || order.back() != call) {
                order.push_back(call);
            }
        }
    }
    EXPECT_EQ(order, (std::vector<Call>{Call::Flush, Call::Rename, Call::FlushFolder}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call::Flush), 9);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call::FlushFolder), 3);
}

#ifndef _WIN32
// Killed between the group's flush and its renames, or in the middle of the
// renames: every file is whole in one layout or the other, and nothing else
// is left in the folders.
TEST(Batch, KilledMidGroupLeavesEveryFileWhole) {
    for (const Point point : {Point::AfterGroupFlush, Point::BeforeCommit}) {
        Tree tree(12);
        const pid_t child = ::fork();
        if (child == 0) {
            std::atomic<int> commits{0};
            amx::testing::SetHook(point, [&commits, point] {
                if (point == Point::AfterGroupFlush || ++commits == 5) {
                    ::raise(SIGKILL);
                }
            });
            ConvertAll(tree, Groups(256, 1));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_TRUE(amxtest::WaitForChild(child, status));
        ASSERT_TRUE(WIFSIGNALED(status));
        int converted = 0;
        for (std::size_t i = 0; i < tree.paths.size(); ++i) {
            const Bytes bytes = ReadBytes(tree.paths[i]);
            ASSERT_TRUE(bytes == tree.KindOf(i).before || bytes == tree.KindOf(i).after) << i;
            converted += bytes == tree.KindOf(i).after ? 1 : 0;
        }
        EXPECT_EQ(converted, point == Point::AfterGroupFlush ? 0 : 4);
        EXPECT_EQ(tree.NameCount(), 12u);
    }
}

#endif

// Stopped (a signal sets the flag): what was not yet durable is dropped and
// reported as interrupted, nothing more is begun, and no file is left half
// done or behind.
TEST(Batch, StopAbandonsWhatIsNotYetDurable) {
    Tree tree(20);
    volatile std::sig_atomic_t stop = 0;
    AmxBatch::Settings settings = Groups(6, 1);
    settings.stop = &stop;
    std::vector<Outcome> outcomes;
    {
        AmxBatch batch(settings);
        for (const std::string& path : tree.paths) {
            AmxConversion request;
            request.inPath = path.c_str();
            batch.Add(request, [&](int code, const AmxConversion& done,
                                   const AmxConversionResult& result, const AmxFailure& failure) {
                outcomes.push_back({done.inPath, code, failure, result.action});
                stop = 1;  // after the first group's first report
            });
        }
        batch.Finish();
    }
    ASSERT_EQ(outcomes.size(), 20u);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const bool inFirstGroup = i < 6;
        EXPECT_EQ(outcomes[i].code == AMX_CONVERT_OK, inFirstGroup) << i;
        if (!inFirstGroup) {
            EXPECT_EQ(outcomes[i].failure.problem, AMX_PROBLEM_INTERRUPTED) << i;
        }
        EXPECT_EQ(ReadBytes(tree.paths[i]),
                  inFirstGroup ? tree.KindOf(i).after : tree.KindOf(i).before)
            << i;
    }
    EXPECT_EQ(tree.NameCount(), 20u);
}

}  // namespace
