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
    int from;  // AmxLayout
    int to;
    int version;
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

// Positions move with 32-bit wrap-around: the largest Windows offset 4
// becomes a negative Linux one, and back.
Bytes WindowsV5WithLargestOffset() {
    Bytes h(amxtest::WindowsV5Header());
    h[58] = 0xFF, h[59] = 0xFF, h[60] = 0xFF, h[61] = 0x7F;  // 58 offset 4 = 0x7FFFFFFF
    return h;
}

Bytes LinuxV5WithWrappedOffset() {
    Bytes h(amxtest::LinuxV5Header());
    h[68] = 0x0B, h[69] = 0x00, h[70] = 0x00, h[71] = 0x80;  // 68 offset 4 = 0x8000000B
    return h;
}

class HeaderTransform : public testing::TestWithParam<TransformCase> {};

TEST_P(HeaderTransform, RewritesEveryFieldAsTheLayoutTablesSay) {
    const TransformCase& c = GetParam();
    Bytes destination(AMX_MAX_HEADER_LENGTH, 0xAA);
    const std::size_t bodyStart =
        amx::Transform(c.source.data(), destination.data(), *amx::FindLayout(c.from),
                       *amx::FindLayout(c.to), c.version);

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
    testing::Values(
        TransformCase{"WindowsToLinuxV4", AMX_LAYOUT_WINDOWS, AMX_LAYOUT_LINUX, 4,
                      amxtest::WindowsV4Header(), amxtest::LinuxV4Header()},
        TransformCase{"WindowsToLinuxV5", AMX_LAYOUT_WINDOWS, AMX_LAYOUT_LINUX, 5,
                      amxtest::WindowsV5Header(), amxtest::LinuxV5Header()},
        TransformCase{"LinuxToWindowsV4", AMX_LAYOUT_LINUX, AMX_LAYOUT_WINDOWS, 4,
                      amxtest::LinuxV4Header(), amxtest::WindowsV4Header()},
        TransformCase{"LinuxToWindowsV5", AMX_LAYOUT_LINUX, AMX_LAYOUT_WINDOWS, 5,
                      amxtest::LinuxV5Header(), amxtest::WindowsV5Header()},
        TransformCase{"LinuxToWindowsV4TruncatesWideCounts", AMX_LAYOUT_LINUX, AMX_LAYOUT_WINDOWS,
                      4, LinuxV4WithWideCounts(), WindowsV4WithWideCounts()},
        TransformCase{"LinuxToWindowsV5TruncatesTrailer", AMX_LAYOUT_LINUX, AMX_LAYOUT_WINDOWS, 5,
                      LinuxV5WithPositiveTrailer(), WindowsV5WithNegativeTrailer()},
        TransformCase{"WindowsToLinuxV5WrapsPositions", AMX_LAYOUT_WINDOWS, AMX_LAYOUT_LINUX, 5,
                      WindowsV5WithLargestOffset(), LinuxV5WithWrappedOffset()},
        TransformCase{"LinuxToWindowsV5WrapsPositions", AMX_LAYOUT_LINUX, AMX_LAYOUT_WINDOWS, 5,
                      LinuxV5WithWrappedOffset(), WindowsV5WithLargestOffset()}),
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

struct NameCase {
    int layout;
    const char* name;  // AmxLayoutName; null for no layout
    const char* word;  // AmxLayoutWord
    int other;         // AmxOtherLayout
};

class LayoutNames : public testing::TestWithParam<NameCase> {};

TEST_P(LayoutNames, ComeFromTheLayoutTable) {
    const NameCase& c = GetParam();
    EXPECT_STREQ(AmxLayoutName(c.layout), c.name);
    EXPECT_STREQ(AmxLayoutWord(c.layout), c.word);
    EXPECT_EQ(AmxOtherLayout(c.layout), c.other);
    if (c.word != nullptr) {
        EXPECT_EQ(AmxLayoutOfWord(c.word), c.layout);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutNames,
    testing::Values(NameCase{AMX_LAYOUT_WINDOWS, "Windows", "windows", AMX_LAYOUT_LINUX},
                    NameCase{AMX_LAYOUT_LINUX, "Linux", "linux", AMX_LAYOUT_WINDOWS},
                    NameCase{0, nullptr, nullptr, 0}, NameCase{3, nullptr, nullptr, 0},
                    NameCase{-1, nullptr, nullptr, 0}));

TEST(LayoutNames, WordsAreTakenAsWrittenOnly) {
    EXPECT_EQ(AmxLayoutOfWord("Windows"), 0);
    EXPECT_EQ(AmxLayoutOfWord("linux "), 0);
    EXPECT_EQ(AmxLayoutOfWord(""), 0);
    EXPECT_EQ(AmxLayoutOfWord(nullptr), 0);
}

TEST(LayoutNames, ListedInOrderAndThenNone) {
    EXPECT_EQ(AmxLayoutAt(0), AMX_LAYOUT_WINDOWS);
    EXPECT_EQ(AmxLayoutAt(1), AMX_LAYOUT_LINUX);
    EXPECT_EQ(AmxLayoutAt(2), 0);
}

struct ProbeCase {
    const char* name;
    std::uint32_t atOffset32;  // the four bytes at 32 of a valid version-4 header
    int detected;
};

void PrintTo(const ProbeCase& row, std::ostream* out) { *out << row.name; }

class LayoutProbe : public testing::TestWithParam<ProbeCase> {};

// Every value of the four bytes falls to exactly one layout, at the edges
// too. The header's fields fit neither layout once they are changed, so the
// probe alone decides.
TEST_P(LayoutProbe, TellsTheLayoutByTheBytesAt32) {
    Bytes header(amxtest::WindowsV4Header());
    header.resize(AMX_MAX_HEADER_LENGTH, 0);
    const std::uint32_t value = GetParam().atOffset32;
    for (std::size_t i = 0; i < 4; ++i) {
        header[32 + i] = static_cast<unsigned char>(value >> (8 * i));
    }
    EXPECT_EQ(ValidateAmxHeader(header.data()), GetParam().detected);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, LayoutProbe,
    testing::Values(ProbeCase{"Zero", 0, AMX_DETECT_LINUX},
                    ProbeCase{"LargestCount", 0xFFFF, AMX_DETECT_LINUX},
                    ProbeCase{"OneAboveACount", 0x10000, AMX_DETECT_WINDOWS},
                    ProbeCase{"LargestPositive", 0x7FFFFFFF, AMX_DETECT_WINDOWS},
                    // Compared as a signed number: a Linux count 0 that is negative.
                    ProbeCase{"SmallestNegative", 0x80000000, AMX_DETECT_LINUX},
                    ProbeCase{"MinusOne", 0xFFFFFFFF, AMX_DETECT_LINUX}),
    [](const testing::TestParamInfo<ProbeCase>& row) { return row.param.name; });

TEST(HeaderLayout, TheLongestHeaderOfEachVersionIsTheLinuxOne) {
    EXPECT_EQ(amx::LongestHeader(4), 64u);
    EXPECT_EQ(amx::LongestHeader(5), 76u);
}

// What a row of the layout table must hold for the rest of the engine: its
// fields in file order, each right after the one before, filling a header
// that fits the buffers the public header sizes.
TEST(HeaderLayout, EveryLayoutTilesItsHeaderWithItsFields) {
    for (std::size_t i = 0; AmxLayoutAt(i) != 0; ++i) {
        const amx::Layout& layout = *amx::FindLayout(AmxLayoutAt(i));
        for (const int version : {4, 5}) {
            std::size_t end = 0;
            for (std::size_t f = 0; f < amx::FieldCount(version); ++f) {
                EXPECT_EQ(layout.places[f].offset, end)
                    << layout.name << " v" << version << " " << amx::kHeaderFields[f].name;
                end = layout.places[f].offset + layout.places[f].width;
            }
            EXPECT_EQ(amx::HeaderLength(layout, version), end);
            EXPECT_LE(end, static_cast<std::size_t>(AMX_MAX_HEADER_LENGTH));
            // The fields detection reads stand where it reads them.
            EXPECT_EQ(layout.places[1].offset, amx::kMagicOffset);
            EXPECT_EQ(layout.places[2].offset, amx::kFileVersionOffset);
            EXPECT_EQ(layout.places[3].offset, amx::kAmxVersionOffset);
        }
        EXPECT_NE(amx::FindLayout(layout.counterpart), nullptr) << layout.name;
    }
    EXPECT_LE(amx::kFieldCountV5, static_cast<std::size_t>(AMX_MAX_HEADER_FIELDS));
}

}  // namespace
