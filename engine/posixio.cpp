/*
 * Turns raw descriptor calls into ones that continue after signals and partial transfers.
 * Descriptors opened here are held by a UniqueFd, which closes them on early returns too. ReadUpTo
 * and WriteAll only borrow the caller's descriptor and leave it open. Failures come back as false,
 * -1 or an empty UniqueFd.
 */
#include "posixio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace amx {

UniqueFd::~UniqueFd() { Close(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // When this object is empty, as in the retry loop of ReplaceFileContents, no system call
        // happens here, so errno from the failed open survives for the EEXIST check.
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool UniqueFd::Close() {
    if (fd_ < 0) {
        return true;
    }
    // Linux releases the descriptor even when close fails, so it must not be
    // retried on EINTR.
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
}

UniqueFd OpenRegularFileForReading(const char* path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return UniqueFd();
    }
    return fd;
}

bool ReadFilePrefix(const char* path, unsigned char* buffer, std::size_t size) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return false;
    }
    const long long count = ReadUpTo(fd.get(), buffer, size);
    if (count == static_cast<long long>(size)) {
        return true;
    }
    struct stat status {};
    // A named pipe without a writer reads as end of file, count 0, so a short count alone does not
    // prove a regular file.
    return count >= 0 && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode);
}

long long ReadUpTo(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

bool WriteAll(int fd, const unsigned char* head, std::size_t headSize, const unsigned char* tail,
              std::size_t tailSize) {
    struct iovec parts[2] = {{const_cast<unsigned char*>(head), headSize},
                             {const_cast<unsigned char*>(tail), tailSize}};
    struct iovec* next = parts;
    int count = 2;
    while (count > 0) {
        // Empty parts are skipped first: a writev of zero bytes returns 0, which is taken as
        // failure below.
        if (next->iov_len == 0) {
            ++next, --count;
            continue;
        }
        const ssize_t n = ::writev(fd, next, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // Drop what was written, whole parts first.
        auto written = static_cast<std::size_t>(n);
        // With parts of 4 and 6 bytes and 7 written, the first part is dropped and the second
        // moves on by 3, leaving 3.
        while (count > 0 && written >= next->iov_len) {
            written -= next->iov_len;
            ++next, --count;
        }
        // Once all parts are dropped, next points past the array and must not be dereferenced.
        if (count > 0) {
            next->iov_base = static_cast<unsigned char*>(next->iov_base) + written;
            next->iov_len -= written;
        }
    }
    return true;
}

}  // namespace amx
