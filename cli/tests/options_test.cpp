// SPDX-License-Identifier: MIT
// The command line as ParseOptions reads it: every option in its short and
// long forms, the values they take, and every command line refused, with
// the very text it is refused with.
#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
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

const std::string kRefusal =
    "Usage: amxconvert [OPTION]... FILE...\n"
    "Convert compiled AMX scripts between the Windows and Linux header layouts.\n"
    "Try 'amxconvert --help' for more information.\n";

const std::string kHelp =
    "Usage: amxconvert [OPTION]... FILE...\n"
    "Convert compiled AMX scripts between the Windows and Linux header layouts.\n"
    "\n"
    "Each FILE is rewritten in place in the other layout, unless -o is given.\n"
    "\n"
    "  -o, --output OUT     write the converted file to OUT, leave FILE untouched\n"
    "                       (only with a single FILE); with --to, a FILE already\n"
    "                       in that layout is copied to OUT unchanged\n"
    "  -t, --to LAYOUT      convert only files not already in LAYOUT (windows or\n"
    "                       linux); the others are skipped\n"
    "      --check          write nothing; list the files not in the --to layout\n"
    "                       and exit with 1 if there are any, 0 if there are none\n"
    "  -i, --info           write nothing; print each file's layout, header version,\n"
    "                       header length and file length\n"
    "      --dump           write nothing; print every header field of each file\n"
    "  -r, --recursive      walk folder operands and take every regular file\n"
    "                       ending in .amx; links met in the walk are not followed\n"
    "  -n, --dry-run        make every check of a conversion, write nothing, and\n"
    "                       say what would be done\n"
    "  -j, --jobs N         prepare up to N files at once (default: one per core)\n"
    "  -q, --quiet          no line per file; errors are still reported\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "      --               end of options\n"
    "\n"
    "File names that hold control characters, or bytes that are not text in the\n"
    "locale's encoding, are printed quoted as a shell would read them back.\n"
    "\n"
    "Exit status: 0 when every file was converted or skipped (with --check: when\n"
    "every file is in the layout), 1 when any file failed (or is not), 2 for a\n"
    "usage error, 130 or 143 when stopped by SIGINT or SIGTERM.\n"
    "\n"
    "Examples:\n"
    "  amxconvert --to linux -r plugins/   convert every script for a Linux server\n"
    "  amxconvert --check --to linux -r plugins/ || exit 1   in a deploy script\n"
    "  amxconvert -o admin-win.amx admin.amx\n";

const std::string kVersion = "amxconvert " AMXCONVERT_VERSION "\n";

// Parses `args` as the arguments after the program's name.
ParseResult Parse(std::vector<std::string> args, Options& options) {
    args.insert(args.begin(), "amxconvert");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return ParseOptions(static_cast<int>(args.size()), argv.data(), options);
}

// The options in one line: the mode, the layout asked for, the number of
// jobs, the output, the flags set, and after "--" the operands.
std::string Summary(const Options& options) {
    static const char* const kModes[] = {"convert", "info", "dump", "check"};
    std::string line = kModes[static_cast<int>(options.mode)];
    line += options.targetLayout == AMX_LAYOUT_WINDOWS ? " to=windows"
            : options.targetLayout == AMX_LAYOUT_LINUX ? " to=linux"
            : options.targetLayout == 0                ? " to=any"
                                                       : " to=?";
    line += " jobs=" + std::to_string(options.jobs);
    if (!options.output.empty()) {
        line += " out=" + options.output;
    }
    line += options.recursive ? " recursive" : "";
    line += options.dryRun ? " dry-run" : "";
    line += options.quiet ? " quiet" : "";
    line += " --";
    for (const std::string& operand : options.operands) {
        line += " " + operand;
    }
    return line;
}

// "{cores}" in an expected summary: the jobs there are when -j is not given.
std::string WithCores(std::string text) {
    const std::string cores = std::to_string(std::max(1U, std::thread::hardware_concurrency()));
    const std::string mark = "{cores}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), cores);
    }
    return text;
}

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // kExitOk: the options' summary; kFinished: the standard output; kExitUsage:
    // the reason on the first line of standard error.
    std::string result;
};

void PrintTo(const OptionCase& row, std::ostream* out) { *out << row.name; }

class CommandLine : public testing::TestWithParam<OptionCase> {};

TEST_P(CommandLine, ComesToItsRequestOrItsRefusal) {
    const OptionCase& row = GetParam();
    Options options;
    const ParseResult parsed = Parse(row.args, options);
    EXPECT_EQ(parsed.status, row.status);
    if (row.status == kExitOk) {
        EXPECT_EQ(Summary(options), WithCores(row.result));
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.err, "");
    } else if (row.status == kFinished) {
        EXPECT_EQ(parsed.out, row.result);
        EXPECT_EQ(parsed.err, "");
    } else {
        EXPECT_EQ(parsed.out, "");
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
                             return row.param.name;
                         });

// A command line is read from its start, whatever the one before left: here
// one refused in the middle of a group of short options.
TEST(CommandLineAgain, IsReadFromItsStartAfterOneLeftHalfWay) {
    Options first;
    ASSERT_EQ(Parse({"-qxr", "a.amx"}, first).status, kExitUsage);
    Options second;
    const ParseResult parsed = Parse({"-n", "b.amx"}, second);
    EXPECT_EQ(parsed.status, kExitOk);
    EXPECT_EQ(Summary(second), WithCores("convert to=any jobs={cores} dry-run -- b.amx"));
}

}  // namespace
