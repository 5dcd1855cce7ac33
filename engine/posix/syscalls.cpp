// SPDX-License-Identifier: MIT
// The wrappers of the system-call table: each asks the fault-injection seam
// first, so a test can fail any of them with the errno it chooses.
#include "posix/syscalls.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef AMX_HAVE_LIBURING
#include <liburing.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace amx::posix {

namespace {

// Whether the seam fails `call`; errno is then the error it fails with.
bool Injected(Call call) {
    // Zero from the seam means the real call goes ahead, and errno is then left as it was.
    if (const int error = InjectedFault(call)) {
        errno = error;
        return true;
    }
    return false;
}

}  // namespace

// Close-on-exec is added whatever flags are passed, so no descriptor opened here reaches a program
// the process starts. The seam is asked again on each turn of the loop, so an injected EINTR is
// retried just as a real one is.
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

ssize_t SysPread(int fd, void* buffer, std::size_t size, off_t offset) {
    return Injected(Call::Read) ? -1 : ::pread(fd, buffer, size, offset);
}

ssize_t SysCopyFileRange(int in, off_t* inOffset, int out, std::size_t size) {
    // The null output offset makes the kernel write at `out`'s own file position and move it on.
    // With `inOffset` given, the input's position stays put and `*inOffset` advances instead.
    return Injected(Call::Copy) ? -1 : ::copy_file_range(in, inOffset, out, nullptr, size, 0);
}

ssize_t SysWritev(int fd, const struct iovec* parts, int count) {
    if (Injected(Call::Write)) {
        return -1;
    }
    // A test's limit: the parts cut down to what one short write takes.
    if (const std::size_t limit = WriteLimit()) {
        // With parts of 6 and 8 bytes and a limit of 10, the cut parts are 6 and 4 bytes; with a
        // limit of 4, only the first is passed, cut to 4. The caller's array is not changed, and
        // it sees an ordinary short write.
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
            // Told before each real fsync, a repeat after EINTR included, but not for a failure
            // that was injected.
            ObserveFlush(call, fd);
            result = ::fsync(fd);
        }
    } while (result != 0 && errno == EINTR);
    return result;
}

int SysRename(int folder, const char* from, const char* to, unsigned flags) {
    int result = 0;
    do {
        // Without flags the older renameat is enough, so a plain rename does not depend on the
        // kernel or file system supporting renameat2.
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

int SysClose(int fd) {
    // Asked without setting errno, because the real close below could overwrite it. The descriptor
    // is closed even when a failure is injected, so a test of that failure leaks nothing.
    const int injected = InjectedFault(Call::Close);
    const int result = ::close(fd);
    if (injected != 0) {
        errno = injected;
        return injected == EINTR ? 0 : -1;
    }
    return result == 0 || errno == EINTR ? 0 : -1;
}

int SysFchown(int fd, uid_t owner, gid_t group) {
    return Injected(Call::SetOwner) ? -1 : ::fchown(fd, owner, group);
}

int SysFchmod(int fd, mode_t mode) { return Injected(Call::SetMode) ? -1 : ::fchmod(fd, mode); }

int SysFtruncate(int fd, off_t length) {
    return Injected(Call::Truncate) ? -1 : ::ftruncate(fd, length);
}

int SysSetLease(int fd, int type) {
    return Injected(Call::Lease) ? -1 : ::fcntl(fd, F_SETLEASE, type);
}

ssize_t SysFlistxattr(int fd, char* list, std::size_t size) {
    return Injected(Call::ListXattr) ? -1 : ::flistxattr(fd, list, size);
}

int SysAclSetFd(int fd, acl_t acl) { return Injected(Call::SetXattr) ? -1 : acl_set_fd(fd, acl); }

int SysPermCopyFd(int source, int fd, struct error_context* context) {
    return Injected(Call::SetXattr) ? -1 : perm_copy_fd("", source, "", fd, context);
}

int SysAttributeWriteFault() { return InjectedFault(Call::SetXattr); }

int SysRingFlushFault(Call call) { return InjectedFault(call); }

int SysRingSubmitAndWait(struct io_uring* ring, unsigned count) {
#ifdef AMX_HAVE_LIBURING
    // liburing gives its errors as negative numbers in the result rather than through errno, so an
    // injected failure takes that form too.
    return InjectedFault(Call::FlushRing) != 0 ? -EPERM : io_uring_submit_and_wait(ring, count);
#else
    (void)ring, (void)count;
    return -ENOSYS;
#endif
}

bool ReadUpTo(int fd, unsigned char* buffer, std::size_t size, bool fromStart, std::size_t& got,
              Failure& failure) {
    got = 0;
    while (got < size) {
        // pread leaves the file position alone, so a look at the start does not disturb a
        // sequential read of the same descriptor.
        const ssize_t n = fromStart
                              ? SysPread(fd, buffer + got, size - got, static_cast<off_t>(got))
                              : SysRead(fd, buffer + got, size - got);
        // SysRead and SysPread hand EINTR back, so the retry is made here; `got` keeps what
        // earlier turns read.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, errno);
        }
        // The end of the file is a success: a 56-byte file read into 100 bytes returns true with
        // `got` at 56, so callers must compare `got` with what they need.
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
        // Only a missing statx falls back to fstat; any other error goes to the caller in errno.
        if (errno != ENOSYS) {
            return false;
        }
        fixed = Fixed::Unknown;
        return ::fstat(fd, &status) == 0;
    }
    constexpr unsigned kMaskNeeded = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                                     STATX_MTIME | STATX_CTIME | STATX_INO | STATX_SIZE;
    // A file system may leave fields out and clear their mask bits. Access time and block count
    // are not demanded here.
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
    // The attributes mask tells which flags the file system reports at all. Both must be reported
    // before either is believed: if only immutable is, the answer is Unknown even when that flag
    // is set.
    fixed = (x.stx_attributes_mask & kFlags) != kFlags ? Fixed::Unknown
            : (x.stx_attributes & kFlags) != 0         ? Fixed::Yes
                                                       : Fixed::No;
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    // Inode numbers are unique only within one device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Untouched(const struct stat& now, const struct stat& expected) {
    // The status change time is left out, so a rename, a new link or a change of mode alone still
    // counts as untouched.
    return SameFile(now, expected) && now.st_size == expected.st_size &&
           SameTime(now.st_mtim, expected.st_mtim);
}

bool ReadNames(int fd, std::vector<std::string>& names) {
    // Once fdopendir succeeds, the stream owns `fd` and closedir closes it; when it fails, `fd` is
    // still ours to close. A negative `fd` is accepted, so callers can pass the result of an open
    // unchecked.
    DIR* const listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    while (const struct dirent* entry = ::readdir(listing)) {
        // Copied at once, since the next readdir may overwrite the entry.
        names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return true;
}

NameAttempt FailedAttempt(int error) {
    return error == EEXIST ? NameAttempt::Taken : NameAttempt::Failed;
}

AmxFileIdentity IdentityOf(const struct stat& status) {
    AmxFileIdentity identity;
    identity.known = true;
    identity.device = static_cast<unsigned long long>(status.st_dev);
    identity.file = static_cast<unsigned long long>(status.st_ino);
    identity.size = static_cast<long long>(status.st_size);
    identity.modifiedSeconds = static_cast<long long>(status.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<long>(status.st_mtim.tv_nsec);
    return identity;
}

// Descriptor 7 gives "/proc/self/fd/7". The path is good only while that descriptor stays open:
// once closed, its number may be reused for another file.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace amx::posix
