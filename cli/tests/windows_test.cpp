// SPDX-License-Identifier: MIT
// amxconvert.exe as a Windows user meets it: names in any script and paths
// past 260 characters, in a walk and as arguments; a file held open by a
// running server or set read-only; backslashes in paths; lines in UTF-8 that
// end as on every other system.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "runner.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::Lines;
using amxtest::Outcome;
using amxtest::ReadBytes;
using amxtest::SystemPath;
using amxtest::TempDir;
using amxtest::WriteBytes;

// Each test puts small scripts into a work folder, runs the converter on them and compares its
// exit status, its lines and the bytes left on disk with what is expected. The scripts form two
// pairs, one for each header version, and all share one body. A conversion is therefore right when
// the file equals the other half of its pair, and a refused file must still equal what was put
// there.
const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
const Bytes kWindowsV5 = Concat(amxtest::WindowsV5Header(), amxtest::SampleBody());
const Bytes kLinuxV5 = Concat(amxtest::LinuxV5Header(), amxtest::SampleBody());

// GoogleTest builds a new fixture for each test, so every test starts with a TempDir object and a
// work folder of its own.
class OnWindows : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(amxtest::MakeFolder(work_)); }
    Outcome Run(const Lines& args) { return amxtest::RunConverter(work_, args); }
    std::string File(const std::string& name) const { return work_ + "\\" + name; }
    void Put(const std::string& name, const Bytes& bytes) const { WriteBytes(File(name), bytes); }
    Bytes Get(const std::string& name) const { return ReadBytes(File(name)); }
    // A failed ASSERT leaves only this helper: the failure is recorded, but the test that called
    // it goes on.
    void Folder(const std::string& name) const { ASSERT_TRUE(amxtest::MakeFolder(File(name))); }

    TempDir dir_;
    // Must stay declared after dir_, which it is initialised from.
    std::string work_ = dir_.File("work");
};

// The system's words for an error: Windows' English ones, or Wine's.
bool OneOf(const std::string& line, const std::string& before,
           std::initializer_list<const char*> reasons, const std::string& after) {
    // The whole line has to match, so a wrong prefix or anything after the expected ending fails
    // even with a known reason.
    return std::any_of(reasons.begin(), reasons.end(),
                       [&](const char* reason) { return line == before + reason + after; });
}

TEST_F(OnWindows, TreeWithCyrillicAndCjkNamesIsConvertedAndListedByName) {
    Folder("plugins");
    Folder("plugins\\сервер");
    Folder("plugins\\插件");
    Put("plugins\\админ.amx", kWindows);
    Put("plugins\\сервер\\игра.amx", kWindowsV5);
    Put("plugins\\插件\\脚本.amx", kLinux);
    // Holds a script that could be converted, so only its .txt ending keeps the walk from taking
    // it.
    Put("plugins\\插件\\説明.txt", kWindows);

    const Outcome run = Run({"--to", "linux", "-r", "plugins"});
    EXPECT_EQ(run.status, 0);
    // Paths are sorted by their UTF-8 bytes: "а" begins with 0xD0, "с" with 0xD1 and "插" with
    // 0xE6. The walk joins names with "/", whatever separator Windows uses.
    EXPECT_EQ(run.out, (Lines{"plugins/админ.amx: Windows -> Linux",
                              "plugins/сервер/игра.amx: Windows -> Linux",
                              "plugins/插件/脚本.amx: skipped, already Linux",
                              "2 converted, 1 skipped, 0 failed"}));
    EXPECT_EQ(run.err, Lines{});
    EXPECT_EQ(Get("plugins\\админ.amx"), kLinux);
    EXPECT_EQ(Get("plugins\\сервер\\игра.amx"), kLinuxV5);
    EXPECT_EQ(Get("plugins\\插件\\脚本.amx"), kLinux);
    EXPECT_EQ(Get("plugins\\插件\\説明.txt"), kWindows);

    // A file named as an argument keeps its backslashes in the output, unlike one found by the
    // walk. Without --to, the Linux script becomes a Windows one.
    const Outcome copy = Run({"-o", "plugins\\插件\\脚本-windows.amx", "plugins\\插件\\脚本.amx"});
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(copy.out, Lines{"plugins\\插件\\脚本.amx: Linux -> Windows, written to "
                              "plugins\\插件\\脚本-windows.amx"});
    EXPECT_EQ(Get("plugins\\插件\\脚本-windows.amx"), kWindows);
}

// A tree deeper than the 260 characters of old Windows programs.
TEST_F(OnWindows, TreeDeeperThan260CharactersIsConverted) {
    std::string folder = "deep";
    Folder(folder);
    // Each round adds 27 characters, so the folder has 4 + 12 * 27 = 328 and the script's name
    // 393, past the limit even before the path of the work folder is added.
    for (int i = 0; i < 12; ++i) {
        folder += "\\folder-" + std::to_string(100 + i) + "-of-many-scripts";
        Folder(folder);
    }
    const std::string name = folder + "\\" + std::string(60, 's') + ".amx";
    ASSERT_GT(File(name).size(), 260u);
    Put(name, kWindows);

    const Outcome run = Run({"-r", "deep"});
    EXPECT_EQ(run.status, 0);
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    EXPECT_EQ(run.out, Lines{shown + ": Windows -> Linux"});
    EXPECT_EQ(run.err, Lines{});
    EXPECT_EQ(Get(name), kLinux);
    // The exact listing also shows that no temporary file stays beside the script.
    EXPECT_EQ(amxtest::ListFolder(File(folder)), Lines{std::string(60, 's') + ".amx"});
}

