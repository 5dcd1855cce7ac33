// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "amxengine.h"
#include "testsupport.h"
#include "tracecapture.h"

namespace {

using amxtest::Bytes;

struct DetectCase {
    const char* name;
    Bytes header;  // the start of the file
    int expected;
};

void PrintTo(const DetectCase& row, std::ostream* out) { *out << row.name; }

Bytes Patched(Bytes bytes, std::size_t offset, std::initializer_list<unsigned char> patch) {
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

const Bytes kWindowsV4 = amxtest::WindowsV4Header();
const Bytes kWindowsV5 = amxtest::WindowsV5Header();
const Bytes kLinuxV4 = amxtest::LinuxV4Header();
const Bytes kLinuxV5 = amxtest::LinuxV5Header();

// clang-format off
const DetectCase kDetectCases[] = {
    {"WindowsV4", kWindowsV4, AMX_DETECT_WINDOWS},
    {"WindowsV5", kWindowsV5, AMX_DETECT_WINDOWS},
    {"LinuxV4", kLinuxV4, AMX_DETECT_LINUX},
    {"LinuxV5", kLinuxV5, AMX_DETECT_LINUX},
    // 4..5 magic, file order E0 F1
    {"MagicZero", Patched(kLinuxV5, 4, {0x00, 0x00}), AMX_DETECT_NO_AMX_HEADER},
    {"MagicBigEndian", Patched(kLinuxV5, 4, {0xF1, 0xE0}), AMX_DETECT_NO_AMX_HEADER},
    {"MagicLowByteOnly", Patched(kWindowsV4, 4, {0xE0, 0x00}), AMX_DETECT_NO_AMX_HEADER},
    // 6 file_version, 7 amx_version
    {"FileVersion3", Patched(kLinuxV4, 6, {3}), AMX_DETECT_BAD_VERSION},
    {"FileVersion6", Patched(kWindowsV5, 6, {6}), AMX_DETECT_BAD_VERSION},
    {"FileVersionNegative", Patched(kWindowsV5, 6, {0x84}), AMX_DETECT_BAD_VERSION},
    {"AmxVersion3", Patched(kLinuxV4, 7, {3}), AMX_DETECT_BAD_VERSION},
    {"AmxVersion5", Patched(kWindowsV4, 7, {5}), AMX_DETECT_BAD_VERSION},
    {"MagicTestedBeforeVersion", Patched(Patched(kLinuxV4, 4, {0, 0}), 6, {9}),
     AMX_DETECT_NO_AMX_HEADER},
    // 32..35 the layout test: Windows count 0 and the low half of offset 0
    {"WindowsOffset0LowHalfZero", Patched(kWindowsV4, 34, {0x00, 0x00, 0x01, 0x00}),
     AMX_DETECT_LINUX},
    {"WindowsOffset0Bit15Set", Patched(kWindowsV4, 34, {0x00, 0x80, 0x00, 0x00}),
     AMX_DETECT_LINUX},
    {"LinuxCount0Negative", Patched(kLinuxV4, 32, {0xFF, 0xFF, 0xFF, 0xFF}), AMX_DETECT_LINUX},
    {"LinuxCount0Is65535", Patched(kLinuxV5, 32, {0xFF, 0xFF, 0x00, 0x00}), AMX_DETECT_LINUX},
    // Read as Windows by the value at 32 alone, whose fields do not fit the
    // file there; they do as Linux, and so it is read (the probe's own edge
    // is in transform_test's LayoutProbe).
    {"LinuxCount0Is65536", Patched(kLinuxV5, 32, {0x00, 0x00, 0x01, 0x00}), AMX_DETECT_LINUX},
    // Files shorter than the buffer read as if padded with zeros.
    {"PrefixOnly", Bytes(kWindowsV4.begin(), kWindowsV4.begin() + 8), AMX_DETECT_LINUX},
    {"ThreeBytes", Bytes(kWindowsV4.begin(), kWindowsV4.begin() + 3), AMX_DETECT_NO_AMX_HEADER},
    {"Empty", Bytes(), AMX_DETECT_NO_AMX_HEADER},
};
// clang-format on

class Detect : public testing::TestWithParam<DetectCase> {};

TEST_P(Detect, ValidateAndDetectGiveTheExpectedCode) {
    const DetectCase& c = GetParam();
    Bytes buffer(c.header);
    buffer.resize(AMX_MAX_HEADER_LENGTH, 0);
    EXPECT_EQ(ValidateAmxHeader(buffer.data()), c.expected);

    amxtest::TempDir dir;
    const std::string path = dir.File("script.amx");
    // Whole headers are followed by a body; cut-off ones are the whole file.
    const bool whole = c.header.size() >= 56;
    amxtest::WriteBytes(path, whole ? amxtest::Concat(c.header, amxtest::SampleBody()) : c.header);
    amxtest::TraceCapture trace;
    EXPECT_EQ(DetectAmxFormat(path.c_str()), c.expected);
    EXPECT_EQ(DetectAmxFormat(path.c_str()), c.expected) << "detecting twice";

    std::vector<std::string> expectedTrace;
    if (c.expected == AMX_DETECT_NO_AMX_HEADER) {
        expectedTrace.assign(2, "The file has no valid AMX header.");
    } else if (c.expected == AMX_DETECT_BAD_VERSION) {
        expectedTrace.assign(2, "The amx file has the wrong version.");
    }
    EXPECT_EQ(trace.texts(), expectedTrace);
}

INSTANTIATE_TEST_SUITE_P(Headers, Detect, testing::ValuesIn(kDetectCases),
                         [](const testing::TestParamInfo<DetectCase>& row) {
                             return row.param.name;
                         });

// Names that are not regular files cannot be opened for detection; a named
// pipe in particular must not block the caller.
TEST(DetectUnreadable, MissingFileDirectoryAndPipeGiveCannotOpen) {
    amxtest::TempDir dir;
#ifdef _WIN32
    const std::string pipe = "\\\\.\\pipe\\amxtest";  // names a pipe, but none is made
#else
    const std::string pipe = dir.File("pipe.amx");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
#endif

    for (const std::string& path : {dir.File("missing.amx"), dir.Text(), pipe}) {
        amxtest::TraceCapture trace;
        EXPECT_EQ(DetectAmxFormat(path.c_str()), AMX_DETECT_CANNOT_OPEN) << path;
        EXPECT_EQ(trace.texts(), std::vector<std::string>{"Could not open input file."});
    }
    EXPECT_EQ(DetectAmxFormat(nullptr), AMX_DETECT_CANNOT_OPEN);
}

}  // namespace
