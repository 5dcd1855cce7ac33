// SPDX-License-Identifier: MIT
// Faults that users' machines really have, made to happen on purpose: each
// test checks what the conversion reported and that nothing of the user's
// files was lost or left behind.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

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
const Bytes kOldOutput = {'o', 'l', 'd'};

enum class Target { InPlace, NewOutput, ExistingOutput };

struct FaultCase {
    const char* name;
    Call call;
    int nth;  // the call of its kind that fails
    int error;
    Target target;
    bool namedTemporary;
    // What the conversion says: its code, and the step and system error of
    // its failure (AMX_STEP_NONE for success).
    int code;
    int step;
    int systemError;
    // Watched by a progress callback, as the window watches: a file no one
    // watches is read in one call, header and body together.
    bool watched;
};

void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

class InjectedFault : public testing::TestWithParam<FaultCase> {};

// Each row fails one system call once. A failure leaves the input and any
// existing output byte for byte as they were and no other file in the
// folder; an interrupted call is repeated and the conversion succeeds.
TEST_P(InjectedFault, IsReportedAndLeavesEveryFileWhole) {
    const FaultCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    WriteBytes(in, kWindows);
    if (c.target == Target::ExistingOutput) {
        WriteBytes(out, kOldOutput);
    }
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = c.target == Target::InPlace ? nullptr : out.c_str();
    request.expectedLayout = AMX_LAYOUT_WINDOWS;
    request.expectedSize = SizeOf(kWindows);
    if (c.watched) {
        request.progress = [](void*, long long, long long) {};
    }
    const Names before = dir.Names();

    AmxConversionResult result;
    AmxFailure failure;
    int code = 0;
    {
        const amxtest::ScopedNamedTemporaries named(c.namedTemporary);
        amxtest::ScopedFaults faults;
        faults.FailNth(c.call, c.nth, c.error);
        code = AmxConvert(request, &result, &failure);
    }

    EXPECT_EQ(code, c.code);
    EXPECT_EQ(failure.step, c.step);
    EXPECT_EQ(failure.systemError, c.systemError);
    EXPECT_EQ(failure.problem, c.step == AMX_STEP_NONE ? AMX_PROBLEM_NONE : AMX_PROBLEM_SYSTEM);
    // A folder that could not be flushed still holds the converted file.
    const bool converted = c.step == AMX_STEP_NONE || c.step == AMX_STEP_FLUSH_FOLDER;
    EXPECT_EQ(result.action, converted ? AMX_ACTION_CONVERTED : AMX_ACTION_NONE);
    const std::string written = c.target == Target::InPlace ? in : out;
    if (converted) {
        EXPECT_EQ(ReadBytes(written), kLinux);
        EXPECT_EQ(dir.Names(), c.target == Target::InPlace ? before : (Names{"in.amx", "out.amx"}));
    } else {
        EXPECT_EQ(ReadBytes(in), kWindows);
        if (c.target == Target::ExistingOutput) {
            EXPECT_EQ(ReadBytes(out), kOldOutput);
        }
        EXPECT_EQ(dir.Names(), before);
    }
}

constexpr int kOk = AMX_CONVERT_OK;
constexpr int kCannotWrite = AMX_CONVERT_CANNOT_WRITE;
constexpr int kNone = AMX_STEP_NONE;
constexpr int kRead = AMX_STEP_READ_INPUT;
constexpr int kWrite = AMX_STEP_WRITE_OUTPUT;
constexpr int kReplace = AMX_STEP_REPLACE;

