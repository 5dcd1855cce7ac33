// SPDX-License-Identifier: MIT
// The form of a Windows path that allows any length: the rule itself on
// every system, and on Windows the whole way from a UTF-8 name.
#include "widepath.h"

#include <gtest/gtest.h>

#include <string>

#include "amxengine.h"

namespace {

// One path and the form it must take. Drive and share paths gain a prefix, while paths already
// long and device paths come back unchanged.
struct LongCase {
    const char* name;
    std::wstring full;
    std::wstring expected;
    bool device;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type; a failure then shows the row's name instead of its raw bytes.
void PrintTo(const LongCase& row, std::ostream* out) { *out << row.name; }

class LongPaths : public testing::TestWithParam<LongCase> {};

TEST_P(LongPaths, TakeThePrefixOfTheirKind) {
    const LongCase& c = GetParam();
    // Starts as the opposite of the expected answer, so a call that never sets the flag fails in
    // device and non-device rows alike.
    bool device = !c.device;
    EXPECT_EQ(amx::LongPathOf(c.full, device), c.expected);
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(amx::IsLongPath(c.expected), !c.device);
}

// 3 + 300 + 7 = 310 characters, past the 260 of MAX_PATH. It must stay above the table, whose rows
// copy it during initialization, which runs from top to bottom.
const std::wstring kDeep = L"C:\\" + std::wstring(300, L'd') + L"\\in.amx";

// clang-format off
const LongCase kLongCases[] = {
    {"Drive",            L"C:\\scripts\\in.amx",             L"\\\\?\\C:\\scripts\\in.amx",             false},
    {"DriveAlone",       L"C:\\",                            L"\\\\?\\C:\\",                            false},
    {"Share",            L"\\\\server\\share\\in.amx",       L"\\\\?\\UNC\\server\\share\\in.amx",      false},
    {"LongerThanMaxPath", kDeep,                             L"\\\\?\\" + kDeep,                        false},
    {"AlreadyLong",      L"\\\\?\\C:\\scripts\\in.amx",      L"\\\\?\\C:\\scripts\\in.amx",             false},
    {"AlreadyLongShare", L"\\\\?\\UNC\\server\\share\\a",    L"\\\\?\\UNC\\server\\share\\a",           false},
    {"NullDevice",       L"\\\\.\\NUL",                      L"\\\\.\\NUL",                             true},
    {"SerialPort",       L"\\\\.\\COM1",                     L"\\\\.\\COM1",                            true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Forms, LongPaths, testing::ValuesIn(kLongCases),
                         [](const testing::TestParamInfo<LongCase>& row) {
                             // Becomes part of the test's name, so each row needs a unique one
                             // made of letters, digits or underscores.
                             return row.param.name;
                         });

#ifdef _WIN32
struct SystemCase {
    const char* name;
    std::string path;  // UTF-8, as the engine takes it
    std::wstring expected;
};

void PrintTo(const SystemCase& row, std::ostream* out) { *out << row.name; }

class SystemPaths : public testing::TestWithParam<SystemCase> {};

TEST_P(SystemPaths, AreTheEnginesOwn) {
    const SystemCase& c = GetParam();
    // Slashes and dots must be resolved before the prefix goes on, because Windows takes what
    // follows it literally: "C:\scripts\.\x\..\in.amx" becomes "C:\scripts\in.amx" and then gains
    // the prefix, but a path given with the prefix keeps its "\.\".
    EXPECT_EQ(AmxSystemPath(c.path), c.expected);
}

// clang-format off
const SystemCase kSystemCases[] = {
    {"Drive",          "C:\\scripts\\in.amx",            L"\\\\?\\C:\\scripts\\in.amx"},
    {"ForwardSlashes", "C:/scripts/in.amx",              L"\\\\?\\C:\\scripts\\in.amx"},
    {"Dots",           "C:\\scripts\\.\\x\\..\\in.amx",  L"\\\\?\\C:\\scripts\\in.amx"},
    {"Share",          "\\\\server\\share\\in.amx",      L"\\\\?\\UNC\\server\\share\\in.amx"},
    {"AlreadyLong",    "\\\\?\\C:\\scripts\\.\\in.amx",  L"\\\\?\\C:\\scripts\\.\\in.amx"},
    {"Utf8",           "C:\\caf\xc3\xa9\\\xe2\x82\xac.amx", L"\\\\?\\C:\\caf\u00e9\\\u20ac.amx"},
    {"NotUtf8",        "C:\\\xff.amx",                   L""},
    {"NullDevice",     "NUL",                            L"\\\\.\\NUL"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Names, SystemPaths, testing::ValuesIn(kSystemCases),
                         [](const testing::TestParamInfo<SystemCase>& row) {
                             return row.param.name;
                         });
#endif

}  // namespace
