// SPDX-License-Identifier: MIT
// Which file a name reaches, what kinds of file are opened at all, and the
// reasons given when a name cannot be used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "amxengine.h"
#include "faultscope.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::ReadBytes;
using amxtest::SizeOf;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Names = std::vector<std::string>;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());

ino_t InodeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// A named pipe that holds a header: detection must neither say it is an AMX
// file nor take the bytes that its reader is waiting for.
TEST(Kinds, NamedPipeIsNotOpenedAndKeepsItsData) {
    TempDir dir;
    const std::string pipe = dir.File("pipe.amx");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kWindows.data(), 100), 100);

    EXPECT_EQ(DetectAmxFormat(pipe.c_str()), AMX_DETECT_CANNOT_OPEN);
    AmxFileInfo info;
    AmxFailure failure;
    EXPECT_FALSE(AmxDescribeFile(pipe.c_str(), &info, &failure));
    EXPECT_EQ(failure.problem, AMX_PROBLEM_NOT_REGULAR);
    EXPECT_EQ(ConvertAmxFile(pipe.c_str(), dir.File("out.amx").c_str(), AMX_LAYOUT_WINDOWS, 100),
              AMX_CONVERT_CANNOT_OPEN_INPUT);

    Bytes still(200);
    EXPECT_EQ(::read(fd, still.data(), still.size()), 100);
    ::close(fd);
    EXPECT_EQ(dir.Names(), Names{"pipe.amx"});
}

// Devices are never opened: reading one can have effects of its own.
TEST(Kinds, DevicesAreRefusedAsNotRegular) {
    for (const char* device : {"/dev/zero", "/dev/null", "/dev/tty"}) {
        struct stat status {};
        if (::stat(device, &status) != 0) {
            continue;
        }
        AmxFailure failure;
        EXPECT_EQ(DetectAmxFormat(device), AMX_DETECT_CANNOT_OPEN) << device;
        EXPECT_FALSE(AmxDescribeFile(device, nullptr, &failure));
        EXPECT_EQ(failure.problem, AMX_PROBLEM_NOT_REGULAR) << device;
        EXPECT_EQ(AmxFailureText(failure), "is not a regular file");
    }
}

// A walk's listing said a moment ago that the name is a regular file, so
// it is opened without being looked up first; whatever is there by then is
// taken as any name found by a walk is, and only a regular file is read.
struct ListedCase {
    const char* name;
    void (*replace)(const std::string& path);  // what another program did since
    int code;
    int problem;
};

void PrintTo(const ListedCase& row, std::ostream* out) { *out << row.name; }

class ListedAsFile : public testing::TestWithParam<ListedCase> {};

TEST_P(ListedAsFile, IsTakenForWhatItIsNow) {
    const ListedCase& row = GetParam();
    TempDir dir;
    const std::string script = dir.File("s.amx");
    WriteBytes(script, kWindows);
    if (row.replace != nullptr) {
        row.replace(script);
    }
    AmxConversion request;
    request.inPath = script.c_str();
    request.followLinks = false;
    request.linkFreeFrom = dir.Text().size() + 1;
    request.listedAsFile = true;
    AmxFailure failure;
    EXPECT_EQ(AmxConvert(request, nullptr, &failure), row.code);
    EXPECT_EQ(failure.problem, row.problem);
    if (row.replace == nullptr) {
        EXPECT_EQ(ReadBytes(script), kLinux);
    }
    EXPECT_EQ(dir.Names(), row.problem == AMX_PROBLEM_NOT_FOUND ? Names{} : Names{"s.amx"});
}

void Remove(const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }
void MakeFolder(const std::string& path) {
    Remove(path);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
}
void MakePipe(const std::string& path) {
    Remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}
void MakeLink(const std::string& path) {
    WriteBytes(path + ".real", kWindows);
    Remove(path);
    ASSERT_EQ(::symlink("s.amx.real", path.c_str()), 0);
    Remove(path + ".real");
}

// clang-format off
const ListedCase kListed[] = {
    {"StillAFile", nullptr,    AMX_CONVERT_OK,                AMX_PROBLEM_NONE},
    {"GoneSince",  Remove,     AMX_CONVERT_CANNOT_OPEN_INPUT, AMX_PROBLEM_NOT_FOUND},
    {"NowAFolder", MakeFolder, AMX_CONVERT_CANNOT_OPEN_INPUT, AMX_PROBLEM_IS_FOLDER},
    {"NowAPipe",   MakePipe,   AMX_CONVERT_CANNOT_OPEN_INPUT, AMX_PROBLEM_NOT_REGULAR},
    {"NowALink",   MakeLink,   AMX_CONVERT_CANNOT_OPEN_INPUT, AMX_PROBLEM_NOT_REGULAR},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Walked, ListedAsFile, testing::ValuesIn(kListed),
                         [](const testing::TestParamInfo<ListedCase>& row) {
                             return std::string(row.param.name);
                         });

