// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "amxengine.h"
#include "quote.h"
#include "walk.h"

namespace amxcli {

namespace {

// The layouts as --to takes them, each after `before`: "windows or linux".
std::string LayoutChoices(const std::string& before) {
    // AmxLayoutAt gives 0 past the last layout, which ends the loop. Each separator is chosen by
    // looking one place ahead: with two layouts, index 1 finds 0 at index 2 and gets " or "; with
    // three, the second gets ", " and the third " or ".
    std::string choices;
    for (std::size_t i = 0; AmxLayoutAt(i) != 0; ++i) {
        if (i > 0) {
            choices += AmxLayoutAt(i + 1) != 0 ? ", " : " or ";
        }
        choices += before + AmxLayoutWord(AmxLayoutAt(i));
    }
    return choices;
}

const char kUsage[] =
    "Usage: amxconvert [OPTION]... FILE...\n"
    "Convert compiled AMX scripts between the Windows and Linux header layouts.\n";

// Served right after kUsage, hence the empty line at its start. The list is kept by hand, so an
// option added to kLongOptions needs its lines here too.
const char kHelp[] =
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

// Prints nothing itself: the reason, the usage and the hint travel in `err` for the caller to
// write.
ParseResult UsageError(const std::string& message) {
    return {kExitUsage, std::string(),
            "amxconvert: " + message + "\n" + kUsage +
                "Try 'amxconvert --help' for more information.\n"};
}

// kFinished rather than kExitOk keeps the caller from going on to files with options that were
// read only in part.
ParseResult Served(const std::string& text) { return {kFinished, text, std::string()}; }

// The long options that have no letter are told apart by numbers beyond
// any letter.
enum { kDumpOption = 256, kCheckOption };

// With a null flag pointer getopt_long returns the last field, so a long option and its letter
// reach the same case in ParseOptions. The row of zeros ends the table for getopt_long and must
// stay last.
const struct option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},   {"to", required_argument, nullptr, 't'},
    {"info", no_argument, nullptr, 'i'},           {"dump", no_argument, nullptr, kDumpOption},
    {"check", no_argument, nullptr, kCheckOption}, {"recursive", no_argument, nullptr, 'r'},
    {"dry-run", no_argument, nullptr, 'n'},        {"quiet", no_argument, nullptr, 'q'},
    {"jobs", required_argument, nullptr, 'j'},     {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},        {nullptr, 0, nullptr, 0},
};

// Upper case is accepted, so "Linux" is looked up as "linux". When the word is unknown
// targetLayout is left at 0, and ParseOptions refuses the command line.
bool TakeLayout(const char* word, Options& options) {
    std::string layout = word;
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold.
    std::transform(layout.begin(), layout.end(), layout.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    options.targetLayout = AmxLayoutOfWord(layout.c_str());
    return options.targetLayout != 0;
}

bool TakeJobs(const char* number, Options& options) {
    char* end = nullptr;
    // strtoul sets errno when a number overflows but never clears it, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    const unsigned long jobs = std::strtoul(number, &end, 10);
    // Refused are a number out of range, no digits at all (end == number), and anything after the
    // digits, as in "4x". The minus sign needs its own test because strtoul negates into unsigned:
    // with 64-bit longs "-18446744073709551615" would come out as 1.
    if (errno != 0 || end == number || *end != '\0' || jobs < 1 || jobs > kMaxJobs ||
        number[0] == '-') {
        return false;
    }
    options.jobs = static_cast<unsigned>(jobs);
    return true;
}

// What is wrong with the option getopt_long could not take.
ParseResult Misused(int option, char** argv) {
    if (option == ':') {
        // A long option with a value cannot lack one: MinGW's getopt
        // says so of one that takes no value but was given one.
        const std::string argument = argv[optind - 1];
        // An equals sign in a long option shows that a value was given: "--quiet=x" is told that
        // it takes none, while a bare "--output" at the end of the line goes on to the message
        // below.
        if (argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) {
            return UsageError("an option takes no value: " + QuoteName(argument));
        }
        return UsageError("an option needs a value: " + argument);
    }
    // getopt leaves optopt at 0 for a long option it does not know, sets it
    // to the option's own code for one that takes no value but got one
    // (both stand whole in argv), and to the letter of a short option it
    // does not know.
    const bool known = std::any_of(std::begin(kLongOptions), std::end(kLongOptions),
                                   [](const struct option& o) { return o.val == optopt; });
    // "--quiet=yes" leaves optopt at 'q', which is in the table, and is told that it takes no
    // value; "--colour" leaves 0 and is unknown. The test for 0 also keeps the table's closing
    // row, whose code is 0, from counting as a match.
    if (optopt == 0 || known) {
        return UsageError((optopt != 0 ? "an option takes no value: " : "unknown option: ") +
                          QuoteName(argv[optind - 1]));
    }
    // Built from the letter, not from argv: in a cluster such as "-xq" getopt has not yet moved
    // past the argument when it meets the x, so argv[optind - 1] would be the argument before it.
    return UsageError("unknown option: " + QuoteName(std::string("-") + static_cast<char>(optopt)));
}

// The options and files taken together.
ParseResult Combined(const Options& options, int modes) {
    // These checks wait until the whole line is read, since options may come in any order. The
    // first one that fails gives the only message.
    if (options.operands.empty()) {
        return UsageError("no FILE given");
    }
    // The mode options are counted because options.mode keeps just the last one given.
    if (modes > 1) {
        return UsageError("--info, --dump and --check cannot be combined");
    }
    // A target of 0 means whichever layout a file is not in, which leaves a check nothing to
    // compare with.
    if (options.mode == Mode::Check && options.targetLayout == 0) {
        return UsageError("--check needs " + LayoutChoices("--to "));
    }
    // An empty output can stand for "no -o" because ParseOptions refuses an empty name.
    if (!options.output.empty()) {
        if (options.mode != Mode::Convert) {
            return UsageError("-o only goes with a conversion");
        }
        if (options.operands.size() != 1) {
            return UsageError("-o takes exactly one FILE");
        }
        // Comes after the count, which makes operands[0] the one file that -o is for.
        if (IsFolder(options.operands[0])) {
            return UsageError(QuoteName(options.operands[0]) +
                              ": is a folder; -o takes one file to convert");
        }
    }
    // A default result has the status kExitOk: the options are complete and the files can be
    // looked at.
    return {};
}

}  // namespace

