// SPDX-License-Identifier: MIT
// The command line as ParseOptions reads it: every option in its short and
// long forms, the values they take, and every command line refused, with
// the very text it is refused with.
#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "amxengine.h"

namespace {

using amxcli::kExitOk;
using amxcli::kExitUsage;
using amxcli::kFinished;
using amxcli::Mode;
using amxcli::Options;
using amxcli::ParseOptions;
using amxcli::ParseResult;

// Standard error carries these three lines after the reason. A refused row is compared with the
// whole text, so a changed word or line end here must match what the program prints.
const std::string kRefusal =
    "Usage: amxconvert [OPTION]... FILE...\n"
    "Convert compiled AMX scripts between the Windows and Linux header layouts.\n"
    "Try 'amxconvert --help' for more information.\n";

// In a row's result: whatever --help prints (see HelpAndManualPage).
const std::string kHelp = "{help}";

// Adjacent literals are joined while compiling, so the macro has to be a string literal, not a
// bare number.
const std::string kVersion = "amxconvert " AMXCONVERT_VERSION "\n";

// Parses `args` as the arguments after the program's name.
ParseResult Parse(std::vector<std::string> args, Options& options) {
    // `args` is a copy, so the caller's list stays as it was. The name goes in before the pointers
    // are taken: inserting moves the strings, and pointers gathered earlier would no longer lead
    // to them.
    args.insert(args.begin(), "amxconvert");
    // The pointers lead into `args`, which ends with this function. Summary reads the options
    // after that, so nothing kept in `options` may still point there.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    // As in main, a null pointer follows the last argument and is not counted: {"-q", "a.amx"}
    // gives a count of 3 and an array of 4.
    argv.push_back(nullptr);
    return ParseOptions(static_cast<int>(args.size()), argv.data(), options);
}

// The options in one line: the mode, the layout asked for, the number of
// jobs, the output, the flags set, and after "--" the operands.
std::string Summary(const Options& options) {
    // The value of the Mode is the index, so the names stand in the order of the enumerators. A
    // new mode needs its name here too, or the read below goes past the end of the array.
    static const char* const kModes[] = {"convert", "info", "dump", "check"};
    std::string line = kModes[static_cast<int>(options.mode)];
    // Any other value shows as "to=?", which no row expects, so an unforeseen layout fails the
    // comparison instead of passing for "any".
    line += options.targetLayout == AMX_LAYOUT_WINDOWS ? " to=windows"
            : options.targetLayout == AMX_LAYOUT_LINUX ? " to=linux"
            : options.targetLayout == 0                ? " to=any"
                                                       : " to=?";
    line += " jobs=" + std::to_string(options.jobs);
    // An empty name adds nothing, so here it looks the same as no -o at all. The rows OutputEmpty
    // and OutputLongEmpty cover that case through the refusal.
    if (!options.output.empty()) {
        line += " out=" + options.output;
    }
    // The flags come in this fixed order, whatever order they were given in: "-q -n" and "-n -q"
    // both end in " dry-run quiet".
    line += options.recursive ? " recursive" : "";
    line += options.dryRun ? " dry-run" : "";
    line += options.quiet ? " quiet" : "";
    // The mark is there even without operands, and keeps a file called "quiet" apart from the
    // flag. Operands are not quoted, so one with a space in it would read as two.
    line += " --";
    for (const std::string& operand : options.operands) {
        line += " " + operand;
    }
    return line;
}

// "{cores}" in an expected summary: the jobs there are when -j is not given.
std::string WithCores(std::string text) {
    // hardware_concurrency may return 0 when the number is not known; the expected count is then
    // 1. The U gives both arguments of std::max the same type.
    const std::string cores = std::to_string(std::max(1U, std::thread::hardware_concurrency()));
    const std::string mark = "{cores}";
    // Each search starts again from the front. This ends because the digits put in never contain
    // the mark. With 8 cores "jobs={cores}" becomes "jobs=8", while a text with "jobs=3" comes
    // back unchanged.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), cores);
    }
    return text;
}

// One command line and what must come of it. The rows are filled in by position, so a field moved
// or added here changes the meaning of every row.
struct OptionCase {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    // Without the program's name, which Parse puts in front.
    std::vector<std::string> args;
    // Also chooses how the test reads `result`; a value other than kExitOk and kFinished is
    // checked as a refusal.
    int status;
    // kExitOk: the options' summary; kFinished: the standard output; kExitUsage:
    // the reason on the first line of standard error.
    std::string result;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of OptionCase.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const OptionCase& row, std::ostream* out) { *out << row.name; }

