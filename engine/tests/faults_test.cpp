// Faults that users' machines really have: each test checks that nothing
// of the user's files was lost.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "amxengine.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::ReadBytes;
using amxtest::SizeOf;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Names = std::vector<std::string>;

Bytes LargeWindowsFile(int bodies) {
    Bytes file = amxtest::WindowsV5Header();
    for (int i = 0; i < bodies; ++i) {
        file = Concat(file, amxtest::SampleBody());
    }
    return file;
}

// Child exit codes of the full-disk test.
enum FullDiskResult : int {
    kAllKept = 0,
    kCannotMount = 77,
    kConverted = 10,  // the conversion claimed success on a full disk
    kInputLost = 11,
    kLeftovers = 12,
};

const std::string kInputName = "in.amx";

// Converts `input`, already written to the folder, where it fits once but
// not twice; checks that the conversion failed and nothing was lost or left.
int ConvertWithoutRoom(const std::string& folder, const char* outputName, const Bytes& input) {
    const std::string in = folder + "/" + kInputName;
    const std::string out = outputName != nullptr ? folder + "/" + outputName : std::string();
    if (ConvertAmxFile(in.c_str(), outputName != nullptr ? out.c_str() : nullptr,
                       AMX_LAYOUT_WINDOWS, SizeOf(input)) != AMX_CONVERT_CANNOT_WRITE) {
        return kConverted;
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
    return ConvertWithoutRoom(folder, outputName, input);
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
    return ConvertWithoutRoom(folder, outputName, input);
}

class FullFileSystem : public testing::TestWithParam<const char*> {};

TEST_P(FullFileSystem, FailsAndKeepsTheInputWhole) {
    TempDir dir;
    const std::string folder = dir.File("disk");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const char* output = GetParam()[0] != '\0' ? GetParam() : nullptr;
    int result = amxtest::RunInChild([&] { return ConvertOnFullFileSystem(folder, output); });
    RecordProperty("fault", result == kCannotMount ? "file-size limit" : "full tmpfs");
    if (result == kCannotMount) {
        result = amxtest::RunInChild([&] { return ConvertPastFileSizeLimit(folder, output); });
    }
    EXPECT_EQ(result, kAllKept);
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
    const Bytes input = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
    WriteBytes(in, input);
    ASSERT_EQ(::chmod(in.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    const int code = amxtest::RunInChild(
        [&] { return ConvertAmxFile(in.c_str(), nullptr, AMX_LAYOUT_LINUX, SizeOf(input)); }, true);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(code, AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(ReadBytes(in), input);
    EXPECT_EQ(amxtest::ListFolder(folder), Names{"in.amx"});
}

// What happens to the input between detection and conversion.
enum class Change { Removed, Grown, ReplacedByPipe, ReplacedByFolder };

struct ChangeCase {
    const char* name;
    Change change;
    int expected;
};

void PrintTo(const ChangeCase& row, std::ostream* out) { *out << row.name; }

class InputChangedAfterDetection : public testing::TestWithParam<ChangeCase> {};

TEST_P(InputChangedAfterDetection, IsRefusedAndNothingIsWritten) {
    const ChangeCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const Bytes input = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
    WriteBytes(in, input);
    const int layout = DetectAmxFormat(in.c_str());
    ASSERT_EQ(layout, AMX_DETECT_WINDOWS);

    const Bytes grown = Concat(input, amxtest::SampleBody());
    ASSERT_EQ(::unlink(in.c_str()), 0);
    switch (c.change) {
        case Change::Removed:
            break;
        case Change::Grown:
            WriteBytes(in, grown);
            break;
        case Change::ReplacedByPipe:
            ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
            break;
        case Change::ReplacedByFolder:
            ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
            break;
    }
    for (const char* out : {static_cast<const char*>(nullptr), "out.amx"}) {
        const std::string outPath = out != nullptr ? dir.File(out) : std::string();
        EXPECT_EQ(ConvertAmxFile(in.c_str(), out != nullptr ? outPath.c_str() : nullptr, layout,
                                 SizeOf(input)),
                  c.expected);
    }
    EXPECT_EQ(dir.Names(), c.change == Change::Removed ? Names{} : Names{"in.amx"});
    if (c.change == Change::Grown) {
        EXPECT_EQ(ReadBytes(in), grown);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, InputChangedAfterDetection,
    testing::Values(
        ChangeCase{"Removed", Change::Removed, AMX_CONVERT_CANNOT_OPEN_INPUT},
        ChangeCase{"Grown", Change::Grown, AMX_CONVERT_INPUT_CHANGED},
        ChangeCase{"ReplacedByPipe", Change::ReplacedByPipe, AMX_CONVERT_CANNOT_OPEN_INPUT},
        ChangeCase{"ReplacedByFolder", Change::ReplacedByFolder, AMX_CONVERT_CANNOT_OPEN_INPUT}),
    [](const testing::TestParamInfo<ChangeCase>& row) { return row.param.name; });

}  // namespace
