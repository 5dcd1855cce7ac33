// SPDX-License-Identifier: MIT
#include "posix/turns.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "posix/syscalls.h"

namespace amx::posix {

namespace {

// How a wait for what another program or conversion holds ended.
enum class Waited {
    Got,      // the attempt succeeded
    Failed,   // it failed otherwise, or the bound passed
    Stopped,  // the stop flag was set
};

// Waits for `attempt` (0 on success, else -1 and errno) to succeed, asking
// again every few milliseconds rather than block in the kernel, so that a
// stop (Ctrl+C, Cancel in the window) ends the wait; for as long as it fails
// with `busyError`, and at most `maxPolls` more times where that is not -1.
template <typename Attempt>
Waited PollUntil(const TurnWait& wait, int busyError, int maxPolls, const Attempt& attempt) {
    RunHook(testing::Point::BeforeWait);
    constexpr long kPollNanoseconds = 20L * 1000 * 1000;
    for (int polls = 0; attempt() != 0; ++polls) {
        if ((errno != busyError && errno != EINTR) || (maxPolls >= 0 && polls >= maxPolls)) {
            return Waited::Failed;
        }
        if (wait.stop != nullptr && *wait.stop != 0) {
            return Waited::Stopped;
        }
        const struct timespec pause = {0, kPollNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
    return Waited::Got;
}

}  // namespace

Turn LockTurn(int fd, const TurnWait& wait) {
    const auto lock = [fd] { return ::flock(fd, LOCK_EX | LOCK_NB); };
    if (fd < 0 || lock() == 0) {
        return Turn::Taken;
    }
    if (errno != EWOULDBLOCK) {
        return Turn::Taken;  // no such locks here (ENOLCK; EBADF where NFS emulates them)
    }
    if (!wait.wait) {
        return Turn::Busy;
    }
    // A lock that fails otherwise while waited for is no lock here either.
    return PollUntil(wait, EWOULDBLOCK, -1, lock) == Waited::Stopped ? Turn::Busy : Turn::Taken;
}

Lease TakeLease(int fd, const TurnWait& wait) {
    // The kernel tells the holder of a lease that is being broken with a
    // signal, SIGIO unless told otherwise, which would end the process: the
    // looks ask instead. Once the file's owner is cleared the signal goes to
    // no one; for the instant before, it is one that is ignored unless the
    // program asks for it.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
        return Lease::None;
    }
    const auto take = [fd] { return SysSetLease(fd, F_RDLCK); };
    if (take() != 0) {
        if (errno != EAGAIN) {
            return Lease::None;
        }
        if (!wait.wait) {
            return Lease::Busy;
        }
        // A copy or a compiler still writing the file is waited for, a
        // while (2 s): a program that keeps the file open for writing longer
        // is left to the looks.
        constexpr int kMaxPolls = 100;
        const Waited waited = PollUntil(wait, EAGAIN, kMaxPolls, take);
        if (waited != Waited::Got) {
            return waited == Waited::Stopped ? Lease::Busy : Lease::None;
        }
    }
    (void)::fcntl(fd, F_SETOWN, 0);
    return Lease::Held;
}

bool NoWriterSince(int leaseFd) { return leaseFd < 0 || ::fcntl(leaseFd, F_GETLEASE) == F_RDLCK; }

}  // namespace amx::posix
