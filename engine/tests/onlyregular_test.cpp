// SPDX-License-Identifier: MIT
// Only a regular file is ever opened, whatever another user puts at a name
// between its lookup and its open, and a name a walk found is reached
// without following a link below the folder walked: in a conversion and in
// the modes that only look alike. Whether the file layer opened a pipe is
// what the kernel tells a watcher of it (inotify), so nothing is timed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "amxengine.h"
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

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());

// Counts the opens of one file, as the kernel reports them.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watching_(fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0) {}
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watching() const { return watching_; }
    int Opens() const {
        alignas(struct inotify_event) char events[4096];
        int opens = 0;
        ssize_t got = 0;
        while ((got = ::read(fd_, events, sizeof events)) > 0) {
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(at);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += sizeof(struct inotify_event) + event->len;
            }
        }
        return opens;
    }

private:
    int fd_;
    bool watching_;
};

enum class Mode { Describe, Convert };
enum class Swap {
    None,         // the pipe is there from the start, listed by a walk as a file
    ToPipe,       // the file is replaced by a pipe between its lookup and its open
    ToLinkToPipe  // by a link to a pipe elsewhere
};

struct PipeCase {
    const char* name;
    Mode mode;
    Swap swap;
    int problem;
};

void PrintTo(const PipeCase& row, std::ostream* out) { *out << row.name; }

class PutInItsPlace : public testing::TestWithParam<PipeCase> {};

// A pipe put where a script was: never opened, since opening one lets a
// writer that waits on it through; the name is refused instead.
TEST_P(PutInItsPlace, APipeIsNeverOpened) {
    const PipeCase& row = GetParam();
    TempDir dir;
    const std::string walked = dir.File("tree");
    ASSERT_TRUE(amxtest::MakeFolder(walked));
    const std::string script = walked + "/s.amx";
    const std::string pipe = row.swap == Swap::ToLinkToPipe ? dir.File("pipe") : script;
    if (row.swap == Swap::None) {
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    } else {
        WriteBytes(script, kWindows);
    }
    if (row.swap == Swap::ToLinkToPipe) {
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    }
    std::unique_ptr<OpenWatch> watch;
    if (row.swap != Swap::ToPipe) {
        watch = std::make_unique<OpenWatch>(pipe);
        ASSERT_TRUE(watch->watching());
    }
    const auto swap = [&] {
        if (row.swap == Swap::None) {
            return;
        }
        ASSERT_EQ(::unlink(script.c_str()), 0);
        if (row.swap == Swap::ToPipe) {
            ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0);
            watch = std::make_unique<OpenWatch>(script);
            ASSERT_TRUE(watch->watching());
        } else {
            ASSERT_EQ(::symlink(pipe.c_str(), script.c_str()), 0);
        }
    };
    AmxFailure failure;
    {
        const ScopedHook hook(Point::AfterLookup, swap);
        const std::size_t walkedFrom = walked.size() + 1;
        if (row.mode == Mode::Describe) {
            AmxFileInfo info;
            EXPECT_FALSE(AmxDescribeName(script.c_str(), false, walkedFrom, &info, &failure));
            EXPECT_EQ(info.layout, 0);
        } else {
            AmxConversion request;
            request.inPath = script.c_str();
            request.followLinks = false;
            request.linkFreeFrom = walkedFrom;
            request.listedAsFile = row.swap == Swap::None;
            EXPECT_NE(AmxConvert(request, nullptr, &failure), AMX_CONVERT_OK);
        }
    }
    EXPECT_EQ(failure.problem, row.problem);
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->Opens(), 0);
}

// clang-format off
const PipeCase kPipes[] = {
    {"ListedAsAFileAndConverted", Mode::Convert, Swap::None, AMX_PROBLEM_NOT_REGULAR},
    {"ListedAsAFileAndDescribed", Mode::Describe, Swap::None, AMX_PROBLEM_NOT_REGULAR},
    {"SwappedInBeforeTheConversionOpensIt", Mode::Convert, Swap::ToPipe, AMX_PROBLEM_CHANGED},
    {"SwappedInBeforeTheDescriptionOpensIt", Mode::Describe, Swap::ToPipe, AMX_PROBLEM_CHANGED},
    {"LinkSwappedInBeforeTheConversionOpensIt", Mode::Convert, Swap::ToLinkToPipe, AMX_PROBLEM_CHANGED},
    {"LinkSwappedInBeforeTheDescriptionOpensIt", Mode::Describe, Swap::ToLinkToPipe, AMX_PROBLEM_CHANGED},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Pipes, PutInItsPlace, testing::ValuesIn(kPipes),
                         [](const testing::TestParamInfo<PipeCase>& row) {
                             return row.param.name;
                         });

struct SwappedFolderCase {
    const char* name;
    bool followLinks;  // as for a name given on the command line
    bool described;
};

void PrintTo(const SwappedFolderCase& row, std::ostream* out) { *out << row.name; }

class SwappedFolder : public testing::TestWithParam<SwappedFolderCase> {};

