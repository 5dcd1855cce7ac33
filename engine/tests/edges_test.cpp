// SPDX-License-Identifier: MIT
// The edges of a single conversion that an ordinary run never reaches:
// writes that come back short, a file that grows or changes between the
// reads, the new file's mode before it is complete, a group member who does
// not own the file, a file system without the exchange, the largest file
// allowed, and what the engine says about names.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "amxengine.h"
#include "faultscope.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Call;
using amxtest::Concat;
using amxtest::ReadBytes;
using amxtest::SizeOf;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Names = std::vector<std::string>;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());

AmxConversion InPlace(const std::string& path) {
    AmxConversion request;
    request.inPath = path.c_str();
    return request;
}

// ---------------------------------------------------------------------------
// Short writes: each write takes only part of what it was given, as on NFS
// and FUSE; the rest must follow from where the write stopped.

struct ShortWriteCase {
    const char* name;
    std::size_t limit;  // bytes per write
    bool named;
};

void PrintTo(const ShortWriteCase& row, std::ostream* out) { *out << row.name; }

class ShortWrites : public testing::TestWithParam<ShortWriteCase> {};

TEST_P(ShortWrites, StillWriteEveryByteOnce) {
    const ShortWriteCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindows);
    int code = 0;
    {
        const amxtest::ScopedNamedTemporaries named(c.named);
        amx::testing::SetWriteLimit(c.limit);
        code = AmxConvert(InPlace(in), nullptr, nullptr);
        amx::testing::SetWriteLimit(0);
    }
    EXPECT_EQ(code, AMX_CONVERT_OK);
    EXPECT_EQ(ReadBytes(in), kLinux);
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
}

// clang-format off
const ShortWriteCase kShortWrites[] = {
    {"OneByteAtATime", 1, false},
    // 7 does not divide the 64-byte header: a write ends inside it, another
    // spans the header's end and the body's start.
    {"SevenBytesAtATime", 7, false},
    {"SevenBytesAtATimeNamed", 7, true},
    // The header whole, then the body in parts.
    {"HeaderThenParts", 100, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Limits, ShortWrites, testing::ValuesIn(kShortWrites),
                         [](const testing::TestParamInfo<ShortWriteCase>& row) {
                             return row.param.name;
                         });

// ---------------------------------------------------------------------------
// The input changes between the read of its header and the read of the
// whole file (the second read call): what is converted must be what was
// checked. The read itself tells, before any new file is made; a dry run,
// which commits nothing, has only the read to tell.

struct ChangeCase {
    const char* name;
    // What another program does to the file just before the body is read.
    void (*change)(const std::string& path);
    Bytes after;  // the file's bytes after the change, left as they are
    bool dryRun;
};

void PrintTo(const ChangeCase& row, std::ostream* out) { *out << row.name; }

void Append(const std::string& path) { amxtest::AppendBytes(path, {'m', 'o', 'r', 'e'}); }

// The same size, a different header: the Linux one cut to the Windows
// header's length, so that the body read starts somewhere else.
void RewriteHeader(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    const Bytes header = amxtest::LinuxV4Header();
    std::fwrite(header.data(), 1, amxtest::WindowsV4Header().size(), file);
    std::fclose(file);
}

Bytes Appended() { return Concat(kWindows, {'m', 'o', 'r', 'e'}); }
Bytes Rewritten() {
    Bytes bytes = kWindows;
    const Bytes header = amxtest::LinuxV4Header();
    std::copy(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(56), bytes.begin());
    return bytes;
}

class InputChangedBetweenReads : public testing::TestWithParam<ChangeCase> {};

TEST_P(InputChangedBetweenReads, IsRefusedAndLeftAlone) {
    const ChangeCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindows);
    int reads = 0;
    int creates = 0;
    AmxFailure failure;
    int code = 0;
    amx::testing::SetFaultInjector([&](Call call) {
        if (call == Call::Read && ++reads == 2) {
            c.change(in);
        }
        creates += call == Call::Create ? 1 : 0;
        // No lease, whose break would tell of the change before the bytes
        // do: the second look at the bytes is what is tried here. (The
        // change is made on the converting thread, whose open for writing
        // would wait for its own lease.)
        return call == Call::Lease ? EACCES : 0;
    });
    // Watched, as the window watches: its header is read first and checked,
    // then the whole file (one that no one watches is read in one call).
    AmxConversion request = InPlace(in);
    request.progress = [](void*, long long, long long) {};
    request.dryRun = c.dryRun;
    code = AmxConvert(request, nullptr, &failure);
    amx::testing::SetFaultInjector(nullptr);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED);
    EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED);
    EXPECT_EQ(creates, 0) << "a new file was made for an input seen to change";
    EXPECT_EQ(ReadBytes(in), c.after);
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
}

