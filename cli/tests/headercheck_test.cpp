// SPDX-License-Identifier: MIT
// amxconvert on the table of whole, damaged, misread and lossy files: each
// refusal is printed with its reason, counted as failed, and leaves the file
// as it was with nothing beside it; -i, --dump and --check say what each is.
#include <gtest/gtest.h>

#include "amxengine.h"
#include "headercases.h"
#include "runner.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::HeaderCase;
using amxtest::Lines;
using amxtest::Outcome;
using amxtest::ReadBytes;
using amxtest::RunConverter;
using amxtest::TempDir;
using amxtest::WriteBytes;

std::string Name(int layout) { return layout == AMX_LAYOUT_WINDOWS ? "Windows" : "Linux"; }
// The word that --to takes, where Name gives the spelling of the printed lines; both read every
// value but AMX_LAYOUT_WINDOWS as Linux.
std::string Word(int layout) { return layout == AMX_LAYOUT_WINDOWS ? "windows" : "linux"; }
int Other(int layout) {
    return layout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_LINUX : AMX_LAYOUT_WINDOWS;
}

// Only these two problems count as damage. A file with another problem still has a layout of its
// own, so it is skipped when asked for that layout, and --check names the layout it is in.
bool Damaged(const HeaderCase& c) {
    return c.problem == AMX_PROBLEM_WRONG_SIZE || c.problem == AMX_PROBLEM_POSITION_OUTSIDE;
}

// The --info line of the file as `s.amx`.
std::string InfoLine(const HeaderCase& c) {
    // The byte at offset 6 holds the file version, so each row's file needs at least seven bytes.
    const int version = c.file[6];
    // Version 4 is told apart from the rest: a Windows header is 56 bytes in version 4 and 64
    // otherwise, a Linux one 64 and 76. A 64 alone therefore does not tell the layout.
    const int header =
        c.layout == AMX_LAYOUT_WINDOWS ? (version == 4 ? 56 : 64) : (version == 4 ? 64 : 76);
    std::string line = "s.amx: layout=" + Name(c.layout) + " version=" + std::to_string(version) +
                       " header=" + std::to_string(header) +
                       " size=" + std::to_string(c.file.size());
    // A problem ends the line here, so the remark about the value at offset 32 is expected only of
    // a file that can be converted.
    if (c.problem != AMX_PROBLEM_NONE) {
        return line + "; not convertible: " + c.reason;
    }
    if (c.layout != c.probed) {
        line += " (its fields fit only this layout; the value at offset 32 says " + Name(c.probed) +
                ")";
    }
    return line;
}

// Each test starts from a fresh folder holding only s.amx. The program runs inside it, so its
// messages carry the bare name, and a listing of the folder shows whatever a run left behind.
class HeaderCheck : public testing::TestWithParam<HeaderCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(amxtest::MakeFolder(work_));
        WriteBytes(File("s.amx"), GetParam().file);
    }
    Outcome Run(const Lines& args) { return RunConverter(work_, args); }
    std::string File(const std::string& name) const { return work_ + "/" + name; }
    std::vector<std::string> Names() const { return amxtest::ListFolder(work_); }

    TempDir dir_;
    // Built from dir_, so it has to stay declared after it.
    std::string work_ = dir_.File("work");
};

TEST_P(HeaderCheck, ConvertsExactlyOrSaysWhyAndLeavesTheFileAsItWas) {
    const HeaderCase& c = GetParam();
    const std::string converted = Name(c.layout) + " -> " + Name(Other(c.layout));
    // The pass with -o comes first because it leaves s.amx as it was; the pass in place then
    // writes over it.
    for (const bool toOutput : {true, false}) {
        const Outcome run = toOutput ? Run({"-o", "out.amx", "s.amx"}) : Run({"s.amx"});
        if (c.problem == AMX_PROBLEM_NONE) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, Lines{"s.amx: " + converted +
                                     (toOutput ? ", written to out.amx" : std::string())});
            EXPECT_EQ(run.err, Lines{});
            EXPECT_EQ(ReadBytes(File(toOutput ? "out.amx" : "s.amx")), c.converted);
            if (toOutput) {
                EXPECT_EQ(ReadBytes(File("s.amx")), c.file);
                // The converted file takes the input's name, so the next run, given no --to, has
                // to turn it back. If the move failed, that run would convert the original
                // instead, hence the assertion that stops the test.
                ASSERT_TRUE(amxtest::MoveOver(File("out.amx"), File("s.amx")));
                // And back, to the same bytes.
                const Outcome back = Run({"s.amx"});
                EXPECT_EQ(back.status, 0);
                EXPECT_EQ(ReadBytes(File("s.amx")), c.file);
                // An expectation that fails does not stop the test, so the bytes are put back for
                // the pass in place whatever the run back produced.
                WriteBytes(File("s.amx"), c.file);
            }
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, Lines{});
        EXPECT_EQ(run.err,
                  Lines{"amxconvert: s.amx: " + c.reason + "; the file was left unchanged"});
        EXPECT_EQ(ReadBytes(File("s.amx")), c.file);
        // Checked after the pass with -o too: a refused conversion must not leave an out.amx.
        EXPECT_EQ(Names(), std::vector<std::string>{"s.amx"});
    }
}

