// SPDX-License-Identifier: MIT
// Names as the engine takes them (UTF-8) and as Windows takes them: UTF-16,
// absolute, in the form that allows any length ("\\?\C:\...",
// "\\?\UNC\server\share\..."). One home for the rule, so that the engine,
// amxconvert's walk (through AmxSystemPath) and the tests reach the same
// file by the same name.
#ifndef AMX_WIDEPATH_H
#define AMX_WIDEPATH_H

#include <string>

namespace amx {

// Whether `path` is already in the form the system takes literally, which
// no expansion may touch.
bool IsLongPath(const std::wstring& path);

// The form of the full path `full` (as GetFullPathNameW expands a path:
// "C:\...", "\\server\share\...") that allows any length. A device's path
// ("\\.\...") has no such form: `device` is set, and it stays as it is.
// Plain text work, the same on every system.
std::wstring LongPathOf(const std::wstring& full, bool& device);

#ifdef _WIN32
// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool Widen(const std::string& text, std::wstring& wide);
// UTF-16 to UTF-8; a unit that is no character becomes U+FFFD.
std::string Narrow(const std::wstring& wide);
// The full path of `path` in the form that allows any length, as the system
// expands it from the current folder; false with the system's error set
// where it cannot. `device` as for LongPathOf.
bool FullPath(const std::wstring& path, std::wstring& full, bool& device);
// The same for a UTF-8 path; empty where there is none.
std::wstring SystemPath(const std::string& path);
#endif

}  // namespace amx

#endif  // AMX_WIDEPATH_H