// clang-format off
const ChangeCase kChanges[] = {
    {"Appended", Append, Appended(), false},
    {"HeaderRewritten", RewriteHeader, Rewritten(), false},
    {"AppendedInADryRun", Append, Appended(), true},
    {"HeaderRewrittenInADryRun", RewriteHeader, Rewritten(), true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Changes, InputChangedBetweenReads, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<ChangeCase>& row) {
                             return row.param.name;
                         });

// ---------------------------------------------------------------------------
// Until its mode is copied, the new file is its creator's alone, whatever
// the umask: another user must not open it while it is written.

// The mode of the new file that the conversion is writing in `folder`:
// the hidden name where it has one, else the unnamed file this process
// holds open there.
mode_t ModeOfTheNewFile(const std::string& folder) {
    for (const std::string& name : amxtest::ListFolder(folder)) {
        if (name.size() > 4 && name[0] == '.' && name.substr(name.size() - 4) == ".tmp") {
            struct stat status {};
            return ::stat((folder + "/" + name).c_str(), &status) == 0 ? status.st_mode & 07777
                                                                       : 01;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(folder + "/#", 0) == 0) {
            struct stat status {};
            return ::stat(entry.path().c_str(), &status) == 0 ? status.st_mode & 07777 : 01;
        }
    }
    return 01;  // no new file found
}

class ModeWhileWritten : public testing::TestWithParam<bool> {};

TEST_P(ModeWhileWritten, IsPrivateToTheCreator) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindows);
    ASSERT_EQ(::chmod(in.c_str(), 0644), 0);
    const mode_t umask = ::umask(022);
    mode_t seen = 0;
    int writes = 0;
    int code = 0;
    {
        const amxtest::ScopedNamedTemporaries named(GetParam());
        amx::testing::SetFaultInjector([&](Call call) {
            if (call == Call::Write && ++writes == 1) {
                seen = ModeOfTheNewFile(dir.Text());
            }
            return 0;
        });
        code = AmxConvert(InPlace(in), nullptr, nullptr);
        amx::testing::SetFaultInjector(nullptr);
    }
    ::umask(umask);
    ASSERT_EQ(code, AMX_CONVERT_OK);
    EXPECT_EQ(seen, 0600u) << std::oct << seen;
    struct stat status {};
    ASSERT_EQ(::stat(in.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);  // given the old mode once complete
}

INSTANTIATE_TEST_SUITE_P(Temporaries, ModeWhileWritten, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "Named" : "Unnamed");
                         });

// ---------------------------------------------------------------------------
// A member of the file's group who is not its owner may write it, and may
// keep the group, though not the owner: the file stays in the group, with
// the group's access.
TEST(GroupMember, KeepsTheFileInItsGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    constexpr uid_t kDaemon = 1;         // the file's owner
    constexpr gid_t kSharedGroup = 100;  // the file's group, of which nobody is a member
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.File("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string file = folder + "/script.amx";
    WriteBytes(file, kWindows);
    ASSERT_EQ(::chown(file.c_str(), kDaemon, kSharedGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);

    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {kSharedGroup};
        if (::setgroups(1, groups) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(120);
        }
        ::_exit(AmxConvert(InPlace(file), nullptr, nullptr));
    }
    int status = 0;
    ASSERT_TRUE(amxtest::WaitForChild(child, status));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), AMX_CONVERT_OK);
    EXPECT_EQ(ReadBytes(file), kLinux);
    struct stat converted {};
    ASSERT_EQ(::stat(file.c_str(), &converted), 0);
    EXPECT_EQ(converted.st_uid, kNobody);  // the owner cannot be kept
    EXPECT_EQ(converted.st_gid, kSharedGroup);
    EXPECT_EQ(converted.st_mode & 07777, 0664u) << std::oct << (converted.st_mode & 07777);
}

