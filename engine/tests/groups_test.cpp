// SPDX-License-Identifier: MIT
// How a batch cuts its work into groups and makes each group durable: what
// is handed to the system to be flushed, what a failed flush reports, where
// a group ends, and that a stop between the steps commits nothing more.
#include <gtest/gtest.h>
#include <linux/io_uring.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "amxengine.h"
#include "faultscope.h"
#include "mounts.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Call;
using amxtest::Concat;
using amxtest::Point;
using amxtest::ReadBytes;
using amxtest::TempDir;
using amxtest::WriteBytes;
using FileId = std::pair<dev_t, ino_t>;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());

// The io_uring rings this process holds open.
int RingsHeld() {
    int rings = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        rings += !error && target == "anon_inode:[io_uring]" ? 1 : 0;
    }
    return rings;
}

FileId IdOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {status.st_dev, status.st_ino};
}

// `count` Windows files spread over `folders` folders, each file `bytes`
// long (at least the sample's length), in a temporary folder or in `under`.
struct Tree {
    Tree(int count, int folders, const Bytes& file = kWindows,
         const std::string& under = std::string())
        : root(under.empty() ? dir.Text() : under), contents(file) {
        for (int folder = 0; folder < folders; ++folder) {
            EXPECT_TRUE(amxtest::MakeFolder(FolderPath(folder)));
        }
        for (int i = 0; i < count; ++i) {
            paths.push_back(FolderPath(i % folders) + "/s" + std::to_string(i) + ".amx");
            WriteBytes(paths.back(), contents);
        }
    }
    std::string FolderPath(int folder) const { return root + "/f" + std::to_string(folder); }

    TempDir dir;
    std::string root;
    Bytes contents;
    std::vector<std::string> paths;
};

struct Outcome {
    int code;
    AmxFailure failure;
};

// Converts every file of `tree` through one batch; `afterAdd` is told how
// many outcomes were reported when each Add returned.
std::vector<Outcome> ConvertAll(const Tree& tree, const AmxBatch::Settings& settings,
                                std::vector<std::size_t>* afterAdd = nullptr) {
    std::vector<Outcome> outcomes;
    AmxBatch batch(settings);
    for (const std::string& path : tree.paths) {
        AmxConversion request;
        request.inPath = path.c_str();
        batch.Add(request, [&outcomes](int code, const AmxConversion&, const AmxConversionResult&,
                                       const AmxFailure& failure) {
            outcomes.push_back({code, failure});
        });
        if (afterAdd != nullptr) {
            afterAdd->push_back(outcomes.size());
        }
    }
    batch.Finish();
    return outcomes;
}

AmxBatch::Settings OneWorker(std::size_t files = 256) {
    AmxBatch::Settings settings;
    settings.maxGroupFiles = files;
    settings.workers = 1;
    return settings;
}

class FlushPath : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { amx::testing::SetFlushThroughThreads(GetParam()); }
    void TearDown() override { amx::testing::SetFlushThroughThreads(false); }
};

// Every new file of a group, and every folder that took one, is handed to
// the system to be flushed: the files as themselves (their inodes are the
// converted files'), the folders once each.
TEST_P(FlushPath, FlushesEveryNewFileAndEveryFolder) {
    Tree tree(9, 3);
    std::multiset<FileId> files;
    std::multiset<FileId> folders;
    amx::testing::SetFlushObserver([&](Call call, int fd) {
        struct stat status {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        (call == Call::Flush ? files : folders).insert({status.st_dev, status.st_ino});
    });
    const std::vector<Outcome> outcomes = ConvertAll(tree, OneWorker());
    amx::testing::SetFlushObserver(nullptr);

    std::multiset<FileId> converted;
    for (std::size_t i = 0; i < tree.paths.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, AMX_CONVERT_OK);
        EXPECT_EQ(ReadBytes(tree.paths[i]), kLinux);
        converted.insert(IdOf(tree.paths[i]));
    }
    EXPECT_EQ(files, converted);
    EXPECT_EQ(folders, (std::multiset<FileId>{IdOf(tree.FolderPath(0)), IdOf(tree.FolderPath(1)),
                                              IdOf(tree.FolderPath(2))}));
}

