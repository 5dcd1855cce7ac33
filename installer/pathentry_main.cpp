// SPDX-License-Identifier: MIT
// pathentry add|remove machine|user FOLDER
//
// Run by the installer and the uninstaller from their temporary folder;
// exits with 0 when the PATH was changed, 1 when it already was as asked
// (the folder on it, or not), 2 when it could not be read or written.
#include <string>

#include "pathentry.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    const std::wstring action = argv[1];
    const std::wstring scope = argv[2];
    if ((action != L"add" && action != L"remove") || (scope != L"machine" && scope != L"user")) {
        return 2;
    }
    const bool machine = scope == L"machine";
    const PathChange change =
        ChangePath(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                   machine ? L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"
                           : L"Environment",
                   argv[3], action == L"add");
    switch (change) {
        case PathChange::Changed:
            return 0;
        case PathChange::Unchanged:
            return 1;
        case PathChange::Failed:
            break;
    }
    return 2;
}