struct DescribeCase {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // makes the file, returns its path
    bool convertible;
    int detected;
    int layout;
    int problem;
    const char* text;
};

void PrintTo(const DescribeCase& row, std::ostream* out) { *out << row.name; }

// A sparse file of `size` bytes that starts with `header`, whose size field
// says so.
std::string Sparse(const TempDir& dir, const Bytes& header, off_t size) {
    const std::string path = dir.File("large.amx");
    WriteBytes(path, amxtest::WithSize(header, static_cast<std::uint32_t>(size)));
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
}

Bytes Cut(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

constexpr off_t kLargestWindows = INT32_MAX - 8;  // becomes INT32_MAX bytes in Linux

class Describe : public testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, SaysWhatTheFileIsOrWhyItCannotBeConverted) {
    const DescribeCase& c = GetParam();
    TempDir dir;
    const std::string path = c.make(dir);
    AmxFileInfo info;
    AmxFailure failure;
    EXPECT_EQ(AmxDescribeFile(path.c_str(), &info, &failure), c.convertible);
    EXPECT_EQ(info.detected, c.detected);
    EXPECT_EQ(info.layout, c.layout);
    EXPECT_EQ(failure.problem, c.problem);
    EXPECT_EQ(c.convertible ? std::string() : AmxFailureText(failure), c.text);
}

const auto kFile = [](const Bytes& bytes) {
    return [bytes](const TempDir& dir) {
        WriteBytes(dir.File("f.amx"), bytes);
        return dir.File("f.amx");
    };
};

Bytes WithByte(Bytes bytes, std::size_t offset, unsigned char value) {
    bytes[offset] = value;
    return bytes;
}