// A folder that cannot be flushed fails the conversions of the files it
// took, which are in place (their durability is in doubt), and no other.
TEST_P(FlushPath, FailedFolderFlushFailsItsFilesOnly) {
    Tree tree(9, 3);
    std::vector<Outcome> outcomes;
    {
        amxtest::ScopedFaults faults;
        faults.FailNth(Call::FlushFolder, 2, EIO);
        outcomes = ConvertAll(tree, OneWorker());
    }
    std::set<std::string> failedFolders;
    int failed = 0;
    for (std::size_t i = 0; i < tree.paths.size(); ++i) {
        EXPECT_EQ(ReadBytes(tree.paths[i]), kLinux) << i;
        if (outcomes[i].code == AMX_CONVERT_OK) {
            continue;
        }
        ++failed;
        EXPECT_EQ(outcomes[i].code, AMX_CONVERT_CANNOT_WRITE);
        EXPECT_EQ(outcomes[i].failure.step, AMX_STEP_FLUSH_FOLDER);
        EXPECT_EQ(outcomes[i].failure.systemError, EIO);
        failedFolders.insert(std::filesystem::path(tree.paths[i]).parent_path().string());
    }
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(failedFolders.size(), 1u);
}

// A flush that the system fails, not the test's injector: the file system
// is shut down (as when its disk stops answering) as the group is handed to
// be flushed, and every flush of it comes back EIO. Each file is reported
// as not written, at the flush; none is put in place.
TEST_P(FlushPath, FlushFailedByTheSystemFailsEveryFileOfTheGroup) {
    const amxtest::Mount mount(amxtest::FileSystem::Ext4);
    if (!mount.Missing().empty()) {
        GTEST_SKIP() << mount.Missing();
    }
    ASSERT_TRUE(mount.Failure().empty()) << mount.Failure();
    Tree tree(6, 2, kWindows, mount.Folder());
    bool shutDown = false;
    amx::testing::SetFaultInjector([&](Call call) {
        if (call == Call::Flush && !shutDown) {
            shutDown = amxtest::ShutDownExt4(mount.Folder());
        }
        return 0;
    });
    const std::vector<Outcome> outcomes = ConvertAll(tree, OneWorker());
    amx::testing::SetFaultInjector(nullptr);
    ASSERT_TRUE(shutDown) << "the file system could not be shut down";
    ASSERT_EQ(outcomes.size(), tree.paths.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, AMX_CONVERT_CANNOT_WRITE) << i;
        EXPECT_EQ(outcomes[i].failure.step, AMX_STEP_WRITE_OUTPUT) << i;
        EXPECT_EQ(outcomes[i].failure.systemError, EIO) << i;
    }
}

// A folder that could not be opened for reading (the third open of a
// batch in one folder: the folder, the first input, then the folder to be
// read) is flushed for each of its files as one file's would be; where that
// fails too, so do their conversions, though their files are in place.
TEST_P(FlushPath, FolderThatCouldNotBeReadFailsItsFilesWhenItsFlushFails) {
    Tree tree(3, 1);
    std::vector<Outcome> outcomes;
    {
        amxtest::ScopedFaults faults;
        faults.FailNth(Call::Open, 3, ENOMEM);
        outcomes = ConvertAll(tree, OneWorker());
    }
    ASSERT_EQ(outcomes.size(), tree.paths.size());
    for (std::size_t i = 0; i < tree.paths.size(); ++i) {
        EXPECT_EQ(ReadBytes(tree.paths[i]), kLinux) << i;
        EXPECT_EQ(outcomes[i].code, AMX_CONVERT_CANNOT_WRITE) << i;
        EXPECT_EQ(outcomes[i].failure.step, AMX_STEP_FLUSH_FOLDER) << i;
        EXPECT_EQ(outcomes[i].failure.systemError, ENOMEM) << i;
    }
}

// The batch holds each folder, and each file of a group, only while it
// works on them: however many groups it runs, no descriptor stays open.
TEST_P(FlushPath, LeavesNoDescriptorOpen) {
    Tree tree(12, 3);
    const std::size_t before = amxtest::DescriptorsHeld();
    ConvertAll(tree, OneWorker(2));
    EXPECT_EQ(amxtest::DescriptorsHeld(), before);
}

