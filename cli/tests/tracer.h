// SPDX-License-Identifier: MIT
// Runs amxconvert under ptrace, counting its system calls across all its
// threads, and stops it for good at a chosen one: a crash at an exact
// moment, the same way every time the program makes the same calls.
#ifndef AMX_TRACER_H
#define AMX_TRACER_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace amxtest {

struct Traced {
    int status = -1;       // as waitpid gives it for the program
    long calls = 0;        // system calls begun after the program was loaded
    long threads = 0;      // threads and processes it started
    bool stopped = false;  // ended at the call `end` chose
    long stoppedAt = 0;    // that call's number (from 1), and its system call
    long stoppedCall = -1;
    std::vector<long> callNumbers;  // with `record`: the system call of every call
};

struct TraceStart {
    std::string folder;          // where the program runs
    std::string standardOutput;  // a file, or a terminal (a pty's slave) to write to
    std::string standardError;
    // Asked at the start of every call, with the program stopped there
    // (the call not yet made): true ends the program with SIGKILL there.
    std::function<bool(long call, long systemCall)> end;
    bool record = false;
    int limitSeconds = 60;  // a program still running then is killed, and the trace fails
};

// Runs `program` with `args` as TraceStart says. False when the program
// could not be started or traced, or ran past the limit.
bool Trace(const std::string& program, const std::vector<std::string>& args,
           const TraceStart& start, Traced& traced);

}  // namespace amxtest

#endif  // AMX_TRACER_H
