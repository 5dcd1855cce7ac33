// SPDX-License-Identifier: MIT
// The input of a conversion: its turn and its lease, its reads, and the
// entry points that open it or read the start of a named file.
#include "posix/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "posix/lookup.h"

namespace amx::posix {

Turn PosixInput::TakeTurn(const TurnWait& wait) {
    if (const Turn turn = LockTurn(fd_.get(), wait); turn != Turn::Taken) {
        return turn;
    }
    // Taken before the file's size and times, so that no write falls
    // between the two unseen.
    const Lease lease = TakeLease(fd_.get(), wait);
    if (lease == Lease::Busy) {
        return Turn::Busy;
    }
    if (lease == Lease::Writing) {
        return Turn::BeingWritten;
    }
    leased_ = lease == Lease::Held;
    // What was opened must be the regular file that was looked up; the
    // conversion that held the turn may have replaced it since. One that
    // did removed it, the converter's displaced file having no name left
    // by the time its turn is let go; a file of several names is looked
    // up again.
    struct stat opened {};
    if (!StatOpen(fd_.get(), opened, fixed_) || !S_ISREG(opened.st_mode) ||
        (pinned_.statusKnown && !SameFile(opened, pinned_.status)) || opened.st_nlink == 0) {
        return Turn::Moved;
    }
    struct stat named {};
    if (opened.st_nlink > 1 &&
        (::fstatat(pinned_.folderFd(), pinned_.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
         !SameFile(opened, named))) {
        return Turn::Moved;
    }
    pinned_.status = opened;
    pinned_.statusKnown = true;
    return Turn::Taken;
}

bool PosixInput::Unchanged(bool changeTime, bool writers) const {
    struct stat now {};
    return ::fstat(fd_.get(), &now) == 0 && Untouched(now, pinned_.status) &&
           (!changeTime || SameTime(now.st_ctim, pinned_.status.st_ctim)) &&
           (!writers || NoWriterSince(leaseFd()));
}

bool PosixInput::ReadAll(unsigned char* buffer, std::size_t size, const ReadWatch& watch,
                         Failure& failure) {
    std::size_t done = 0;
    // One byte more than expected, in the same read, to see the end of
    // the file: a read that stops short exactly at the size found it. (A
    // file system that reads short before its end only hides an append
    // this way, which the look at the size before the swap sees.)
    while (true) {
        const std::size_t left = size + 1 - done;
        const std::size_t room = watch ? std::min(left, kWatchedReadPiece) : left;
        const ssize_t n = SysRead(fd_.get(), buffer + done, room);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, errno);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
        if (done > size) {
            break;
        }
        if (watch && !watch(done)) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_INTERRUPTED);
        }
        if (done == size && static_cast<std::size_t>(n) < room) {
            break;
        }
    }
    if (done != size) {
        return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_CHANGED);
    }
    return true;
}

}  // namespace amx::posix

namespace amx {

using namespace posix;

namespace {

// Why a name looked up as a regular file could not be opened (errno): a
// program holds a lease on it that a read must wait for (an open that does
// not wait says so), something else is there now, or the system's error.
bool OpenFailure(Failure& failure) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_IN_USE, error);
    }
    const bool changed = error == 0 || error == ELOOP;
    return Fail(failure, AMX_STEP_OPEN_INPUT, changed ? AMX_PROBLEM_CHANGED : LookupProblem(error),
                changed ? 0 : error);
}

}  // namespace

std::unique_ptr<InputFile> OpenInput(const char* path, const LookupRules& rules, Failure& failure) {
    Pinned pinned;
    if (!Pin(path, rules, AMX_STEP_OPEN_INPUT, pinned, failure)) {
        return nullptr;
    }
    if (!pinned.exists) {
        Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NOT_FOUND, ENOENT);
        return nullptr;
    }
    if (const int problem = pinned.statusKnown ? TypeProblem(pinned.status) : 0) {
        Fail(failure, AMX_STEP_OPEN_INPUT, problem, TypeError(pinned.status));
        return nullptr;
    }
    RunHook(testing::Point::AfterLookup);
    struct stat opened {};
    Fd fd = OpenRegularAt(pinned.folderFd(), pinned.name, O_RDONLY | O_NOCTTY | O_NONBLOCK, opened);
    if (!fd && !pinned.statusKnown) {
        // Not what a listing said a moment ago: looked up as any name is.
        LookupRules again = rules;
        again.listedAsFile = false;
        return OpenInput(path, again, failure);
    }
    if (!fd) {
        OpenFailure(failure);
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

bool ReadPrefix(const char* path, const LookupRules& rules, unsigned char* buffer, std::size_t size,
                long long& fileSize, AmxFileIdentity& identity, Failure& failure) {
    Pinned pinned;
    if (!Resolve(path, rules, AMX_STEP_OPEN_INPUT, pinned, failure)) {
        return false;
    }
    if (!pinned.exists) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NOT_FOUND, ENOENT);
    }
    if (const int problem = pinned.statusKnown ? TypeProblem(pinned.status) : 0) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, problem, TypeError(pinned.status));
    }
    RunHook(testing::Point::AfterLookup);
    struct stat opened {};
    const Fd fd =
        OpenRegularAt(pinned.folderFd(), pinned.name, O_RDONLY | O_NOCTTY | O_NONBLOCK, opened);
    if (!fd && errno == 0) {
        // Looked up as a regular file a moment ago, or listed as one.
        return Fail(failure, AMX_STEP_OPEN_INPUT,
                    pinned.statusKnown ? AMX_PROBLEM_CHANGED : TypeProblem(opened),
                    pinned.statusKnown ? 0 : TypeError(opened));
    }
    if (!fd) {
        return OpenFailure(failure);
    }
    fileSize = opened.st_size;
    identity = IdentityOf(opened);
    std::size_t got = 0;
    return ReadUpTo(fd.get(), buffer, size, false, got, failure);
}

}  // namespace amx
