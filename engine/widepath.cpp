// SPDX-License-Identifier: MIT
#include "widepath.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "amxengine.h"
#endif

namespace amx {

namespace {

// Turns a UTF-8 name into the absolute, prefixed UTF-16 name that Windows file calls take, and
// UTF-16 back into UTF-8. SystemPath chains the steps: Widen decodes, FullPath expands against the
// process's current folder, and LongPathOf adds the prefix. The prefix tests and LongPathOf are
// string work alone; the conversions and the expansion call Windows.
const std::wstring kLongPrefix = L"\\\\?\\";
const std::wstring kDevicePrefix = L"\\\\.\\";
const std::wstring kSharePrefix = L"\\\\";

bool BeginsWith(const std::wstring& text, const std::wstring& prefix) {
    // A text shorter than the prefix compares unequal; compare() clamps the count.
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool IsLongPath(const std::wstring& path) { return BeginsWith(path, kLongPrefix); }

std::wstring LongPathOf(const std::wstring& full, bool& device) {
    device = false;
    if (IsLongPath(full)) {
        return full;
    }
    // Must come before the share test: "\\.\COM1" also starts with "\\" and would become
    // "\\?\UNC\.\COM1".
    if (BeginsWith(full, kDevicePrefix)) {
        device = true;
        return full;
    }
    if (BeginsWith(full, kSharePrefix)) {
        // "\\server\share\a" loses its two leading backslashes: "\\?\UNC\server\share\a".
        return kLongPrefix + L"UNC\\" + full.substr(kSharePrefix.size());
    }
    return kLongPrefix + full;
}

#ifdef _WIN32

bool Widen(const std::string& text, std::wstring& wide) {
    wide.clear();
    // MultiByteToWideChar fails on a size of 0, yet empty text is valid.
    if (text.empty()) {
        return true;
    }
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX));
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                                 length) == length;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT32_MAX));
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

bool FullPath(const std::wstring& path, std::wstring& full, bool& device) {
    device = false;
    if (IsLongPath(path)) {
        full = path;  // already taken literally by the system
        return true;
    }
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return false;
    }
    std::wstring expanded(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, expanded.data(), nullptr);
    if (length == 0) {
        return false;
    }
    // `needed` counts the terminator, `length` on success does not: "C:\a" gives 5, then 4. A
    // length not below `needed` means the expansion grew between the calls, as when the current
    // folder changed; no error is set for that, so one is set here.
    if (length >= needed) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    expanded.resize(length);
    full = LongPathOf(expanded, device);
    return true;
}

std::wstring SystemPath(const std::string& path) {
    std::wstring wide;
    std::wstring full;
    // Not passed on: a device's path is returned like any other.
    bool device = false;
    if (!Widen(path, wide) || !FullPath(wide, full, device)) {
        return std::wstring();
    }
    return full;
}

#endif

}  // namespace amx

#ifdef _WIN32
std::wstring AmxSystemPath(const std::string& path) { return amx::SystemPath(path); }
#endif