// A walked subfolder replaced by a link to another folder (one its user may
// not read, say): a name the walk found there is not described through the
// link, as a conversion does not convert it; a name given as such is
// followed as the system follows it.
TEST_P(SwappedFolder, IsNotFollowedForAWalkedName) {
    const SwappedFolderCase& row = GetParam();
    TempDir dir;
    const std::string walked = dir.File("tree");
    const std::string elsewhere = dir.File("private");
    ASSERT_TRUE(amxtest::MakeFolder(walked));
    ASSERT_TRUE(amxtest::MakeFolder(elsewhere));
    WriteBytes(elsewhere + "/s.amx", kLinux);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (walked + "/sub").c_str()), 0);
    const std::string name = walked + "/sub/s.amx";
    AmxFileInfo info;
    AmxFailure failure;
    const bool described =
        AmxDescribeName(name.c_str(), row.followLinks, walked.size() + 1, &info, &failure);
    EXPECT_EQ(described, row.described);
    EXPECT_EQ(info.layout, row.described ? AMX_LAYOUT_LINUX : 0);
    EXPECT_EQ(info.size, row.described ? static_cast<long long>(kLinux.size()) : 0);
    EXPECT_EQ(failure.problem, row.described ? AMX_PROBLEM_NONE : AMX_PROBLEM_NOT_REGULAR);
}

const SwappedFolderCase kSwappedFolders[] = {
    {"Walked", false, false},
    {"Given", true, true},
};

INSTANTIATE_TEST_SUITE_P(Names, SwappedFolder, testing::ValuesIn(kSwappedFolders),
                         [](const testing::TestParamInfo<SwappedFolderCase>& row) {
                             return row.param.name;
                         });

// A description reads and writes nothing but the header it reads: the
// folder of a killed conversion's leftover keeps it, for a conversion to
// sweep.
TEST(Describe, RemovesNothing) {
    TempDir dir;
    WriteBytes(dir.File("s.amx"), kWindows);
    WriteBytes(dir.File(".s.amx.0123456789abcdef.tmp"), kLinux);
    AmxFileInfo info;
    EXPECT_TRUE(AmxDescribeFile(dir.File("s.amx").c_str(), &info, nullptr));
    AmxNameIdentity identity;
    EXPECT_TRUE(AmxIdentifyName(dir.File("s.amx").c_str(), true, 0, &identity, nullptr));
    AmxConversion dryRun;
    const std::string script = dir.File("s.amx");
    dryRun.inPath = script.c_str();
    dryRun.dryRun = true;
    EXPECT_EQ(AmxConvert(dryRun, nullptr, nullptr), AMX_CONVERT_OK);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{".s.amx.0123456789abcdef.tmp", "s.amx"}));
    EXPECT_EQ(ReadBytes(dir.File("s.amx")), kWindows);
}

struct IdentityCase {
    const char* name;
    bool repointed;  // the link is made to point at another script of the same layout and size
    int code;
};

void PrintTo(const IdentityCase& row, std::ostream* out) { *out << row.name; }

class DescribedFile : public testing::TestWithParam<IdentityCase> {};

// A window describes the file a name reaches, then converts it when asked:
// only that very file, as it was described, is converted. A link repointed
// meanwhile to another script of the same layout and size reaches another
// file, which is left as it is.
TEST_P(DescribedFile, IsTheOnlyFileConverted) {
    const IdentityCase& row = GetParam();
    TempDir dir;
    WriteBytes(dir.File("first.amx"), kWindows);
    WriteBytes(dir.File("second.amx"), kWindows);
    const std::string link = dir.File("current.amx");
    ASSERT_EQ(::symlink("first.amx", link.c_str()), 0);
    AmxFileInfo info;
    ASSERT_TRUE(AmxDescribeFile(link.c_str(), &info, nullptr));
    ASSERT_TRUE(info.identity.known);
    if (row.repointed) {
        ASSERT_EQ(::unlink(link.c_str()), 0);
        ASSERT_EQ(::symlink("second.amx", link.c_str()), 0);
    }
    AmxConversion request;
    request.inPath = link.c_str();
    request.expectedLayout = info.layout;
    request.expectedSize = info.size;
    request.expectedFile = &info.identity;
    AmxFailure failure;
    EXPECT_EQ(AmxConvert(request, nullptr, &failure), row.code);
    EXPECT_EQ(ReadBytes(dir.File("first.amx")), row.repointed ? kWindows : kLinux);
    EXPECT_EQ(ReadBytes(dir.File("second.amx")), kWindows);
    if (row.repointed) {
        EXPECT_EQ(failure.step, AMX_STEP_CHECK_INPUT);
        EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED);
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"current.amx", "first.amx", "second.amx"}));
}

const IdentityCase kIdentities[] = {
    {"Unchanged", false, AMX_CONVERT_OK},
    {"LinkRepointed", true, AMX_CONVERT_INPUT_CHANGED},
};

INSTANTIATE_TEST_SUITE_P(Window, DescribedFile, testing::ValuesIn(kIdentities),
                         [](const testing::TestParamInfo<IdentityCase>& row) {
                             return row.param.name;
                         });

}  // namespace