// A ring that cannot take the flushes (a sandbox may refuse io_uring's
// calls): each group is flushed on threads instead, and the ring is let go
// at once, for good: its descriptor is closed while the batch goes on, and
// no later group is handed to a ring again.
TEST(Groups, RingThatFailsIsLetGoAndTheFilesFlushedOnThreads) {
    Tree tree(12, 3);
    std::multiset<FileId> flushed;
    amx::testing::SetFlushObserver([&](Call call, int fd) {
        struct stat status {};
        if (call == Call::Flush && ::fstat(fd, &status) == 0) {
            flushed.insert({status.st_dev, status.st_ino});
        }
    });
    const std::size_t before = amxtest::DescriptorsHeld();
    const int ringsBefore = RingsHeld();
    std::vector<int> ringsAfterEachFlush;
    std::vector<Outcome> outcomes;
    long ringsAsked = 0;
    {
        amxtest::ScopedFaults faults;
        faults.FailFrom(Call::FlushRing, 1, EPERM);
        const amxtest::ScopedHook hook(Point::AfterGroupFlush, [&] {
            ringsAfterEachFlush.push_back(RingsHeld() - ringsBefore);
        });
        outcomes = ConvertAll(tree, OneWorker(2));
        ringsAsked = std::count(faults.calls.begin(), faults.calls.end(), Call::FlushRing);
    }
    amx::testing::SetFlushObserver(nullptr);
    EXPECT_EQ(amxtest::DescriptorsHeld(), before);
    EXPECT_EQ(ringsAsked, 1);
    EXPECT_EQ(ringsAfterEachFlush, std::vector<int>(6, 0));
    std::multiset<FileId> converted;
    for (std::size_t i = 0; i < tree.paths.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, AMX_CONVERT_OK) << i;
        EXPECT_EQ(ReadBytes(tree.paths[i]), kLinux) << i;
        converted.insert(IdOf(tree.paths[i]));
    }
    EXPECT_EQ(flushed, converted);
}

// A file system that cannot flush a folder says so with EINVAL; its
// renames are as durable as they get, so the batch's files are done, as a
// single conversion's is.
TEST_P(FlushPath, FolderThatCannotBeFlushedIsNoFailure) {
    Tree tree(6, 2);
    std::vector<Outcome> outcomes;
    {
        amxtest::ScopedFaults faults;
        faults.FailFrom(Call::FlushFolder, 1, EINVAL);
        outcomes = ConvertAll(tree, OneWorker());
    }
    ASSERT_EQ(outcomes.size(), tree.paths.size());
    for (std::size_t i = 0; i < tree.paths.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, AMX_CONVERT_OK) << i;
        EXPECT_EQ(ReadBytes(tree.paths[i]), kLinux) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Flushes, FlushPath, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "Threads" : "IoUring");
                         });

// The sizes of the groups a batch made: the files flushed before each
// group's flush was over.
std::vector<int> GroupSizes(const std::vector<Call>& calls, const std::vector<std::size_t>& ends) {
    std::vector<int> sizes;
    std::size_t from = 0;
    for (const std::size_t end : ends) {
        sizes.push_back(static_cast<int>(
            std::count(calls.begin() + static_cast<std::ptrdiff_t>(from),
                       calls.begin() + static_cast<std::ptrdiff_t>(end), Call::Flush)));
        from = end;
    }
    return sizes;
}

// Runs `tree` through a batch with `settings`, and returns its group sizes.
std::vector<int> GroupsOf(const Tree& tree, const AmxBatch::Settings& settings,
                          std::vector<std::size_t>* afterAdd = nullptr) {
    amxtest::ScopedFaults faults;
    std::vector<std::size_t> ends;
    const amxtest::ScopedHook hook(Point::AfterGroupFlush,
                                   [&] { ends.push_back(faults.calls.size()); });
    ConvertAll(tree, settings, afterAdd);
    return GroupSizes(faults.calls, ends);
}

// Whether this system sets up io_uring rings: without one, a batch's
// flushes start threads of their own.
bool RingsHere() {
    struct io_uring_params params {};
    const long fd = ::syscall(__NR_io_uring_setup, 2, &params);
    if (fd < 0) {
        return false;
    }
    ::close(static_cast<int>(fd));
    return true;
}

