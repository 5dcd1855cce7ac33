// SPDX-License-Identifier: MIT
// The input's entry points: opening it, and reading the start of a named
// file without converting it.
#include "posix/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "posix/lookup.h"

namespace amx {

using namespace posix;

std::unique_ptr<InputFile> OpenInput(const char* path, const LookupRules& rules, Failure& failure) {
    Pinned pinned;
    if (!Pin(path, rules, AMX_STEP_OPEN_INPUT, pinned, failure)) {
        return nullptr;
    }
    if (!pinned.exists) {
        Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NOT_FOUND, ENOENT);
        return nullptr;
    }
    // Asked before opening: opening a device can have effects of its own.
    if (const int problem = pinned.statusKnown ? TypeProblem(pinned.status) : 0) {
        Fail(failure, AMX_STEP_OPEN_INPUT, problem, TypeError(pinned.status));
        return nullptr;
    }
    Fd fd(SysOpenAt(pinned.folderFd(), pinned.name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!fd && !pinned.statusKnown) {
        // Not what a listing said a moment ago: looked up as any name is.
        LookupRules again = rules;
        again.listedAsFile = false;
        return OpenInput(path, again, failure);
    }
    if (!fd) {
        // A link now where a file was a moment ago.
        Fail(failure, AMX_STEP_OPEN_INPUT,
             errno == ELOOP ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_SYSTEM, errno == ELOOP ? 0 : errno);
        return nullptr;
    }
    // What was opened is looked at with the turn (PosixInput::TakeTurn).
    return std::make_unique<PosixInput>(std::move(pinned), std::move(fd));
}

bool IdentifyName(const char* path, const LookupRules& rules, AmxNameIdentity& identity,
                  Failure& failure) {
    Pinned pinned;
    if (!Pin(path, rules, AMX_STEP_OPEN_INPUT, pinned, failure)) {
        return false;
    }
    struct stat folder {};
    if (!pinned.exists) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NOT_FOUND, ENOENT);
    }
    if (::fstat(pinned.folderFd(), &folder) != 0) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_SYSTEM, errno);
    }
    identity.device = pinned.status.st_dev;
    identity.file = pinned.status.st_ino;
    identity.linkCount = pinned.status.st_nlink;
    identity.entry =
        std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "/" + pinned.name;
    return true;
}

bool ReadPrefix(const char* path, unsigned char* buffer, std::size_t size, long long& fileSize,
                Failure& failure) {
    // A path longer than the system takes in one call is reached through
    // its folder.
    std::string name = path;
    Fd folder;
    if (name.size() >= PATH_MAX) {
        std::string folderPart;
        SplitPath(path, folderPart, name);
        folder = OpenFolderPath(AT_FDCWD, folderPart);
        if (!folder) {
            return Fail(failure, AMX_STEP_OPEN_INPUT, LookupProblem(errno), errno);
        }
        if (name.empty()) {
            return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_IS_FOLDER, EISDIR);
        }
    }
    const int from = folder ? folder.get() : AT_FDCWD;
    struct stat status {};
    if (::fstatat(from, name.c_str(), &status, 0) != 0) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, LookupProblem(errno), errno);
    }
    if (const int problem = TypeProblem(status)) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, problem, TypeError(status));
    }
    const Fd fd(SysOpenAt(from, name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    struct stat opened {};
    if (!fd) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, LookupProblem(errno), errno);
    }
    if (::fstat(fd.get(), &opened) != 0 || !SameFile(opened, status) || !S_ISREG(opened.st_mode)) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_CHANGED);
    }
    fileSize = opened.st_size;
    std::size_t got = 0;
    return ReadUpTo(fd.get(), buffer, size, false, got, failure);
}

}  // namespace amx
