// SPDX-License-Identifier: MIT
// Whether a destination may be replaced on Windows, and whether it is the
// input under another spelling; checked before anything is written.
#include "windows/destination.h"

#include <memory>
#include <string>
#include <utility>

#include "windows/input.h"

namespace amx::windows {

bool WindowsInput::IsFileOf(const Destination& destination) const {
    const auto& other = static_cast<const WindowsDestination&>(destination);
    return other.Exists() && SameFile(other.identity(), identity_);
}

bool WindowsDestination::CheckReplaceable(Failure& failure) {
    // A replacement removes a read-only file as easily as any other: refuse
    // what writing into the file itself would refuse.
    if (exists_) {
        const DWORD attributes = ::GetFileAttributesW(Path().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, ERROR_FILE_READ_ONLY);
        }
    }
    if (replaceError_ != 0) {
        return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, replaceError_);
    }
    // The new file is made in the folder.
    const Handle folder(::CreateFileW(folder_.c_str(), FILE_ADD_FILE | SYNCHRONIZE, kShareAll,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) {
        return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
    }
    // The file is to go: a program that holds it open without letting it go
    // (a server that runs it, an editor) would make the replacement fail.
    // The input itself is held by this process until then.
    if (exists_ && !input_) {
        const Handle removable(::CreateFileW(Path().c_str(), DELETE | SYNCHRONIZE, kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr));
        if (!removable) {
            return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
        }
    }
    return true;
}

}  // namespace amx::windows

namespace amx {

using namespace windows;

std::unique_ptr<Destination> DestinationOfInput(const InputFile& input, Failure& failure) {
    const auto& windowsInput = static_cast<const WindowsInput&>(input);
    std::wstring folderPart;
    std::wstring name;
    SplitFull(windowsInput.finalPath(), folderPart, name);
    Handle pin;
    std::wstring folder;
    if (!PinFolder(folderPart, AMX_STEP_OPEN_OUTPUT, pin, folder, failure)) {
        return nullptr;
    }
    // Still there, now that its folder stays where it is.
    std::wstring now;
    if (FinalPath(windowsInput.handle(), now) && !EqualNames(now, folder + name)) {
        Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_CHANGED);
        return nullptr;
    }
    HANDLE duplicate = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), windowsInput.handle(), ::GetCurrentProcess(),
                          &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
        return nullptr;
    }
    return std::make_unique<WindowsDestination>(std::move(pin), std::move(folder), std::move(name),
                                                true, windowsInput.identity(), Handle(duplicate),
                                                windowsInput.replaceError());
}

std::unique_ptr<Destination> ResolveDestination(const char* path, const LookupRules& rules,
                                                Failure& failure) {
    Resolved resolved;
    if (!Resolve(path, rules, AMX_STEP_OPEN_OUTPUT, resolved, failure)) {
        return nullptr;
    }
    std::wstring folderPart;
    std::wstring name;
    FileIdentity identity;
    bool exists = false;
    if (::GetFileAttributesW(resolved.full.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // Only to learn which file it is: it is not held.
        Handle handle;
        if (!OpenRegular(resolved, FILE_READ_ATTRIBUTES, kShareAll, FILE_ATTRIBUTE_NORMAL,
                         AMX_STEP_OPEN_OUTPUT, handle, identity, failure)) {
            return nullptr;
        }
        SplitFull(OpenedPath(handle.get(), resolved), folderPart, name);
        exists = true;
    } else if (LookupProblem(LastError()) == AMX_PROBLEM_NOT_FOUND) {
        SplitFull(resolved.full, folderPart, name);
    } else {
        Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
        return nullptr;
    }
    Handle pin;
    std::wstring folder;
    if (!PinFolder(folderPart, AMX_STEP_OPEN_OUTPUT, pin, folder, failure)) {
        return nullptr;
    }
    return std::make_unique<WindowsDestination>(std::move(pin), std::move(folder), std::move(name),
                                                exists, identity, Handle(), 0);
}

}  // namespace amx