// Asked for its own layout, a damaged file is refused all the same; a whole
// one is left alone.
TEST_P(HeaderCheck, InItsOwnLayoutOnlyADamagedFileFails) {
    const HeaderCase& c = GetParam();
    const Outcome run = Run({"--to", Word(c.layout), "s.amx"});
    // A file whose only trouble is that it cannot become the other layout passes here, since
    // nothing has to be converted.
    if (Damaged(c)) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  Lines{"amxconvert: s.amx: " + c.reason + "; the file was left unchanged"});
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, Lines{"s.amx: skipped, already " + Name(c.layout)});
    }
    EXPECT_EQ(ReadBytes(File("s.amx")), c.file);
}

TEST_P(HeaderCheck, InfoAndDumpShowTheProblemOnTheFilesLine) {
    const HeaderCase& c = GetParam();
    // Any problem gives status 1 here, even one that a run to the file's own layout would skip
    // over. The reason belongs to the answer, so it is expected on standard output and standard
    // error stays empty.
    const int status = c.problem == AMX_PROBLEM_NONE ? 0 : 1;
    const Outcome info = Run({"-i", "s.amx"});
    EXPECT_EQ(info.status, status);
    EXPECT_EQ(info.out, Lines{InfoLine(c)});
    EXPECT_EQ(info.err, Lines{});

    // Every field follows, as the file's layout reads it.
    const Outcome dump = Run({"--dump", "s.amx"});
    EXPECT_EQ(dump.status, status);
    // The info line and then one line per field: 19 fields in version 4, 22 otherwise. It asserts
    // because the lines are indexed below.
    ASSERT_EQ(dump.out.size(), c.file[6] == 4 ? 20u : 23u);
    EXPECT_EQ(dump.out[0], InfoLine(c));
    // The first four bytes, lowest first: D8 0F 00 00 is 216 + 15 * 256 = 4056. Each is widened to
    // unsigned before the shift, and the sum passes through int32 so that a set top bit gives the
    // negative number the dump is expected to show, FF FF FF FF being -1.
    const std::int64_t size = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(c.file[0]) | static_cast<std::uint32_t>(c.file[1]) << 8 |
        static_cast<std::uint32_t>(c.file[2]) << 16 | static_cast<std::uint32_t>(c.file[3]) << 24);
    EXPECT_EQ(dump.out[1].substr(0, 35), "  size         offset  0  width 4  ");
    // The value sits in the 11 columns after the 35 of the label, just enough for -2147483648;
    // stoll skips the padding in front.
    EXPECT_EQ(std::stoll(dump.out[1].substr(35, 11)), size);
    EXPECT_EQ(dump.err, Lines{});
    EXPECT_EQ(ReadBytes(File("s.amx")), c.file);
    EXPECT_EQ(Names(), std::vector<std::string>{"s.amx"});
}

// A damaged file is told apart from one in the other layout: it is in none.
TEST_P(HeaderCheck, CheckTellsDamagedFilesApartFromFilesInTheOtherLayout) {
    const HeaderCase& c = GetParam();
    // A damaged file must get the same answer for both targets, while a file with a layout passes
    // for one and fails for the other.
    for (const int target : {c.layout, Other(c.layout)}) {
        const Outcome check = Run({"--check", "--to", Word(target), "s.amx"});
        if (Damaged(c)) {
            EXPECT_EQ(check.status, 1);
            EXPECT_EQ(check.out, Lines{});
            // The same reason as in a conversion, but without the words about the file being left
            // unchanged, as --check converts nothing.
            EXPECT_EQ(check.err, Lines{"amxconvert: s.amx: " + c.reason});
        } else if (target == c.layout) {
            EXPECT_EQ(check.status, 0);
            EXPECT_EQ(check.out, Lines{});
            EXPECT_EQ(check.err, Lines{});
        } else {
            // Not in the layout; and where it cannot become it, why.
            EXPECT_EQ(check.status, 1);
            EXPECT_EQ(check.out,
                      Lines{"s.amx: " + Name(c.layout) + ", not " + Name(target) +
                            (c.problem == AMX_PROBLEM_NONE ? std::string() : "; " + c.reason)});
            EXPECT_EQ(check.err, Lines{});
        }
    }
    EXPECT_EQ(ReadBytes(File("s.amx")), c.file);
    EXPECT_EQ(Names(), std::vector<std::string>{"s.amx"});
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderCheck, testing::ValuesIn(amxtest::HeaderCases()),
                         [](const testing::TestParamInfo<HeaderCase>& row) {
                             // GoogleTest needs these names unique and made of letters, digits and
                             // underscores, which binds the names in the table.
                             return row.param.name;
                         });

