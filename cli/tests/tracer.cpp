// SPDX-License-Identifier: MIT
#include "tracer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace amxtest {

namespace {

// A forked child asks to be traced, stops itself and then loads the program, while the parent
// follows it in one loop of waitpid and ptrace. These options are set during that first stop, so
// that the loading is seen as an event and new threads are traced from their start. Each stop is
// sorted into system call, event or signal, and unless the run ends there the thread is resumed.
constexpr int kTraceOptions = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                              PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;

[[noreturn]] void StartChild(const std::string& program, const std::vector<std::string>& args,
                             const TraceStart& start) {
    std::vector<std::string> copies;
    copies.push_back(program);
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : copies) {
        // These pointers lead into the strings of `copies`, which must be complete by now: growing
        // it later could move them.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Opened before chdir, so relative output paths count from the caller's folder, while a
    // relative program path counts from start.folder.
    const int out = ::open(start.standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(start.standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(start.folder.c_str()) != 0) {
        ::_exit(126);
    }
    ::close(out);
    ::close(err);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        ::_exit(125);
    }
    // The leak checker of a sanitized build stops the world through ptrace,
    // which a traced process cannot do: it would fail the program at exit.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::raise(SIGSTOP);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

bool Trace(const std::string& program, const std::vector<std::string>& args,
           const TraceStart& start, Traced& traced) {
    traced = Traced();
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        StartChild(program, args, start);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, kTraceOptions) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(start.limitSeconds);
    std::set<pid_t> known = {child};
    bool loaded = false;
    bool ended = false;
    bool late = false;
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    while (!known.empty()) {
        // Waits for any child, since threads report under ids of their own; the caller must have
        // no other child running meanwhile.
        const pid_t pid = ::waitpid(-1, &status, __WALL);
        if (pid < 0) {
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            known.erase(pid);
            if (pid == child) {
                traced.status = status;
            }
            continue;
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            late = true;
            ended = true;
            ::kill(child, SIGKILL);
        }
        const int signal = WSTOPSIG(status);
        // The event sits above the signal: for exec the status is 0x4057f, so the signal is 5
        // (SIGTRAP) and the event 4.
        const int event = status >> 16;
        int deliver = 0;
        // PTRACE_O_TRACESYSGOOD adds the 0x80, so that a system call's stop is not taken for a
        // real SIGTRAP.
        if (signal == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info {};
            const long size =
                ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
            // A call stops its thread on entry and again on return; counting entries alone counts
            // it once.
            if (loaded && !ended && size > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                const auto number = static_cast<long>(info.entry.nr);
                ++traced.calls;
                if (start.record) {
                    traced.callNumbers.push_back(number);
                }
                // The count is already raised, so the first call is number 1, and the chosen call
                // is counted though never made.
                if (start.end && start.end(traced.calls, number)) {
                    ended = true;
                    traced.stopped = true;
                    traced.stoppedAt = traced.calls;
                    traced.stoppedCall = number;
                    // Every thread goes at once; this one before its call.
                    ::kill(child, SIGKILL);
                    continue;
                }
            }
        } else if (event == PTRACE_EVENT_EXEC) {
            loaded = true;
        } else if (event == PTRACE_EVENT_CLONE || event == PTRACE_EVENT_FORK ||
                   event == PTRACE_EVENT_VFORK) {
            unsigned long created = 0;
            if (::ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &created) == 0) {
                known.insert(static_cast<pid_t>(created));
            }
            ++traced.threads;
        } else if (event == 0 && signal != SIGSTOP) {
            deliver = signal;  // the program's own signals go through
        } else if (event == 0 && signal == SIGSTOP) {
            // It may come before or after the clone event of its creator; both insert the id, and
            // the set keeps one.
            known.insert(pid);  // a new thread's first stop
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    // A run ended by `end` is a success too, with the SIGKILL in its status; only a late one, or
    // one whose end was not collected, fails.
    return !late && traced.status != -1;
}

}  // namespace amxtest
