// SPDX-License-Identifier: MIT
// The engine's promises in Windows terms: a read-only file is refused, a
// file that another program holds open is never half replaced, any name
// works (Cyrillic, CJK, paths past 260 characters), a file moved into the
// input's place is kept, devices and folders are never opened, and a
// conversion killed before its end leaves nothing behind.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "amxengine.h"
#include "faultscope.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::Point;
using amxtest::ReadBytes;
using amxtest::SizeOf;
using amxtest::SystemPath;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Names = std::vector<std::string>;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNewer = Concat(amxtest::WindowsV5Header(), amxtest::SampleBody());

DWORD AttributesOf(const std::string& path) {
    return ::GetFileAttributesW(SystemPath(path).c_str());
}

void SetReadOnly(const std::string& path) {
    ASSERT_NE(::SetFileAttributesW(SystemPath(path).c_str(), FILE_ATTRIBUTE_READONLY), 0) << path;
}

int Convert(const std::string& in, const std::string& out, AmxFailure* failure) {
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = out.empty() ? nullptr : out.c_str();
    return AmxConvert(request, nullptr, failure);
}

enum class Target { InPlace, ExistingOutput, NewOutput };

// A handle of this process is as good as another program's: the system
// decides sharing for every open, whoever made it.
class Held {
public:
    Held(const std::string& path, DWORD access, DWORD share)
        : handle_(::CreateFileW(SystemPath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Held() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// ---------------------------------------------------------------------------

struct ReadOnlyCase {
    const char* name;
    Target target;
    bool inputReadOnly;
    bool outputReadOnly;
    int code;
    int step;
    int systemError;
};

void PrintTo(const ReadOnlyCase& row, std::ostream* out) { *out << row.name; }

class ReadOnlyAttribute : public testing::TestWithParam<ReadOnlyCase> {};

// A replacement would remove a read-only file as easily as any other; it is
// refused as writing into the file would be, before anything is written.
// Reading a read-only file is fine.
TEST_P(ReadOnlyAttribute, RefusesToReplaceAndKeepsTheAttribute) {
    const ReadOnlyCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    WriteBytes(in, kWindows);
    if (c.target == Target::ExistingOutput) {
        WriteBytes(out, kOld);
    }
    if (c.inputReadOnly) {
        SetReadOnly(in);
    }
    if (c.outputReadOnly) {
        SetReadOnly(out);
    }
    const Names before = dir.Names();

    AmxFailure failure;
    const int code = Convert(in, c.target == Target::InPlace ? std::string() : out, &failure);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(failure.step, c.step);
    EXPECT_EQ(failure.systemError, c.systemError);
    EXPECT_EQ(ReadBytes(in), kWindows);
    EXPECT_EQ((AttributesOf(in) & FILE_ATTRIBUTE_READONLY) != 0, c.inputReadOnly);
    if (c.code == AMX_CONVERT_OK) {
        EXPECT_EQ(ReadBytes(out), kLinux);
        EXPECT_EQ(dir.Names(), (Names{"in.amx", "out.amx"}));
    } else {
        if (c.target == Target::ExistingOutput) {
            EXPECT_EQ(ReadBytes(out), kOld);
        }
        EXPECT_EQ(dir.Names(), before);
    }
    if (code != AMX_CONVERT_OK) {
        EXPECT_EQ(AmxFailureText(failure), "cannot write: The specified file is read only");
    }
}

// clang-format off
const ReadOnlyCase kReadOnly[] = {
    {"InPlace",                 Target::InPlace,        true,  false, AMX_CONVERT_CANNOT_WRITE, AMX_STEP_OPEN_OUTPUT, ERROR_FILE_READ_ONLY},
    {"OverAReadOnlyOutput",     Target::ExistingOutput, false, true,  AMX_CONVERT_CANNOT_WRITE, AMX_STEP_OPEN_OUTPUT, ERROR_FILE_READ_ONLY},
    {"ReadOnlyInputToNewOutput", Target::NewOutput,     true,  false, AMX_CONVERT_OK,           AMX_STEP_NONE,        0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, ReadOnlyAttribute, testing::ValuesIn(kReadOnly),
                         [](const testing::TestParamInfo<ReadOnlyCase>& row) {
                             return row.param.name;
                         });

// ---------------------------------------------------------------------------

struct HeldCase {
    const char* name;
    Target target;  // the held file is the input, or the existing output
    DWORD access;
    DWORD share;
    int code;
    int step;
    int systemError;
};

void PrintTo(const HeldCase& row, std::ostream* out) { *out << row.name; }

class HeldOpen : public testing::TestWithParam<HeldCase> {};

// A file that a running server or an editor holds open: one that is being
// written, or that may not be removed while it is open, is refused before
// anything is written and stays as it was; one opened by a reader that lets
// it go is converted.
TEST_P(HeldOpen, IsRefusedWholeOrConverted) {
    const HeldCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    WriteBytes(in, kWindows);
    if (c.target == Target::ExistingOutput) {
        WriteBytes(out, kOld);
    }
    const std::string held = c.target == Target::InPlace ? in : out;

    AmxFailure failure;
    int code = -1;
    {
        const Held holder(held, c.access, c.share);
        ASSERT_TRUE(holder.open());
        code = Convert(in, c.target == Target::InPlace ? std::string() : out, &failure);
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(failure.step, c.step);
    EXPECT_EQ(failure.systemError, c.systemError);
    const bool converted = c.code == AMX_CONVERT_OK;
    if (c.target == Target::InPlace) {
        EXPECT_EQ(ReadBytes(in), converted ? kLinux : kWindows);
        EXPECT_EQ(dir.Names(), Names{"in.amx"});
    } else {
        EXPECT_EQ(ReadBytes(in), kWindows);
        EXPECT_EQ(ReadBytes(out), converted ? kLinux : kOld);
        EXPECT_EQ(dir.Names(), (Names{"in.amx", "out.amx"}));
    }
}

constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kWrite = GENERIC_WRITE;
constexpr DWORD kShareRead = FILE_SHARE_READ;

// clang-format off
const HeldCase kHeld[] = {
    {"InputBeingWritten",        Target::InPlace,        kWrite, kShareRead | FILE_SHARE_WRITE,
     AMX_CONVERT_CANNOT_OPEN_INPUT, AMX_STEP_OPEN_INPUT,  ERROR_SHARING_VIOLATION},
    {"InputHeldExclusively",     Target::InPlace,        kRead,  0,
     AMX_CONVERT_CANNOT_OPEN_INPUT, AMX_STEP_OPEN_INPUT,  ERROR_SHARING_VIOLATION},
    {"InputReadByAServer",       Target::InPlace,        kRead,  kShareRead,
     AMX_CONVERT_CANNOT_WRITE,      AMX_STEP_OPEN_OUTPUT, ERROR_SHARING_VIOLATION},
    {"InputReadByOneThatLetsGo", Target::InPlace,        kRead,  kShareRead | FILE_SHARE_DELETE,
     AMX_CONVERT_OK,                AMX_STEP_NONE,        0},
    {"OutputReadByAServer",      Target::ExistingOutput, kRead,  kShareRead,
     AMX_CONVERT_CANNOT_WRITE,      AMX_STEP_OPEN_OUTPUT, ERROR_SHARING_VIOLATION},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Holders, HeldOpen, testing::ValuesIn(kHeld),
                         [](const testing::TestParamInfo<HeldCase>& row) {
                             return row.param.name;
                         });

// ---------------------------------------------------------------------------

struct NameCase {
    const char* name;
    const char* folder;  // "" for the temporary folder itself
    const char* file;
    const char* output;  // "" converts in place
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class UnicodeName : public testing::TestWithParam<NameCase> {};

// Names are UTF-8 at the engine and UTF-16 at the system: names in any
// script are found, converted and listed under exactly the name they had.
TEST_P(UnicodeName, IsConvertedUnderItsOwnName) {
    const NameCase& c = GetParam();
    TempDir dir;
    std::string folder = dir.Text();
    if (c.folder[0] != '\0') {
        folder += "\\" + std::string(c.folder);
        ASSERT_TRUE(amxtest::MakeFolder(folder));
    }
    const std::string in = folder + "\\" + c.file;
    const std::string out = c.output[0] != '\0' ? folder + "\\" + c.output : std::string();
    WriteBytes(in, kWindows);

    EXPECT_EQ(DetectAmxFormat(in.c_str()), AMX_DETECT_WINDOWS);
    AmxNameIdentity identity;
    EXPECT_TRUE(AmxIdentifyName(in.c_str(), true, 0, &identity, nullptr));
    EXPECT_EQ(identity.linkCount, 1u);
    AmxFailure failure;
    EXPECT_EQ(Convert(in, out, &failure), AMX_CONVERT_OK) << AmxFailureText(failure);
    if (out.empty()) {
        EXPECT_EQ(ReadBytes(in), kLinux);
        EXPECT_EQ(amxtest::ListFolder(folder), Names{c.file});
    } else {
        EXPECT_EQ(ReadBytes(in), kWindows);
        EXPECT_EQ(ReadBytes(out), kLinux);
        Names expected{c.file, c.output};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(amxtest::ListFolder(folder), expected);
    }
}

// clang-format off
const NameCase kNames[] = {
    {"Cyrillic",          "",         "плагин.amx",         ""},
    {"Cjk",               "",         "脚本テスト.amx",      ""},
    {"CyrillicFolder",    "сервер",   "admin.amx",          "管理-linux.amx"},
    {"CjkFolderSpaces",   "插件 目录", "мой скрипт 文件.amx", ""},
    {"OutsideTheBasicPlane", "",      "😀.amx",             "𝔸.amx"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Scripts, UnicodeName, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<NameCase>& row) {
                             return row.param.name;
                         });

// ---------------------------------------------------------------------------

struct LongPathCase {
    const char* name;
    int depth;  // folders of 20 characters below the temporary folder
    std::size_t nameLength;
};

void PrintTo(const LongPathCase& row, std::ostream* out) { *out << row.name; }

class LongPath : public testing::TestWithParam<LongPathCase> {};

// Paths longer than the 260 characters of old Windows programs are taken
// whole, with the new file beside the old one however long its name.
TEST_P(LongPath, IsConvertedInPlaceAndToANewFile) {
    const LongPathCase& c = GetParam();
    TempDir dir;
    std::string folder = dir.Text();
    for (int i = 0; i < c.depth; ++i) {
        folder += "\\folder-" + std::to_string(1000 + i) + "-of-scripts";
        ASSERT_TRUE(amxtest::MakeFolder(folder)) << folder.size();
    }
    const std::string name = std::string(c.nameLength - 4, 'n') + ".amx";
    const std::string in = folder + "\\" + name;
    const std::string out = folder + "/" + "out-" + name.substr(4);  // either separator
    ASSERT_GT(in.size(), 260u);
    WriteBytes(in, kWindows);

    EXPECT_EQ(DetectAmxFormat(in.c_str()), AMX_DETECT_WINDOWS);
    AmxFailure failure;
    EXPECT_EQ(Convert(in, out, &failure), AMX_CONVERT_OK) << AmxFailureText(failure);
    EXPECT_EQ(Convert(in, "", &failure), AMX_CONVERT_OK) << AmxFailureText(failure);
    EXPECT_EQ(ReadBytes(in), kLinux);
    EXPECT_EQ(ReadBytes(out), kLinux);
    Names expected{name, "out-" + name.substr(4)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(amxtest::ListFolder(folder), expected);
}

// clang-format off
const LongPathCase kLongPaths[] = {
    {"DeepFolders", 12, 8},
    {"LongName", 0, 250},
    {"DeepFoldersAndLongName", 10, 200},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Paths, LongPath, testing::ValuesIn(kLongPaths),
                         [](const testing::TestParamInfo<LongPathCase>& row) {
                             return row.param.name;
                         });

// ---------------------------------------------------------------------------

// While the input is read and its new contents written, no other program may
// move a file into its place: the system refuses, and the file read is the
// one converted.
TEST(Races, FileMovedOverTheInputWhileItIsHeldIsRefusedBySystem) {
    TempDir dir;
    const std::string script = dir.File("s.amx");
    const std::string newer = dir.File("newer.amx");
    WriteBytes(script, kWindows);
    WriteBytes(newer, kNewer);
    bool moved = true;
    AmxFailure failure;
    int code = -1;
    {
        const amxtest::ScopedHook hook(Point::AfterRead,
                                       [&] { moved = amxtest::MoveOver(newer, script); });
        code = Convert(script, "", &failure);
    }
    EXPECT_FALSE(moved);
    EXPECT_EQ(code, AMX_CONVERT_OK) << AmxFailureText(failure);
    EXPECT_EQ(ReadBytes(script), kLinux);
    EXPECT_EQ(ReadBytes(newer), kNewer);
    EXPECT_EQ(dir.Names(), (Names{"newer.amx", "s.amx"}));
}

// The input is let go just before ReplaceFileW; a file moved into its place
// then is found under the backup name, is not the file read, and gets its
// name back.
TEST(Races, FileMovedOverTheInputJustBeforeTheReplacementIsKept) {
    TempDir dir;
    const std::string script = dir.File("s.amx");
    const std::string newer = dir.File("newer.amx");
    WriteBytes(script, kWindows);
    WriteBytes(newer, kNewer);
    bool moved = false;
    AmxFailure failure;
    int code = -1;
    {
        const amxtest::ScopedHook hook(Point::BeforeCommit,
                                       [&] { moved = amxtest::MoveOver(newer, script); });
        code = Convert(script, "", &failure);
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED);
    EXPECT_EQ(failure.step, AMX_STEP_REPLACE);
    EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED);
    EXPECT_EQ(ReadBytes(script), kNewer);
    EXPECT_EQ(dir.Names(), Names{"s.amx"});
}

// Two files moved in, one just before the replacement and one right after
// it: the newer keeps the name, and the older, found under the backup name,
// is not moved back over it nor deleted.
TEST(Races, AFileMovedInAfterTheReplacementIsNotReplacedByTheOneBefore) {
    TempDir dir;
    const std::string script = dir.File("s.amx");
    const std::string newer = dir.File("newer.amx");
    const std::string newest = dir.File("newest.amx");
    const Bytes newestBytes = Concat(kNewer, {'!'});
    WriteBytes(script, kWindows);
    WriteBytes(newer, kNewer);
    WriteBytes(newest, newestBytes);
    int code = -1;
    {
        const amxtest::ScopedHook before(Point::BeforeCommit,
                                         [&] { EXPECT_TRUE(amxtest::MoveOver(newer, script)); });
        const amxtest::ScopedHook after(Point::AfterExchange,
                                        [&] { EXPECT_TRUE(amxtest::MoveOver(newest, script)); });
        code = Convert(script, "", nullptr);
    }
    EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED);
    EXPECT_EQ(ReadBytes(script), newestBytes);
    const Names names = dir.Names();
    ASSERT_EQ(names.size(), 2U);
    EXPECT_EQ(names[1], "s.amx");
    EXPECT_EQ(ReadBytes(dir.File(names[0])), kNewer);
}

// ---------------------------------------------------------------------------

struct KindCase {
    const char* name;
    std::string (*path)(const TempDir& dir);
    int problem;
    const char* inputText;
    const char* outputText;
};

void PrintTo(const KindCase& row, std::ostream* out) { *out << row.name; }

class NotAFile : public testing::TestWithParam<KindCase> {};

// Devices are never opened, as input or as output: reading one can have
// effects of its own, and writing one loses the converted file.
TEST_P(NotAFile, IsRefusedAsInputAndAsOutput) {
    const KindCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindows);
    const std::string path = c.path(dir);

    AmxFileInfo info;
    AmxFailure failure;
    EXPECT_FALSE(AmxDescribeFile(path.c_str(), &info, &failure));
    EXPECT_EQ(info.detected, AMX_DETECT_CANNOT_OPEN);
    EXPECT_EQ(failure.problem, c.problem);
    EXPECT_EQ(AmxFailureText(failure), c.inputText);
    EXPECT_EQ(Convert(path, "", &failure), AMX_CONVERT_CANNOT_OPEN_INPUT);

    EXPECT_EQ(Convert(in, path, &failure), AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(failure.step, AMX_STEP_OPEN_OUTPUT);
    EXPECT_EQ(failure.problem, c.problem);
    EXPECT_EQ(AmxFailureText(failure), c.outputText);
    EXPECT_EQ(ReadBytes(in), kWindows);
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
}

// clang-format off
const KindCase kKinds[] = {
    {"NullDevice", [](const TempDir&) { return std::string("NUL"); },
     AMX_PROBLEM_NOT_REGULAR, "is not a regular file", "the output is not a regular file"},
    {"ConsoleInAFolder", [](const TempDir& dir) { return dir.File("CON"); },
     AMX_PROBLEM_NOT_REGULAR, "is not a regular file", "the output is not a regular file"},
    {"SerialPortWithSuffix", [](const TempDir& dir) { return dir.File("COM1.amx"); },
     AMX_PROBLEM_NOT_REGULAR, "is not a regular file", "the output is not a regular file"},
    {"DeviceNamespace", [](const TempDir&) { return std::string("\\\\.\\NUL"); },
     AMX_PROBLEM_NOT_REGULAR, "is not a regular file", "the output is not a regular file"},
    {"Folder", [](const TempDir& dir) { return dir.Text(); },
     AMX_PROBLEM_IS_FOLDER, "is a folder", "the output is a folder"},
    {"FolderWithSeparator", [](const TempDir& dir) { return dir.Text() + "\\"; },
     AMX_PROBLEM_IS_FOLDER, "is a folder", "the output is a folder"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Kinds, NotAFile, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& row) {
                             return row.param.name;
                         });

// ---------------------------------------------------------------------------

// Names of one file given together all name the converted file, still one
// file; a name not given keeps the old contents.
TEST(Links, HardLinksGivenTogetherStayOneFile) {
    TempDir dir;
    const std::string a = dir.File("a.amx");
    const std::string b = dir.File("b.amx");
    const std::string notGiven = dir.File("c.amx");
    WriteBytes(a, kWindows);
    ASSERT_TRUE(amxtest::MakeHardLink(a, b));
    ASSERT_TRUE(amxtest::MakeHardLink(a, notGiven));

    AmxLinkedName names[] = {{b.c_str(), 0, false}};
    AmxConversion request;
    request.inPath = a.c_str();
    request.alsoLinked = names;
    request.alsoLinkedCount = 1;
    AmxConversionResult result;
    AmxFailure failure;
    ASSERT_EQ(AmxConvert(request, &result, &failure), AMX_CONVERT_OK) << AmxFailureText(failure);
    EXPECT_EQ(result.linksKept, 1u);
    EXPECT_TRUE(names[0].kept);
    EXPECT_EQ(result.namesLeft, 1u);
    EXPECT_EQ(ReadBytes(a), kLinux);
    EXPECT_EQ(ReadBytes(b), kLinux);
    EXPECT_EQ(amxtest::FileNumber(a), amxtest::FileNumber(b));
    EXPECT_NE(amxtest::FileNumber(a), amxtest::FileNumber(notGiven));
    EXPECT_EQ(ReadBytes(notGiven), kWindows);
    EXPECT_EQ(dir.Names(), (Names{"a.amx", "b.amx", "c.amx"}));
}

// ---------------------------------------------------------------------------

struct TextCase {
    const char* name;
    AmxFailure failure;
    // The system's own words: Windows' English ones, or Wine's.
    std::vector<std::string> texts;
};

void PrintTo(const TextCase& row, std::ostream* out) { *out << row.name; }

class FailureText : public testing::TestWithParam<TextCase> {};

TEST_P(FailureText, GivesTheSystemsWordsInALine) {
    const std::string text = AmxFailureText(GetParam().failure);
    EXPECT_NE(std::find(GetParam().texts.begin(), GetParam().texts.end(), text),
              GetParam().texts.end())
        << text;
}

// clang-format off
const TextCase kTexts[] = {
    {"FullDisk", {AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, ERROR_DISK_FULL},
     {"cannot write: There is not enough space on the disk", "cannot write: Disk full"}},
    {"HeldOpen", {AMX_STEP_OPEN_INPUT, AMX_PROBLEM_SYSTEM, ERROR_SHARING_VIOLATION},
     {"cannot open: The process cannot access the file because it is being used by another process",
      "cannot open: Sharing violation"}},
    {"Denied", {AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, ERROR_ACCESS_DENIED},
     {"cannot write: Access is denied", "cannot write: Access denied"}},
    {"ReadOnly", {AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, ERROR_FILE_READ_ONLY},
     {"cannot write: The specified file is read only"}},
    {"ReadError", {AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, ERROR_IO_DEVICE},
     {"cannot read: The request could not be performed because of an I/O device error",
      "cannot read: I/O device error"}},
    {"FolderNotFlushed", {AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, ERROR_WRITE_PROTECT},
     {"converted, but cannot flush its folder to disk: The media is write protected",
      "converted, but cannot flush its folder to disk: Write protected"}},
    {"BadName", {AMX_STEP_OPEN_INPUT, AMX_PROBLEM_SYSTEM, ERROR_NO_UNICODE_TRANSLATION},
     {"cannot open: No mapping for the Unicode character exists in the target multi-byte code page",
      "cannot open: No Unicode translation"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Failures, FailureText, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<TextCase>& row) {
                             return row.param.name;
                         });

// A name that is not UTF-8 names no file on Windows.
TEST(Names, NotUtf8IsRefused) {
    AmxFailure failure;
    EXPECT_EQ(Convert("\xff.amx", "", &failure), AMX_CONVERT_CANNOT_OPEN_INPUT);
    EXPECT_EQ(failure.systemError, static_cast<int>(ERROR_NO_UNICODE_TRANSLATION));
}

// ---------------------------------------------------------------------------
// A conversion killed at any moment before the new file takes its place
// leaves no file behind: the new file is marked for deletion until then, and
// the system deletes it with the process's handles. The test runs itself as
// the process to kill.

constexpr UINT kKilled = 77;

std::wstring Variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

void BeKilled(const std::wstring& point) {
    const std::string in = amxtest::Utf8(Variable(L"AMX_KILL_IN"));
    const std::string out = amxtest::Utf8(Variable(L"AMX_KILL_OUT"));
    amx::testing::SetHook(point == L"read" ? Point::AfterRead : Point::BeforeCommit,
                          [] { ::TerminateProcess(::GetCurrentProcess(), kKilled); });
    Convert(in, out, nullptr);
    std::_Exit(1);  // not killed
}

TEST(Killed, ConversionLeavesNothingBehind) {
    const std::wstring point = Variable(L"AMX_KILL_AT");
    if (!point.empty()) {
        BeKilled(point);
    }
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    for (const wchar_t* at : {L"read", L"commit"}) {
        for (const bool toOutput : {false, true}) {
            TempDir dir;
            const std::string in = dir.File("in.amx");
            WriteBytes(in, kWindows);
            ::SetEnvironmentVariableW(L"AMX_KILL_AT", at);
            ::SetEnvironmentVariableW(L"AMX_KILL_IN", SystemPath(in).c_str());
            ::SetEnvironmentVariableW(L"AMX_KILL_OUT",
                                      toOutput ? SystemPath(dir.File("out.amx")).c_str() : L"");
            std::wstring command = L"\"" + std::wstring(self) +
                                   L"\" --gtest_filter=Killed.ConversionLeavesNothingBehind";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION child{};
            const BOOL started = ::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0,
                                                  nullptr, nullptr, &startup, &child);
            ::SetEnvironmentVariableW(L"AMX_KILL_AT", nullptr);
            ::SetEnvironmentVariableW(L"AMX_KILL_IN", nullptr);
            ::SetEnvironmentVariableW(L"AMX_KILL_OUT", nullptr);
            ASSERT_NE(started, 0);
            if (::WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
                ::TerminateProcess(child.hProcess, 0);
                ADD_FAILURE() << "the conversion to kill did not end";
            }
            DWORD status = 0;
            ::GetExitCodeProcess(child.hProcess, &status);
            ::CloseHandle(child.hThread);
            ::CloseHandle(child.hProcess);
            EXPECT_EQ(status, kKilled);
            EXPECT_EQ(ReadBytes(in), kWindows);
            EXPECT_EQ(dir.Names(), Names{"in.amx"}) << (toOutput ? "to a new file" : "in place");
        }
    }
}

}  // namespace