// The reference is used after the loop has ended, so HeaderCases() has to hand out a table that
// lasts. An unknown name throws, so a renamed row fails the batch tests during their setup.
const HeaderCase& Row(const std::string& name) {
    for (const HeaderCase& row : amxtest::HeaderCases()) {
        if (row.name == name) {
            return row;
        }
    }
    throw std::invalid_argument("no header case " + name);
}

// A folder of one file of each kind: the batch goes on past each refusal,
// and the summaries count them apart.
class HeaderCheckBatch : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(amxtest::MakeFolder(work_));
        ASSERT_TRUE(amxtest::MakeFolder(work_ + "/plugins"));
        for (const char* name : kNames) {
            WriteBytes(work_ + "/plugins/" + name + ".amx", Row(name).file);
        }
    }

    // Kept in sorted order, the order in which the expected lines name the files. Two are in the
    // Linux layout, two are Windows files that convert, and two are damaged.
    static constexpr const char* kNames[] = {"Linux4Count2Is40000",
                                             "Linux4Whole",
                                             "Windows4CutShort",
                                             "Windows4Table0At0x10000",
                                             "Windows5GrownByATextModeTransfer",
                                             "Windows5Whole"};
    TempDir dir_;
    std::string work_ = dir_.File("work");
};

TEST_F(HeaderCheckBatch, ConvertsTheWholeOnesAndCountsTheRestAsFailed) {
    const Outcome run = RunConverter(work_, {"--to", "linux", "-r", "plugins"});
    // One failed file is enough for status 1, although two others were converted.
    EXPECT_EQ(run.status, 1);
    // The counts add up to the six files. The refusals go to standard error, so only four files
    // have a line here before the summary.
    EXPECT_EQ(run.out, (Lines{"plugins/Linux4Count2Is40000.amx: skipped, already Linux",
                              "plugins/Linux4Whole.amx: skipped, already Linux",
                              "plugins/Windows4Table0At0x10000.amx: Windows -> Linux",
                              "plugins/Windows5Whole.amx: Windows -> Linux",
                              "2 converted, 2 skipped, 2 failed"}));
    EXPECT_EQ(run.err,
              (Lines{"amxconvert: plugins/Windows4CutShort.amx: is damaged: its header says 4,056 "
                     "bytes, the file has 2,028; the file was left unchanged",
                     "amxconvert: plugins/Windows5GrownByATextModeTransfer.amx: is damaged: its "
                     "header says 4,064 bytes, the file has 4,089; the file was left unchanged"}));
    EXPECT_EQ(ReadBytes(work_ + "/plugins/Windows4CutShort.amx"), Row("Windows4CutShort").file);
    EXPECT_EQ(ReadBytes(work_ + "/plugins/Windows4Table0At0x10000.amx"),
              Row("Windows4Table0At0x10000").converted);
    // Still six names: neither a conversion nor a refusal left another file beside them.
    EXPECT_EQ(amxtest::ListFolder(work_ + "/plugins").size(), 6u);
}

TEST_F(HeaderCheckBatch, CheckCountsTheDamagedApart) {
    const Outcome toLinux = RunConverter(work_, {"--check", "--to", "linux", "-r", "plugins"});
    EXPECT_EQ(toLinux.status, 1);
    // The 6 counts every file looked at, damaged ones included, yet those are not among the 2 in
    // the wrong layout. The two Linux files pass without a line.
    EXPECT_EQ(
        toLinux.out,
        (Lines{"plugins/Windows4Table0At0x10000.amx: Windows, not Linux",
               "plugins/Windows5Whole.amx: Windows, not Linux",
               "2 of 6 files are not in the Linux layout, 2 damaged, 0 could not be checked"}));
    EXPECT_EQ(toLinux.err,
              (Lines{"amxconvert: plugins/Windows4CutShort.amx: is damaged: its header says 4,056 "
                     "bytes, the file has 2,028",
                     "amxconvert: plugins/Windows5GrownByATextModeTransfer.amx: is damaged: its "
                     "header says 4,064 bytes, the file has 4,089"}));

    const Outcome quiet =
        RunConverter(work_, {"-q", "--check", "--to", "windows", "-r", "plugins"});
    // With windows as the target the two Linux files are the ones in the wrong layout. -q drops
    // their lines and the summary, but the status still tells, and the two damaged files are still
    // reported on standard error.
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, Lines{});
    EXPECT_EQ(quiet.err.size(), 2u);
}

}  // namespace
