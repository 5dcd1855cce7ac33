// SPDX-License-Identifier: MIT
// Runs the built amxconvert as a user does, on fixture files in a temporary
// folder, and reads what it printed.
#ifndef AMX_RUNNER_H
#define AMX_RUNNER_H

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace amxtest {

using Lines = std::vector<std::string>;

struct Outcome {
    int status = -1;
    Lines out;
    Lines err;
};

#ifndef _WIN32
inline Lines SplitLines(const std::string& path) {
    std::ifstream in(path);
    Lines lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// How the program is started, beyond its arguments.
struct Start {
    bool asNobody = false;       // as the user "nobody", when the test runs as root
    std::string standardOutput;  // a file to write standard output to instead
    std::string standardError;   // and standard error
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t openFileLimit = RLIM_INFINITY;  // soft and hard: the program cannot raise it
    // Descriptors the program may open beyond those it starts with (the
    // standard three, and whatever the test leaves open), as a hard limit;
    // 0 for no limit of the test's own.
    rlim_t moreDescriptors = 0;
};

// Runs amxconvert with `args` in `folder`; its output goes through files so
// that no pipe can fill up.
inline Outcome RunConverter(const std::string& folder, const Lines& args,
                            const Start& start = Start()) {
    const std::string outPath = folder + "/../amxconvert.out";
    const std::string errPath = folder + "/../amxconvert.err";
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        std::string program = AMXCONVERT_PATH;
        argv.push_back(&program[0]);
        Lines copies = args;
        for (std::string& arg : copies) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        const std::string outTo = start.standardOutput.empty() ? outPath : start.standardOutput;
        const int out = ::open(outTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const std::string errTo = start.standardError.empty() ? errPath : start.standardError;
        const int err = ::open(errTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        // Opened while still root: the build folder may be in a place that
        // nobody may not search (a clone in /root).
        const int binary = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
        if (start.asNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(125);
        }
        const struct rlimit limit = {start.fileSizeLimit, start.fileSizeLimit};
        if (start.fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(124);
        }
        const struct rlimit files = {start.openFileLimit, start.openFileLimit};
        if (start.openFileLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_NOFILE, &files) != 0) {
            ::_exit(123);
        }
        // The program's own descriptor is closed by the exec.
        const rlim_t descriptors = DescriptorsHeld() - 1 + start.moreDescriptors;
        const struct rlimit few = {descriptors, descriptors};
        if (start.moreDescriptors != 0 && ::setrlimit(RLIMIT_NOFILE, &few) != 0) {
            ::_exit(123);
        }
        ::fexecve(binary, argv.data(), environ);
        ::_exit(127);
    }
    Outcome run;
    int status = 0;
    if (child > 0 && WaitForChild(child, status) && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = SplitLines(outPath);
    run.err = SplitLines(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return run;
}

#else
// The lines of a file the program wrote, which end in "\n" alone.
inline Lines SplitLines(const std::string& path) {
    Lines lines;
    std::string line;
    for (const unsigned char byte : ReadBytes(path)) {
        if (byte == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(byte);
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

struct Start {
    std::string standardOutput;  // a file to write standard output to instead
};

inline std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return wide;
}

// One argument as the C runtime splits a command line back into arguments.
inline std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        for (; i < argument.size() && argument[i] == L'\\'; ++i) {
            ++backslashes;
        }
        if (i == argument.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        quoted.append(argument[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted += argument[i];
    }
    return quoted + L"\"";
}

// amxconvert.exe, built beside the tests.
inline std::wstring ConverterPath() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"amxconvert.exe";
}

inline HANDLE InheritedFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs amxconvert.exe with `args` in `folder`, as another process; its
// output goes through files so that no pipe can fill up.
inline Outcome RunConverter(const std::string& folder, const Lines& args,
                            const Start& start = Start()) {
    const std::string outPath = folder + "\\..\\amxconvert.out";
    const std::string errPath = folder + "\\..\\amxconvert.err";
    const HANDLE out = InheritedFile(start.standardOutput.empty() ? outPath : start.standardOutput);
    const HANDLE err = InheritedFile(errPath);
    const std::wstring program = ConverterPath();
    std::wstring command = QuoteArgument(program);
    for (const std::string& arg : args) {
        command += L" " + QuoteArgument(Wide(arg));
    }
    // The working folder in its ordinary form: the system takes no other.
    std::wstring workIn = SystemPath(folder).substr(4);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION child{};
    Outcome run;
    // Under Wine, with many tests starting programs at once, a start is now
    // and then refused outright; the program never ran, so it is started
    // again, twice at most, and a start that never came is said in its
    // error output rather than left as a bare status.
    const bool filesOpen = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE;
    DWORD startError = filesOpen ? 0 : ::GetLastError();
    bool started = false;
    for (int attempt = 0; attempt < 3 && filesOpen && !started; ++attempt) {
        started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, workIn.c_str(), &startup, &child) != 0;
        startError = started ? 0 : ::GetLastError();
    }
    if (started) {
        DWORD status = 0;
        if (::WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0 &&
            ::GetExitCodeProcess(child.hProcess, &status) != 0) {
            run.status = static_cast<int>(status);
        } else {
            ::TerminateProcess(child.hProcess, 255);
        }
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    run.out = start.standardOutput.empty() ? SplitLines(outPath) : Lines();
    run.err = SplitLines(errPath);
    if (!started) {
        run.err.push_back(std::string(filesOpen ? "amxconvert.exe could not be started"
                                                : "its output files could not be made") +
                          ": Windows error " + std::to_string(startError));
    }
    ::DeleteFileW(SystemPath(outPath).c_str());
    ::DeleteFileW(SystemPath(errPath).c_str());
    return run;
}
#endif

}  // namespace amxtest

#endif  // AMX_RUNNER_H
