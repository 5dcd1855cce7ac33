// SPDX-License-Identifier: MIT
// Runs the built amxconvert on small fixture files in a temporary folder.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "runner.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::Lines;
using amxtest::Outcome;
using amxtest::ReadBytes;
using amxtest::RunConverter;
using amxtest::Start;
using amxtest::TempDir;
using amxtest::WriteBytes;

// Each test works in <temp>/work, so the program's output files beside it
// never show up in the folder under test.
class Converter : public testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs the program
    // without its work folder.
    void SetUp() override { ASSERT_TRUE(amxtest::MakeFolder(work_)); }

    // Runs the program with work_ as its folder, so tests name files relative to it and the
    // expected reports repeat those short names, never the temporary path.
    Outcome RunIt(const Lines& args, const Start& start = Start()) {
        return RunConverter(work_, args, start);
    }
    std::string File(const std::string& name) const { return work_ + "/" + name; }
    void Put(const std::string& name, const Bytes& bytes) const { WriteBytes(File(name), bytes); }
    Bytes Get(const std::string& name) const { return ReadBytes(File(name)); }

    // Must stay declared before work_: members are initialised in declaration order, and work_
    // calls dir_.File() in its initialiser.
    TempDir dir_;
    std::string work_ = dir_.File("work");
};

// Shared by all four fixtures, so a conversion is checked by comparing the whole file with its
// counterpart: the header must change and the body must come through byte for byte. It must be
// defined first, since the constants below, and later kInfoCases, copy it during start-up in the
// order they are written.
const Bytes kBody = amxtest::SampleBody();
// The --dump tables below show how a pair differs. Each count takes 2 bytes in the Windows layout
// and 4 in the Linux one, so four counts grow a version 4 header from 56 to 64 bytes. The size and
// the offsets move by the same 8: size 356 becomes 364, cod 120 becomes 128, stp -4 becomes 4,
// while cip stays. Counts keep their sign: 0xFFFE becomes 0xFFFFFFFE.
const Bytes kWindowsV4 = Concat(amxtest::WindowsV4Header(), kBody);
// Version 5 has a fifth count and a trailer that widens too, so six fields grow by 2 bytes each:
// the header goes from 64 to 76 bytes and the offsets move by 12, for example cod from 100 to 112.
const Bytes kWindowsV5 = Concat(amxtest::WindowsV5Header(), kBody);
const Bytes kLinuxV4 = Concat(amxtest::LinuxV4Header(), kBody);
const Bytes kLinuxV5 = Concat(amxtest::LinuxV5Header(), kBody);
// These 11 bytes are shorter than any of the headers, yet the expected message is "is not an AMX
// file", not "is too short": wrong leading bytes count before the length does.
const Bytes kNotAmx = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'm', 'x', '\n'};

