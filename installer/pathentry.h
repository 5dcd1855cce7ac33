// SPDX-License-Identifier: MIT
// The installer's hand on the PATH (Windows only): adds a folder to the
// system's or the user's PATH, or takes it out again, whatever the PATH's
// length. The installer's own strings end at 1024 characters, and a
// system PATH is often longer: written back cut, it would lose the rest.
#ifndef AMX_PATHENTRY_H
#define AMX_PATHENTRY_H

#include <windows.h>

#include <string>

// The PATH with `folder` at its end, unless an entry names it already
// (compared without regard to case or a last backslash, as Windows finds
// folders); unchanged otherwise.
std::wstring WithEntry(const std::wstring& path, const std::wstring& folder);

// The PATH without the entries that name `folder`; the others as they were,
// in their order.
std::wstring WithoutEntry(const std::wstring& path, const std::wstring& folder);

enum class PathChange { Changed, Unchanged, Failed };

// Adds `folder` to (or, with `add` false, takes it out of) the PATH value
// of the registry key `subkey` under `root`, keeping the value's type
// (REG_EXPAND_SZ for a new one); a PATH left empty is deleted.
PathChange ChangePath(HKEY root, const std::wstring& subkey, const std::wstring& folder, bool add);

#endif  // AMX_PATHENTRY_H