// ---------------------------------------------------------------------------
// Without an exchange on the file system, the name is looked at just before
// the plain rename: a file moved over the input meanwhile is kept.
TEST(NoExchange, FileMovedOverTheInputIsKept) {
    for (const bool named : {false, true}) {
        TempDir dir;
        const std::string in = dir.File("in.amx");
        const std::string other = dir.File("other");
        WriteBytes(in, kWindows);
        const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
        WriteBytes(other, theirs);
        int renames = 0;
        AmxFailure failure;
        int code = 0;
        {
            const amxtest::ScopedNamedTemporaries namedTemporaries(named);
            amx::testing::SetFaultInjector([&](Call call) {
                // The exchange is the first rename: another program's file
                // takes the name, and the exchange is not there.
                if (call == Call::Rename && ++renames == 1) {
                    EXPECT_TRUE(amxtest::MoveOver(other, in));
                    return EINVAL;
                }
                return 0;
            });
            code = AmxConvert(InPlace(in), nullptr, &failure);
            amx::testing::SetFaultInjector(nullptr);
        }
        EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED) << (named ? "named" : "unnamed");
        EXPECT_EQ(failure.step, AMX_STEP_REPLACE);
        EXPECT_EQ(ReadBytes(in), theirs);
        EXPECT_EQ(dir.Names(), Names{"in.amx"});
    }
}

// ---------------------------------------------------------------------------
// Sizes in the header are signed 32-bit numbers: a result of 2^31 - 1 bytes
// is the largest allowed, and so is an input of that size. The files are
// sparse; a legal one stops at the read of its body (an injected failure),
// which comes only after the size was accepted.
struct LargestCase {
    const char* name;
    // Of a file of version 4: a Windows one, whose result is 8 bytes
    // longer, or a Linux one, whose result is 8 bytes shorter.
    bool fromLinux;
    long long size;
    int step;  // where the conversion stops
    int problem;
};

void PrintTo(const LargestCase& row, std::ostream* out) { *out << row.name; }

class LargestFile : public testing::TestWithParam<LargestCase> {};

TEST_P(LargestFile, IsTheLastOneAllowed) {
    const LargestCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    // A whole file of that size, as far as its header says.
    WriteBytes(
        in, amxtest::WithSize(c.fromLinux ? kLinux : kWindows, static_cast<std::uint32_t>(c.size)));
    ASSERT_EQ(::truncate(in.c_str(), static_cast<off_t>(c.size)), 0);
    AmxFailure failure;
    amxtest::ScopedFaults faults;
    faults.FailNth(Call::Read, 2, EIO);
    AmxConvert(InPlace(in), nullptr, &failure);
    EXPECT_EQ(failure.step, c.step);
    EXPECT_EQ(failure.problem, c.problem);
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
}

constexpr long long kLargestResult = INT32_MAX;

// clang-format off
const LargestCase kLargest[] = {
    {"ResultOfExactlyTheLimit", false, kLargestResult - 8, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM},
    {"ResultOneByteOver", false, kLargestResult - 7, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_LARGE},
    {"InputOfExactlyTheLimit", true, kLargestResult, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM},
    {"InputOneByteOver", true, kLargestResult + 1, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_LARGE},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Sizes, LargestFile, testing::ValuesIn(kLargest),
                         [](const testing::TestParamInfo<LargestCase>& row) {
                             return row.param.name;
                         });

// ---------------------------------------------------------------------------
// What the engine says about names of one file.

TEST(Names, IdentityCountsEveryNameOfTheFile) {
    TempDir dir;
    const std::string a = dir.File("a.amx");
    WriteBytes(a, kWindows);
    ASSERT_TRUE(amxtest::MakeHardLink(a, dir.File("b.amx")));
    ASSERT_TRUE(amxtest::MakeHardLink(a, dir.File("c.bak")));
    AmxNameIdentity identity;
    ASSERT_TRUE(AmxIdentifyName(a.c_str(), true, 0, &identity, nullptr));
    EXPECT_EQ(identity.linkCount, 3u);
    EXPECT_EQ(identity.file, amxtest::FileNumber(a));
}

// A dry run says which other names would name the result, as the real run
// would, and counts them.
TEST(Names, DryRunCountsTheNamesItWouldKeep) {
    TempDir dir;
    const std::string a = dir.File("a.amx");
    const std::string b = dir.File("b.amx");
    WriteBytes(a, kWindows);
    ASSERT_TRUE(amxtest::MakeHardLink(a, b));
    for (const bool dryRun : {true, false}) {
        AmxLinkedName linked[] = {{b.c_str(), 0, false}};
        AmxConversion request = InPlace(a);
        request.dryRun = dryRun;
        request.alsoLinked = linked;
        request.alsoLinkedCount = 1;
        AmxConversionResult result;
        ASSERT_EQ(AmxConvert(request, &result, nullptr), AMX_CONVERT_OK);
        EXPECT_EQ(result.linksKept, 1u) << (dryRun ? "dry run" : "real run");
        EXPECT_TRUE(linked[0].kept);
        EXPECT_EQ(result.namesLeft, 0u);
        EXPECT_EQ(ReadBytes(b), dryRun ? kWindows : kLinux);
    }
}

}  // namespace
