// SPDX-License-Identifier: MIT
#include "posix/syscalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace amx::posix {

bool Injected(Call call) {
    if (const int error = InjectedFault(call)) {
        errno = error;
        return true;
    }
    return false;
}

int SysOpenAt(int folder, const char* name, int flags, mode_t mode) {
    // O_TMPFILE includes O_DIRECTORY, so it is tested whole.
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    int fd = -1;
    do {
        fd = Injected(creates ? Call::Create : Call::Open)
                 ? -1
                 : ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t SysRead(int fd, void* buffer, std::size_t size) {
    return Injected(Call::Read) ? -1 : ::read(fd, buffer, size);
}

ssize_t SysWritev(int fd, const struct iovec* parts, int count) {
    if (Injected(Call::Write)) {
        return -1;
    }
    // A test's limit: the parts cut down to what one short write takes.
    if (const std::size_t limit = WriteLimit()) {
        struct iovec cut[2] = {};
        int used = 0;
        std::size_t room = limit;
        for (int i = 0; i < count && i < 2 && room > 0; ++i, ++used) {
            cut[i] = parts[i];
            cut[i].iov_len = std::min(cut[i].iov_len, room);
            room -= cut[i].iov_len;
        }
        return ::writev(fd, cut, used);
    }
    return ::writev(fd, parts, count);
}

int SysFsync(int fd, Call call) {
    int result = 0;
    do {
        if (Injected(call)) {
            result = -1;
        } else {
            ObserveFlush(call, fd);
            result = ::fsync(fd);
        }
    } while (result != 0 && errno == EINTR);
    return result;
}

int SysRename(int folder, const char* from, const char* to, unsigned flags) {
    int result = 0;
    do {
        result = Injected(Call::Rename) ? -1
                 : flags == 0           ? ::renameat(folder, from, folder, to)
                                        : ::renameat2(folder, from, folder, to, flags);
    } while (result != 0 && errno == EINTR);
    return result;
}

int SysLink(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return Injected(Call::Link) ? -1 : ::linkat(fromFolder, from, toFolder, to, flags);
}

int SysUnlink(int folder, const char* name) {
    return Injected(Call::Unlink) ? -1 : ::unlinkat(folder, name, 0);
}

bool ReadUpTo(int fd, unsigned char* buffer, std::size_t size, bool fromStart, std::size_t& got,
              Failure& failure) {
    got = 0;
    while (got < size) {
        const ssize_t n = Injected(Call::Read) ? -1
                          : fromStart
                              ? ::pread(fd, buffer + got, size - got, static_cast<off_t>(got))
                              : ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool StatOpen(int fd, struct stat& status, Fixed& fixed) {
    struct statx x {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &x) != 0) {
        if (errno != ENOSYS) {
            return false;
        }
        fixed = Fixed::Unknown;
        return ::fstat(fd, &status) == 0;
    }
    constexpr unsigned kMaskNeeded = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                                     STATX_MTIME | STATX_CTIME | STATX_INO | STATX_SIZE;
    if ((x.stx_mask & kMaskNeeded) != kMaskNeeded) {
        fixed = Fixed::Unknown;
        return ::fstat(fd, &status) == 0;
    }
    status = {};
    status.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    status.st_ino = x.stx_ino;
    status.st_mode = x.stx_mode;
    status.st_nlink = x.stx_nlink;
    status.st_uid = x.stx_uid;
    status.st_gid = x.stx_gid;
    status.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    status.st_size = static_cast<off_t>(x.stx_size);
    status.st_blksize = x.stx_blksize;
    status.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    status.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
    status.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
    status.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
    constexpr std::uint64_t kFlags = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    fixed = (x.stx_attributes_mask & kFlags) != kFlags ? Fixed::Unknown
            : (x.stx_attributes & kFlags) != 0         ? Fixed::Yes
                                                       : Fixed::No;
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Untouched(const struct stat& now, const struct stat& expected) {
    return SameFile(now, expected) && now.st_size == expected.st_size &&
           SameTime(now.st_mtim, expected.st_mtim);
}

bool ReadNames(int fd, std::vector<std::string>& names) {
    DIR* const listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    while (const struct dirent* entry = ::readdir(listing)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return true;
}

NameAttempt FailedAttempt(int error) {
    return error == EEXIST ? NameAttempt::Taken : NameAttempt::Failed;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace amx::posix
