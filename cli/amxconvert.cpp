// SPDX-License-Identifier: MIT
// amxconvert: converts compiled AMX scripts between the Windows and Linux
// header layouts from the command line, many files at once.

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "console.h"
#include "options.h"

namespace {

int Run(int argc, char** argv) {
    // File names are judged as text in the user's own encoding.
    std::setlocale(LC_CTYPE, "");
    amxcli::InstallSignalHandlers();
    amxcli::RaiseOpenFileLimit();
    amxcli::Options options;
    const amxcli::ParseResult parsed = amxcli::ParseOptions(argc, argv, options);
    if (!parsed.out.empty()) {
        amxcli::WriteText(stdout, parsed.out);
    }
    if (!parsed.err.empty()) {
        amxcli::WriteText(stderr, parsed.err);
    }
    if (parsed.status != amxcli::kExitOk) {
        return parsed.status == amxcli::kFinished ? amxcli::kExitOk : parsed.status;
    }
    return amxcli::RunBatch(options);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments = amxcli::Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    amxcli::PrepareConsole();
    return Run(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
