// SPDX-License-Identifier: MIT
// amxconvert killed at its system calls, one run per call: after each kill
// every file must be whole in its old contents or its new ones, every file
// printed as converted must be new, and the next run in the folder must
// leave nothing of the killed one behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "crashscene.h"
#include "mounts.h"
#include "runner.h"
#include "testsupport.h"
#include "tracer.h"

namespace {

using amxtest::CrashFigures;
using amxtest::CrashScene;
using amxtest::Lines;

// Every call of a run, where it has few; else this many, spread over the
// run, together with every call that names, renames or removes a file and
// the one after it.
constexpr long kSampledStates = 300;

std::vector<long> KillPoints(const amxtest::Traced& counted) {
    std::set<long> points;
    if (counted.calls <= kSampledStates) {
        for (long call = 1; call <= counted.calls; ++call) {
            points.insert(call);
        }
        return {points.begin(), points.end()};
    }
    for (long i = 0; i < kSampledStates; ++i) {
        points.insert(1 + i * counted.calls / kSampledStates);
    }
    for (std::size_t i = 0; i < counted.callNumbers.size(); ++i) {
        const long number = counted.callNumbers[i];
        if (number == SYS_renameat2 || number == SYS_renameat || number == SYS_linkat ||
            number == SYS_unlinkat) {
            points.insert(static_cast<long>(i) + 1);
            points.insert(static_cast<long>(i) + 2);
        }
    }
    return {points.begin(), points.end()};
}

struct KillCase {
    const char* name;
    int folders;
    int filesPerFolder;
    Lines args;  // the run, killed and then run again whole
};

void PrintTo(const KillCase& row, std::ostream* out) { *out << row.name; }

class Killed : public testing::TestWithParam<KillCase> {};

TEST_P(Killed, AtEachCallLeavesEveryFileOldOrNewAndNothingAfterTheNextRun) {
    const KillCase& c = GetParam();
    CrashScene scene(c.folders, c.filesPerFolder);
    scene.Reset();
    amxtest::Traced counted;
    ASSERT_TRUE(scene.Run(c.args, nullptr, counted, true));
    ASSERT_TRUE(WIFEXITED(counted.status));
    ASSERT_EQ(WEXITSTATUS(counted.status), 0);
    ASSERT_TRUE(scene.AllNew());

    CrashFigures figures;
    bool exchangeSeen = false;
    for (const long point : KillPoints(counted)) {
        scene.Reset();
        amxtest::Traced traced;
        ASSERT_TRUE(scene.Run(
            c.args, [point](long call, long) { return call == point; }, traced, false))
            << point;
        exchangeSeen = exchangeSeen || traced.stoppedCall == SYS_renameat2;
        scene.CheckAfterCrash(traced, figures);
        scene.CheckNextRun(c.args);
        if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure()) {
            ADD_FAILURE() << "killed at call " << point << " of " << counted.calls
                          << " (system call " << traced.stoppedCall << ")";
            break;
        }
    }
    EXPECT_TRUE(exchangeSeen) << "no kill fell on the exchange";
    std::cout << c.name << ": " << counted.calls << " calls, " << counted.threads << " threads; "
              << figures.Text() << std::endl;
}