// Puts both layouts of both versions in one tree and runs the same command twice. The first run
// must convert the two Windows files, and the second must find nothing left to do.
TEST_F(Converter, MixedFolderToLinuxConvertsOnlyWhatItMustAndIsIdempotent) {
    ASSERT_TRUE(amxtest::MakeFolder(File("plugins")));
    ASSERT_TRUE(amxtest::MakeFolder(File("plugins/admin")));
    Put("plugins/a-win4.amx", kWindowsV4);
    Put("plugins/b-lin4.amx", kLinuxV4);
    // The upper-case extension checks that scripts are picked by name without regard to case, and
    // that the converted file keeps its name as spelled.
    Put("plugins/admin/c-win5.AMX", kWindowsV5);
    Put("plugins/admin/d-lin5.amx", kLinuxV5);
    Put("plugins/notes.txt", kWindowsV4);  // not a script by its name: untouched
    // Lies beside the folder given to the program, so only plugins/link.amx leads to it. If the
    // walk followed that link, this file would turn into the Linux layout and the check on it
    // below would fail.
    Put("outside.amx", kWindowsV4);
#ifndef _WIN32
    // A link found in the walk is not followed out of the tree.
    ASSERT_EQ(::symlink("../outside.amx", File("plugins/link.amx").c_str()), 0);
    // A link to nothing must not count as a failing file either: the run still has to end with
    // status 0, "0 failed" and no error output.
    ASSERT_EQ(::symlink("missing.amx", File("plugins/admin/dangling.amx").c_str()), 0);
#endif

    const Outcome first = RunIt({"--to", "linux", "-r", "plugins"});
    EXPECT_EQ(first.status, 0);
    // The order of the lines matters too: they come sorted by path across subfolders, so
    // a-win4.amx precedes admin/ because '-' sorts before 'd', and admin/ precedes b-lin4.amx.
    EXPECT_EQ(
        first.out,
        (Lines{"plugins/a-win4.amx: Windows -> Linux", "plugins/admin/c-win5.AMX: Windows -> Linux",
               "plugins/admin/d-lin5.amx: skipped, already Linux",
               "plugins/b-lin4.amx: skipped, already Linux", "2 converted, 2 skipped, 0 failed"}));
    EXPECT_EQ(first.err, Lines{});
    EXPECT_EQ(Get("plugins/a-win4.amx"), kLinuxV4);
    EXPECT_EQ(Get("plugins/b-lin4.amx"), kLinuxV4);
    EXPECT_EQ(Get("plugins/admin/c-win5.AMX"), kLinuxV5);
    EXPECT_EQ(Get("plugins/admin/d-lin5.amx"), kLinuxV5);
    EXPECT_EQ(Get("plugins/notes.txt"), kWindowsV4);
    EXPECT_EQ(Get("outside.amx"), kWindowsV4);

    // With --to, a file already in the target layout is skipped, which is what makes a repeat
    // harmless. Without it, each file would be turned to its other layout again.
    const Outcome second = RunIt({"--to", "linux", "-r", "plugins"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, (Lines{"plugins/a-win4.amx: skipped, already Linux",
                                 "plugins/admin/c-win5.AMX: skipped, already Linux",
                                 "plugins/admin/d-lin5.amx: skipped, already Linux",
                                 "plugins/b-lin4.amx: skipped, already Linux",
                                 "0 converted, 4 skipped, 0 failed"}));
    EXPECT_EQ(Get("plugins/a-win4.amx"), kLinuxV4);
    EXPECT_EQ(Get("plugins/admin/c-win5.AMX"), kLinuxV5);
}

TEST_F(Converter, WithoutTargetEachFileGoesToTheOtherLayoutOnce) {
    Put("a.amx", kWindowsV5);
    Put("b.amx", kLinuxV4);
#ifdef _WIN32
    // Another spelling of the same path stands in for the symbolic link used on other systems.
    const std::string sameAsA = ".\\a.amx";
#else
    // Unlike a link met in a folder walk, a link named on the command line is accepted, and must
    // be recognised as the file it points to.
    ASSERT_EQ(::symlink("a.amx", File("same-as-a.amx").c_str()), 0);
    const std::string sameAsA = "same-as-a.amx";
#endif
    // a.amx is named three times; converting it twice would turn it back.
    const Outcome run = RunIt({"a.amx", "b.amx", "./a.amx", sameAsA});
    EXPECT_EQ(run.status, 0);
    // The repeated names are dropped without a line or a count: four arguments give two converted
    // files and none skipped.
    EXPECT_EQ(run.out, (Lines{"a.amx: Windows -> Linux", "b.amx: Linux -> Windows",
                              "2 converted, 0 skipped, 0 failed"}));
    EXPECT_EQ(Get("a.amx"), kLinuxV5);
    EXPECT_EQ(Get("b.amx"), kWindowsV4);
}

TEST_F(Converter, OutputLeavesTheInputUntouched) {
    Put("admin.amx", kLinuxV5);
    const Outcome run = RunIt({"-o", "admin-win.amx", "admin.amx"});
    EXPECT_EQ(run.status, 0);
    // With a single file named, its own line is the whole output; there is no summary line.
    EXPECT_EQ(run.out, Lines{"admin.amx: Linux -> Windows, written to admin-win.amx"});
    EXPECT_EQ(Get("admin.amx"), kLinuxV5);
    EXPECT_EQ(Get("admin-win.amx"), kWindowsV5);
}

// Puts three kinds of failure between two good files, so 4.amx is converted only if the run
// carries on past all of them.
TEST_F(Converter, BatchGoesOnAfterAFailingFile) {
    Put("1.amx", kWindowsV4);
    Put("2.amx", kNotAmx);
    // Cuts inside the 76-byte Linux version 5 header. The leading bytes that identify the file are
    // intact, so this reaches the length check, unlike kNotAmx.
    const Bytes tooShort(kLinuxV5.begin(), kLinuxV5.begin() + 70);
    Put("3.amx", tooShort);
    Put("4.amx", kLinuxV5);
    const Outcome run = RunIt({"1.amx", "2.amx", "3.amx", "missing.amx", "4.amx"});
    // One failing file is enough for status 1, even though others were converted.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, (Lines{"1.amx: Windows -> Linux", "4.amx: Linux -> Windows",
                              "2 converted, 0 skipped, 3 failed"}));
    // Errors go to stderr in argument order, apart from the reports on stdout. Only files that
    // exist get the "left unchanged" ending.
    EXPECT_EQ(
        run.err,
        (Lines{"amxconvert: 2.amx: is not an AMX file; the file was left unchanged",
               "amxconvert: 3.amx: is too short to be an AMX file; the file was left unchanged",
               "amxconvert: missing.amx: does not exist"}));
    EXPECT_EQ(Get("1.amx"), kLinuxV4);
    EXPECT_EQ(Get("2.amx"), kNotAmx);
    EXPECT_EQ(Get("3.amx"), tooShort);
    EXPECT_EQ(Get("4.amx"), kWindowsV5);
}

