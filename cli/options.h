// SPDX-License-Identifier: MIT
// amxconvert's command line: what it asks for, its help and version texts,
// and the usage errors it is refused with.
#ifndef AMX_OPTIONS_H
#define AMX_OPTIONS_H

#include <string>
#include <vector>

namespace amxcli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// ParseOptions: the request was served (help, version); exit with kExitOk.
constexpr int kFinished = -1;
constexpr unsigned long kMaxJobs = 256;

enum class Mode { Convert, Info, Dump, Check };

struct Options {
    Mode mode = Mode::Convert;
    int targetLayout = 0;  // 0: whichever layout a file is not in
    std::string output;
    bool recursive = false;
    bool dryRun = false;
    bool quiet = false;
    unsigned jobs = 0;  // 0: as many as the machine has cores
    std::vector<std::string> operands;
};

// What a command line came to. `status` is kExitOk when `options` were
// filled and the files are to be looked at, kFinished when `out` (help or
// version) is all there is to do, and kExitUsage when the command line is
// refused, with the reason and the usage in `err`. The texts are whole
// lines, for standard output and standard error.
struct ParseResult {
    int status = kExitOk;
    std::string out;
    std::string err;
};

// The options the command line takes, by their long names (without the
// dashes), each with its letter (0 for none) and whether it takes a value:
// the help and the manual page name every one of them.
struct OptionName {
    const char* name;
    char letter;
    bool takesValue;
};
const std::vector<OptionName>& OptionNames();

// Parses `argv` as getopt_long does, which may reorder it. Each call starts
// from the first argument, whatever calls came before.
ParseResult ParseOptions(int argc, char** argv, Options& options);

}  // namespace amxcli

#endif  // AMX_OPTIONS_H