// clang-format off
const DescribeCase kDescribeCases[] = {
    {"Windows", kFile(kWindows), true, AMX_DETECT_WINDOWS, AMX_LAYOUT_WINDOWS, AMX_PROBLEM_NONE, ""},
    {"Missing", [](const TempDir& dir) { return dir.File("missing.amx"); },
     false, AMX_DETECT_CANNOT_OPEN, 0, AMX_PROBLEM_NOT_FOUND, "does not exist"},
    {"InMissingFolder", [](const TempDir& dir) { return dir.File("no/such.amx"); },
     false, AMX_DETECT_CANNOT_OPEN, 0, AMX_PROBLEM_NOT_FOUND, "does not exist"},
    {"Folder", [](const TempDir& dir) { return dir.path().string(); },
     false, AMX_DETECT_CANNOT_OPEN, 0, AMX_PROBLEM_IS_FOLDER, "is a folder"},
    {"NotAmx", kFile({'t', 'e', 'x', 't'}),
     false, AMX_DETECT_NO_AMX_HEADER, 0, AMX_PROBLEM_NOT_AMX, "is not an AMX file"},
    {"BadVersion", kFile(WithByte(kLinux, 6, 6)),
     false, AMX_DETECT_BAD_VERSION, 0, AMX_PROBLEM_BAD_VERSION, "is an AMX file of an unsupported version"},
    // 60 bytes: more than a Windows header, less than a Linux version-4 one.
    {"ShorterThanItsHeader", kFile(Cut(kLinux, 60)),
     false, AMX_DETECT_LINUX, AMX_LAYOUT_LINUX, AMX_PROBLEM_TOO_SHORT, "is too short to be an AMX file"},
    {"WindowsThatWouldOutgrowTheFormat",
     [](const TempDir& dir) { return Sparse(dir, amxtest::WindowsV4Header(), kLargestWindows + 1); },
     false, AMX_DETECT_WINDOWS, AMX_LAYOUT_WINDOWS, AMX_PROBLEM_TOO_LARGE,
     "is too large: an AMX file stays below 2 GiB in both layouts"},
    {"LargestWindows",
     [](const TempDir& dir) { return Sparse(dir, amxtest::WindowsV4Header(), kLargestWindows); },
     true, AMX_DETECT_WINDOWS, AMX_LAYOUT_WINDOWS, AMX_PROBLEM_NONE, ""},
    {"LinuxThatShrinks",
     [](const TempDir& dir) { return Sparse(dir, amxtest::LinuxV4Header(), INT32_MAX); },
     true, AMX_DETECT_LINUX, AMX_LAYOUT_LINUX, AMX_PROBLEM_NONE, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, Describe, testing::ValuesIn(kDescribeCases),
                         [](const testing::TestParamInfo<DescribeCase>& row) {
                             return row.param.name;
                         });

TEST(Describe, NamesEveryHeaderField) {
    TempDir dir;
    const std::string path = dir.File("v5.amx");
    WriteBytes(path, Concat(amxtest::LinuxV5Header(), amxtest::SampleBody()));
    AmxFileInfo info;
    ASSERT_TRUE(AmxDescribeFile(path.c_str(), &info, nullptr));
    EXPECT_EQ(info.version, 5);
    EXPECT_EQ(info.headerLength, 76);
    EXPECT_EQ(info.size, 376);
    ASSERT_EQ(info.fieldCount, 22);
    EXPECT_STREQ(info.fields[1].name, "magic");
    EXPECT_EQ(info.fields[1].value, 0xF1E0);
    EXPECT_STREQ(info.fields[13].name, "count1");
    EXPECT_EQ(info.fields[13].offset, 40);
    EXPECT_EQ(info.fields[13].width, 4);
    EXPECT_EQ(info.fields[13].value, -32768);
    EXPECT_EQ(info.fields[13].raw, 0xFFFF8000u);
    EXPECT_STREQ(info.fields[21].name, "trailer");
    EXPECT_EQ(info.fields[21].offset, 72);
}

// A file about to become 2 GiB or larger in the Linux layout is refused
// before anything of it is read into memory.
TEST(Convert, ResultOfTwoGibibytesOrMoreIsRefused) {
    TempDir dir;
    const std::string path = Sparse(dir, amxtest::WindowsV4Header(), kLargestWindows + 1);
    AmxConversion request;
    request.inPath = path.c_str();
    AmxFailure failure;
    EXPECT_EQ(AmxConvert(request, nullptr, &failure), AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(failure.problem, AMX_PROBLEM_TOO_LARGE);
    EXPECT_EQ(ConvertAmxFile(path.c_str(), nullptr, AMX_LAYOUT_WINDOWS, kLargestWindows + 1),
              AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(dir.Names(), Names{"large.amx"});
}

struct TextCase {
    const char* name;
    AmxFailure failure;
    const char* text;
};

void PrintTo(const TextCase& row, std::ostream* out) { *out << row.name; }

class FailureText : public testing::TestWithParam<TextCase> {};

TEST_P(FailureText, SaysWhatWentWrongInPlainWords) {
    EXPECT_EQ(AmxFailureText(GetParam().failure), GetParam().text);
}

// clang-format off
const TextCase kTexts[] = {
    {"FullDisk", {AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, ENOSPC}, "cannot write: No space left on device"},
    {"ReadOnlyMount", {AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, EROFS}, "cannot write: Read-only file system"},
    {"ReadError", {AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, EIO}, "cannot read: Input/output error"},
    {"Unreadable", {AMX_STEP_OPEN_INPUT, AMX_PROBLEM_SYSTEM, EACCES}, "cannot open: Permission denied"},
    {"RenameRefused", {AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, EPERM}, "cannot write: Operation not permitted"},
    {"MissingInput", {AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NOT_FOUND, ENOENT}, "does not exist"},
    {"MissingOutputFolder", {AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_NOT_FOUND, ENOENT}, "the folder does not exist"},
    {"OutputIsAFolder", {AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_IS_FOLDER, EISDIR}, "the output is a folder"},
    {"SameFile", {AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SAME_AS_INPUT, 0}, "the output is the input file itself"},
    {"InputChanged", {AMX_STEP_CHECK_INPUT, AMX_PROBLEM_CHANGED, 0}, "changed since it was checked"},
    {"FolderNotFlushed", {AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, EIO},
     "converted, but cannot flush its folder to disk: Input/output error"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Failures, FailureText, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<TextCase>& row) {
                             return row.param.name;
                         });

// The output named by another name of the input, through a link or a
// different spelling, would convert the input in place: refused.
TEST(Convert, OutputThatIsTheInputItselfIsRefused) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindows);
    ASSERT_EQ(::symlink("in.amx", dir.File("symbolic.amx").c_str()), 0);
    ASSERT_EQ(::link(in.c_str(), dir.File("hard.amx").c_str()), 0);
    for (const std::string& out :
         {dir.File("symbolic.amx"), dir.File("hard.amx"), dir.path().string() + "/./in.amx"}) {
        AmxConversion request;
        request.inPath = in.c_str();
        request.outPath = out.c_str();
        AmxFailure failure;
        EXPECT_EQ(AmxConvert(request, nullptr, &failure), AMX_CONVERT_CANNOT_WRITE) << out;
        EXPECT_EQ(failure.problem, AMX_PROBLEM_SAME_AS_INPUT) << out;
        EXPECT_EQ(ReadBytes(in), kWindows);
    }
    EXPECT_EQ(dir.Names(), (Names{"hard.amx", "in.amx", "symbolic.amx"}));
}

// The kernel follows a link in a sticky world-writable folder (such as
// /tmp) only for the link's owner or the folder's, so that one user cannot
// lead another's program to a file of the victim's choosing. The engine,
// which follows the last link itself, must keep that rule.
TEST(Links, ProtectedSymlinkRuleIsKept) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a link owned by another user";
    }
    TempDir dir;
    const std::string shared = dir.File("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string target = dir.File("root-owned.amx");
    const std::string link = shared + "/planted.amx";
    const std::string ownLink = shared + "/own.amx";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink(target.c_str(), ownLink.c_str()), 0);

    struct Row {
        int rule;
        std::string path;
        int code;
    };
    for (const Row& row : {Row{1, link, AMX_CONVERT_CANNOT_OPEN_INPUT},
                           Row{1, ownLink, AMX_CONVERT_OK}, Row{0, link, AMX_CONVERT_OK}}) {
        WriteBytes(target, kWindows);
        amx::testing::SetProtectedSymlinks(row.rule);
        AmxConversion request;
        request.inPath = row.path.c_str();
        AmxFailure failure;
        const int code = AmxConvert(request, nullptr, &failure);
        amx::testing::SetProtectedSymlinks(-1);
        EXPECT_EQ(code, row.code) << row.path << " rule " << row.rule;
        EXPECT_EQ(ReadBytes(target), row.code == AMX_CONVERT_OK ? kLinux : kWindows);
        if (row.code != AMX_CONVERT_OK) {
            EXPECT_EQ(failure.systemError, EACCES);
        }
    }
}

