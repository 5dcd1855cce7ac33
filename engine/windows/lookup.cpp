// SPDX-License-Identifier: MIT
// Windows names resolved once: long and relative paths made whole, folders
// that are links refused, and a file opened by the name it resolved to.
#include "windows/lookup.h"

#include <string>
#include <utility>
#include <vector>

#include "widepath.h"

namespace amx::windows {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool EqualNames(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring WithoutTrailingSeparator(std::wstring path) {
    while (path.size() > 1 && IsSeparator(path.back()) && path[path.size() - 2] != L':') {
        path.pop_back();
    }
    return path;
}

void SplitFull(const std::wstring& full, std::wstring& folder, std::wstring& name) {
    std::size_t slash = full.size();
    while (slash > 0 && !IsSeparator(full[slash - 1])) {
        --slash;
    }
    folder = full.substr(0, slash);
    name = full.substr(slash);
}

int LookupProblem(int error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return AMX_PROBLEM_NOT_FOUND;
        case ERROR_CANT_RESOLVE_FILENAME:
            return AMX_PROBLEM_LINK_LOOP;
        default:
            return AMX_PROBLEM_SYSTEM;
    }
}

namespace {

// Whether the path, as the user wrote it, names a folder: it ends in a
// separator, in "." or "..", or is a drive alone.
bool NamesFolder(const std::wstring& path) {
    if (path.empty() || IsSeparator(path.back())) {
        return true;
    }
    std::size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1])) {
        --start;
    }
    const std::wstring last = path.substr(start);
    return last == L"." || last == L".." || (last.size() == 2 && last[1] == L':' && start == 0);
}

// A path that names a folder is refused: as the folder it is, or as no
// folder at all where it names none.
bool RefuseFolderName(const std::wstring& wide, int step, Failure& failure) {
    bool device = false;
    std::wstring full;
    if (!FullPath(wide, full, device)) {
        return Fail(failure, step, LookupProblem(LastError()), LastError());
    }
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Fail(failure, step, LookupProblem(LastError()), LastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_DIRECTORY);
    }
    return Fail(failure, step, AMX_PROBLEM_IS_FOLDER, ERROR_DIRECTORY_NOT_SUPPORTED);
}

// The folder the user named, the path's first bytes `trusted`, resolved as
// usual into `current`.
bool NamedFolder(std::string trusted, int step, std::wstring& current, Failure& failure) {
    while (trusted.size() > 1 && (trusted.back() == '/' || trusted.back() == '\\') &&
           trusted[trusted.size() - 2] != ':') {
        trusted.pop_back();
    }
    std::wstring wideTrusted;
    if (!Widen(trusted.empty() ? std::string(".") : trusted, wideTrusted)) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_NO_UNICODE_TRANSLATION);
    }
    bool device = false;
    if (!FullPath(wideTrusted, current, device)) {
        return Fail(failure, step, LookupProblem(LastError()), LastError());
    }
    if (device) {
        return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
    }
    return true;
}

// The names of `rest`, walked below the folder the user named.
bool WalkedNames(const std::wstring& rest, int step, std::vector<std::wstring>& parts,
                 Failure& failure) {
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        const std::wstring part = rest.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".") {
            continue;
        }
        // ".." could lead out of the tree the walk was given.
        if (part == L"..") {
            return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_ACCESS_DENIED);
        }
        parts.push_back(part);
    }
    return true;
}

// Walks `parts` down from the folder `current`, each folder on the way held
// open in `resolved` and refused if it is a link.
bool Walk(std::wstring current, const std::vector<std::wstring>& parts, int step,
          Resolved& resolved, Failure& failure) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!IsSeparator(current.back())) {
            current += L'\\';
        }
        current += parts[i];
        if (i + 1 == parts.size()) {
            break;
        }
        Handle folder(SysOpen(current, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kPinShare,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
        if (!folder) {
            return Fail(failure, step, LookupProblem(LastError()), LastError());
        }
        FileIdentity identity;
        if (!Identify(folder.get(), identity)) {
            return Fail(failure, step, AMX_PROBLEM_SYSTEM, LastError());
        }
        if (IsNameSurrogate(folder.get(), identity.attributes)) {
            return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
        }
        if ((identity.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR, ERROR_DIRECTORY);
        }
        resolved.pins.push_back(std::move(folder));
    }
    resolved.full = current;
    return true;
}

}  // namespace

