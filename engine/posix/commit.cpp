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

bool Holds(int folder, const std::string& entry, struct stat& status) {
    return ::fstatat(folder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool NameHolds(int folder, const std::string& entry, const struct stat& file) {
    struct stat status {};
    return Holds(folder, entry, status) && SameFile(status, file);
}

}  // namespace

bool PosixNewFile::LinkUnnamed(int folder, const std::string& name) {
    const int own = OwnFd();
    if (SysLink(AT_FDCWD, ProcPath(own).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // Without /proc, only a process that may look up any file can link a
    // descriptor directly.
    return errno == ENOENT && SysLink(own, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool PosixNewFile::LinkUnderTemporaryName(int folder, const std::string& base, std::string& name,
                                          Failure& failure) {
    const NameAttempt outcome = TryTemporaryNames(base, name, [&](const std::string& tried) {
        return LinkUnnamed(folder, tried) ? NameAttempt::Done : FailedAttempt(errno);
    });
    return outcome == NameAttempt::Done ||
           Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, errno);
}

void PosixNewFile::WatchForWriters() {
    Fd reader(SysOpenAt(AT_FDCWD, ProcPath(OwnFd()).c_str(), O_RDONLY | O_NOCTTY));
    if (!reader || ::flock(reader.get(), LOCK_SH | LOCK_NB) != 0 ||
        ::fstat(reader.get(), &ours_) != 0) {
        (void)::fstat(OwnFd(), &ours_);
        return;  // as it is: only its size and times will tell
    }
    fd_ = Fd();
    lock_ = Fd();
    reader_ = std::move(reader);
    leased_ = TakeLeaseAt(reader_.get(), F_RDLCK);
}

bool PosixNewFile::OpenedForWritingSince() const {
    if (leased_) {
        return !NoWriterSince(reader_.get());
    }
    struct stat now {};
    return ::fstat(OwnFd(), &now) != 0 || !Untouched(now, ours_);
}

void PosixNewFile::KeepAside(int folder, const std::string& temporary, const std::string& name,
                             bool converted) {
    // As numbered backups are named: "NAME.~1~", the first number free.
    constexpr int kMaxNumbers = 100;
    for (int number = 1; number <= kMaxNumbers; ++number) {
        const std::string aside = name + ".~" + std::to_string(number) + "~";
        if (SysRename(folder, temporary.c_str(), aside.c_str(), RENAME_NOREPLACE) == 0) {
            keptAs_ = aside;
            keptConverted_ = converted;
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    keptAs_ = temporary;  // where it is, under its hidden name
    keptConverted_ = converted;
}

// The new file takes its name back out: it is swapped back with the file it
// brought out, provided the name still holds the new file; what becomes of
// the new file that comes out is SettleTemporary's, which follows.
// Should another program have put a file at the name in the instant between
// that look and the swap back, that file is newer than the one given back,
// so it gets the name once more, and the one it displaced stays under the
// hidden name rather than be deleted. Only the engine's own file, which no
// one writes, is ever removed.
void PosixNewFile::GiveBack(int folder, const std::string& temporary, const std::string& name) {
    struct stat theirs {};
    if (!NameHolds(folder, name, ours_) || !Holds(folder, temporary, theirs) ||
        SysRename(folder, temporary.c_str(), name.c_str(), RENAME_EXCHANGE) != 0) {
        return;
    }
    RunHook(testing::Point::AfterExchange);
    struct stat back {};
    if (!Holds(folder, temporary, back) || SameFile(back, ours_)) {
        return;
    }
    if (NameHolds(folder, name, theirs) &&
        SysRename(folder, temporary.c_str(), name.c_str(), RENAME_EXCHANGE) == 0) {
        RunHook(testing::Point::AfterExchange);
    }
}

bool PosixNewFile::CheckSwap(int folder, const std::string& temporary, const std::string& name,
                             const struct stat& expected, int leaseFd, Failure& failure) {
    struct stat displaced {};
    if (!Holds(folder, temporary, displaced)) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    // The name must hold the new file, and the file displaced must be the
    // one read, unwritten since. Another file put at the name meanwhile
    // gets it back, and so does the old file if a program opened it for
    // writing before the swap, which would write into it once it is gone.
    const bool oursThere = NameHolds(folder, name, ours_);
    if (oursThere && Untouched(displaced, expected) && NoWriterSince(leaseFd)) {
        SysUnlink(folder, temporary.c_str());  // the old file
        return true;
    }
    // Unless a program writes into the new file at the name now: taking it
    // away would lose what it writes. It keeps the name, and the file it
    // displaced is kept beside it, whatever was written into that one.
    if (oursThere && OpenedForWritingSince()) {
        KeepAside(folder, temporary, name, false);
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_WRITTEN_AS_REPLACED);
    }
    if (oursThere) {
        GiveBack(folder, temporary, name);
    }
    SettleTemporary(folder, temporary, name, expected);
    // What the name holds now: the file read, written to perhaps, or a
    // file another program put there, which is what the failure says.
    return Fail(failure, AMX_STEP_REPLACE,
                NameHolds(folder, name, expected) ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_REPLACED);
}

void PosixNewFile::SettleTemporary(int folder, const std::string& temporary,
                                   const std::string& name, const struct stat& expected) {
    struct stat under {};
    if (!Holds(folder, temporary, under)) {
        return;
    }
    if (SameFile(under, ours_)) {
        if (OpenedForWritingSince()) {
            KeepAside(folder, temporary, name, true);
        } else {
            SysUnlink(folder, temporary.c_str());
        }
        return;
    }
    // The file as it was, where the name holds another's: under the hidden
    // name its owner's next conversion would sweep it.
    if (SameFile(under, expected) && keptAs_.empty()) {
        KeepAside(folder, temporary, name, false);
    }
}

bool PosixNewFile::Exchange(int folder, const std::string& temporary, const std::string& name,
                            const struct stat& expected, int leaseFd, Failure& failure) {
    const auto removeTemporary = [&] { SysUnlink(folder, temporary.c_str()); };
    // A name already taken by another file, or a file written since, is not
    // swapped at all: between the swap and the swap back, another program's
    // file would stand under the hidden name, where another process's sweep
    // could take it for a leftover.
    const auto stillExpected = [&] {
        struct stat current {};
        return Holds(folder, name, current) && Untouched(current, expected);
    };
    if (!stillExpected()) {
        removeTemporary();
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    RunHook(testing::Point::BeforeExchange);
    if (SysRename(folder, temporary.c_str(), name.c_str(), RENAME_EXCHANGE) == 0) {
        RunHook(testing::Point::AfterExchange);
        return CheckSwap(folder, temporary, name, expected, leaseFd, failure);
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
        WatchForWriters();
        std::string temporary = temporary_;
        if (!named_ && !LinkUnderTemporaryName(folder, name, temporary, failure)) {
            return false;
        }
        committed_ = true;  // Exchange removes the temporary name whatever happens
        return Exchange(folder, temporary, name, destination_.pinned().status,
                        destination_.leaseFd(), failure);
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

bool PosixNewFile::TakeNameThroughPlaceholder(int folder, const std::string& name,
                                              Failure& failure) {
    Fd placeholder(
        SysOpenAt(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!placeholder) {
        return Fail(failure, AMX_STEP_REPLACE,
                    errno == EEXIST ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_SYSTEM,
                    errno == EEXIST ? 0 : errno);
    }
    struct stat mine {};
    const bool known = ::fstat(placeholder.get(), &mine) == 0;
    placeholder = Fd();
    const auto stillMine = [&] {
        struct stat current {};
        return known && Holds(folder, name, current) && SameFile(current, mine) &&
               current.st_size == 0;
    };
    if (!stillMine()) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    if (SysRename(folder, temporary_.c_str(), name.c_str(), 0) != 0) {
        const int error = errno;
        if (stillMine()) {
            SysUnlink(folder, name.c_str());
        }
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, error);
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
    // Through a descriptor where one is still open; else by the name it took.
    std::string temporary;
    const NameAttempt outcome =
        TryTemporaryNames(target.name(), temporary, [&](const std::string& tried) {
            const bool linked = OwnFd() >= 0
                                    ? LinkUnnamed(target.folder(), tried)
                                    : SysLink(destination_.folder(), destination_.name().c_str(),
                                              target.folder(), tried.c_str(), 0) == 0;
            return linked ? NameAttempt::Done : FailedAttempt(errno);
        });
    if (outcome != NameAttempt::Done) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM,
                    outcome == NameAttempt::Taken ? EEXIST : errno);
    }
    return Exchange(target.folder(), temporary, target.name(), target.pinned().status, -1, failure);
}

}  // namespace amx::posix