// The table is built from kLongOptions at the first call and kept until the process ends, so the
// reference and the names in it stay valid.
const std::vector<OptionName>& OptionNames() {
    static const std::vector<OptionName> names = [] {
        std::vector<OptionName> table;
        for (const struct option& option : kLongOptions) {
            if (option.name != nullptr) {
                // Codes from '!' to '~' are letters that can be typed. kDumpOption (256) and
                // kCheckOption (257) lie beyond them and are listed with '\0'.
                const bool lettered = option.val > ' ' && option.val <= '~';
                table.push_back({option.name, lettered ? static_cast<char>(option.val) : '\0',
                                 option.has_arg == required_argument});
            }
        }
        return table;
    }();
    return names;
}

// Fields are filled as the options are met, so after a refusal `options` holds part of the command
// line and is not to be used. When -o, --to or -j is repeated, the last value stands. getopt's
// state is global, so two calls must not run at once.
ParseResult ParseOptions(int argc, char** argv, Options& options) {
    int modes = 0;
    // Silences getopt's own messages; Misused words them and they go out through `err`.
    opterr = 0;
    // getopt keeps its place in the last command line it read, even one it
    // left half-way; 0, unlike 1, makes it forget that too.
    optind = 0;
    int option = 0;
    // The leading colon makes getopt_long return ':' for a missing value instead of '?', which
    // Misused relies on. The letters followed by a colon take a value.
    while ((option = getopt_long(argc, argv, ":o:t:irnqj:hV", kLongOptions, nullptr)) != -1) {
        switch (option) {
            case 'o':
                options.output = optarg;
                if (options.output.empty()) {
                    return UsageError("the output name is empty");
                }
                break;
            case 't':
                if (!TakeLayout(optarg, options)) {
                    return UsageError("--to takes " + LayoutChoices("") + ", not " +
                                      QuoteName(optarg));
                }
                break;
            case 'i':
                options.mode = Mode::Info;
                ++modes;
                break;
            case kDumpOption:
                options.mode = Mode::Dump;
                ++modes;
                break;
            case kCheckOption:
                options.mode = Mode::Check;
                ++modes;
                break;
            case 'r':
                options.recursive = true;
                break;
            case 'n':
                options.dryRun = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'j':
                if (!TakeJobs(optarg, options)) {
                    return UsageError("--jobs takes a number from 1 to " +
                                      std::to_string(kMaxJobs) + ", not " + QuoteName(optarg));
                }
                break;
            // Answered at once, before Combined, so help needs no FILE. An option refused earlier
            // on the line still wins over it.
            case 'h':
                return Served(std::string(kUsage) + kHelp);
            case 'V':
                return Served("amxconvert " AMXCONVERT_VERSION "\n");
            default:
                return Misused(option, argv);
        }
    }
    // By now getopt_long has moved the operands behind the options: "a.amx -q b.amx" has become
    // "-q a.amx b.amx", and optind points at a.amx.
    options.operands.assign(argv + optind, argv + argc);
    // 0 can only mean that -j was not given, since TakeJobs refuses it. hardware_concurrency may
    // itself return 0 when the count is unknown, hence the minimum of 1.
    if (options.jobs == 0) {
        options.jobs = std::max(1U, std::thread::hardware_concurrency());
    }
    return Combined(options, modes);
}

}  // namespace amxcli