// A batch's threads live as long as the batch: three groups on four
// workers start three threads in all, not three for each step of each group.
TEST(Groups, KeepTheirThreadsForTheWholeBatch) {
    if (!RingsHere()) {
        GTEST_SKIP() << "no io_uring here: the flushes start threads of their own";
    }
    Tree tree(30, 3);
    std::atomic<int> started{0};
    amx::testing::SetFaultInjector([&](Call call) {
        started += call == Call::StartThread ? 1 : 0;
        return 0;
    });
    AmxBatch::Settings settings;
    settings.workers = 4;
    settings.maxGroupFiles = 10;
    const std::vector<Outcome> outcomes = ConvertAll(tree, settings);
    amx::testing::SetFaultInjector(nullptr);
    EXPECT_EQ(started.load(), 3);
    ASSERT_EQ(outcomes.size(), tree.paths.size());
    for (std::size_t i = 0; i < tree.paths.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, AMX_CONVERT_OK) << i;
        EXPECT_EQ(ReadBytes(tree.paths[i]), kLinux) << i;
    }
}

// The files of one folder go in place one after another, on one thread:
// every rename in a folder takes the folder's lock, which threads would
// only wait for in turn.
TEST(Groups, CommitTheFilesOfOneFolderOnOneThread) {
    Tree tree(64, 1);
    std::mutex mutex;
    std::set<std::thread::id> renaming;
    amx::testing::SetFaultInjector([&](Call call) {
        if (call == Call::Rename) {
            const std::lock_guard<std::mutex> guard(mutex);
            renaming.insert(std::this_thread::get_id());
        }
        return 0;
    });
    AmxBatch::Settings settings;
    settings.workers = 8;
    const std::vector<Outcome> outcomes = ConvertAll(tree, settings);
    amx::testing::SetFaultInjector(nullptr);
    EXPECT_EQ(renaming.size(), 1u);
    for (std::size_t i = 0; i < tree.paths.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, AMX_CONVERT_OK) << i;
        EXPECT_EQ(ReadBytes(tree.paths[i]), kLinux) << i;
    }
}

// A group is at most 256 files, by default, and is done (its outcomes
// reported) as soon as the 256th file is added.
TEST(Groups, HoldAtMost256FilesByDefault) {
    // Enough descriptors that the limit does not cut the group first.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit raised = {std::max<rlim_t>(limit.rlim_cur, 2048), limit.rlim_max};
    if (raised.rlim_cur > limit.rlim_max || ::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        GTEST_SKIP() << "the open-file limit here keeps groups smaller";
    }
    Tree tree(300, 4);
    AmxBatch::Settings settings;
    std::vector<std::size_t> afterAdd;
    EXPECT_EQ(GroupsOf(tree, settings, &afterAdd), (std::vector<int>{256, 44}));
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(afterAdd[254], 0u);
    EXPECT_EQ(afterAdd[255], 256u);
}

// A group ends with the file that brings its new contents to 8 MiB, and no
// sooner: eight files whose results are exactly 1 MiB make a group; with the
// eighth a byte short of it, the ninth joins them.
struct ByteLimitCase {
    const char* name;
    std::size_t eighthShorterBy;  // than the others' 1 MiB
    std::vector<int> groups;
};

void PrintTo(const ByteLimitCase& row, std::ostream* out) { *out << row.name; }

class GroupBytes : public testing::TestWithParam<ByteLimitCase> {};

TEST_P(GroupBytes, HoldUpTo8MiBOfNewContentsByDefault) {
    const ByteLimitCase& c = GetParam();
    Bytes file = kWindows;
    file.resize((1U << 20) - 8, 0x5A);  // converted, the header grows by 8 bytes
    file = amxtest::WithSize(file, static_cast<std::uint32_t>(file.size()));
    Tree tree(10, 2, file);
    file.resize(file.size() - c.eighthShorterBy);
    file = amxtest::WithSize(file, static_cast<std::uint32_t>(file.size()));
    WriteBytes(tree.paths[7], file);
    AmxBatch::Settings settings;
    settings.workers = 1;
    EXPECT_EQ(GroupsOf(tree, settings), c.groups);
}

