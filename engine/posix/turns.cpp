// SPDX-License-Identifier: MIT
// Every wait here is bounded: any reader may hold the lock, so a
// conversion asks again every 20 ms until its bound passes.
#include "posix/turns.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include "posix/syscalls.h"

namespace amx::posix {

namespace {

// How a wait for what another program or conversion holds ended.
enum class Waited {
    Got,       // the attempt succeeded
    Failed,    // it failed otherwise
    TimedOut,  // the bound passed
    Stopped,   // the stop flag was set
};

// Waits for `attempt` (0 on success, else -1 and errno) to succeed, asking
// again every few milliseconds rather than block in the kernel, so that a
// stop (Ctrl+C, Cancel in the window) ends the wait; for as long as it fails
// with `busyError`, and until the wait's bound.
template <typename Attempt>
Waited PollUntil(const TurnWait& wait, int busyError, const Attempt& attempt) {
    RunHook(testing::Point::BeforeWait);
    constexpr long kPollNanoseconds = 20L * 1000 * 1000;
    while (attempt() != 0) {
        if (errno != busyError && errno != EINTR) {
            return Waited::Failed;
        }
        if (wait.stop != nullptr && *wait.stop != 0) {
            return Waited::Stopped;
        }
        if (std::chrono::steady_clock::now() >= wait.until) {
            return Waited::TimedOut;
        }
        RunHook(testing::Point::WhileWaiting);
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
    switch (PollUntil(wait, EWOULDBLOCK, lock)) {
        case Waited::Stopped:
            return Turn::Busy;
        case Waited::TimedOut:
            return Turn::InUse;
        default:
            return Turn::Taken;
    }
}

namespace {

// Whoever holds a lease that is being broken is told with a signal, SIGIO
// unless told otherwise, which would end the process: the looks ask
// instead. Once the file's owner is cleared the signal goes to no one; for
// the instant before, it is one that is ignored unless the program asks for
// it.
bool Unsignalled(int fd) { return ::fcntl(fd, F_SETSIG, SIGURG) == 0; }

void NoOneToTell(int fd) { (void)::fcntl(fd, F_SETOWN, 0); }

}  // namespace

bool TakeLeaseAt(int fd, int type) {
    if (!Unsignalled(fd) || SysSetLease(fd, type) != 0) {
        return false;
    }
    NoOneToTell(fd);
    return true;
}

Lease TakeLease(int fd, const TurnWait& wait) {
    if (!Unsignalled(fd)) {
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
        // A copy or a compiler still writing the file is waited for, within
        // the bound: a program that keeps it open for writing longer would
        // write into the file replaced, so the file is not converted.
        switch (PollUntil(wait, EAGAIN, take)) {
            case Waited::Got:
                break;
            case Waited::Stopped:
                return Lease::Busy;
            case Waited::TimedOut:
                return Lease::Writing;
            case Waited::Failed:
                return Lease::None;
        }
    }
    NoOneToTell(fd);
    return Lease::Held;
}

bool NoWriterSince(int leaseFd) { return leaseFd < 0 || ::fcntl(leaseFd, F_GETLEASE) == F_RDLCK; }

}  // namespace amx::posix
