// SPDX-License-Identifier: MIT
// What the system tells of itself: its limits, its randomness, its words for
// an error.

// rand_s, the system's random numbers, is declared only when asked for.
#ifndef _CRT_RAND_S
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the runtime's name.
#define _CRT_RAND_S
#endif
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "filelayer.h"
#include "widepath.h"
#include "windows/syscalls.h"

namespace amx {

// Read whole: this layer has no copy of its own to stream through.
std::size_t StreamedFrom() { return static_cast<std::size_t>(-1); }

std::size_t OpenFilesFree() {
    // Handles, not C runtime descriptors: a process may hold millions.
    return std::size_t{1} << 24;
}

bool OutOfDescriptors(int systemError) { return systemError == ERROR_TOO_MANY_OPEN_FILES; }

bool SystemRandomNumber(std::uint64_t& value) {
    unsigned int high = 0;
    unsigned int low = 0;
    if (::rand_s(&high) != 0 || ::rand_s(&low) != 0) {
        return false;
    }
    value = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
}

// None kept: Windows holds each input and its folder by handle from the
// lookup on, and a batch keeps nothing of its own.
std::shared_ptr<FolderCache> NewFolderCache(std::size_t /*capacity*/) { return nullptr; }

std::string SystemErrorText(int systemError) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(systemError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message;
    if (length > 0 && text != nullptr) {
        message.assign(text, length);
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    // The system's sentences end in a full stop and a line break; here they
    // stand inside a line of their own.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    if (!message.empty() && message.back() == L'.') {
        message.pop_back();
    }
    if (!message.empty()) {
        return Narrow(message);
    }
    // Words the engine gives itself where a system (Wine) has none.
    switch (systemError) {
        case ERROR_FILE_READ_ONLY:
            return "The specified file is read only";
        case ERROR_DIRECTORY_NOT_SUPPORTED:
            return "An operation is not supported on a directory";
        case ERROR_DISK_QUOTA_EXCEEDED:
            return "Insufficient quota to complete the requested service";
        case ERROR_FILE_TOO_LARGE:
            return "The file size exceeds the limit allowed and cannot be saved";
        default:
            return "Unknown error " + std::to_string(systemError);
    }
}

// Windows keeps a file's owner by its handle, so no result is told whose it
// became; a number is all a caller could be given.
std::string AccountName(unsigned long long id, bool /*group*/) { return std::to_string(id); }

}  // namespace amx