// Holds no state of its own: the row comes from GetParam, and each row runs as a separate test.
class CommandLine : public testing::TestWithParam<OptionCase> {};

TEST_P(CommandLine, ComesToItsRequestOrItsRefusal) {
    const OptionCase& row = GetParam();
    // New for each row, so what a row does not ask for shows as the default, such as "to=any".
    Options options;
    const ParseResult parsed = Parse(row.args, options);
    // An EXPECT, not an ASSERT: after a wrong status the texts are still compared, and the failure
    // then shows the reason the program gave.
    EXPECT_EQ(parsed.status, row.status);
    // The branch follows the status the row expects, not the one that came back. The options are
    // looked at only here; after a refusal or a finished request their contents are not checked.
    if (row.status == kExitOk) {
        EXPECT_EQ(Summary(options), WithCores(row.result));
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.err, "");
    } else if (row.status == kFinished && row.result == kHelp) {
        // The help is compared with that of "--help" alone, so "-h -x" must print the very same
        // text. For the row HelpLong this compares the text with itself, and only the check of its
        // first line says something new.
        Options asked;
        EXPECT_EQ(parsed.out, Parse({"--help"}, asked).out);
        // With 0 as the position, rfind can match only at the very start, so this asks whether the
        // text begins with the usage line.
        EXPECT_EQ(parsed.out.rfind("Usage: amxconvert [OPTION]... FILE...\n", 0), 0u);
        EXPECT_EQ(parsed.err, "");
    } else if (row.status == kFinished) {
        EXPECT_EQ(parsed.out, row.result);
        EXPECT_EQ(parsed.err, "");
    } else {
        EXPECT_EQ(parsed.out, "");
        // For {"-x"} this is "amxconvert: unknown option: -x", a line break, and the three lines
        // of kRefusal.
        EXPECT_EQ(parsed.err, "amxconvert: " + row.result + "\n" + kRefusal);
    }
}

