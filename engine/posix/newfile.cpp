// SPDX-License-Identifier: MIT
// Writing the new file: its contents, from memory or copied from the input,
// and the attributes of the file it replaces.
#include "posix/newfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "posix/attributes.h"
#include "posix/input.h"
#include "posix/lookup.h"

namespace amx::posix {

bool PosixNewFile::Write(ByteSpan head, ByteSpan tail, Failure& failure) {
    struct iovec parts[2] = {{const_cast<unsigned char*>(head.data), head.size},
                             {const_cast<unsigned char*>(tail.data), tail.size}};
    length_ += head.size + tail.size;  // once written, which a failure makes moot
    struct iovec* next = parts;
    int count = 2;
    while (count > 0) {
        if (next->iov_len == 0) {
            ++next, --count;
            continue;
        }
        const ssize_t n = SysWritev(fd_.get(), next, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, n < 0 ? errno : ENOSPC);
        }
        // Drop what was written, whole parts first.
        auto written = static_cast<std::size_t>(n);
        while (count > 0 && written >= next->iov_len) {
            written -= next->iov_len;
            ++next, --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<unsigned char*>(next->iov_base) + written;
            next->iov_len -= written;
        }
    }
    return true;
}

namespace {

// Where the next data of the file open as `fd` begins, at or after `from`,
// and where it ends; `end` for none before it (the rest is a hole). A file
// system that does not tell holes has data everywhere.
void NextData(int fd, off_t from, off_t end, off_t& data, off_t& hole) {
    data = ::lseek(fd, from, SEEK_DATA);
    if (data < 0) {
        data = errno == ENXIO ? end : from;
        hole = end;
        return;
    }
    data = std::min(data, end);
    hole = ::lseek(fd, data, SEEK_HOLE);
    hole = hole < 0 ? end : std::min(hole, end);
}

}  // namespace

bool PosixNewFile::CopyBody(InputFile& input, long long from, std::size_t length,
                            const ReadWatch& watch, Failure& failure) {
    // A sparse input stays sparse: its holes are left holes in the new
    // file, shifted by the header's change, rather than written out.
    const int in = static_cast<PosixInput&>(input).fd();
    const auto start = static_cast<off_t>(from);
    const auto end = static_cast<off_t>(from + static_cast<long long>(length));
    CopyWatch copy{watch, 0};
    bool endsInAHole = false;
    for (off_t offset = start; offset < end;) {
        off_t data = 0;
        off_t hole = 0;
        NextData(in, offset, end, data, hole);
        if (data > offset) {
            const off_t gap = data - offset;
            if (::lseek(fd_.get(), gap, SEEK_CUR) < 0) {
                return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
            }
            length_ += static_cast<std::size_t>(gap);
            offset = data;
            endsInAHole = offset == end;
            if (!copy.Went(static_cast<std::size_t>(gap))) {
                return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_INTERRUPTED);
            }
            continue;
        }
        if (!CopyRange(in, offset, static_cast<std::size_t>(hole - offset), copy, failure)) {
            return false;
        }
        offset = hole;
    }
    // A hole at the end is made by the file's length alone.
    if (endsInAHole && SysFtruncate(fd_.get(), static_cast<off_t>(length_)) != 0) {
        return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
    }
    return true;
}

bool PosixNewFile::CopyRange(int in, off_t from, std::size_t length, CopyWatch& copy,
                             Failure& failure) {
    constexpr std::size_t kUnwatchedPiece = std::size_t{64} << 20;
    constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    std::size_t piece = copy.watch ? kWatchedReadPiece : kUnwatchedPiece;
    if (const std::size_t limit = WriteLimit()) {
        piece = std::min(piece, limit);  // a test's short writes
    }
    std::unique_ptr<unsigned char[]> buffer;  // only where the kernel does not copy
    // The kernel copies a body that keeps its place within the page, page
    // by page (sharing the blocks, where the file system can). A body
    // shifted by a header of another length would straddle every page: a
    // buffer copies that about twice as fast.
    constexpr std::size_t kPage = 4096;
    bool kernelCopies = static_cast<std::size_t>(from) % kPage == length_ % kPage;
    off_t offset = from;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t want = std::min(piece, length - done);
        ssize_t n = 0;
        if (kernelCopies) {
            off_t at = offset;
            n = SysCopyFileRange(in, &at, fd_.get(), want);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                // Not between these files (another file system, FUSE), or a
                // failure: the same piece is read and written instead,
                // which says which side fails and why.
                kernelCopies = false;
                continue;
            }
            length_ += static_cast<std::size_t>(n);
        } else {
            if (!buffer) {
                buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
                if (!buffer) {
                    return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_NO_MEMORY);
                }
            }
            n = SysPread(in, buffer.get(), std::min(want, kBufferSize), offset);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, errno);
            }
            if (n > 0 &&
                !Write({buffer.get(), static_cast<std::size_t>(n)}, {nullptr, 0}, failure)) {
                return false;
            }
        }
        if (n == 0) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_CHANGED);  // ended sooner
        }
        offset += n;
        done += static_cast<std::size_t>(n);
        if (!copy.Went(static_cast<std::size_t>(n))) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_INTERRUPTED);
        }
    }
    return true;
}

bool PosixNewFile::CopyAttributes(Failure& failure) {
    const Pinned& old = destination_.pinned();
    NotKept notKept;
    int error = 0;
    if (old.exists) {
        Folder& folder = destination_.sharedFolder();
        (void)FolderRefusal(folder);
        error = CopyReplacedAttributes(destination_.attributeSource(), old.status,
                                       folder.defaultAcl, fd_.get(), notKept);
    } else {
        error = KeepInputsAccess(input_.fd(), input_.pinned().status, fd_.get(), notKept);
    }
    notKept_ = std::move(notKept.attributes);
    ownershipNotKept_ = notKept.ownership;
    return error == 0 || Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, error);
}

}  // namespace amx::posix