#ifndef _WIN32
// clang-format off
const FaultCase kFaults[] = {
    // name                          call            nth error   target                 named  code                             step   error  watched
    {"ReadFails",                    Call::Read,     1, EIO,    Target::InPlace,        false, AMX_CONVERT_CANNOT_OPEN_INPUT, kRead, EIO, false},
    {"ReadOfTheBodyFails",           Call::Read,     2, EIO,    Target::NewOutput,      false, AMX_CONVERT_CANNOT_OPEN_INPUT, kRead, EIO, true},
    {"ReadInterrupted",              Call::Read,     2, EINTR,  Target::InPlace,        false, kOk,           kNone,    0, true},
    {"ReadOfAllInterrupted",         Call::Read,     1, EINTR,  Target::InPlace,        false, kOk,           kNone,    0, false},
    {"CreateFindsNoRoom",            Call::Create,   1, ENOSPC, Target::InPlace,        false, kCannotWrite,  kWrite,   ENOSPC, false},
    {"CreateOverQuota",              Call::Create,   1, EDQUOT, Target::NewOutput,      true,  kCannotWrite,  kWrite,   EDQUOT, false},
    {"WriteFindsNoRoomInPlace",      Call::Write,    1, ENOSPC, Target::InPlace,        false, kCannotWrite,  kWrite,   ENOSPC, false},
    {"WriteFindsNoRoomForNewOutput", Call::Write,    1, ENOSPC, Target::NewOutput,      false, kCannotWrite,  kWrite,   ENOSPC, false},
    {"WriteFailsNamed",              Call::Write,    1, EIO,    Target::ExistingOutput, true,  kCannotWrite,  kWrite,   EIO, false},
    {"WriteInterrupted",             Call::Write,    1, EINTR,  Target::ExistingOutput, false, kOk,           kNone,    0, false},
    {"FlushFails",                   Call::Flush,    1, EIO,    Target::InPlace,        false, kCannotWrite,  kWrite,   EIO, false},
    {"FlushFailsNamed",              Call::Flush,    1, EIO,    Target::NewOutput,      true,  kCannotWrite,  kWrite,   EIO, false},
    {"FlushInterrupted",             Call::Flush,    1, EINTR,  Target::InPlace,        false, kOk,           kNone,    0, false},
    {"CloseFailsNamed",              Call::Close,    1, EIO,    Target::InPlace,        true,  kCannotWrite,  kWrite,   EIO, false},
    {"CloseInterruptedNamed",        Call::Close,    1, EINTR,  Target::InPlace,        true,  kOk,           kNone,    0, false},
    {"SetModeRefused",               Call::SetMode,  1, EPERM,  Target::ExistingOutput, false, kCannotWrite,  kWrite,   EPERM, false},
    {"LinkFails",                    Call::Link,     1, EIO,    Target::InPlace,        false, kCannotWrite,  kReplace, EIO, false},
    {"LinkOfNewOutputFails",         Call::Link,     1, ENOSPC, Target::NewOutput,      false, kCannotWrite,  kReplace, ENOSPC, false},
    {"RenameFails",                  Call::Rename,   1, EIO,    Target::InPlace,        false, kCannotWrite,  kReplace, EIO, false},
    {"RenameFailsNamed",             Call::Rename,   1, EROFS,  Target::ExistingOutput, true,  kCannotWrite,  kReplace, EROFS, false},
    {"RenameOfNewOutputFailsNamed",  Call::Rename,   1, EIO,    Target::NewOutput,      true,  kCannotWrite,  kReplace, EIO, false},
    {"RenameInterrupted",            Call::Rename,   1, EINTR,  Target::InPlace,        false, kOk,           kNone,    0, false},
    {"FolderFlushFails",             Call::FlushFolder, 1, EIO, Target::InPlace,        false, kCannotWrite,  AMX_STEP_FLUSH_FOLDER, EIO, false},
    // File systems without the calls the engine prefers: it falls back.
    {"NoUnnamedFilesHere",           Call::Create,   1, EOPNOTSUPP, Target::InPlace,    false, kOk,           kNone,    0, false},
    {"NoExchangeHere",               Call::Rename,   1, EINVAL, Target::InPlace,        false, kOk,           kNone,    0, false},
    {"NoExchangeHereNamed",          Call::Rename,   1, EINVAL, Target::ExistingOutput, true,  kOk,           kNone,    0, false},
    {"NoRenameWithoutReplaceHere",   Call::Rename,   1, EINVAL, Target::NewOutput,      true,  kOk,           kNone,    0, false},
};
// clang-format on
#else
// The same faults on Windows: the injected errno stands for the condition,
// and the failure carries the Windows error that the system gives for it. A
// Windows call is never interrupted by a signal: the nearest, a cancelled
// operation, is a failure like any other. The new file always has a name
// there, and each part of it is written by a call of its own.
constexpr int kCannotOpen = AMX_CONVERT_CANNOT_OPEN_INPUT;

