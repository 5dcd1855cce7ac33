// SPDX-License-Identifier: MIT
// The input of a conversion on POSIX systems: a regular file opened by a
// name resolved once, with its turn and its lease.
#ifndef AMX_POSIX_INPUT_H
#define AMX_POSIX_INPUT_H

#include <sys/stat.h>

#include <cstddef>

#include "filelayer.h"
#include "posix/lookup.h"
#include "posix/syscalls.h"
#include "posix/turns.h"

namespace amx::posix {

class PosixInput : public InputFile {
public:
    PosixInput(Pinned pinned, Fd fd) : pinned_(std::move(pinned)), fd_(std::move(fd)) {}

    Turn TakeTurn(const TurnWait& wait) override {
        if (LockTurn(fd_.get(), wait) == Turn::Busy) {
            return Turn::Busy;
        }
        // Taken before the file's size and times, so that no write falls
        // between the two unseen.
        const Lease lease = TakeLease(fd_.get(), wait);
        if (lease == Lease::Busy) {
            return Turn::Busy;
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
        if (opened.st_nlink > 1 && (::fstatat(pinned_.folderFd(), pinned_.name.c_str(), &named,
                                              AT_SYMLINK_NOFOLLOW) != 0 ||
                                    !SameFile(opened, named))) {
            return Turn::Moved;
        }
        pinned_.status = opened;
        pinned_.statusKnown = true;
        return Turn::Taken;
    }

    bool HeldUntilCommit() const override { return true; }

    bool Unchanged(bool changeTime, bool writers) const override {
        struct stat now {};
        return ::fstat(fd_.get(), &now) == 0 && Untouched(now, pinned_.status) &&
               (!changeTime || SameTime(now.st_ctim, pinned_.status.st_ctim)) &&
               (!writers || NoWriterSince(leaseFd()));
    }

    long long Size() const override { return pinned_.status.st_size; }
    unsigned Permissions() const override { return pinned_.status.st_mode & 07777; }

    bool ReadStart(unsigned char* buffer, std::size_t size, std::size_t& got,
                   Failure& failure) override {
        return ReadUpTo(fd_.get(), buffer, size, true, got, failure);
    }

    bool ReadAll(unsigned char* buffer, std::size_t size, const ReadWatch& watch,
                 Failure& failure) override {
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

    bool IsFileOf(const Destination& destination) const override;
    unsigned long long LinkCount() const override { return pinned_.status.st_nlink; }

    const Pinned& pinned() const { return pinned_; }
    int fd() const { return fd_.get(); }
    // The descriptor that holds the file's lease, or -1.
    int leaseFd() const { return leased_ ? fd_.get() : -1; }
    // Whether the file is immutable or append-only, as its status said.
    Fixed fixed() const { return fixed_; }
    int Release() override { return fd_.Release(); }

private:
    Pinned pinned_;
    Fd fd_;
    bool leased_ = false;
    Fixed fixed_ = Fixed::Unknown;
};

}  // namespace amx::posix

#endif  // AMX_POSIX_INPUT_H