// clang-format off
const OptionCase kOptionCases[] = {
    {"OneFile", {"a.amx"}, kExitOk, "convert to=any jobs={cores} -- a.amx"},
    {"FilesInOrder", {"b.amx", "a.amx", "c.amx"}, kExitOk,
     "convert to=any jobs={cores} -- b.amx a.amx c.amx"},
    {"DashAloneIsAFile", {"-"}, kExitOk, "convert to=any jobs={cores} -- -"},
    {"OptionsAfterFiles", {"a.amx", "-q", "b.amx"}, kExitOk,
     "convert to=any jobs={cores} quiet -- a.amx b.amx"},
    {"DoubleDashEndsOptions", {"--", "-q.amx"}, kExitOk, "convert to=any jobs={cores} -- -q.amx"},
    {"OptionAfterDoubleDash", {"a.amx", "--", "-r"}, kExitOk,
     "convert to=any jobs={cores} -- a.amx -r"},

    {"OutputShort", {"-o", "out.amx", "a.amx"}, kExitOk,
     "convert to=any jobs={cores} out=out.amx -- a.amx"},
    {"OutputShortJoined", {"-oout.amx", "a.amx"}, kExitOk,
     "convert to=any jobs={cores} out=out.amx -- a.amx"},
    {"OutputLong", {"--output", "out.amx", "a.amx"}, kExitOk,
     "convert to=any jobs={cores} out=out.amx -- a.amx"},
    {"OutputLongWithEquals", {"--output=out.amx", "a.amx"}, kExitOk,
     "convert to=any jobs={cores} out=out.amx -- a.amx"},
    {"OutputOfAFileNotThere", {"-o", "out.amx", "missing.amx"}, kExitOk,
     "convert to=any jobs={cores} out=out.amx -- missing.amx"},
    {"OutputGivenTwiceTakesTheLast", {"-o", "x.amx", "-o", "y.amx", "a.amx"}, kExitOk,
     "convert to=any jobs={cores} out=y.amx -- a.amx"},
    {"OutputWithTheOtherOptions", {"-r", "-n", "-q", "-t", "linux", "-o", "x.amx", "a.amx"},
     kExitOk, "convert to=linux jobs={cores} out=x.amx recursive dry-run quiet -- a.amx"},

    {"ToWindowsShort", {"-t", "windows", "a.amx"}, kExitOk,
     "convert to=windows jobs={cores} -- a.amx"},
    {"ToLinuxShort", {"-t", "linux", "a.amx"}, kExitOk, "convert to=linux jobs={cores} -- a.amx"},
    {"ToWindowsLong", {"--to", "windows", "a.amx"}, kExitOk,
     "convert to=windows jobs={cores} -- a.amx"},
    {"ToLinuxLong", {"--to=linux", "a.amx"}, kExitOk, "convert to=linux jobs={cores} -- a.amx"},
    {"ToInCapitals", {"--to", "WINDOWS", "a.amx"}, kExitOk,
     "convert to=windows jobs={cores} -- a.amx"},
    {"ToMixedCase", {"-tLinux", "a.amx"}, kExitOk, "convert to=linux jobs={cores} -- a.amx"},
    {"ToGivenTwiceTakesTheLast", {"-t", "windows", "-t", "linux", "a.amx"}, kExitOk,
     "convert to=linux jobs={cores} -- a.amx"},

    {"InfoShort", {"-i", "a.amx"}, kExitOk, "info to=any jobs={cores} -- a.amx"},
    {"InfoLong", {"--info", "a.amx"}, kExitOk, "info to=any jobs={cores} -- a.amx"},
    {"Dump", {"--dump", "a.amx"}, kExitOk, "dump to=any jobs={cores} -- a.amx"},
    {"CheckToLinux", {"--check", "--to", "linux", "a.amx"}, kExitOk,
     "check to=linux jobs={cores} -- a.amx"},
    {"CheckToWindowsQuietly", {"-q", "--check", "-t", "windows", "a.amx"}, kExitOk,
     "check to=windows jobs={cores} quiet -- a.amx"},
    {"InfoWithADryRun", {"-n", "-i", "a.amx"}, kExitOk,
     "info to=any jobs={cores} dry-run -- a.amx"},

    {"RecursiveShort", {"-r", "plugins"}, kExitOk, "convert to=any jobs={cores} recursive -- plugins"},
    {"RecursiveLong", {"--recursive", "plugins"}, kExitOk,
     "convert to=any jobs={cores} recursive -- plugins"},
    {"DryRunShort", {"-n", "a.amx"}, kExitOk, "convert to=any jobs={cores} dry-run -- a.amx"},
    {"DryRunLong", {"--dry-run", "a.amx"}, kExitOk, "convert to=any jobs={cores} dry-run -- a.amx"},
    {"QuietShort", {"-q", "a.amx"}, kExitOk, "convert to=any jobs={cores} quiet -- a.amx"},
    {"QuietLong", {"--quiet", "a.amx"}, kExitOk, "convert to=any jobs={cores} quiet -- a.amx"},
    {"ShortOptionsTogether", {"-rnq", "plugins"}, kExitOk,
     "convert to=any jobs={cores} recursive dry-run quiet -- plugins"},
    {"ShortOptionsTogetherWithAValue", {"-qj4", "a.amx"}, kExitOk,
     "convert to=any jobs=4 quiet -- a.amx"},

    {"JobsShort", {"-j", "3", "a.amx"}, kExitOk, "convert to=any jobs=3 -- a.amx"},
    {"JobsShortJoined", {"-j8", "a.amx"}, kExitOk, "convert to=any jobs=8 -- a.amx"},
    {"JobsLong", {"--jobs", "16", "a.amx"}, kExitOk, "convert to=any jobs=16 -- a.amx"},
    {"JobsLongWithEquals", {"--jobs=2", "a.amx"}, kExitOk, "convert to=any jobs=2 -- a.amx"},
    {"JobsAtLeastOne", {"-j", "1", "a.amx"}, kExitOk, "convert to=any jobs=1 -- a.amx"},
    {"JobsAtMost256", {"-j", "256", "a.amx"}, kExitOk, "convert to=any jobs=256 -- a.amx"},
    {"JobsWithAPlus", {"-j", "+3", "a.amx"}, kExitOk, "convert to=any jobs=3 -- a.amx"},
    {"JobsNone", {"-j", "0", "a.amx"}, kExitUsage,
     "--jobs takes a number from 1 to 256, not 0"},
    {"JobsTooMany", {"-j", "257", "a.amx"}, kExitUsage,
     "--jobs takes a number from 1 to 256, not 257"},
    {"JobsNegative", {"--jobs", "-1", "a.amx"}, kExitUsage,
     "--jobs takes a number from 1 to 256, not -1"},
    {"JobsBeyondAnyNumber", {"-j", "99999999999999999999999", "a.amx"}, kExitUsage,
     "--jobs takes a number from 1 to 256, not 99999999999999999999999"},
    {"JobsWithLettersAfter", {"-j", "4x", "a.amx"}, kExitUsage,
     "--jobs takes a number from 1 to 256, not 4x"},
    {"JobsNotANumber", {"--jobs=many", "a.amx"}, kExitUsage,
     "--jobs takes a number from 1 to 256, not many"},
    {"JobsEmpty", {"--jobs=", "a.amx"}, kExitUsage, "--jobs takes a number from 1 to 256, not ''"},

    {"HelpShort", {"-h"}, kFinished, kHelp},
    {"HelpLong", {"--help"}, kFinished, kHelp},
    {"HelpBeforeAnUnknownOption", {"-h", "-x"}, kFinished, kHelp},
    {"HelpWithFiles", {"a.amx", "--help", "b.amx"}, kFinished, kHelp},
    {"VersionShort", {"-V"}, kFinished, kVersion},
    {"VersionLong", {"--version"}, kFinished, kVersion},
    {"VersionAbbreviated", {"--vers"}, kFinished, kVersion},
    {"VersionBeforeABadLayout", {"-V", "--to", "macos"}, kFinished, kVersion},

    {"NoFile", {}, kExitUsage, "no FILE given"},
    {"NoFileAfterOptions", {"-r", "-q"}, kExitUsage, "no FILE given"},
    {"NoFileAfterDoubleDash", {"-q", "--"}, kExitUsage, "no FILE given"},
    {"NoFileBeforeCombinedModes", {"-i", "--dump"}, kExitUsage, "no FILE given"},
    {"ToMacos", {"--to", "macos", "a.amx"}, kExitUsage, "--to takes windows or linux, not macos"},
    {"ToEmpty", {"--to=", "a.amx"}, kExitUsage, "--to takes windows or linux, not ''"},
    {"ToWithALineBreak", {"-t", "li\nux", "a.amx"}, kExitUsage,
     "--to takes windows or linux, not 'li'$'\\n''ux'"},
    {"ToMacosWithoutAFile", {"-t", "macos"}, kExitUsage, "--to takes windows or linux, not macos"},
    {"UnknownShort", {"-x", "a.amx"}, kExitUsage, "unknown option: -x"},
    {"UnknownShortAmongOthers", {"-qx", "a.amx"}, kExitUsage, "unknown option: -x"},
    {"UnknownBeforeHelp", {"-x", "-h"}, kExitUsage, "unknown option: -x"},
    {"UnknownWithoutAFile", {"-x"}, kExitUsage, "unknown option: -x"},
    {"UnknownLong", {"--frobnicate", "a.amx"}, kExitUsage, "unknown option: --frobnicate"},
    {"UnknownLongWithAValue", {"--frobnicate=3", "a.amx"}, kExitUsage,
     "unknown option: '--frobnicate=3'"},
    {"AmbiguousAbbreviation", {"--d", "a.amx"}, kExitUsage, "unknown option: --d"},
    // An option that takes no value, given one, was once told as an unknown
    // option under the letter or the number it stands for inside the
    // program: "-h" for --help=x, a NUL byte for --dump=x.
    {"HelpWithAValue", {"--help=x", "a.amx"}, kExitUsage, "an option takes no value: '--help=x'"},
    {"DumpWithAValue", {"--dump=x", "a.amx"}, kExitUsage, "an option takes no value: '--dump=x'"},
    {"CheckWithAValue", {"--check=1", "a.amx"}, kExitUsage,
     "an option takes no value: '--check=1'"},
    {"UnknownShortAfterALongOne", {"--quiet", "-xq", "a.amx"}, kExitUsage, "unknown option: -x"},
    {"AbbreviatedWithAValue", {"--quie=yes", "a.amx"}, kExitUsage,
     "an option takes no value: '--quie=yes'"},
    {"OutputWithoutItsValue", {"a.amx", "-o"}, kExitUsage, "an option needs a value: -o"},
    {"OutputLongWithoutItsValue", {"a.amx", "--output"}, kExitUsage,
     "an option needs a value: --output"},
    {"ToWithoutItsValue", {"a.amx", "-t"}, kExitUsage, "an option needs a value: -t"},
    {"JobsWithoutItsValue", {"a.amx", "--jobs"}, kExitUsage, "an option needs a value: --jobs"},
    {"OutputEmpty", {"-o", "", "a.amx"}, kExitUsage, "the output name is empty"},
    {"OutputLongEmpty", {"--output=", "a.amx"}, kExitUsage, "the output name is empty"},

    {"InfoAndDump", {"--info", "--dump", "a.amx"}, kExitUsage,
     "--info, --dump and --check cannot be combined"},
    {"DumpAndCheck", {"--dump", "--check", "--to", "linux", "a.amx"}, kExitUsage,
     "--info, --dump and --check cannot be combined"},
    {"InfoTwice", {"-i", "--info", "a.amx"}, kExitUsage,
     "--info, --dump and --check cannot be combined"},
    {"CheckWithoutTo", {"--check", "a.amx"}, kExitUsage,
     "--check needs --to windows or --to linux"},
    {"CheckWithoutToAndWithOutput", {"--check", "-o", "x.amx", "a.amx"}, kExitUsage,
     "--check needs --to windows or --to linux"},
    {"OutputWithInfo", {"-i", "-o", "x.amx", "a.amx"}, kExitUsage,
     "-o only goes with a conversion"},
    {"OutputWithDump", {"--dump", "-o", "x.amx", "a.amx"}, kExitUsage,
     "-o only goes with a conversion"},
    {"OutputWithCheck", {"--check", "--to", "linux", "-o", "x.amx", "a.amx"}, kExitUsage,
     "-o only goes with a conversion"},
    {"OutputOfTwoFiles", {"-o", "x.amx", "a.amx", "b.amx"}, kExitUsage,
     "-o takes exactly one FILE"},
    {"OutputOfAFolder", {"-o", "x.amx", "."}, kExitUsage,
     ".: is a folder; -o takes one file to convert"},
    {"OutputOfAFolderRecursively", {"-r", "-o", "x.amx", "."}, kExitUsage,
     ".: is a folder; -o takes one file to convert"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& row) {
                             // Gives names such as
                             // "Rows/CommandLine.ComesToItsRequestOrItsRefusal/OneFile", which can
                             // be picked with a test filter, instead of the row's number.
                             return row.param.name;
                         });

