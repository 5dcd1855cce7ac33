// SPDX-License-Identifier: MIT
#include "posix/sweep.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "filelayer.h"
#include "posix/syscalls.h"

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

}  // namespace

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
    const std::set<std::string> names(listed.begin(), listed.end());
    std::vector<std::string> temporaries;
    for (const std::string& name : listed) {
        if (!ShadowedName(name).empty()) {
            temporaries.push_back(name);
        }
    }
    for (const std::string& temporary : temporaries) {
        // A long name is cut in its temporary's name: any name cut to it.
        const std::string shadowed = ShadowedName(temporary);
        bool beside = names.count(shadowed) != 0;
        for (auto after = names.upper_bound(shadowed);
             !beside && after != names.end() && after->compare(0, shadowed.size(), shadowed) == 0;
             ++after) {
            beside = ShadowedName(*after).empty() && KeptOf(shadowed, *after);
        }
        struct stat named {};
        if (!beside || ::fstatat(folder, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode)) {
            continue;
        }
        const Fd held(::openat(folder, temporary.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        struct stat still {};
        if (held && ::fstat(held.get(), &opened) == 0 && SameFile(opened, named) &&
            ::flock(held.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, temporary.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(still, named)) {
            ::unlinkat(folder, temporary.c_str(), 0);
        }
    }
}

}  // namespace amx::posix