// clang-format off
const FaultCase kFaults[] = {
    // name                          call            nth error   target                 named  code          step   error  watched
    {"ReadFails",                    Call::Read,     1, EIO,    Target::InPlace,        true,  kCannotOpen,  kRead,    ERROR_IO_DEVICE, false},
    {"ReadOfTheBodyFails",           Call::Read,     2, EIO,    Target::NewOutput,      true,  kCannotOpen,  kRead,    ERROR_IO_DEVICE, true},
    {"ReadCancelled",                Call::Read,     2, EINTR,  Target::InPlace,        true,  kCannotOpen,  kRead,    ERROR_OPERATION_ABORTED, true},
    {"CreateFindsNoRoom",            Call::Create,   1, ENOSPC, Target::InPlace,        true,  kCannotWrite, kWrite,   ERROR_DISK_FULL, false},
    {"CreateRefused",                Call::Create,   1, EACCES, Target::NewOutput,      true,  kCannotWrite, kWrite,   ERROR_ACCESS_DENIED, false},
    {"WriteFindsNoRoomInPlace",      Call::Write,    1, ENOSPC, Target::InPlace,        true,  kCannotWrite, kWrite,   ERROR_DISK_FULL, false},
    {"WriteOfTheBodyFindsNoRoom",    Call::Write,    2, ENOSPC, Target::NewOutput,      true,  kCannotWrite, kWrite,   ERROR_DISK_FULL, false},
    {"WriteFails",                   Call::Write,    1, EIO,    Target::ExistingOutput, true,  kCannotWrite, kWrite,   ERROR_IO_DEVICE, false},
    {"FlushFails",                   Call::Flush,    1, EIO,    Target::InPlace,        true,  kCannotWrite, kWrite,   ERROR_IO_DEVICE, false},
    {"FlushOfNewOutputFails",        Call::Flush,    1, EIO,    Target::NewOutput,      true,  kCannotWrite, kWrite,   ERROR_IO_DEVICE, false},
    {"CloseFails",                   Call::Close,    1, EIO,    Target::InPlace,        true,  kCannotWrite, kWrite,   ERROR_IO_DEVICE, false},
    {"SetAttributesRefused",         Call::SetMode,  1, EPERM,  Target::ExistingOutput, true,  kCannotWrite, kWrite,   ERROR_ACCESS_DENIED, false},
    {"ReplaceFails",                 Call::Rename,   1, EIO,    Target::InPlace,        true,  kCannotWrite, kReplace, ERROR_IO_DEVICE, false},
    {"ReplaceOnWriteProtectedMedia", Call::Rename,   1, EROFS,  Target::ExistingOutput, true,  kCannotWrite, kReplace, ERROR_WRITE_PROTECT, false},
    {"MoveOfNewOutputFails",         Call::Rename,   1, EIO,    Target::NewOutput,      true,  kCannotWrite, kReplace, ERROR_IO_DEVICE, false},
    {"FolderFlushFails",             Call::FlushFolder, 1, EIO, Target::InPlace,        true,  kCannotWrite, AMX_STEP_FLUSH_FOLDER, ERROR_IO_DEVICE, false},
};
// clang-format on
#endif

INSTANTIATE_TEST_SUITE_P(Calls, InjectedFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& row) {
                             return row.param.name;
                         });

// A successful conversion flushes the new file before it takes its place,
// and the folder after, so that a power cut cannot undo what was reported.
TEST(Durability, FileIsFlushedBeforeItsRenameAndTheFolderAfter) {
    for (const bool named : {false, true}) {
        TempDir dir;
        const std::string in = dir.File("in.amx");
        WriteBytes(in, kWindows);
        std::vector<Call> calls;
        {
            const amxtest::ScopedNamedTemporaries namedTemporaries(named);
            amxtest::ScopedFaults faults;
            ASSERT_EQ(ConvertAmxFile(in.c_str(), nullptr, AMX_LAYOUT_WINDOWS, SizeOf(kWindows)), 0);
            calls = faults.calls;
        }
        std::vector<Call> order;
        for (Call call : calls) {
            if (call == Call::Flush || call == Call::Rename || call == Call::FlushFolder) {
                order.push_back(call);
            }
        }
        EXPECT_EQ(order, (std::vector<Call>{Call::Flush, Call::Rename, Call::FlushFolder}))
            << (named ? "named" : "unnamed");
    }
}

