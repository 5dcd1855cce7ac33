// SPDX-License-Identifier: MIT
// Putting the new file in place: ReplaceFileW through a backup name whose
// file is checked to be the one resolved (and given its name back where it
// is not), a rename for a name not yet taken, and the file's other names.
#include <string>

#include "windows/newfile.h"

namespace amx::windows {

namespace {

// Puts `replacement` in the place of `target` with ReplaceFileW, which gives
// it the old file's security, streams and times; the old file goes to a
// backup name first and is checked there to be `expected`. Another file met
// there gets its name back, and nothing changes. `replacement` is left for
// the caller to remove on failure.
bool ReplaceChecked(const std::wstring& folder, const std::wstring& target,
                    const std::wstring& replacement, const FileIdentity& expected,
                    Failure& failure) {
    // Should every name tried be taken, the replacement fails on the last.
    std::wstring backupName;
    TryTemporaryNames(target.substr(folder.size()), backupName, [&](const std::wstring& tried) {
        return Exists(folder + tried) ? NameAttempt::Taken : NameAttempt::Done;
    });
    const std::wstring backup = folder + backupName;
    // Which file is ours, to know it again at the name afterwards.
    FileIdentity ours;
    {
        const Handle replacing(::CreateFileW(replacement.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr));
        if (!replacing || !Identify(replacing.get(), ours)) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, LastError());
        }
    }
    if (!SysReplace(target, replacement, backup)) {
        const int error = LastError();
        // Part-way: the old file may be under the backup name alone.
        if (Exists(backup) && !Exists(target)) {
            ::MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        }
        if (error == ERROR_FILE_NOT_FOUND) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, error);
    }
    const Handle displaced(::CreateFileW(backup.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileIdentity found;
    const bool same = displaced && Identify(displaced.get(), found) && SameFile(found, expected);
    if (same) {
        SysDelete(backup);  // the old file
        return true;
    }
    // Someone else's file was there: it gets its name back, over the new
    // file alone. A file another program put at the name since then is
    // newer, and keeps it; the one it displaced stays under the backup name
    // rather than be deleted.
    RunHook(testing::Point::AfterExchange);
    Handle now(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileIdentity atName;
    const bool stillOurs = now && Identify(now.get(), atName) && SameFile(atName, ours);
    now.Reset();
    if (stillOurs) {
        ::MoveFileExW(backup.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
}

}  // namespace

bool WindowsNewFile::Commit(Failure& failure) {
    // From here on the input may be opened by others; whatever is found in
    // its place is checked below.
    destination_.ReleaseInput();
    RunHook(testing::Point::BeforeCommit);
    if (marked_ && !MarkForDeletion(handle_.get(), false)) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, LastError());
    }
    marked_ = false;
    if (!handle_.Close()) {
        return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
    }
    if (!destination_.FolderInPlace()) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    const std::wstring temporary = destination_.folder() + temporary_;
    const std::wstring target = destination_.Path();
    if (destination_.Exists()) {
        if (!ReplaceChecked(destination_.folder(), target, temporary, destination_.identity(),
                            failure)) {
            // A file put back holds the new contents no more.
            if (failure.problem == AMX_PROBLEM_CHANGED && !Exists(temporary)) {
                committed_ = true;
            }
            return false;
        }
        committed_ = true;
        return true;
    }
    // A name not yet taken: taken now, or refused if it was taken meanwhile.
    if (!SysMove(temporary, target, MOVEFILE_WRITE_THROUGH)) {
        const int error = LastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, error);
    }
    committed_ = true;
    return true;
}

bool WindowsNewFile::LinkOver(Destination& other, Failure& failure) {
    auto& target = static_cast<WindowsDestination&>(other);
    if (!target.Exists()) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    std::wstring linkName;
    const NameAttempt outcome =
        TryTemporaryNames(target.name(), linkName, [&](const std::wstring& tried) {
            const bool linked = SysLink(target.folder() + tried, destination_.Path());
            return linked                                     ? NameAttempt::Done
                   : ::GetLastError() == ERROR_ALREADY_EXISTS ? NameAttempt::Taken
                                                              : NameAttempt::Failed;
        });
    if (outcome != NameAttempt::Done) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM,
                    outcome == NameAttempt::Taken ? ERROR_ALREADY_EXISTS : LastError());
    }
    const std::wstring link = target.folder() + linkName;
    if (!ReplaceChecked(target.folder(), target.Path(), link, target.identity(), failure)) {
        SysDelete(link);
        return false;
    }
    return true;
}

}  // namespace amx::windows
