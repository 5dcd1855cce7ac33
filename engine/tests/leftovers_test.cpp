// SPDX-License-Identifier: MIT
// A conversion killed between naming its new file and removing the file it
// displaced leaves a hidden temporary file. The next conversion that looks
// into the folder removes it, and nothing that is not exactly such a file,
// not held by a live conversion, beside the file it stands for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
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
using Names = std::vector<std::string>;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
const std::string kLong(70, 'L');  // longer than a temporary name keeps of it
// As long, with a two-byte character across the 64 bytes kept: cut before it.
const std::string kLongUtf8 = std::string(63, 'U') + "\xC3\xA9" + std::string(6, 'U');

int ConvertToLinux(const std::string& path) {
    AmxConversion request;
    request.inPath = path.c_str();
    request.targetLayout = AMX_LAYOUT_LINUX;
    return AmxConvert(request, nullptr, nullptr);
}

enum class Kind {
    File,      // a whole script, this user's, that no one holds
    HeldFile,  // locked as a live conversion locks its file (flock)
    Folder,
    Link,
    OthersFile,      // another user's
    TextFile,        // not a script: another program's temporary of that name
    EmptyFile,       // nothing in it yet
    OpenForReading,  // another program has it open
    OpenForWriting,
    RecordLocked,  // a POSIX record lock on part of it
    OfdLocked,     // an open file description lock on it
    HardLink,      // another name of a file that has one elsewhere
};

struct SweepCase {
    const char* name;
    std::string candidate;  // a name put beside in.amx (and the long-named files)
    Kind kind;
    bool removed;
    bool sticky = false;  // the folder is sticky and writable by all, as /tmp is
};

void PrintTo(const SweepCase& row, std::ostream* out) { *out << row.name; }