#ifndef _WIN32
// Child exit codes of the full-disk test.
enum FullDiskResult : int {
    kAllKept = 0,
    kCannotMount = 77,
    kConverted = 10,  // the conversion claimed success on a full disk
    kInputLost = 11,
    kLeftovers = 12,
    kWrongReason = 13,
};

const std::string kInputName = "in.amx";

Bytes LargeWindowsFile(int bodies) {
    Bytes file = amxtest::WindowsV5Header();
    for (int i = 0; i < bodies; ++i) {
        file = Concat(file, amxtest::SampleBody());
    }
    return amxtest::WithSize(file, static_cast<std::uint32_t>(file.size()));
}

// Converts `input`, already written to the folder, where it fits once but
// not twice; checks that the conversion failed for want of room and that
// nothing was lost or left.
int ConvertWithoutRoom(const std::string& folder, const char* outputName, const Bytes& input,
                       int expectedError) {
    const std::string in = folder + "/" + kInputName;
    const std::string out = outputName != nullptr ? folder + "/" + outputName : std::string();
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = outputName != nullptr ? out.c_str() : nullptr;
    AmxFailure failure;
    if (AmxConvert(request, nullptr, &failure) != AMX_CONVERT_CANNOT_WRITE) {
        return kConverted;
    }
    if (failure.step != AMX_STEP_WRITE_OUTPUT || failure.systemError != expectedError) {
        return kWrongReason;
    }
    if (ReadBytes(in) != input) {
        return kInputLost;
    }
    return amxtest::ListFolder(folder) == Names{kInputName} ? kAllKept : kLeftovers;
}

// Mounts a 64 KiB tmpfs in a mount namespace of its own and fills most of it
// with the input. Everything is checked inside the child, because the mount
// is gone with it.
int ConvertOnFullFileSystem(const std::string& folder, const char* outputName) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
        return kCannotMount;
    }
    const Bytes input = LargeWindowsFile(130);  // about 38 KiB
    WriteBytes(folder + "/" + kInputName, input);
    return ConvertWithoutRoom(folder, outputName, input, ENOSPC);
}

// A file-size limit below the input's size fails a write part-way just as a
// full disk does.
int ConvertPastFileSizeLimit(const std::string& folder, const char* outputName) {
    const Bytes input = LargeWindowsFile(130);
    WriteBytes(folder + "/" + kInputName, input);
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {16384, 16384};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return kCannotMount;
    }
    return ConvertWithoutRoom(folder, outputName, input, EFBIG);
}

class FullFileSystem : public testing::TestWithParam<const char*> {};

TEST_P(FullFileSystem, FailsAndKeepsTheInputWhole) {
    const char* output = GetParam()[0] != '\0' ? GetParam() : nullptr;
    for (const bool realDisk : {true, false}) {
        TempDir dir;
        const std::string folder = dir.File("disk");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const int result = amxtest::RunInChild([&] {
            return realDisk ? ConvertOnFullFileSystem(folder, output)
                            : ConvertPastFileSizeLimit(folder, output);
        });
        if (result == kCannotMount) {
            continue;  // no mount namespace for this user
        }
        EXPECT_EQ(result, kAllKept) << (realDisk ? "full tmpfs" : "file-size limit");
    }
}

INSTANTIATE_TEST_SUITE_P(Destinations, FullFileSystem, testing::Values("", "out.amx"),
                         [](const testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param[0] != '\0' ? "NewOutput" : "InPlace");
                         });

// The file itself may be writable, but without a writable folder no file can
// be made beside it, and the engine will not write into the original.
TEST(Faults, FolderWithoutWritePermissionRefusesInPlaceConversion) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.File("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string in = folder + "/in.amx";
    WriteBytes(in, kLinux);
    ASSERT_EQ(::chmod(in.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    const int code = amxtest::RunInChild(
        [&] {
            AmxConversion request;
            request.inPath = in.c_str();
            AmxFailure failure;
            const int result = AmxConvert(request, nullptr, &failure);
            const bool why = failure.step == AMX_STEP_OPEN_OUTPUT && failure.systemError == EACCES;
            return why ? result : 100 + result;
        },
        true);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(code, AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(ReadBytes(in), kLinux);
    EXPECT_EQ(amxtest::ListFolder(folder), Names{"in.amx"});
}

#endif

}  // namespace
