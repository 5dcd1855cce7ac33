// SPDX-License-Identifier: MIT
// The counter a long batch shows on a terminal: not before a second has
// passed, redrawn at most ten times a second, and gone at the end.
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// What has been written to `file` so far.
std::string Written(std::FILE* file) {
    std::fflush(file);
    const long size = std::ftell(file);
    std::string text(static_cast<std::size_t>(size), '\0');
    std::rewind(file);
    const std::size_t got = std::fread(text.data(), 1, text.size(), file);
    text.resize(got);
    std::fseek(file, 0, SEEK_END);
    return text;
}

TEST(ProgressLine, AppearsAfterTheDelayAndGoesAtTheEnd) {
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    TimePoint now{};
    ProgressLine line(terminal, 40, milliseconds(1000), [&] { return now; });

    now += milliseconds(999);
    line.Update(3);
    EXPECT_EQ(Written(terminal), "");
    now += milliseconds(1);
    line.Update(4);
    EXPECT_EQ(Written(terminal), "\r4 of 40 files");
    now += milliseconds(50);
    line.Update(5);  // too soon to draw again
    EXPECT_EQ(Written(terminal), "\r4 of 40 files");
    now += milliseconds(50);
    line.Update(6);
    EXPECT_EQ(Written(terminal), "\r4 of 40 files\r6 of 40 files");
    line.Clear();
    EXPECT_EQ(Written(terminal), "\r4 of 40 files\r6 of 40 files\r\033[K");
    line.Clear();    // nothing shown, nothing to remove
    line.Update(7);  // drawn again at once after a line of other output
    EXPECT_EQ(Written(terminal), "\r4 of 40 files\r6 of 40 files\r\033[K\r7 of 40 files");
    std::fclose(terminal);
}

}  // namespace
