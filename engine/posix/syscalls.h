// SPDX-License-Identifier: MIT
// Every system call of the POSIX file layer that a test can make fail, and
// the library calls that stand for system calls (libacl, io_uring): the one
// table of them, each asking the fault-injection seam before it is made, so
// that nothing else in the layer reaches the seam. Also the descriptor that
// closes itself, and what the layer asks of an open file and of a listing.
#ifndef AMX_POSIX_SYSCALLS_H
#define AMX_POSIX_SYSCALLS_H

#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "faultinjection.h"
#include "filelayer.h"

struct error_context;
struct io_uring;

namespace amx::posix {

using testing::Call;

// As the system's own calls: -1 (or NULL) and errno on failure. Calls that a
// signal can interrupt before they do anything are made again.
int SysOpenAt(int folder, const char* name, int flags, mode_t mode = 0);
ssize_t SysRead(int fd, void* buffer, std::size_t size);
ssize_t SysPread(int fd, void* buffer, std::size_t size, off_t offset);
ssize_t SysWritev(int fd, const struct iovec* parts, int count);
ssize_t SysCopyFileRange(int in, off_t* inOffset, int out, std::size_t size);
int SysFsync(int fd, Call call);
int SysRename(int folder, const char* from, const char* to, unsigned flags);
int SysLink(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int SysUnlink(int folder, const char* name);
// Closes `fd` whatever happens (Linux releases it even when close fails);
// 0 or -1 and errno, EINTR counting as closed.
int SysClose(int fd);
int SysFchown(int fd, uid_t owner, gid_t group);
int SysFchmod(int fd, mode_t mode);
int SysFtruncate(int fd, off_t length);
int SysSetLease(int fd, int type);
ssize_t SysFlistxattr(int fd, char* list, std::size_t size);
// libacl: the access ACL set, and the ACL copied with the permission bits.
int SysAclSetFd(int fd, acl_t acl);
int SysPermCopyFd(int source, int fd, struct error_context* context);
// libattr writes each extended attribute itself, within attr_copy_fd: this
// tells, before it does, whether the write of the next one is to fail, and
// with which errno (0: it goes ahead).
int SysAttributeWriteFault();
// io_uring: the errno an fsync handed to the ring is to complete with, or 0
// for the real one; and the submission of what the ring holds.
int SysRingFlushFault(Call call);
int SysRingSubmitAndWait(struct io_uring* ring, unsigned count);

// Reads until `size` bytes are in `buffer` or the file ends; `fromStart`
// reads from the start of the file whatever was read before.
bool ReadUpTo(int fd, unsigned char* buffer, std::size_t size, bool fromStart, std::size_t& got,
              Failure& failure);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { Reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Linux releases the descriptor even when close fails, so it is never
    // retried; EINTR means that it was closed.
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        const int result = SysClose(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd_ = -1;
};

// The status of the open file `fd`, as fstat gives it, and whether the file
// system marks the file immutable or append-only (Fixed::Unknown where it
// does not say so with the status).
enum class Fixed { Unknown, No, Yes };

bool StatOpen(int fd, struct stat& status, Fixed& fixed);

bool SameFile(const struct stat& a, const struct stat& b);
bool SameTime(const struct timespec& a, const struct timespec& b);

// The same file, not written since `expected` was taken: a write changes the
// modification time (at the file system's granularity), an append the size.
bool Untouched(const struct stat& now, const struct stat& expected);

// The names the folder open as `fd` lists, "." and ".." among them; closes
// `fd`. False when it cannot be read.
bool ReadNames(int fd, std::vector<std::string>& names);

// EEXIST: another file has the name, and the next one is tried.
NameAttempt FailedAttempt(int error);

// Which file `status` is of, as the engine's callers compare it.
AmxFileIdentity IdentityOf(const struct stat& status);

// The name in /proc that reaches the file open as `fd`.
std::string ProcPath(int fd);

}  // namespace amx::posix

#endif  // AMX_POSIX_SYSCALLS_H
