// SPDX-License-Identifier: MIT
// Writing the new file: its contents, from memory or copied from the input,
// and the attributes of the file it replaces.
#include "posix/newfile.h"

#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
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

bool PosixNewFile::CopyBody(InputFile& input, long long from, std::size_t length,
                            const ReadWatch& watch, Failure& failure) {
    const int in = static_cast<PosixInput&>(input).fd();
    constexpr std::size_t kUnwatchedPiece = std::size_t{64} << 20;
    constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    std::size_t piece = watch ? kWatchedReadPiece : kUnwatchedPiece;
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
    auto offset = static_cast<off_t>(from);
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
        if (watch && !watch(done)) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_INTERRUPTED);
        }
    }
    return true;
}

bool PosixNewFile::CopyAttributes(Failure& failure) {
    const Pinned& old = destination_.pinned();
    if (!old.exists) {
        return true;
    }
    const struct stat& original = old.status;
    const int fd = fd_.get();
    const auto fail = [&](int error) {
        return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, error);
    };

    // Owner and group first: changing them clears the set-id bits, which the
    // mode then restores. Only a privileged process may give a file away;
    // a member of the group may still set the group.
    struct stat created {};
    if (::fstat(fd, &created) != 0) {
        return fail(errno);
    }
    int groupError = EPERM;  // why the group could not be kept, should it not be
    if (created.st_uid != original.st_uid || created.st_gid != original.st_gid) {
        if (SysFchown(fd, original.st_uid, original.st_gid) != 0) {
            if (::fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0) {
                groupError = errno;
            }
        }
        if (::fstat(fd, &created) != 0) {
            return fail(errno);
        }
    }

    // Extended attributes while the file is still its creator's to change.
    const int source = destination_.attributeSource();
    // An ACL that may or may not be there is taken to be: either it is
    // copied, or the new file is made no more accessible than it allowed.
    // Most files have no extended attribute at all, which one look at the
    // size of their list tells; the libraries then have nothing to copy.
    const ssize_t listed = source >= 0 ? ::flistxattr(source, nullptr, 0) : 0;
    const bool none = listed == 0 || (listed < 0 && (errno == ENOTSUP || errno == ENOSYS));
    const bool hasAcl = !none && HoldsAcl(source) != 0;
    if (!none) {
        notKept_ = CopyExtendedAttributes(source, fd);
    }
    for (const AmxAttributeNotKept& lost : notKept_) {
        // An ACL of another kind: without it the folder's, or none, decides
        // who may open the file.
        if (!lost.name.empty() &&
            SystemAction(lost.name.c_str(), nullptr) == ATTR_ACTION_PERMISSIONS) {
            return fail(lost.systemError);
        }
    }
    // A folder's default ACL reaches the new file; the old one had none.
    Folder& folder = destination_.sharedFolder();
    (void)FolderRefusal(folder);
    if (!hasAcl && folder.defaultAcl) {
        (void)::fremovexattr(fd, kAclAccess);
    }

    mode_t mode = original.st_mode & 07777;
    // Another owner or group: whoever they were now counts among the others
    // (or the new group), who may have no more than each of them had.
    mode_t others = mode & S_IRWXO;
    mode_t group = (mode & S_IRWXG) >> 3;
    if (created.st_uid != original.st_uid) {
        mode &= ~static_cast<mode_t>(S_ISUID);
        const mode_t owner = (mode & S_IRWXU) >> 6;
        others &= owner;
        group &= owner;
    }
    if (created.st_gid != original.st_gid) {
        others &= group;
        // The new group may have no more than everyone else had.
        group &= others;
        mode &= ~static_cast<mode_t>(S_ISGID);
    }
    mode = (mode & ~static_cast<mode_t>(S_IRWXG | S_IRWXO)) | (group << 3) | others;
    if (SysFchmod(fd, mode) != 0) {
        // A file system without modes (FAT, exFAT) shows every file with the
        // mode of its mount, the old one's too: nothing to change then.
        const int error = errno;
        struct stat shown {};
        if ((error != ENOSYS && error != EPERM && error != EOPNOTSUPP) ||
            ::fstat(fd, &shown) != 0 || (shown.st_mode & 07777) != mode) {
            return fail(error);
        }
    }
    if (!hasAcl) {
        return true;
    }
    // The ACL's group entry is for the owning group: under another group it
    // would give that group what it never had, so the file goes without.
    int error = groupError;
    if (created.st_gid == original.st_gid) {
        error = CopyAccessAcl(source, fd);
        if (error == 0) {
            return true;
        }
    }
    // Without its ACL, the mode's group bits (the ACL's mask) would all go to
    // the owning group, and its other bits to every user the ACL named.
    const mode_t least = LeastPermissionsOfAcl(source);
    mode = (mode & ~static_cast<mode_t>(S_IRWXG | S_IRWXO)) | (mode & S_IRWXG & (least << 3)) |
           (mode & S_IRWXO & least);
    if (const int more = NoMoreAccessWithoutAcl(fd, mode)) {
        return fail(more);
    }
    notKept_.push_back({kAclAccess, error});
    return true;
}

}  // namespace amx::posix
