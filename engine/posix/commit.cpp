// SPDX-License-Identifier: MIT
// Putting the new file in place: the exchange that checks what it displaced
// and gives back what is not the file read, the other names of the file, and
// the flush of the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/lookup.h"
#include "posix/newfile.h"
#include "posix/turns.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace amx::posix {

namespace {

// A swap gave `name` the engine's own new file, `ours`, and brought out a
// file of another program. That file gets its name back, provided the name
// still holds the new file; the new file that comes out is removed. Should
// another program have put a file at the name in the instant between that
// look and the swap back, that file is newer than the one given back, so it
// gets the name once more, and the one it displaced stays under the hidden
// name rather than be deleted. Only the engine's own file is ever removed.
void GiveBack(int folder, const std::string& temporary, const std::string& name,
              const struct stat& ours) {
    const auto holds = [&](const std::string& entry, struct stat& status) {
        return ::fstatat(folder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    };
    struct stat current {};
    struct stat theirs {};
    if (!holds(name, current) || !SameFile(current, ours) || !holds(temporary, theirs) ||
        SysRename(folder, temporary.c_str(), name.c_str(), RENAME_EXCHANGE) != 0) {
        return;
    }
    RunHook(testing::Point::AfterExchange);
    struct stat back {};
    if (!holds(temporary, back)) {
        return;
    }
    if (SameFile(back, ours)) {
        SysUnlink(folder, temporary.c_str());
        return;
    }
    if (holds(name, current) && SameFile(current, theirs) &&
        SysRename(folder, temporary.c_str(), name.c_str(), RENAME_EXCHANGE) == 0) {
        RunHook(testing::Point::AfterExchange);
    }
}

}  // namespace

bool PosixNewFile::Exchange(int folder, const std::string& temporary, const std::string& name,
                            const struct stat& expected, int leaseFd, int ownFd, Failure& failure) {
    const auto removeTemporary = [&] { SysUnlink(folder, temporary.c_str()); };
    // Which file is the converter's own, should the swap have to be undone:
    // looked up now only where no descriptor reaches it later.
    struct stat ours {};
    if (ownFd < 0 && ::fstatat(folder, temporary.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, errno);
    }
    // A name already taken by another file, or a file written since, is not
    // swapped at all: between the swap and the swap back, another program's
    // file would stand under the hidden name, where another process's sweep
    // could take it for a leftover.
    const auto stillExpected = [&] {
        struct stat current {};
        return ::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
               Untouched(current, expected);
    };
    if (!stillExpected()) {
        removeTemporary();
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    RunHook(testing::Point::BeforeExchange);
    if (SysRename(folder, temporary.c_str(), name.c_str(), RENAME_EXCHANGE) == 0) {
        RunHook(testing::Point::AfterExchange);
        struct stat displaced {};
        if (::fstatat(folder, temporary.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        // The file displaced must be the one read, unwritten since: another
        // file put at the name meanwhile gets it back, and so does the old
        // file if a program opened it for writing before the swap, which
        // would write into it once it is gone.
        if (Untouched(displaced, expected) && NoWriterSince(leaseFd)) {
            removeTemporary();  // the old file
            return true;
        }
        if (ownFd >= 0 && ::fstat(ownFd, &ours) != 0) {
            (void)::fstatat(folder, name.c_str(), &ours, AT_SYMLINK_NOFOLLOW);  // ours, just put
        }
        GiveBack(folder, temporary, name, ours);
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
        removeTemporary();
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, error);
    }
    // No exchange on this file system: the best left is to look just before
    // the rename.
    if (!stillExpected() || !NoWriterSince(leaseFd)) {
        removeTemporary();
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    if (SysRename(folder, temporary.c_str(), name.c_str(), 0) != 0) {
        const int renameError = errno;
        removeTemporary();
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, renameError);
    }
    return true;
}

bool PosixNewFile::Commit(Failure& failure) {
    const int folder = destination_.folder();
    const std::string& name = destination_.name();
    if (!CloseNamed(failure)) {
        return false;
    }
    RunHook(testing::Point::BeforeCommit);
    if (destination_.Exists()) {
        std::string temporary = temporary_;
        if (!named_ && !LinkUnderTemporaryName(folder, name, temporary, failure)) {
            return false;
        }
        committed_ = true;  // Exchange removes the temporary name whatever happens
        return Exchange(folder, temporary, name, destination_.pinned().status,
                        destination_.leaseFd(), fd_.get(), failure);
    }
    // A name not yet taken: taken now, or refused if it was taken meanwhile.
    if (named_) {
        if (SysRename(folder, temporary_.c_str(), name.c_str(), RENAME_NOREPLACE) == 0) {
            committed_ = true;
            return true;
        }
        if (errno == EEXIST) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, errno);
        }
        // No such rename here: a link fails just as well on a taken name.
        if (SysLink(folder, temporary_.c_str(), folder, name.c_str(), 0) == 0) {
            return true;  // the destructor removes the temporary name
        }
        if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
            return Fail(failure, AMX_STEP_REPLACE,
                        errno == EEXIST ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_SYSTEM,
                        errno == EEXIST ? 0 : errno);
        }
        return TakeNameThroughPlaceholder(folder, name, failure);
    }
    if (!LinkUnnamed(folder, name)) {
        return Fail(failure, AMX_STEP_REPLACE,
                    errno == EEXIST ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_SYSTEM,
                    errno == EEXIST ? 0 : errno);
    }
    committed_ = true;
    return true;
}

bool PosixNewFile::FlushFolder(Failure& failure) {
    int error = 0;
    const int folder = destination_.sharedFolder().Readable(error);
    int result = 0;
    if (folder >= 0) {
        result = SysFsync(folder, Call::FlushFolder);
    } else if ((errno = error) == EACCES) {
        // A folder the process may not read: flushing the whole file system
        // covers it too, through the new file (which it may read) or all of
        // them.
        struct stat status {};
        const Fd file = OpenRegularAt(destination_.folder(), destination_.name(),
                                      O_RDONLY | O_NOCTTY | O_NONBLOCK, status);
        if (file) {
            result = ::syncfs(file.get());
        } else {
            ::sync();
        }
    } else {
        result = -1;
    }
    // Some file systems cannot flush a folder and say so with EINVAL; their
    // renames are as durable as they get.
    if (result != 0 && errno != EINVAL) {
        return Fail(failure, AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, errno);
    }
    return true;
}

bool PosixNewFile::LinkOver(Destination& other, Failure& failure) {
    auto& target = static_cast<PosixDestination&>(other);
    if (!target.Exists()) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    // Through the descriptor where it is still open; a named temporary file
    // was closed before its commit, and is reached by the name it took.
    std::string temporary;
    const NameAttempt outcome =
        TryTemporaryNames(target.name(), temporary, [&](const std::string& tried) {
            const bool linked = fd_ ? LinkUnnamed(target.folder(), tried)
                                    : SysLink(destination_.folder(), destination_.name().c_str(),
                                              target.folder(), tried.c_str(), 0) == 0;
            return linked ? NameAttempt::Done : FailedAttempt(errno);
        });
    if (outcome != NameAttempt::Done) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM,
                    outcome == NameAttempt::Taken ? EEXIST : errno);
    }
    return Exchange(target.folder(), temporary, target.name(), target.pinned().status, -1,
                    fd_.get(), failure);
}

}  // namespace amx::posix
