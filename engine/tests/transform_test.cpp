// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "amxengine.h"
#include "amxlayout.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Le16;
using amxtest::Le32;

struct TransformCase {
    const char* name;
    std::size_t (*transform)(const unsigned char*, unsigned char*);
    Bytes source;
    Bytes expected;
};

void PrintTo(const TransformCase& row, std::ostream* out) { *out << row.name; }

// A Linux version-4 header whose counts do not survive the 16-bit Windows
// slots: 65536 loses its upper half, 0x8000 turns negative.
Bytes LinuxV4WithWideCounts() {
    Bytes h(amxtest::LinuxV4Header());
    h[40] = 0x00, h[41] = 0x00, h[42] = 0x01, h[43] = 0x00;  // 40 count 1 = 65536
    h[48] = 0x00, h[49] = 0x80, h[50] = 0x00, h[51] = 0x00;  // 48 count 2 = 0x8000
    return h;
}

Bytes WindowsV4WithWideCounts() {
    Bytes h(amxtest::WindowsV4Header());
    h[38] = 0x00, h[39] = 0x00;  // 38 count 1 = 0
    h[44] = 0x00, h[45] = 0x80;  // 44 count 2 = -32768
    return h;
}

// A Linux version-5 trailer of 0x00008000 becomes the 16-bit -32768.
Bytes LinuxV5WithPositiveTrailer() {
    Bytes h(amxtest::LinuxV5Header());
    h[72] = 0x00, h[73] = 0x80, h[74] = 0x00, h[75] = 0x00;  // 72 trailer
    return h;
}

Bytes WindowsV5WithNegativeTrailer() {
    Bytes h(amxtest::WindowsV5Header());
    h[62] = 0x00, h[63] = 0x80;  // 62 trailer
    return h;
}

class HeaderTransform : public testing::TestWithParam<TransformCase> {};

TEST_P(HeaderTransform, RewritesEveryFieldAsTheLayoutTablesSay) {
    const TransformCase& c = GetParam();
    Bytes destination(AMX_MAX_HEADER_LENGTH, 0xAA);
    const std::size_t bodyStart = c.transform(c.source.data(), destination.data());

    EXPECT_EQ(bodyStart, c.source.size());
    // Nothing beyond the destination header may be touched.
    for (std::size_t i = c.expected.size(); i < destination.size(); ++i) {
        EXPECT_EQ(destination[i], 0xAA) << "byte " << i;
    }
    destination.resize(c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(destination[i], c.expected[i]) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllFour, HeaderTransform,
    testing::Values(TransformCase{"WindowsToLinuxV4", amx::WindowsToLinuxV4,
                                  amxtest::WindowsV4Header(), amxtest::LinuxV4Header()},
                    TransformCase{"WindowsToLinuxV5", amx::WindowsToLinuxV5,
                                  amxtest::WindowsV5Header(), amxtest::LinuxV5Header()},
                    TransformCase{"LinuxToWindowsV4", amx::LinuxToWindowsV4,
                                  amxtest::LinuxV4Header(), amxtest::WindowsV4Header()},
                    TransformCase{"LinuxToWindowsV5", amx::LinuxToWindowsV5,
                                  amxtest::LinuxV5Header(), amxtest::WindowsV5Header()},
                    TransformCase{"LinuxToWindowsV4TruncatesWideCounts", amx::LinuxToWindowsV4,
                                  LinuxV4WithWideCounts(), WindowsV4WithWideCounts()},
                    TransformCase{"LinuxToWindowsV5TruncatesTrailer", amx::LinuxToWindowsV5,
                                  LinuxV5WithPositiveTrailer(), WindowsV5WithNegativeTrailer()}),
    [](const testing::TestParamInfo<TransformCase>& row) { return row.param.name; });

TEST(HeaderLayout, LengthsOfBothLayoutsInBothVersions) {
    EXPECT_EQ(amx::HeaderLength(AMX_LAYOUT_WINDOWS, 4), 56u);
    EXPECT_EQ(amx::HeaderLength(AMX_LAYOUT_WINDOWS, 5), 64u);
    EXPECT_EQ(amx::HeaderLength(AMX_LAYOUT_LINUX, 4), 64u);
    EXPECT_EQ(amx::HeaderLength(AMX_LAYOUT_LINUX, 5), 76u);
}

TEST(HeaderLayout, FieldsReadSignedUnlessMarkedUnsigned) {
    Bytes h;
    Le16(h, 0xF1E0);
    Le32(h, 0xFFFFFFFE);
    EXPECT_EQ(amx::ReadField(h.data(), {0, 2}, true), 0xF1E0);
    EXPECT_EQ(amx::ReadField(h.data(), {0, 2}, false), -3616);
    EXPECT_EQ(amx::ReadField(h.data(), {2, 4}, false), -2);
    EXPECT_EQ(amx::ReadField(h.data(), {2, 1}, false), -2);
}

}  // namespace
