// amxconvert: converts compiled AMX scripts between the Windows and Linux
// header layouts from the command line, many files at once.

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "amxengine.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// ParseOptions: the request was served (help, version); exit with kExitOk.
constexpr int kFinished = -1;

enum class Mode { Convert, Info, Dump };

struct Options {
    Mode mode = Mode::Convert;
    int targetLayout = 0;  // 0: whichever layout a file is not in
    std::string output;
    bool recursive = false;
    bool dryRun = false;
    bool quiet = false;
    std::vector<std::string> operands;
};

struct Totals {
    int converted = 0;
    int skipped = 0;
    int failed = 0;
};

const char kUsage[] =
    "Usage: amxconvert [OPTION]... FILE...\n"
    "Convert compiled AMX scripts between the Windows and Linux header layouts.\n";

const char kHelp[] =
    "\n"
    "Each FILE is rewritten in place in the other layout, unless -o is given.\n"
    "\n"
    "  -o, --output OUT     write the converted file to OUT, leave FILE untouched\n"
    "                       (only with a single FILE)\n"
    "  -t, --to LAYOUT      convert only files not already in LAYOUT (windows or\n"
    "                       linux); the others are skipped\n"
    "  -i, --info           write nothing; print each file's layout, header version,\n"
    "                       header length and file length\n"
    "      --dump           write nothing; print every header field of each file\n"
    "  -r, --recursive      walk directory operands and take every regular file\n"
    "                       ending in .amx\n"
    "  -n, --dry-run        say what would be converted, write nothing\n"
    "  -q, --quiet          no line per file; errors are still reported\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "      --               end of options\n"
    "\n"
    "Exit status: 0 when every file was converted or skipped, 1 when any file\n"
    "failed, 2 for a usage error.\n"
    "\n"
    "Examples:\n"
    "  amxconvert --to linux -r plugins/   convert every script for a Linux server\n"
    "  amxconvert -o admin-win.amx admin.amx\n";

const char* LayoutName(int layout) { return layout == AMX_LAYOUT_WINDOWS ? "Windows" : "Linux"; }

int OtherLayout(int layout) {
    return layout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_LINUX : AMX_LAYOUT_WINDOWS;
}

int UsageError(const char* message, const std::string& detail = std::string()) {
    std::fprintf(stderr, "amxconvert: %s%s\n%sTry 'amxconvert --help' for more information.\n",
                 message, detail.c_str(), kUsage);
    return kExitUsage;
}

// Reports a file that failed; nothing of it was changed.
void Fail(Totals& totals, const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "amxconvert: %s: %s; the file was left unchanged\n", file.c_str(),
                 reason.c_str());
    ++totals.failed;
}

std::string ConvertFailure(int code, const std::string& destination) {
    switch (code) {
        case AMX_CONVERT_CANNOT_WRITE:
            return destination + " could not be written";
        case AMX_CONVERT_NO_MEMORY:
            return "not enough memory to read the file";
        case AMX_CONVERT_TOO_SHORT:
            return "too short to be an AMX file";
        case AMX_CONVERT_CANNOT_OPEN_INPUT:
            return "cannot be opened as a file";
        case AMX_CONVERT_INPUT_CHANGED:
            return "changed while it was being converted";
        default:
            return "unexpected error " + std::to_string(code);
    }
}

