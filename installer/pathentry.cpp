// SPDX-License-Identifier: MIT
#include "pathentry.h"

#include <vector>

namespace {

// Splits at every semicolon and keeps empty entries: "A;;B" gives "A", "" and "B", and an empty
// path gives one empty entry. WithoutEntry relies on this to rebuild the text exactly.
std::vector<std::wstring> Entries(const std::wstring& path) {
    std::vector<std::wstring> entries;
    std::wstring::size_type start = 0;
    for (;;) {
        const std::wstring::size_type end = path.find(L';', start);
        entries.push_back(path.substr(start, end == std::wstring::npos ? end : end - start));
        if (end == std::wstring::npos) {
            return entries;
        }
        start = end + 1;
    }
}

// Strips every trailing backslash but never the last remaining character, so "C:\" becomes "C:"
// while "\" stays as it is.
std::wstring WithoutLastBackslash(std::wstring folder) {
    while (folder.size() > 1 && folder.back() == L'\\') {
        folder.pop_back();
    }
    return folder;
}

// Ignores case and trailing backslashes, so "C:\Tools\" matches "c:\tools". An empty entry matches
// nothing, not even an empty folder.
bool SameFolder(const std::wstring& entry, const std::wstring& folder) {
    const std::wstring a = WithoutLastBackslash(entry);
    const std::wstring b = WithoutLastBackslash(folder);
    return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Returns the path untouched if the folder is already there; otherwise appends it, without
// doubling a semicolon that already ends the path.
std::wstring WithEntry(const std::wstring& path, const std::wstring& folder) {
    for (const std::wstring& entry : Entries(path)) {
        if (SameFolder(entry, folder)) {
            return path;
        }
    }
    if (path.empty()) {
        return folder;
    }
    return path.back() == L';' ? path + folder : path + L';' + folder;
}

// Drops every matching entry, duplicates included, and keeps the others in order and as spelled.
// With no match the result equals the input, which ChangePath reads as nothing to do.
std::wstring WithoutEntry(const std::wstring& path, const std::wstring& folder) {
    std::wstring kept;
    bool first = true;
    for (const std::wstring& entry : Entries(path)) {
        if (SameFolder(entry, folder)) {
            continue;
        }
        // A flag rather than a test for empty text, because a leading empty entry leaves the text
        // empty yet still needs its semicolon: ";A" must come back as ";A".
        if (!first) {
            kept += L';';
        }
        kept += entry;
        first = false;
    }
    return kept;
}

PathChange ChangePath(HKEY root, const std::wstring& subkey, const std::wstring& folder, bool add) {
    HKEY key = nullptr;
    const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE;
    const LONG opened =
        add ? RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr)
            : RegOpenKeyExW(root, subkey.c_str(), 0, access, &key);
    // Without the key there is no entry to remove.
    if (opened == ERROR_FILE_NOT_FOUND && !add) {
        return PathChange::Unchanged;
    }
    if (opened != ERROR_SUCCESS) {
        return PathChange::Failed;
    }
    DWORD type = REG_EXPAND_SZ;
    DWORD size = 0;
    std::wstring path;
    LONG status = RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            RegCloseKey(key);
            return PathChange::Failed;
        }
        // The size is in bytes, and registry strings may be stored without a terminator. The extra
        // zero element guarantees one: 10 bytes give 5 + 1 characters.
        std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
        status = RegQueryValueExW(key, L"Path", nullptr, &type,
                                  reinterpret_cast<BYTE*>(text.data()), &size);
        if (status != ERROR_SUCCESS) {
            RegCloseKey(key);
            return PathChange::Failed;
        }
        path.assign(text.data());
    } else if (status == ERROR_FILE_NOT_FOUND) {
        type = REG_EXPAND_SZ;
    } else {
        RegCloseKey(key);
        return PathChange::Failed;
    }
    const std::wstring changed = add ? WithEntry(path, folder) : WithoutEntry(path, folder);
    if (changed == path) {
        RegCloseKey(key);
        return PathChange::Unchanged;
    }
    if (changed.empty()) {
        status = RegDeleteValueW(key, L"Path");
    } else {
        // Writes back the type that was read, so a value with %variables% keeps being expanded.
        // The byte count includes the terminator.
        status =
            RegSetValueExW(key, L"Path", 0, type, reinterpret_cast<const BYTE*>(changed.c_str()),
                           static_cast<DWORD>((changed.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return PathChange::Failed;
    }
    // Programs started from now on (by Explorer, a new Command Prompt) see it.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 5000, nullptr);
    return PathChange::Changed;
}