// A file found by walking a folder is reached without following any link
// below the folder that was named: a link planted in the tree leads nowhere.
TEST(Links, WalkedNamesFollowNoLink) {
    TempDir dir;
    const std::string outside = dir.File("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteBytes(outside + "/victim.amx", kWindows);
    const std::string real = dir.File("real");
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((real + "/sub").c_str(), 0755), 0);
    WriteBytes(real + "/sub/own.amx", kWindows);
    ASSERT_EQ(::symlink(outside.c_str(), (real + "/planted").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/victim.amx", (real + "/sub/link.amx").c_str()), 0);
    // The folder the user named may itself be a link.
    const std::string named = dir.File("tree");
    ASSERT_EQ(::symlink("real", named.c_str()), 0);

    struct Row {
        std::string relative;
        int code;
    };
    for (const Row& row :
         {Row{"planted/victim.amx", AMX_CONVERT_CANNOT_OPEN_INPUT},
          Row{"sub/link.amx", AMX_CONVERT_CANNOT_OPEN_INPUT}, Row{"sub/own.amx", AMX_CONVERT_OK}}) {
        const std::string path = named + "/" + row.relative;
        AmxConversion request;
        request.inPath = path.c_str();
        request.followLinks = false;
        request.linkFreeFrom = named.size() + 1;
        AmxFailure failure;
        EXPECT_EQ(AmxConvert(request, nullptr, &failure), row.code) << row.relative;
        if (row.code != AMX_CONVERT_OK) {
            EXPECT_EQ(failure.problem, AMX_PROBLEM_NOT_REGULAR) << row.relative;
        }
    }
    EXPECT_EQ(ReadBytes(outside + "/victim.amx"), kWindows);
    EXPECT_EQ(ReadBytes(real + "/sub/own.amx"), kLinux);
}

// Names of one file given together all name the converted file, still one
// file; a name not given keeps the old contents, as with any replacement by
// rename; a name that is another file is not touched.
TEST(Links, HardLinksGivenTogetherStayOneFile) {
    TempDir dir;
    const std::string a = dir.File("a.amx");
    const std::string b = dir.File("b.amx");
    const std::string notGiven = dir.File("c.amx");
    const std::string other = dir.File("other.amx");
    WriteBytes(a, kWindows);
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(::link(a.c_str(), notGiven.c_str()), 0);
    WriteBytes(other, kWindows);

    AmxLinkedName names[] = {{b.c_str(), 0, false}, {other.c_str(), 0, true}};
    AmxConversion request;
    request.inPath = a.c_str();
    request.alsoLinked = names;
    request.alsoLinkedCount = 2;
    AmxConversionResult result;
    ASSERT_EQ(AmxConvert(request, &result, nullptr), AMX_CONVERT_OK);
    EXPECT_EQ(result.linksKept, 1u);
    EXPECT_TRUE(names[0].kept);
    EXPECT_FALSE(names[1].kept);
    EXPECT_EQ(result.namesLeft, 1u);  // c.amx
    EXPECT_EQ(ReadBytes(a), kLinux);
    EXPECT_EQ(ReadBytes(b), kLinux);
    EXPECT_EQ(InodeOf(a), InodeOf(b));
    EXPECT_EQ(ReadBytes(notGiven), kWindows);
    EXPECT_EQ(ReadBytes(other), kWindows);
    EXPECT_EQ(dir.Names(), (Names{"a.amx", "b.amx", "c.amx", "other.amx"}));
}

}  // namespace
