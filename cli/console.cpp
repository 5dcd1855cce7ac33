// SPDX-License-Identifier: MIT
#include "console.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>

namespace amxcli {

volatile std::sig_atomic_t stopSignal = 0;

namespace {

void OnStopSignal(int signal) { stopSignal = signal; }

}  // namespace

// A batch holds a few files of each conversion of a group open at once;
// the soft limit of many systems (1024) would make its groups small.
void RaiseOpenFileLimit() {
#ifdef RLIMIT_NOFILE
    struct rlimit limit {};
    constexpr rlim_t kEnough = 4096;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kEnough) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(kEnough, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

void InstallSignalHandlers() {
#ifdef SIGXFSZ
    // A file-size limit is then a write that fails, reported and cleaned up,
    // not a process killed half-way.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SA_RESETHAND
    // The file being converted is finished or abandoned, and nothing more is
    // started; a second signal ends the process at once.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#else
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#endif
}

bool WriteText(std::FILE* stream, const std::string& text) {
#ifdef _WIN32
    HANDLE console = ::GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode) != 0) {
        std::fflush(stream);
        const int size = static_cast<int>(text.size());
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
        DWORD written = 0;
        return text.empty() ||
               (length > 0 && ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(length),
                                              &written, nullptr) != 0);
    }
#endif
    return std::fputs(text.c_str(), stream) >= 0;
}

#ifdef _WIN32
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const int length =
            ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, argument.data(), length, nullptr, nullptr);
        argument.resize(std::strlen(argument.c_str()));
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

void PrepareConsole() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // The counter's erasing sequence, where the console understands it.
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode) != 0) {
        ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}
#endif

}  // namespace amxcli