bool EndsWithAmx(const std::string& name) {
    const std::string suffix = ".amx";
    if (name.size() <= suffix.size()) {
        return false;
    }
    return std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

// The files that the operands name, in order. Directories are walked only
// with -r, without following links, so a walk never leaves the tree or
// reaches a file twice through a link.
std::vector<std::string> CollectFiles(const Options& options, Totals& totals) {
    std::vector<std::string> files;
    for (const std::string& operand : options.operands) {
        std::error_code error;
        if (!std::filesystem::is_directory(operand, error)) {
            files.push_back(operand);
            continue;
        }
        if (!options.recursive) {
            Fail(totals, operand, "is a directory (use -r to convert the scripts in it)");
            continue;
        }
        std::vector<std::string> found;
        const auto walkOptions = std::filesystem::directory_options::skip_permission_denied;
        std::filesystem::recursive_directory_iterator it(operand, walkOptions, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator();
             it.increment(error)) {
            // An entry that cannot be examined (a dangling link) is passed over
            // and does not end the walk.
            std::error_code entryError;
            if (!it->is_symlink(entryError) && it->is_regular_file(entryError) &&
                EndsWithAmx(it->path().filename().string())) {
                found.push_back(it->path().string());
            }
        }
        if (error) {
            Fail(totals, operand, "cannot be walked: " + error.message());
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// The same file named twice, or through a link, is taken once: a second
// conversion would turn it back. Files are told apart before any of them is
// converted, since a conversion gives the file a new inode.
std::vector<std::string> UniqueFiles(const std::vector<std::string>& files) {
    std::vector<std::string> unique;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& file : files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0 ||
            seen.emplace(status.st_dev, status.st_ino).second) {
            unique.push_back(file);
        }
    }
    return unique;
}

struct Inspection {
    bool ok = false;
    std::string reason;  // why not, when !ok
    int layout = 0;
    long long size = 0;
    AmxFileInfo info;
};

Inspection Inspect(const std::string& file, bool /*readHeader*/) {
    Inspection result;
    AmxFailure failure;
    result.ok = AmxDescribeFile(file.c_str(), &result.info, &failure);
    result.layout = result.info.layout;
    result.size = result.info.size;
    if (!result.ok) {
        result.reason = AmxFailureText(failure);
    }
    return result;
}

void PrintInfo(const std::string& file, const Inspection& inspection) {
    std::printf("%s: layout=%s version=%d header=%d size=%lld\n", file.c_str(),
                LayoutName(inspection.layout), inspection.info.version,
                inspection.info.headerLength, inspection.size);
}

void PrintDump(const std::string& file, const Inspection& inspection) {
    PrintInfo(file, inspection);
    for (int i = 0; i < inspection.info.fieldCount; ++i) {
        const AmxHeaderField& field = inspection.info.fields[i];
        std::printf("  %-12s offset %2d  width %d  %11lld  0x%0*llX\n", field.name, field.offset,
                    field.width, field.value, field.width * 2, field.raw);
    }
}

void ConvertOne(const Options& options, const std::string& file, const Inspection& inspection,
                Totals& totals) {
    const int target = OtherLayout(inspection.layout);
    if (options.targetLayout != 0 && options.targetLayout == inspection.layout) {
        ++totals.skipped;
        if (!options.quiet) {
            std::printf("%s: skipped, already %s\n", file.c_str(), LayoutName(inspection.layout));
        }
        return;
    }
    const std::string writtenTo =
        options.output.empty() ? std::string() : ", written to " + options.output;
    if (options.dryRun) {
        ++totals.converted;
        if (!options.quiet) {
            std::printf("%s: would convert %s -> %s%s\n", file.c_str(),
                        LayoutName(inspection.layout), LayoutName(target), writtenTo.c_str());
        }
        return;
    }
    const int result =
        ConvertAmxFile(file.c_str(), options.output.empty() ? nullptr : options.output.c_str(),
                       inspection.layout, static_cast<int>(inspection.size));
    if (result != AMX_CONVERT_OK) {
        Fail(totals, file, ConvertFailure(result, options.output.empty() ? file : options.output));
        return;
    }
    ++totals.converted;
    if (!options.quiet) {
        std::printf("%s: %s -> %s%s\n", file.c_str(), LayoutName(inspection.layout),
                    LayoutName(target), writtenTo.c_str());
    }
}

// Returns kExitOk and fills `options`, or returns kFinished or kExitUsage.
int ParseOptions(int argc, char** argv, Options& options) {
    enum { kDumpOption = 256 };
    static const struct option longOptions[] = {
        {"output", required_argument, nullptr, 'o'}, {"to", required_argument, nullptr, 't'},
        {"info", no_argument, nullptr, 'i'},         {"dump", no_argument, nullptr, kDumpOption},
        {"recursive", no_argument, nullptr, 'r'},    {"dry-run", no_argument, nullptr, 'n'},
        {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
    };
    bool info = false;
    bool dump = false;
    opterr = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, ":o:t:irnqhV", longOptions, nullptr)) != -1) {
        switch (option) {
            case 'o':
                options.output = optarg;
                if (options.output.empty()) {
                    return UsageError("the output name is empty");
                }
                break;
            case 't': {
                std::string layout = optarg;
                std::transform(layout.begin(), layout.end(), layout.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                if (layout == "windows") {
                    options.targetLayout = AMX_LAYOUT_WINDOWS;
                } else if (layout == "linux") {
                    options.targetLayout = AMX_LAYOUT_LINUX;
                } else {
                    return UsageError("--to takes windows or linux, not ", optarg);
                }
                break;
            }
            case 'i':
                info = true;
                break;
            case kDumpOption:
                dump = true;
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
            case 'h':
                std::fputs(kUsage, stdout);
                std::fputs(kHelp, stdout);
                return kFinished;
            case 'V':
                std::printf("amxconvert %s\n", AMXCONVERT_VERSION);
                return kFinished;
            case ':':
                return UsageError("an option needs a value: ", argv[optind - 1]);
            default:
                // A long option leaves optopt at 0 and stands whole in argv.
                return UsageError("unknown option: ",
                                  optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                              : std::string(argv[optind - 1]));
        }
    }
    options.operands.assign(argv + optind, argv + argc);
    if (options.operands.empty()) {
        return UsageError("no FILE given");
    }
    if (info && dump) {
        return UsageError("--info and --dump cannot be combined");
    }
    options.mode = info ? Mode::Info : dump ? Mode::Dump : Mode::Convert;
    if (!options.output.empty()) {
        std::error_code error;
        if (options.mode != Mode::Convert) {
            return UsageError("-o only goes with a conversion");
        }
        if (options.operands.size() != 1 ||
            std::filesystem::is_directory(options.operands[0], error)) {
            return UsageError("-o takes exactly one FILE");
        }
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status != kExitOk) {
        return status == kFinished ? kExitOk : status;
    }

    Totals totals;
    for (const std::string& file : UniqueFiles(CollectFiles(options, totals))) {
        const Inspection inspection = Inspect(file, options.mode != Mode::Convert);
        if (!inspection.ok && options.mode == Mode::Info) {
            // One line per file on standard output, whatever it is.
            std::printf("%s: not convertible: %s\n", file.c_str(), inspection.reason.c_str());
            ++totals.failed;
            continue;
        }
        if (!inspection.ok) {
            Fail(totals, file, inspection.reason);
            continue;
        }
        switch (options.mode) {
            case Mode::Info:
                PrintInfo(file, inspection);
                break;
            case Mode::Dump:
                PrintDump(file, inspection);
                break;
            case Mode::Convert:
                ConvertOne(options, file, inspection, totals);
                break;
        }
    }

    const int total = totals.converted + totals.skipped + totals.failed;
    if (options.mode == Mode::Convert && !options.quiet && total > 1) {
        std::printf("%d %s, %d skipped, %d failed\n", totals.converted,
                    options.dryRun ? "to convert" : "converted", totals.skipped, totals.failed);
    }
    std::fflush(stdout);
    return totals.failed > 0 ? kExitFailed : kExitOk;
}