class Sweep : public testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, RemovesOnlyTheEnginesOwnUnheldLeftovers) {
    const SweepCase& c = GetParam();
    if (c.kind == Kind::OthersFile && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    TempDir dir;
    if (c.sticky) {
        ASSERT_EQ(::chmod(dir.Text().c_str(), 01777), 0);
    }
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindows);
    WriteBytes(dir.File(kLong + ".amx"), kLinux);
    WriteBytes(dir.File(kLongUtf8 + ".amx"), kLinux);
    const std::string candidate = dir.File(c.candidate);
    int held = -1;
    std::unique_ptr<amxtest::HeldByAnotherProcess> holder;
    switch (c.kind) {
        case Kind::File:
        case Kind::OthersFile:
        case Kind::OpenForReading:
        case Kind::OpenForWriting:
            WriteBytes(candidate, kLinux);
            if (c.kind == Kind::OthersFile) {
                ASSERT_EQ(::chown(candidate.c_str(), 65534, 65534), 0);  // nobody
            }
            if (c.kind == Kind::OpenForReading || c.kind == Kind::OpenForWriting) {
                held = ::open(candidate.c_str(),
                              (c.kind == Kind::OpenForReading ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
                ASSERT_GE(held, 0);
            }
            break;
        case Kind::HeldFile:
            WriteBytes(candidate, kLinux);
            // As a live conversion in another process holds its file.
            held = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
            break;
        case Kind::RecordLocked:
        case Kind::OfdLocked:
            WriteBytes(candidate, kLinux);
            // Only the lock is left: the other program closes the file, but
            // for the descriptor an open file description lock lives in.
            holder = std::make_unique<amxtest::HeldByAnotherProcess>([&] {
                const int fd = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
                struct flock record {};
                record.l_type = F_WRLCK;
                record.l_whence = SEEK_SET;
                record.l_start = 10;
                record.l_len = 1;
                return fd >= 0 &&
                       ::fcntl(fd, c.kind == Kind::OfdLocked ? F_OFD_SETLK : F_SETLK, &record) == 0;
            });
            ASSERT_TRUE(holder->held());
            break;
        case Kind::HardLink:
            ASSERT_TRUE(amxtest::MakeHardLink(dir.File(kLong + ".amx"), candidate));
            break;
        case Kind::TextFile:
            WriteBytes(candidate, Bytes{'n', 'o', 't', 'e', 's', '\n'});
            break;
        case Kind::EmptyFile:
            WriteBytes(candidate, Bytes{});
            break;
        case Kind::Folder:
            ASSERT_TRUE(amxtest::MakeFolder(candidate));
            break;
        case Kind::Link:
            ASSERT_EQ(::symlink("in.amx", candidate.c_str()), 0);
            break;
    }
    ASSERT_EQ(ConvertToLinux(in), AMX_CONVERT_OK);
    if (held >= 0) {
        ::close(held);
    }
    holder.reset();
    Names expected = {"in.amx", kLong + ".amx", kLongUtf8 + ".amx"};
    if (!c.removed) {
        expected.push_back(c.candidate);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Names(), expected);
    EXPECT_EQ(ReadBytes(in), kLinux);
}

// clang-format off
const SweepCase kSweeps[] = {
    {"Leftover", ".in.amx.0123456789abcdef.tmp", Kind::File, true},
    {"LeftoverOfALongName", "." + kLong.substr(0, 64) + ".00000000ffffffff.tmp", Kind::File, true},
    {"LeftoverOfALongUtf8Name", "." + kLongUtf8.substr(0, 63) + ".00000000ffffffff.tmp", Kind::File, true},
    {"LeftoverOfALongUtf8NameCutInsideACharacter", "." + kLongUtf8.substr(0, 64) + ".00000000ffffffff.tmp", Kind::File, true},
    {"CutShorterThanATemporaryNameIs", "." + kLongUtf8.substr(0, 62) + ".00000000ffffffff.tmp", Kind::File, false},
    {"HeldByALiveConversion", ".in.amx.0123456789abcdef.tmp", Kind::HeldFile, false},
    {"OfAFileThatIsGone", ".gone.amx.0123456789abcdef.tmp", Kind::File, false},
    {"CapitalDigits", ".in.amx.0123456789ABCDEF.tmp", Kind::File, false},
    {"FifteenDigits", ".in.amx.0123456789abcde.tmp", Kind::File, false},
    {"NotHidden", "in.amx.0123456789abcdef.tmp", Kind::File, false},
    // Without its dot, "xin.amx" would stand for "in.amx", which is there.
    {"NotHiddenButEndingLikeOne", "xin.amx.0123456789abcdef.tmp", Kind::File, false},
    {"OtherEnding", ".in.amx.0123456789abcdef.temp", Kind::File, false},
    {"AFolder", ".in.amx.0123456789abcdef.tmp", Kind::Folder, false},
    {"ALink", ".in.amx.0123456789abcdef.tmp", Kind::Link, false},
    {"AnotherUsersFile", ".in.amx.0123456789abcdef.tmp", Kind::OthersFile, false},
    {"AnotherUsersFileInAStickyFolder", ".in.amx.0123456789abcdef.tmp", Kind::OthersFile, false, true},
    {"OwnLeftoverInAStickyFolder", ".in.amx.0123456789abcdef.tmp", Kind::File, true, true},
    {"NotAScript", ".in.amx.0123456789abcdef.tmp", Kind::TextFile, false},
    {"Empty", ".in.amx.0123456789abcdef.tmp", Kind::EmptyFile, false},
    {"OpenForReadingElsewhere", ".in.amx.0123456789abcdef.tmp", Kind::OpenForReading, false},
    {"OpenForWritingElsewhere", ".in.amx.0123456789abcdef.tmp", Kind::OpenForWriting, false},
    {"RecordLocked", ".in.amx.0123456789abcdef.tmp", Kind::RecordLocked, false},
    {"OpenFileDescriptionLocked", ".in.amx.0123456789abcdef.tmp", Kind::OfdLocked, false},
    // Someone's link to a script: removing it takes away a name of theirs.
    {"AnotherNameOfAFile", ".in.amx.0123456789abcdef.tmp", Kind::HardLink, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Names, Sweep, testing::ValuesIn(kSweeps),
                         [](const testing::TestParamInfo<SweepCase>& row) {
                             return row.param.name;
                         });

struct KillCase {
    const char* name;
    bool named;
    Call call;       // killed at the first call of this kind
    bool converted;  // the file's contents after the kill
};

void PrintTo(const KillCase& row, std::ostream* out) { *out << row.name; }

class KilledAtTheSwap : public testing::TestWithParam<KillCase> {};

// Killed just before the exchange (the new file under its temporary name)
// or just after it (the old file there): a leftover, which the next
// conversion in the folder removes.
TEST_P(KilledAtTheSwap, LeavesNothingOnceTheNextConversionRan) {
    const KillCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string other = dir.File("other.amx");
    WriteBytes(in, kWindows);
    WriteBytes(other, kWindows);
    const pid_t child = ::fork();
    if (child == 0) {
        amx::testing::SetNamedTemporaryFiles(c.named);
        const Call at = c.call;
        amx::testing::SetFaultInjector([at](Call call) {
            if (call == at) {
                ::raise(SIGKILL);
            }
            return 0;
        });
        ConvertToLinux(in);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_TRUE(amxtest::WaitForChild(child, status));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadBytes(in), c.converted ? kLinux : kWindows);
    ASSERT_EQ(dir.Names().size(), 3u) << "the kill left no temporary file";

    ASSERT_EQ(ConvertToLinux(other), AMX_CONVERT_OK);
    EXPECT_EQ(dir.Names(), (Names{"in.amx", "other.amx"}));
    EXPECT_EQ(ReadBytes(in), c.converted ? kLinux : kWindows);
}

// clang-format off
const KillCase kKills[] = {
    {"BeforeTheExchange", false, Call::Rename, false},
    {"AfterTheExchange", false, Call::Unlink, true},
    {"BeforeTheExchangeNamed", true, Call::Rename, false},
    {"AfterTheExchangeNamed", true, Call::Unlink, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Moments, KilledAtTheSwap, testing::ValuesIn(kKills),
                         [](const testing::TestParamInfo<KillCase>& row) {
                             return row.param.name;
                         });

// While a conversion runs, its temporary name is held locked, whichever
// file is under it: the new one before the exchange (a named one after its
// descriptor was closed for the commit), the displaced one after it.
struct HeldCase {
    const char* name;
    bool named;
    bool atCommit;  // at the hook before the commit, else at the first `call`
    Call call;
};

void PrintTo(const HeldCase& row, std::ostream* out) { *out << row.name; }

class HeldWhileLive : public testing::TestWithParam<HeldCase> {};

// Whether the hidden temporary file in `folder` is locked by someone else;
// -1 when there is none.
int TemporaryIsHeld(const std::string& folder) {
    for (const std::string& name : amxtest::ListFolder(folder)) {
        if (name.rfind(".in.amx.", 0) != 0) {
            continue;
        }
        const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0) {
            ::close(fd);
        }
        return held ? 1 : 0;
    }
    return -1;
}

TEST_P(HeldWhileLive, AgainstSweepsOfOtherProcesses) {
    const HeldCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindows);
    int held = -2;
    {
        const amxtest::ScopedNamedTemporaries named(c.named);
        const amxtest::ScopedHook hook(Point::BeforeCommit, [&] {
            if (c.atCommit) {
                held = TemporaryIsHeld(dir.Text());
            }
        });
        bool first = true;
        amx::testing::SetFaultInjector([&](Call call) {
            if (!c.atCommit && call == c.call && first) {
                first = false;
                held = TemporaryIsHeld(dir.Text());
            }
            return 0;
        });
        EXPECT_EQ(ConvertToLinux(in), AMX_CONVERT_OK);
        amx::testing::SetFaultInjector(nullptr);
    }
    EXPECT_EQ(held, 1);
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
}

// clang-format off
const HeldCase kHeld[] = {
    {"NamedNewFileAtTheCommit", true, true, Call::Rename},
    {"NewFileAtTheExchange", false, false, Call::Rename},
    {"NamedNewFileAtTheExchange", true, false, Call::Rename},
    {"DisplacedFileAfterTheExchange", false, false, Call::Unlink},
    {"DisplacedFileAfterTheExchangeNamed", true, false, Call::Unlink},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Moments, HeldWhileLive, testing::ValuesIn(kHeld),
                         [](const testing::TestParamInfo<HeldCase>& row) {
                             return row.param.name;
                         });

}  // namespace