// A command line is read from its start, whatever the one before left: here
// one refused in the middle of a group of short options.
TEST(CommandLineAgain, IsReadFromItsStartAfterOneLeftHalfWay) {
    Options first;
    // Reading stops at "x" with "r" still unread in the same argument. A parser that keeps its
    // place between calls would go on from there. The ASSERT is needed because, without this
    // refusal, the second command line would prove nothing.
    ASSERT_EQ(Parse({"-qxr", "a.amx"}, first).status, kExitUsage);
    // A separate object, so anything of the first command line that turns up here can only have
    // come through the parser's own state.
    Options second;
    const ParseResult parsed = Parse({"-n", "b.amx"}, second);
    EXPECT_EQ(parsed.status, kExitOk);
    EXPECT_EQ(Summary(second), WithCores("convert to=any jobs={cores} dry-run -- b.amx"));
}

// The long options a text names: every "--name" in it (an option's own
// line in the help, "\-\-name" in the manual page's source), with the
// letter named beside it ("-x, --name"), if any.
std::map<std::string, char> NamedOptions(const std::string& text, const std::string& dash) {
    std::map<std::string, char> named;
    // "--" for the help, and the four characters "\-\-" for the manual page.
    const std::string twoDashes = dash + dash;
    for (std::size_t at = text.find(twoDashes); at != std::string::npos;
         at = text.find(twoDashes, at + 1)) {
        std::size_t end = at + twoDashes.size();
        // A name runs on through letters, digits and dashes, and the first other character ends
        // it: "--output=FILE" gives "output". The cast is needed because isalnum is undefined for
        // negative values, which a plain char may hold.
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 ||
                                     (text[end] == '-' && text.compare(end - 1, 2, "\\-") != 0) ||
                                     text.compare(end, dash.size(), dash) == 0)) {
            // An escaped dash is passed in one step. A step of 1 would land on the "-" behind the
            // backslash, which the condition turns down, and "dry\-run" would be cut to "dry\".
            end += text.compare(end, dash.size(), dash) == 0 ? dash.size() : 1;
        }
        // For "\-\-dry\-run" at position 0, `end` is 12 and the marks take 4, which leaves the 8
        // characters "dry\-run".
        std::string name = text.substr(at + twoDashes.size(), end - at - twoDashes.size());
        // Turns "dry\-run" into "dry-run", so that names from the manual page compare equal to the
        // program's own. The help's dashes are plain already, and the loop is skipped.
        for (std::size_t escaped = name.find(dash); dash != "-" && escaped != std::string::npos;
             escaped = name.find(dash, escaped + 1)) {
            name.replace(escaped, dash.size(), "-");
        }
        if (name.empty()) {
            continue;  // "--" alone: the end of the options
        }
        // The lookup itself adds the name, with a NUL as its letter, so an option without a short
        // form is still counted. A later mention without a letter leaves one already found in
        // place.
        char& letter = named[name];
        // "-x, --name" in the help; "\fB\-x\fR, \fB\-\-name" in the manual page.
        const std::string before = text.substr(at >= 12 ? at - 12 : 0, at >= 12 ? 12 : at);
        // The last comma in the 12 characters before the name. In "  -o, --output" the part before
        // it is "  -o", whose last dash is followed by "o". In the manual page the 12 characters
        // are "B\-o\fR, \fB", the part before the comma is "B\-o\fR", and the letter is again "o".
        const std::size_t comma = before.rfind(", ");
        // A dash and a letter need at least two characters before the comma.
        if (comma != std::string::npos && comma >= 2) {
            const std::string head = before.substr(0, comma);
            const std::size_t letterAt = head.rfind(dash);
            // There must be a character after the dash, or the read below would go past the end of
            // `head`.
            if (letterAt != std::string::npos && letterAt + dash.size() < head.size()) {
                letter = head[letterAt + dash.size()];
            }
        }
    }
    return named;
}