TEST_F(Converter, UnwritableDestinationFailsAndLeavesEverythingAsItWas) {
    Put("in.amx", kWindowsV4);
    // A folder already holding the output's name makes the write impossible without relying on
    // file permissions.
    ASSERT_TRUE(amxtest::MakeFolder(File("taken.amx")));
    const Outcome run = RunIt({"-o", "taken.amx", "in.amx"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Lines{});
    // The message leads with the output, where the trouble is, and then says what became of the
    // input.
    EXPECT_EQ(run.err,
              Lines{"amxconvert: taken.amx: the output is a folder; in.amx was left unchanged"});
    EXPECT_EQ(Get("in.amx"), kWindowsV4);
}

TEST_F(Converter, DryRunAndQuiet) {
    Put("a.amx", kWindowsV4);
    Put("b.amx", kLinuxV4);
    Put("c.amx", kNotAmx);
    // One file already has the target layout and one does not, so both dry-run wordings show up.
    // The summary also changes, from "converted" to "to convert".
    const Outcome dry = RunIt({"-n", "--to", "windows", "a.amx", "b.amx"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out,
              (Lines{"a.amx: skipped, already Windows", "b.amx: would convert Linux -> Windows",
                     "1 to convert, 1 skipped, 0 failed"}));
    // Still the Linux bytes, although the report said it would be converted.
    EXPECT_EQ(Get("b.amx"), kLinuxV4);

    // No target is given, so a.amx and b.amx swap layouts in opposite directions while c.amx
    // fails.
    const Outcome quiet = RunIt({"-q", "a.amx", "b.amx", "c.amx"});
    EXPECT_EQ(quiet.status, 1);
    // -q silences the reports and the summary but not the errors: the failure of c.amx still gives
    // one line on stderr and status 1.
    EXPECT_EQ(quiet.out, Lines{});
    EXPECT_EQ(quiet.err.size(), 1u);
    EXPECT_EQ(Get("a.amx"), kLinuxV4);
    EXPECT_EQ(Get("b.amx"), kWindowsV4);
}

// One file and what --info and --dump must say about it. An empty dumpFields marks a file that
// cannot be converted, and the test derives the expected exit status from that.
struct InfoCase {
    const char* name;
    Bytes file;
    std::string info;  // the --info line
    Lines dumpFields;  // the field lines of --dump
};

// googletest finds this by argument-dependent lookup, so it must stay in the same namespace as
// InfoCase. Without it, a failure message would show the raw bytes of the struct instead of the
// row's name.
void PrintTo(const InfoCase& row, std::ostream* out) { *out << row.name; }

// clang-format off
const InfoCase kInfoCases[] = {
    {"WindowsV4", kWindowsV4, "s.amx: layout=Windows version=4 header=56 size=356", {
        "  size         offset  0  width 4          356  0x00000164",
        "  magic        offset  4  width 2        61920  0xF1E0",
        "  file_version offset  6  width 1            4  0x04",
        "  amx_version  offset  7  width 1            4  0x04",
        "  flags        offset  8  width 2           20  0x0014",
        "  defsize      offset 10  width 2            8  0x0008",
        "  cod          offset 12  width 4          120  0x00000078",
        "  dat          offset 16  width 4          220  0x000000DC",
        "  hea          offset 20  width 4          320  0x00000140",
        "  stp          offset 24  width 4           -4  0xFFFFFFFC",
        "  cip          offset 28  width 4    305419896  0x12345678",
        "  count0       offset 32  width 2            2  0x0002",
        "  offset0      offset 34  width 4           56  0x00000038",
        "  count1       offset 38  width 2           -2  0xFFFE",
        "  offset1      offset 40  width 4           72  0x00000048",
        "  count2       offset 44  width 2        32767  0x7FFF",
        "  offset2      offset 46  width 4           88  0x00000058",
        "  count3       offset 50  width 2            0  0x0000",
        "  offset3      offset 52  width 4          104  0x00000068"}},
    {"LinuxV4", kLinuxV4, "s.amx: layout=Linux version=4 header=64 size=364", {
        "  size         offset  0  width 4          364  0x0000016C",
        "  magic        offset  4  width 2        61920  0xF1E0",
        "  file_version offset  6  width 1            4  0x04",
        "  amx_version  offset  7  width 1            4  0x04",
        "  flags        offset  8  width 2           20  0x0014",
        "  defsize      offset 10  width 2            8  0x0008",
        "  cod          offset 12  width 4          128  0x00000080",
        "  dat          offset 16  width 4          228  0x000000E4",
        "  hea          offset 20  width 4          328  0x00000148",
        "  stp          offset 24  width 4            4  0x00000004",
        "  cip          offset 28  width 4    305419896  0x12345678",
        "  count0       offset 32  width 4            2  0x00000002",
        "  offset0      offset 36  width 4           64  0x00000040",
        "  count1       offset 40  width 4           -2  0xFFFFFFFE",
        "  offset1      offset 44  width 4           80  0x00000050",
        "  count2       offset 48  width 4        32767  0x00007FFF",
        "  offset2      offset 52  width 4           96  0x00000060",
        "  count3       offset 56  width 4            0  0x00000000",
        "  offset3      offset 60  width 4          112  0x00000070"}},
    {"WindowsV5", kWindowsV5, "s.amx: layout=Windows version=5 header=64 size=364", {
        "  size         offset  0  width 4          364  0x0000016C",
        "  magic        offset  4  width 2        61920  0xF1E0",
        "  file_version offset  6  width 1            5  0x05",
        "  amx_version  offset  7  width 1            4  0x04",
        "  flags        offset  8  width 2           -1  0xFFFF",
        "  defsize      offset 10  width 2            4  0x0004",
        "  cod          offset 12  width 4          100  0x00000064",
        "  dat          offset 16  width 4          200  0x000000C8",
        "  hea          offset 20  width 4          300  0x0000012C",
        "  stp          offset 24  width 4          400  0x00000190",
        "  cip          offset 28  width 4   -559038737  0xDEADBEEF",
        "  count0       offset 32  width 2            3  0x0003",
        "  offset0      offset 34  width 4           64  0x00000040",
        "  count1       offset 38  width 2       -32768  0x8000",
        "  offset1      offset 40  width 4           70  0x00000046",
        "  count2       offset 44  width 2            1  0x0001",
        "  offset2      offset 46  width 4           80  0x00000050",
        "  count3       offset 50  width 2            0  0x0000",
        "  offset3      offset 52  width 4           90  0x0000005A",
        "  count4       offset 56  width 2            7  0x0007",
        "  offset4      offset 58  width 4          340  0x00000154",
        "  trailer      offset 62  width 2       -32767  0x8001"}},
    {"LinuxV5", kLinuxV5, "s.amx: layout=Linux version=5 header=76 size=376", {
        "  size         offset  0  width 4          376  0x00000178",
        "  magic        offset  4  width 2        61920  0xF1E0",
        "  file_version offset  6  width 1            5  0x05",
        "  amx_version  offset  7  width 1            4  0x04",
        "  flags        offset  8  width 2           -1  0xFFFF",
        "  defsize      offset 10  width 2            4  0x0004",
        "  cod          offset 12  width 4          112  0x00000070",
        "  dat          offset 16  width 4          212  0x000000D4",
        "  hea          offset 20  width 4          312  0x00000138",
        "  stp          offset 24  width 4          412  0x0000019C",
        "  cip          offset 28  width 4   -559038737  0xDEADBEEF",
        "  count0       offset 32  width 4            3  0x00000003",
        "  offset0      offset 36  width 4           76  0x0000004C",
        "  count1       offset 40  width 4       -32768  0xFFFF8000",
        "  offset1      offset 44  width 4           82  0x00000052",
        "  count2       offset 48  width 4            1  0x00000001",
        "  offset2      offset 52  width 4           92  0x0000005C",
        "  count3       offset 56  width 4            0  0x00000000",
        "  offset3      offset 60  width 4          102  0x00000066",
        "  count4       offset 64  width 4            7  0x00000007",
        "  offset4      offset 68  width 4          352  0x00000160",
        "  trailer      offset 72  width 4       -32767  0xFFFF8001"}},
    {"NotAmx", kNotAmx, "s.amx: not convertible: is not an AMX file", {}},
    {"BadVersion", [] { Bytes b = kLinuxV4; b[7] = 3; return b; }(),
     "s.amx: not convertible: is an AMX file of an unsupported version", {}},
    {"TooShort", Bytes(kWindowsV5.begin(), kWindowsV5.begin() + 60),
     "s.amx: not convertible: is too short to be an AMX file", {}},
};
// clang-format on

class Describe : public testing::TestWithParam<InfoCase> {
protected:
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function with a value,
    // which a constructor cannot do. Both members below are already initialised when this body
    // runs.
    Describe() { EXPECT_TRUE(amxtest::MakeFolder(work_)); }
    TempDir dir_;
    // Depends on dir_ being declared above it.
    std::string work_ = dir_.File("work");
};

// Runs both read-only modes on the same file in turn, then checks that its bytes are the same as
// before.
TEST_P(Describe, InfoAndDumpPrintEveryFieldAndWriteNothing) {
    const InfoCase& c = GetParam();
    WriteBytes(work_ + "/s.amx", c.file);
    const bool convertible = !c.dumpFields.empty();

    const Outcome info = RunConverter(work_, {"--info", "s.amx"});
    EXPECT_EQ(info.status, convertible ? 0 : 1);
    // The verdict goes to stdout even for a file that cannot be converted; there only the status
    // of 1 marks the failure.
    EXPECT_EQ(info.out, Lines{c.info});

    const Outcome dump = RunConverter(work_, {"--dump", "s.amx"});
    EXPECT_EQ(dump.status, convertible ? 0 : 1);
    if (convertible) {
        // A dump opens with the very line --info prints, followed by one line for each header
        // field.
        Lines expected{c.info};
        expected.insert(expected.end(), c.dumpFields.begin(), c.dumpFields.end());
        EXPECT_EQ(dump.out, expected);
    } else {
        // Here --dump differs from --info: the refusal goes to stderr as a single line and stdout
        // stays empty.
        EXPECT_EQ(dump.out, Lines{});
        EXPECT_EQ(dump.err.size(), 1u);
    }
    EXPECT_EQ(ReadBytes(work_ + "/s.amx"), c.file);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Kinds, Describe, testing::ValuesIn(kInfoCases),
                         [](const testing::TestParamInfo<InfoCase>& row) {
                             return row.param.name;
                         });

// A command line to be refused. The test puts "../" before each argument containing ".amx", so a
// message that quoted such a name would have to include that prefix.
struct UsageCase {
    const char* name;
    Lines args;
    std::string message;
};

void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.name; }

// In OutputOfAFolder, "." is left as it is and means the work folder itself. In QuotedBadTarget,
// the value holds a line break, which must appear in shell quoting as $'\n' so that the message
// stays on one line.
const UsageCase kUsageCases[] = {
    {"NoFile", {}, "amxconvert: no FILE given"},
    {"UnknownShortOption", {"-x", "a.amx"}, "amxconvert: unknown option: -x"},
    {"UnknownLongOption", {"--frobnicate", "a.amx"}, "amxconvert: unknown option: --frobnicate"},
    {"BadTarget", {"--to", "macos", "a.amx"}, "amxconvert: --to takes windows or linux, not macos"},
    {"MissingValue", {"a.amx", "-o"}, "amxconvert: an option needs a value: -o"},
    {"OutputWithTwoFiles",
     {"-o", "x.amx", "a.amx", "b.amx"},
     "amxconvert: -o takes exactly one FILE"},
    {"InfoAndDump",
     {"--info", "--dump", "a.amx"},
     "amxconvert: --info, --dump and --check cannot be combined"},
    {"CheckWithoutTarget",
     {"--check", "a.amx"},
     "amxconvert: --check needs --to windows or --to linux"},
    {"OutputOfAFolder",
     {"-o", "x.amx", "."},
     "amxconvert: .: is a folder; -o takes one file to convert"},
    {"BadJobs", {"-j", "0", "a.amx"}, "amxconvert: --jobs takes a number from 1 to 256, not 0"},
    {"JobsNotANumber",
     {"--jobs", "many", "a.amx"},
     "amxconvert: --jobs takes a number from 1 to 256, not many"},
    {"QuotedBadTarget",
     {"--to", "li\nux", "a.amx"},
     "amxconvert: --to takes windows or linux, not 'li'$'\\n''ux'"},
};

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsRefusedWithStatusTwoAndTouchesNothing) {
    TempDir dir;
    // Both are valid Windows scripts, so a run that went ahead despite the bad command line would
    // convert them and the byte checks at the end would notice.
    WriteBytes(dir.File("a.amx"), kWindowsV4);
    WriteBytes(dir.File("b.amx"), kWindowsV4);
    ASSERT_TRUE(amxtest::MakeFolder(dir.File("work")));
    Lines args;
    for (const std::string& arg : GetParam().args) {
        // The scripts lie one level above the folder the program runs in: "a.amx" becomes
        // "../a.amx", while options and values such as "macos" pass unchanged.
        args.push_back(arg.find(".amx") != std::string::npos ? "../" + arg : arg);
    }
    const Outcome run = RunConverter(dir.File("work"), args);
    // Status 2 means the command line was refused, as opposed to 1 for a file that failed.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, Lines{});
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err[0], GetParam().message);
    EXPECT_EQ(run.err[1], "Usage: amxconvert [OPTION]... FILE...");
    EXPECT_EQ(ReadBytes(dir.File("a.amx")), kWindowsV4);
    EXPECT_EQ(ReadBytes(dir.File("b.amx")), kWindowsV4);
}