// amxconvert runs as a process of its own; this one holds the file.
TEST_F(OnWindows, FileHeldOpenByAnotherProcessIsLeftAsItWas) {
    Put("written.amx", kWindows);
    Put("served.amx", kWindows);
    // This handle shares reading and writing but has write access itself, and the converter is
    // expected to fail as early as opening the file. The other one only reads and shares only
    // reading, so there the failure comes at writing.
    const HANDLE writer =
        ::CreateFileW(SystemPath(File("written.amx")).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE server = ::CreateFileW(SystemPath(File("served.amx")).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // Both handles are closed straight after the run, before an ASSERT can leave the test and
    // before the files are read back.
    const Outcome run = Run({"written.amx", "served.amx"});
    ::CloseHandle(writer);
    ::CloseHandle(server);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Lines{"0 converted, 0 skipped, 2 failed"});
    ASSERT_EQ(run.err.size(), 2u);
    const auto sharing = {
        "The process cannot access the file because it is being used by another process",
        "Sharing violation"};
    EXPECT_TRUE(OneOf(run.err[0], "amxconvert: written.amx: cannot open: ", sharing,
                      "; the file was left unchanged"))
        << run.err[0];
    EXPECT_TRUE(OneOf(run.err[1], "amxconvert: served.amx: cannot write: ", sharing,
                      "; the file was left unchanged"))
        << run.err[1];
    EXPECT_EQ(Get("written.amx"), kWindows);
    EXPECT_EQ(Get("served.amx"), kWindows);
    EXPECT_EQ(amxtest::ListFolder(work_), (Lines{"served.amx", "written.amx"}));

    // Let go, the same files are converted.
    EXPECT_EQ(Run({"written.amx", "served.amx"}).status, 0);
    EXPECT_EQ(Get("served.amx"), kLinux);
}

TEST_F(OnWindows, ReadOnlyFileIsRefusedInPlaceButCanBeCopied) {
    Put("ro.amx", kWindows);
    ASSERT_NE(::SetFileAttributesW(SystemPath(File("ro.amx")).c_str(), FILE_ATTRIBUTE_READONLY), 0);
    const Outcome inPlace = Run({"ro.amx"});
    EXPECT_EQ(inPlace.status, 1);
    EXPECT_EQ(inPlace.err, Lines{"amxconvert: ro.amx: cannot write: The specified file is read "
                                 "only; the file was left unchanged"});
    // The copy only reads ro.amx and writes to a new name, so the attribute does not stand in its
    // way.
    const Outcome copied = Run({"-o", "rw.amx", "ro.amx"});
    EXPECT_EQ(copied.status, 0);
    EXPECT_EQ(copied.out, Lines{"ro.amx: Windows -> Linux, written to rw.amx"});
    EXPECT_EQ(Get("ro.amx"), kWindows);
    EXPECT_EQ(Get("rw.amx"), kLinux);
}

// Backslashes are the separators of Windows, not characters to quote; a
// line break in an argument still cannot forge a line. Every line ends in
// "\n" alone, as amxconvert's lines do everywhere.
TEST_F(OnWindows, PathsWithBackslashesAreShownAsGivenAndLinesEndInLineFeeds) {
    Folder("sub");
    Put("sub\\a.amx", kWindows);
    // Kept in a file so that the bytes can be compared as written; split into lines, a "\r\n"
    // might not show.
    const std::string outFile = dir_.File("raw.out");
    amxtest::Start start;
    start.standardOutput = outFile;
    const Outcome run =
        amxtest::RunConverter(work_, {".\\sub\\a.amx", "sub\\fa\nke.amx", "sub\\"}, start);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.err.size(), 2u);
    // Comes first although the folder is the last argument: CollectNames reports folders while it
    // gathers the names, before any file is converted.
    EXPECT_EQ(run.err[0], "amxconvert: sub\\: is a folder; use -r to convert the scripts in it");
    // No Windows name holds a line break.
    EXPECT_TRUE(
        OneOf(run.err[1], "amxconvert: 'sub\\fa'$'\\n''ke.amx': cannot open: ",
              {"The filename, directory name, or volume label syntax is incorrect", "Invalid name"},
              "; the file was left unchanged"))
        << run.err[1];
    const Bytes raw = ReadBytes(outFile);
    const std::string text(raw.begin(), raw.end());
    // The two failures are the folder and the name with the line break; neither keeps the first
    // script from being converted.
    EXPECT_EQ(text, ".\\sub\\a.amx: Windows -> Linux\n1 converted, 0 skipped, 2 failed\n");
    EXPECT_EQ(Get("sub\\a.amx"), kLinux);
}

}  // namespace
