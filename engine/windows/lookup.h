// SPDX-License-Identifier: MIT
// Names resolved once on Windows: UTF-8 names as UTF-16 paths of any length,
// the folders of a walk held open and refused where they are links, a
// regular file opened by its resolution, and a folder held against renames.
#ifndef AMX_WINDOWS_LOOKUP_H
#define AMX_WINDOWS_LOOKUP_H

#include <string>
#include <vector>

#include "filelayer.h"
#include "windows/syscalls.h"

namespace amx::windows {

bool IsSeparator(wchar_t c);

bool EqualNames(const std::wstring& a, const std::wstring& b);

std::wstring WithoutTrailingSeparator(std::wstring path);

// Splits a full path into its folder (ending in a separator) and its last
// name.
void SplitFull(const std::wstring& full, std::wstring& folder, std::wstring& name);

// The problem that a Windows error of a lookup stands for.
int LookupProblem(int error);

// A name resolved once: the full path of the file or of the name not yet
// taken, and the folders of a walk held open on the way there.
struct Resolved {
    std::wstring full;
    bool followLast = true;  // the last name may be a link
    std::vector<Handle> pins;
};

// Resolves `path` under `rules`: the part from byte `linkFreeFrom` on is
// walked name by name, each folder held open and refused if it is a link.
bool Resolve(const char* path, const LookupRules& rules, int step, Resolved& resolved,
             Failure& failure);

// Opens the regular file of `resolved`: not a folder, not a device, and,
// where the last name may not be a link, no link. A reparse point that stands
// for no other name is opened as the file it is.
bool OpenRegular(const Resolved& resolved, DWORD access, DWORD share, DWORD flags, int step,
                 Handle& handle, FileIdentity& identity, Failure& failure);

// The path the system knows the file opened from `resolved` by (links
// followed), or the resolved path where the system will not say.
std::wstring OpenedPath(HANDLE handle, const Resolved& resolved);

// Holds the folder `path` open against renames and removal; `known` is
// the path the system knows it by.
bool PinFolder(const std::wstring& path, int step, Handle& pin, std::wstring& known,
               Failure& failure);

}  // namespace amx::windows

#endif  // AMX_WINDOWS_LOOKUP_H