#ifndef _WIN32
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    // Stream buffer iterators keep spaces and line breaks, which the search by lines needs. A file
    // that cannot be opened gives an empty text, and the test then stops where it looks for the
    // OPTIONS section.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#endif

// Each option the command line takes is in the help and in the manual
// page, with its letter, and neither names an option it does not take.
TEST(HelpAndManualPage, NameEveryOptionAndNoOther) {
    // The program's own list, against which both texts are held: a new option needs its line in
    // the help and in the manual page before this test passes.
    std::map<std::string, char> taken;
    for (const amxcli::OptionName& option : amxcli::OptionNames()) {
        // An option without a short form must have a NUL here, since that is what NamedOptions
        // leaves for it.
        taken[option.name] = option.letter;
    }
    // Two empty maps would compare equal, and the test would pass without having checked a single
    // name.
    ASSERT_FALSE(taken.empty());
    Options options;
    const std::string help = Parse({"--help"}, options).out;
    // The options' own lines of the help: those the option list is made of.
    std::string optionLines;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // Options with a letter start after two spaces, those without after six. Other lines are
        // left out because running text would mislead NamedOptions: from "--info, --dump" it would
        // take "i" as the letter of "dump".
        if (line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0) {
            // Cuts off the description, which may mention other options. After six columns and two
            // dashes, 14 characters remain for a name; a longer one would be cut and fail the
            // comparison.
            optionLines += line.substr(0, 22) + "\n";
        }
    }
    // Equal maps mean that no name is missing, none is extra and each letter agrees.
    EXPECT_EQ(NamedOptions(optionLines, "-"), taken);