// clang-format off
const KillCase kKills[] = {
    {"OneFile", 1, 1, {"--to", "linux", "f0/s0.amx"}},
    {"BatchOfThreeFolders", 3, 12, {"--to", "linux", "-j", "4", "-r", "."}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Runs, Killed, testing::ValuesIn(kKills),
                         [](const testing::TestParamInfo<KillCase>& row) {
                             return row.param.name;
                         });

// Another process's sweep of leftovers, run while a conversion is stopped
// at its exchange (its new file under the temporary name) and at the
// removal after it (the file it displaced there), takes neither: both are
// held by the live conversion, which then finishes as usual.
TEST(Sweep, SparesTheTemporaryFileOfALiveConversion) {
    amxtest::TempDir dir;
    const std::string folder = dir.File("work");
    ASSERT_TRUE(amxtest::MakeFolder(folder));
    const amxtest::Bytes windows =
        amxtest::Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
    const amxtest::Bytes linux = amxtest::Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
    amxtest::WriteBytes(folder + "/in.amx", windows);
    amxtest::WriteBytes(folder + "/other.amx", windows);
    std::vector<std::size_t> namesSeen;  // in the folder after each sweep
    bool exchanged = false;
    amxtest::TraceStart start;
    start.folder = folder;
    start.standardOutput = dir.File("out");
    start.standardError = dir.File("err");
    start.end = [&](long, long call) {
        // The removal after the exchange (which looks at what it displaced first).
        if (call == SYS_renameat2 || (call == SYS_unlinkat && exchanged)) {
            // A conversion sweeps (the second one finds other.amx done).
            const amxtest::Outcome sweep =
                amxtest::RunConverter(folder, {"--to", "linux", "other.amx"});
            EXPECT_EQ(sweep.status, 0);
            namesSeen.push_back(amxtest::ListFolder(folder).size());
            exchanged = call == SYS_renameat2;
        }
        return false;
    };
    amxtest::Traced traced;
    ASSERT_TRUE(amxtest::Trace(AMXCONVERT_PATH, {"--to", "linux", "in.amx"}, start, traced));
    ASSERT_TRUE(WIFEXITED(traced.status));
    EXPECT_EQ(WEXITSTATUS(traced.status), 0);
    EXPECT_EQ(namesSeen, (std::vector<std::size_t>{3, 3}));
    EXPECT_EQ(amxtest::ReadBytes(folder + "/in.amx"), linux);
    EXPECT_EQ(amxtest::ListFolder(folder), (std::vector<std::string>{"in.amx", "other.amx"}));
}

// ---------------------------------------------------------------------------
// The power cut at a system call: ext4 on a loop device is shut down there
// without flushing its journal (what the disk has is what a power cut would
// leave), the program killed, the file system checked and mounted again.

// Runs a command of the system's tools quietly; its exit status, or -1.
int Tool(const std::string& command) {
    // The tools are in sbin, which not every PATH holds.
    const int status =
        std::system(("(PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + ") >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An ext4 image in a temporary folder, mounted at `mount()` while it lives.
class Ext4Image {
public:
    explicit Ext4Image(std::string options) : options_(std::move(options)) {}
    ~Ext4Image() {
        if (mounted_) {
            Unmount();
        }
    }
    Ext4Image(const Ext4Image&) = delete;
    Ext4Image& operator=(const Ext4Image&) = delete;

    // Why this machine cannot run the test, or an empty string.
    std::string Make() {
        if (::geteuid() != 0) {
            return "needs root to mount a file system image";
        }
        if (Tool("command -v mkfs.ext4 && command -v e2fsck && command -v mount") != 0) {
            return "needs mkfs.ext4, e2fsck and mount (e2fsprogs, mount)";
        }
        if (!amxtest::MakeFolder(mount_) ||
            Tool("truncate -s 64M " + image_ + " && mkfs.ext4 -q -F " + image_) != 0) {
            return "cannot make an ext4 image";
        }
        if (!Mount()) {
            return "cannot mount an image through a loop device here";
        }
        return std::string();
    }
    bool Mount() {
        mounted_ = Tool("mount -t ext4 -o loop" + (options_.empty() ? "" : "," + options_) + " " +
                        image_ + " " + mount_) == 0;
        return mounted_;
    }
    // A killed program's io_uring lets go of its files a moment after the
    // program is gone, and the file system is busy until then.
    bool Unmount() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::umount(mount_.c_str()) != 0) {
            if (errno != EBUSY || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            struct pollfd none = {-1, 0, 0};
            ::poll(&none, 1, 5);
        }
        mounted_ = false;
        return true;
    }
    // Makes everything written so far durable, as before any crash.
    void Sync() const {
        const int fd = ::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::syncfs(fd), 0);
        ::close(fd);
    }
    // The power goes: nothing more reaches the disk, not even the journal.
    bool Cut() const { return amxtest::ShutDownExt4(mount_); }
    // The check after the reboot: e2fsck replays the journal and repairs;
    // 0 or 1 (errors corrected) is a file system that mounts cleanly.
    int Check() const { return Tool("e2fsck -fy " + image_); }
    const std::string& mount() const { return mount_; }

private:
    amxtest::TempDir dir_;
    std::string options_;
    std::string image_ = dir_.File("ext4.img");
    std::string mount_ = dir_.File("mnt");
    bool mounted_ = false;
};

constexpr long kCutStates = 30;

struct CutCase {
    const char* name;
    const char* options;  // of the mount
    int folders;
    int filesPerFolder;
    Lines args;
};

void PrintTo(const CutCase& row, std::ostream* out) { *out << row.name; }

class PowerCut : public testing::TestWithParam<CutCase> {};

TEST_P(PowerCut, AtACallLosesNothingReportedAndLeavesEveryFileOldOrNew) {
    const CutCase& c = GetParam();
    Ext4Image image(c.options);
    const std::string unusable = image.Make();
    if (!unusable.empty()) {
        GTEST_SKIP() << unusable;
    }
    CrashScene scene(c.folders, c.filesPerFolder, image.mount() + "/work");
    scene.Reset();
    image.Sync();
    amxtest::Traced counted;
    ASSERT_TRUE(scene.Run(c.args, nullptr, counted, true));
    ASSERT_EQ(counted.status, 0);
    // Spread over the run, and the calls that name or flush files.
    std::set<long> points;
    for (long i = 0; i < kCutStates; ++i) {
        points.insert(1 + i * counted.calls / kCutStates);
    }
    for (std::size_t i = 0; i < counted.callNumbers.size(); ++i) {
        const long number = counted.callNumbers[i];
        // The call after a line was printed, too: what it said must hold.
        if (number == SYS_renameat2 || number == SYS_fsync || number == SYS_io_uring_enter ||
            number == SYS_write) {
            points.insert(static_cast<long>(i) + 2);
        }
    }
    points.insert(counted.calls);  // the program's exit
    CrashFigures figures;
    for (const long point : points) {
        scene.Reset();
        image.Sync();
        amxtest::Traced traced;
        bool cut = false;
        ASSERT_TRUE(scene.Run(
            c.args,
            [&](long call, long) {
                if (call != point) {
                    return false;
                }
                cut = image.Cut();
                return true;
            },
            traced, false));
        if (!traced.stopped) {
            continue;  // a run with fewer calls than the one counted
        }
        ASSERT_TRUE(cut) << "the shutdown ioctl failed";
        ASSERT_TRUE(image.Unmount());
        const int check = image.Check();
        ASSERT_TRUE(check == 0 || check == 1) << "e2fsck: " << check;
        ASSERT_TRUE(image.Mount());
        scene.CheckAfterCrash(traced, figures);
        scene.CheckNextRun(c.args);
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "power cut at call " << point << " of " << counted.calls
                          << " (system call " << traced.stoppedCall << ")";
            break;
        }
    }
    std::cout << c.name << ": " << counted.calls << " calls; " << figures.Text() << std::endl;
}

// clang-format off
const CutCase kCuts[] = {
    {"OneFile", "", 1, 1, {"--to", "linux", "f0/s0.amx"}},
    {"Batch", "", 3, 12, {"--to", "linux", "-j", "4", "-r", "."}},
    {"BatchWriteback", "data=writeback", 3, 12, {"--to", "linux", "-j", "4", "-r", "."}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Runs, PowerCut, testing::ValuesIn(kCuts),
                         [](const testing::TestParamInfo<CutCase>& row) { return row.param.name; });

}  // namespace