INSTANTIATE_TEST_SUITE_P(Errors, Usage, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase>& row) {
                             return row.param.name;
                         });

// A folder without -r is a failure of that one argument, with status 1, whereas a folder combined
// with -o is refused as a usage error with status 2.
TEST_F(Converter, FolderWithoutRecursiveFails) {
    ASSERT_TRUE(amxtest::MakeFolder(File("plugins")));
    Put("plugins/a.amx", kWindowsV4);
    const Outcome run = RunIt({"plugins"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              Lines{"amxconvert: plugins: is a folder; use -r to convert the scripts in it"});
    EXPECT_EQ(Get("plugins/a.amx"), kWindowsV4);
}

TEST_F(Converter, HelpNamesEveryOptionAndVersionPrintsOneLine) {
    const Outcome help = RunIt({"--help"});
    EXPECT_EQ(help.status, 0);
    // Joined into one text because the options are looked for as substrings, on whatever line they
    // stand.
    std::string text;
    for (const std::string& line : help.out) {
        text += line + "\n";
    }
    // The last entry ends in two spaces so that it matches only a "--" standing on its own, not
    // the start of a long option.
    for (const char* option :
         {"-o, --output", "-t, --to", "--check", "-i, --info", "--dump", "-r, --recursive",
          "-n, --dry-run", "-j, --jobs", "-q, --quiet", "-h, --help", "-V, --version", "--  "}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    const Outcome version = RunIt({"-V"});
    EXPECT_EQ(version.status, 0);
    // The macro must expand to a string literal, since it is joined to the text before it at
    // compile time.
    EXPECT_EQ(version.out, Lines{"amxconvert " AMXCONVERT_VERSION});
}

// The file's name starts like the -q option, so it can be taken as a file only because "--" comes
// before it. The report line also shows that quiet mode was not switched on.
TEST_F(Converter, DoubleDashEndsOptions) {
    Put("-q.amx", kWindowsV4);
    const Outcome run = RunIt({"--", "-q.amx"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Lines{"-q.amx: Windows -> Linux"});
    EXPECT_EQ(Get("-q.amx"), kLinuxV4);
}

}  // namespace
