// SPDX-License-Identifier: MIT
// What the system tells of itself: its limits, its randomness, its words for
// an error.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "faultinjection.h"
#include "filelayer.h"
#include "posix/lookup.h"
#include "posix/syscalls.h"

namespace amx {

using namespace posix;

std::shared_ptr<FolderCache> NewFolderCache(std::size_t capacity) {
    return std::make_shared<FolderCache>(capacity);
}

std::size_t StreamedFrom() {
    // Below this, a file is read and written in one call each, as before any
    // copy could pay for its extra calls; above it, memory stays flat.
    constexpr std::size_t kStreamedFrom = std::size_t{8} << 20;
    const std::size_t forced = StreamedFromOverride();
    return forced != 0 ? forced : kStreamedFrom;
}

std::size_t OpenFilesFree() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return static_cast<std::size_t>(-1);
    }
    const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
    // Descriptors are numbered from 0 up, but not all below the limit in
    // order: count those in use.
    std::size_t inUse = 0;
    std::vector<std::string> open;
    if (ReadNames(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC), open)) {
        inUse = static_cast<std::size_t>(std::count_if(
            open.begin(), open.end(), [](const std::string& fd) { return fd[0] != '.'; }));
        inUse -= inUse > 0 ? 1U : 0U;  // the listing's own
    } else {
        constexpr std::size_t kMaxProbed = 4096;
        for (std::size_t fd = 0; fd < std::min(allowed, kMaxProbed); ++fd) {
            inUse += ::fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1U : 0U;
        }
    }
    return allowed > inUse ? allowed - inUse : 0;
}

bool OutOfDescriptors(int systemError) { return systemError == EMFILE || systemError == ENFILE; }

bool SystemRandomNumber(std::uint64_t& value) {
    return ::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value);
}

std::string SystemErrorText(int systemError) {
    char buffer[256] = {};
    // The GNU strerror_r returns its text, which may not be in `buffer`.
    const char* text = ::strerror_r(systemError, buffer, sizeof buffer);
    return text != nullptr ? text : "Unknown error " + std::to_string(systemError);
}

std::string AccountName(unsigned long long id, bool group) {
    char buffer[4096];
    if (group) {
        struct group entry {};
        struct group* found = nullptr;
        if (::getgrgid_r(static_cast<gid_t>(id), &entry, buffer, sizeof buffer, &found) == 0 &&
            found != nullptr) {
            return found->gr_name;
        }
    } else {
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(static_cast<uid_t>(id), &entry, buffer, sizeof buffer, &found) == 0 &&
            found != nullptr) {
            return found->pw_name;
        }
    }
    return std::to_string(id);
}

}  // namespace amx