bool Resolve(const char* path, const LookupRules& rules, int step, Resolved& resolved,
             Failure& failure) {
    const std::string text = path;
    if (text.empty()) {
        return Fail(failure, step, AMX_PROBLEM_NOT_FOUND, ERROR_FILE_NOT_FOUND);
    }
    std::wstring wide;
    if (!Widen(text, wide)) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_NO_UNICODE_TRANSLATION);
    }
    if (NamesFolder(wide)) {
        return RefuseFolderName(wide, step, failure);
    }
    resolved.followLast = rules.followLinks;
    if (rules.followLinks || rules.linkFreeFrom >= text.size()) {
        bool device = false;
        if (!FullPath(wide, resolved.full, device)) {
            return Fail(failure, step, LookupProblem(LastError()), LastError());
        }
        if (device) {
            return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
        }
        return true;
    }
    std::wstring current;
    if (!NamedFolder(text.substr(0, rules.linkFreeFrom), step, current, failure)) {
        return false;
    }
    // The walked names, each of them no link.
    std::wstring rest;
    if (!Widen(text.substr(rules.linkFreeFrom), rest)) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_NO_UNICODE_TRANSLATION);
    }
    std::vector<std::wstring> parts;
    return WalkedNames(rest, step, parts, failure) &&
           Walk(std::move(current), parts, step, resolved, failure);
}

std::wstring OpenedPath(HANDLE handle, const Resolved& resolved) {
    std::wstring path;
    return FinalPath(handle, path) ? path : resolved.full;
}

bool OpenRegular(const Resolved& resolved, DWORD access, DWORD share, DWORD flags, int step,
                 Handle& handle, FileIdentity& identity, Failure& failure) {
    const DWORD attributes = ::GetFileAttributesW(resolved.full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Fail(failure, step, LookupProblem(LastError()), LastError());
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
        FILE_ATTRIBUTE_DIRECTORY) {
        return Fail(failure, step, AMX_PROBLEM_IS_FOLDER, ERROR_DIRECTORY_NOT_SUPPORTED);
    }
    const DWORD noFollow = resolved.followLast ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
    handle = Handle(SysOpen(resolved.full, access, share, flags | noFollow));
    if (!handle) {
        const int error = LastError();
        if (error == ERROR_ACCESS_DENIED && resolved.followLast) {
            // A link to a folder opens as a folder only with backup semantics.
            const Handle probe(::CreateFileW(resolved.full.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                             nullptr));
            FileIdentity probed;
            if (probe && Identify(probe.get(), probed) &&
                (probed.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return Fail(failure, step, AMX_PROBLEM_IS_FOLDER, ERROR_DIRECTORY_NOT_SUPPORTED);
            }
        }
        return Fail(failure, step, LookupProblem(error), error);
    }
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
        handle.Reset();
        return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
    }
    if (!Identify(handle.get(), identity)) {
        const int error = LastError();
        handle.Reset();
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, error);
    }
    if ((identity.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        handle.Reset();
        return Fail(failure, step, AMX_PROBLEM_IS_FOLDER, ERROR_DIRECTORY_NOT_SUPPORTED);
    }
    if (noFollow != 0 && (identity.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (IsNameSurrogate(handle.get(), identity.attributes)) {
            handle.Reset();
            return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
        }
        // Opened as the reparse point: open it again as its driver shows it.
        Handle file(SysOpen(resolved.full, access, share, flags));
        FileIdentity reopened;
        if (!file || !Identify(file.get(), reopened) || !SameFile(reopened, identity)) {
            handle.Reset();
            return Fail(failure, step, AMX_PROBLEM_CHANGED);
        }
        handle = std::move(file);
        identity = reopened;
    }
    return true;
}

bool PinFolder(const std::wstring& path, int step, Handle& pin, std::wstring& known,
               Failure& failure) {
    pin = Handle(
        SysOpen(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kPinShare, FILE_FLAG_BACKUP_SEMANTICS));
    if (!pin) {
        return Fail(failure, step, LookupProblem(LastError()), LastError());
    }
    FileIdentity identity;
    if (!Identify(pin.get(), identity)) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, LastError());
    }
    if ((identity.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_DIRECTORY);
    }
    std::wstring resolved;
    known = FinalPath(pin.get(), resolved) ? WithoutTrailingSeparator(resolved)
                                           : WithoutTrailingSeparator(path);
    if (!IsSeparator(known.back())) {
        known += L'\\';
    }
    return true;
}

}  // namespace amx::windows
