// SPDX-License-Identifier: MIT
// The installer's PATH helper: an entry added once at the end and taken out
// again leaving every other entry as it was, and the registry value kept
// whole and of its type at any length (Windows only).
#include "pathentry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

namespace {

struct Edit {
    const char* name;
    std::wstring path;
    std::wstring folder;
    std::wstring added;    // WithEntry(path, folder)
    std::wstring removed;  // WithoutEntry(path, folder)
};

// Rows are named in the test's output, not dumped as bytes.
void PrintTo(const Edit& edit, std::ostream* out) { *out << edit.name; }

class PathEntryTest : public testing::TestWithParam<Edit> {};

TEST_P(PathEntryTest, AddsAtTheEndOnceAndRemovesOnlyIt) {
    const Edit& edit = GetParam();
    EXPECT_EQ(WithEntry(edit.path, edit.folder), edit.added);
    EXPECT_EQ(WithoutEntry(edit.path, edit.folder), edit.removed);
}

const std::wstring kBin = L"C:\\Program Files\\amxconverter\\bin";

INSTANTIATE_TEST_SUITE_P(
    Edits, PathEntryTest,
    testing::Values(
        Edit{"Empty", L"", kBin, kBin, L""},
        Edit{"Others", L"C:\\a;C:\\b", kBin, L"C:\\a;C:\\b;" + kBin, L"C:\\a;C:\\b"},
        Edit{"EndsWithSeparator", L"C:\\a;", kBin, L"C:\\a;" + kBin, L"C:\\a;"},
        Edit{"AloneOnIt", kBin, kBin, kBin, L""},
        Edit{"First", kBin + L";C:\\a", kBin, kBin + L";C:\\a", L"C:\\a"},
        Edit{"Middle", L"C:\\a;" + kBin + L";C:\\b", kBin, L"C:\\a;" + kBin + L";C:\\b",
             L"C:\\a;C:\\b"},
        // Windows finds a folder whatever the case of its name, and with
        // or without a last backslash.
        Edit{"OtherCase", L"c:\\PROGRAM FILES\\AMXCONVERTER\\BIN", kBin,
             L"c:\\PROGRAM FILES\\AMXCONVERTER\\BIN", L""},
        Edit{"LastBackslash", L"C:\\a;" + kBin + L"\\", kBin, L"C:\\a;" + kBin + L"\\", L"C:\\a"},
        Edit{"Twice", kBin + L";C:\\a;" + kBin, kBin, kBin + L";C:\\a;" + kBin, L"C:\\a"},
        // A longer name that starts with it is another folder.
        Edit{"Prefix", kBin + L"2;C:\\a", kBin, kBin + L"2;C:\\a;" + kBin, kBin + L"2;C:\\a"},
        // The user's empty entries and variables stay as they are.
        Edit{"EmptyEntries", L"%SystemRoot%;;C:\\a", kBin, L"%SystemRoot%;;C:\\a;" + kBin,
             L"%SystemRoot%;;C:\\a"}),
    [](const testing::TestParamInfo<Edit>& row) { return std::string(row.param.name); });

// A key of this test's own under HKCU, gone at the end.
class PathValueTest : public testing::Test {
protected:
    void SetUp() override {
        subkey_ = L"Software\\amxconverter-test-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str());
    }
    void Set(DWORD type, const std::wstring& value) {
        ASSERT_EQ(
            RegSetValueExW(key_, L"Path", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
    }
    // The value as "TYPE:text", or "none".
    std::wstring Get() {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key_, L"Path", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return L"none";
        }
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        RegQueryValueExW(key_, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size);
        text.resize(wcslen(text.c_str()));
        return (type == REG_EXPAND_SZ ? L"REG_EXPAND_SZ:" : L"REG_SZ:") + text;
    }

    std::wstring subkey_;
    HKEY key_ = nullptr;
};

TEST_F(PathValueTest, ANewValueIsExpandableAndGoesOnceEmpty) {
    EXPECT_EQ(ChangePath(HKEY_CURRENT_USER, subkey_, kBin, true), PathChange::Changed);
    EXPECT_EQ(Get(), L"REG_EXPAND_SZ:" + kBin);
    EXPECT_EQ(ChangePath(HKEY_CURRENT_USER, subkey_, kBin, true), PathChange::Unchanged);
    EXPECT_EQ(ChangePath(HKEY_CURRENT_USER, subkey_, kBin, false), PathChange::Changed);
    EXPECT_EQ(Get(), L"none");
    EXPECT_EQ(ChangePath(HKEY_CURRENT_USER, subkey_, kBin, false), PathChange::Unchanged);
}

// Past the 1024 characters of the installer's own strings, kept whole.
TEST_F(PathValueTest, ALongValueKeepsItsTypeAndEveryCharacter) {
    std::wstring path;
    for (int i = 0; path.size() < 5000; ++i) {
        path += L"C:\\Tools\\folder number " + std::to_wstring(i) + L";";
    }
    path += L"C:\\last";
    Set(REG_SZ, path);
    EXPECT_EQ(ChangePath(HKEY_CURRENT_USER, subkey_, kBin, true), PathChange::Changed);
    EXPECT_EQ(Get(), L"REG_SZ:" + path + L";" + kBin);
    EXPECT_EQ(ChangePath(HKEY_CURRENT_USER, subkey_, kBin, false), PathChange::Changed);
    EXPECT_EQ(Get(), L"REG_SZ:" + path);
}

TEST_F(PathValueTest, AMissingKeyIsNotMadeToRemoveFromIt) {
    const std::wstring missing = subkey_ + L"\\missing";
    EXPECT_EQ(ChangePath(HKEY_CURRENT_USER, missing, kBin, false), PathChange::Unchanged);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