// clang-format off
const ByteLimitCase kByteLimits[] = {
    {"EightMiBExactly", 0, {8, 2}},
    {"OneByteShortOfEightMiB", 1, {9, 1}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Limits, GroupBytes, testing::ValuesIn(kByteLimits),
                         [](const testing::TestParamInfo<ByteLimitCase>& row) {
                             return row.param.name;
                         });

// Each conversion waiting in a group holds descriptors: the group is cut to
// what the open-file limit leaves free, 6 for each conversion after 8 kept
// for the rest of the program and 2 for each folder the batch keeps open (a
// sixteenth of what is free, up to 64 folders), and never below one file.
struct LimitCase {
    const char* name;
    rlim_t freeDescriptors;  // beyond those the process holds
    int firstGroup;
};

void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.name; }

class OpenFileLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(OpenFileLimit, CutsTheGroups) {
    const LimitCase& c = GetParam();
    Tree tree(130, 2);
    // In a child: the limit stays with it.
    const int first = amxtest::RunInChild([&] {
        const rlim_t allowed = amxtest::DescriptorsHeld() + c.freeDescriptors;
        const struct rlimit limit = {allowed, allowed};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 255;
        }
        // Counted by what is reported, not by what is flushed: a file that
        // still finds no descriptor is done alone after its group, and its
        // flush then falls outside the group's.
        std::vector<std::size_t> afterAdd;
        ConvertAll(tree, OneWorker(), &afterAdd);
        const auto end = std::find_if(afterAdd.begin(), afterAdd.end(),
                                      [](std::size_t reported) { return reported > 0; });
        if (end == afterAdd.end()) {
            return 254;
        }
        const auto added = static_cast<std::size_t>(end - afterAdd.begin()) + 1;
        // The whole group is reported at once, as soon as its last file is added.
        return *end == added ? static_cast<int>(added) : 253;
    });
    EXPECT_EQ(first, c.firstGroup);
}

// clang-format off
const LimitCase kLimits[] = {
    {"Free400", 400, (400 - 2 * (400 / 16) - 8) / 6},
    {"Free100", 100, (100 - 2 * (100 / 16) - 8) / 6},
    // Just enough for eight files, and one descriptor short of it.
    {"Free62", 62, 8},
    {"Free61", 61, 7},
    // Too few to share out: one file at a time.
    {"Free12", 12, 1},
    {"Free3", 3, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Limits, OpenFileLimit, testing::ValuesIn(kLimits),
                         [](const testing::TestParamInfo<LimitCase>& row) {
                             return row.param.name;
                         });

// Stopped while a group is being prepared: the group, prepared or not, is
// abandoned whole before anything of it is flushed or committed.
TEST(Groups, StopDuringPreparationCommitsNothingOfTheGroup) {
    Tree tree(6, 2);
    volatile std::sig_atomic_t stop = 0;
    AmxBatch::Settings settings = OneWorker();
    settings.stop = &stop;
    int prepared = 0;
    std::vector<Outcome> outcomes;
    {
        const amxtest::ScopedHook hook(Point::AfterRead, [&] {
            if (++prepared == 3) {
                stop = 1;
            }
        });
        outcomes = ConvertAll(tree, settings);
    }
    ASSERT_EQ(outcomes.size(), 6u);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].failure.problem, AMX_PROBLEM_INTERRUPTED) << i;
        EXPECT_EQ(ReadBytes(tree.paths[i]), kWindows) << i;
    }
    EXPECT_EQ(prepared, 3);
    for (int folder = 0; folder < 2; ++folder) {
        EXPECT_EQ(amxtest::ListFolder(tree.FolderPath(folder)).size(), 3u);
    }
}

}  // namespace

namespace {

// A batch over more folders than it may hold open lets the folders it is
// done with go: under an open-file limit of 100, 200 folders of a file
// each are all converted, and the batch holds no descriptor after.
TEST(Groups, LetsFoldersGoUnderAnOpenFileLimit) {
    const Tree tree(200, 200);
    const int status = amxtest::RunInChild([&] {
        const struct rlimit limit = {100, 100};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 2;
        }
        const std::size_t before = amxtest::DescriptorsHeld();
        int converted = 0;
        for (const Outcome& outcome : ConvertAll(tree, OneWorker())) {
            converted += outcome.code == AMX_CONVERT_OK ? 1 : 0;
        }
        return converted == 200 && amxtest::DescriptorsHeld() == before ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    for (const std::string& path : tree.paths) {
        EXPECT_EQ(ReadBytes(path), kLinux) << path;
    }
}

}  // namespace
