// SPDX-License-Identifier: MIT
// What amxconvert asks of the process it runs in: its signals, its limit of
// open files, and the terminal or console its lines go to.
#ifndef AMX_CONSOLE_H
#define AMX_CONSOLE_H

#include <csignal>
#include <cstdio>
#include <string>
#ifdef _WIN32
#include <vector>
#endif

namespace amxcli {

// The signal that asked the batch to stop, or 0.
extern volatile std::sig_atomic_t stopSignal;

// SIGINT and SIGTERM set stopSignal, once; a write past the file-size limit
// fails instead of killing the process.
void InstallSignalHandlers();

// Raises the soft limit of open files towards what a batch's groups use.
void RaiseOpenFileLimit();

// Writes `text` to `stream`; false when it did not get there. A Windows
// console is given the text in UTF-16, which it shows whatever its code
// page; files and pipes get the UTF-8 bytes, as on other systems.
bool WriteText(std::FILE* stream, const std::string& text);

#ifdef _WIN32
// The arguments as the system has them, in UTF-16, made the UTF-8 that the
// engine takes for names.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);

// Output goes out unchanged, lines ending in "\n" as on other systems, and
// the progress counter's erasing sequence works where the console has it.
void PrepareConsole();
#endif

}  // namespace amxcli

#endif  // AMX_CONSOLE_H