#ifndef _WIN32  // the manual page is for the systems that have man
    const std::string page = ReadText(AMXCONVERT_MANUAL_PAGE);
    const std::size_t from = page.find(".SH OPTIONS");
    // Starts one further on so as not to find the OPTIONS heading itself. If no section follows,
    // `to` is npos and substr takes everything up to the end of the page.
    const std::size_t to = page.find(".SH ", from + 1);
    // Has to come before the substr below, which throws when its start lies beyond the text.
    ASSERT_NE(from, std::string::npos);
    std::string headings;  // the option lines: the one after each ".TP"
    std::istringstream pageLines(page.substr(from, to - from));
    bool heading = false;
    for (std::string line; std::getline(pageLines, line);) {
        // Tested before the flag is set anew, so it speaks of the line before: the ".TP" itself is
        // not gathered, only the line after it.
        if (heading) {
            headings += line + "\n";
        }
        // Only a line that is exactly ".TP" counts; with an indent after it, as in ".TP 4", the
        // option below would be missed and the comparison would fail.
        heading = line == ".TP";
    }
    // Only dashes written "\-" are recognised as the start of a name, so an option written with
    // plain dashes in the page counts as missing.
    EXPECT_EQ(NamedOptions(headings, "\\-"), taken);
#endif
}

}  // namespace
