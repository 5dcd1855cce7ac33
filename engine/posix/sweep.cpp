// SPDX-License-Identifier: MIT
// The sweep removes only what can be nothing but a killed conversion's
// leftover: hidden and named as ours beside its file, this user's with one
// link, an AMX header inside, and neither locked nor open elsewhere.
#include "posix/sweep.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "amxengine.h"
#include "amxlayout.h"
#include "filelayer.h"
#include "posix/lookup.h"
#include "posix/syscalls.h"
#include "posix/turns.h"

namespace amx::posix {

namespace {

// Once per folder and process: the folder's identity, its birth time
// included, since a removed folder's inode number comes back. Called with
// the sweeps' lock held.
bool FirstLookInFolder(int folder) {
    struct statx identity {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &identity) != 0) {
        return false;
    }
    static std::set<std::vector<unsigned long long>> seen;
    return seen
        .insert({identity.stx_dev_major, identity.stx_dev_minor, identity.stx_ino,
                 static_cast<unsigned long long>(identity.stx_btime.tv_sec),
                 identity.stx_btime.tv_nsec})
        .second;
}

// No process holds a POSIX record lock on any byte of the file.
bool NoRecordLocks(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
}

// The file starts with a whole AMX header of a version this engine writes.
bool HoldsAnAmxHeader(int fd, off_t length) {
    unsigned char header[kCheckedStart] = {};
    std::size_t got = 0;
    Failure ignored;
    if (!ReadUpTo(fd, header, sizeof header, true, got, ignored)) {
        return false;
    }
    const HeaderVerdict verdict = CheckHeader(header, length);
    return verdict.kind == HeaderKind::Valid &&
           got >= HeaderLength(*verdict.layout, header[kFileVersionOffset]);
}

}  // namespace

bool RemovedAsLeftover(int folder, const std::string& name) {
    // What the status tells is asked first: most names that look like a
    // temporary's and are not one go without being opened.
    constexpr off_t kShortestHeader = 56;
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_uid != ::geteuid() || named.st_nlink != 1 ||
        named.st_size < kShortestHeader) {
        return false;
    }
    struct stat opened {};
    const Fd held = OpenRegularAt(folder, name, O_RDONLY | O_NOCTTY | O_NONBLOCK, opened);
    if (!held || !SameFile(opened, named) || !HoldsAnAmxHeader(held.get(), opened.st_size) ||
        !NoRecordLocks(held.get()) || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0 ||
        !TakeLeaseAt(held.get(), F_WRLCK)) {
        return false;
    }
    // Opened by anyone since the lease was granted, or named otherwise now:
    // not removed after all.
    struct stat still {};
    if (::fstatat(folder, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(still, named) || ::fcntl(held.get(), F_GETLEASE) != F_WRLCK) {
        return false;
    }
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

void RemoveLeftovers(int folder) {
    // Held for the whole sweep: another thread's conversion in the folder
    // waits for it in its own lookup, so that the sweep never meets a
    // temporary file of this process before its lock is taken.
    static std::mutex sweeping;
    const std::lock_guard<std::mutex> guard(sweeping);
    if (!FirstLookInFolder(folder)) {
        return;
    }
    std::vector<std::string> listed;
    if (!ReadNames(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), listed)) {
        return;  // a folder this process may not read
    }
    // What each temporary name may stand for: a name itself, or one of the
    // ways a long name is cut in its temporary's name.
    std::unordered_set<std::string> standsFor;
    std::vector<std::string> temporaries;
    for (const std::string& name : listed) {
        standsFor.insert(name);
        if (!ShadowedName(name).empty()) {
            temporaries.push_back(name);
            continue;
        }
        for (std::string& form : KeptForms(name)) {
            standsFor.insert(std::move(form));
        }
    }
    for (const std::string& temporary : temporaries) {
        if (standsFor.count(ShadowedName(temporary)) != 0) {
            (void)RemovedAsLeftover(folder, temporary);
        }
    }
}

}  // namespace amx::posix
