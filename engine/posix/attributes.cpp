// SPDX-License-Identifier: MIT
// The new file's owner, group, mode, extended attributes and ACL. Each one
// that cannot be kept is reported; one whose loss would give anyone more
// access than the old file did fails the conversion instead.
#include "posix/attributes.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "posix/syscalls.h"

#ifndef ENOTSUP
#define ENOTSUP EOPNOTSUPP
#endif

namespace amx::posix {

namespace {

// What libattr and libacl tell through their error context while they copy:
// each attribute they could not copy, and why. Their messages themselves are
// not kept, only the attribute and the errno set when they are reported; the
// paths they take are only for those messages, so they get empty ones.
struct CopyReport : error_context {
    CopyReport() : error_context{&Reported, &Quoted, &Freed} {}

    // Let through by the filter, in the order met.
    std::vector<std::string> tried;
    // The name the filter let through last; a message that quotes it is
    // about that attribute.
    const char* current = nullptr;
    bool aboutCurrent = false;
    std::vector<AmxAttributeNotKept> failed;
    int unnamedError = 0;  // a message about no one attribute (listing, or a
                           // file system that took none of them)

    static CopyReport& Of(error_context* context) { return *static_cast<CopyReport*>(context); }

    // NOLINTNEXTLINE(cert-dcl50-cpp): the libraries' callback is C's, variadic.
    static void Reported(error_context* context, const char* /*format*/, ...) {
        const int error = errno;
        CopyReport& report = Of(context);
        if (report.aboutCurrent && report.current != nullptr) {
            report.failed.push_back({report.current, error});
        } else if (report.unnamedError == 0) {
            report.unnamedError = error;
        }
        report.aboutCurrent = false;
        errno = error;
    }
    static const char* Quoted(error_context* context, const char* text) {
        CopyReport& report = Of(context);
        if (text != nullptr && text == report.current) {
            report.aboutCurrent = true;
        }
        return text;
    }
    static void Freed(error_context* /*context*/, const char* /*text*/) {}
};

}  // namespace

int SystemAction(const char* name, error_context* context) {
    static std::mutex asking;
    const std::lock_guard<std::mutex> lock(asking);
    return attr_copy_action(name, context);
}

namespace {

// Which extended attributes travel to the new file. Not copied:
// - the POSIX ACLs: perm_copy_fd sets the access ACL together with the
//   mode, and a default ACL belongs to folders only;
// - security.ima and security.evm: the kernel's measurement and signature of
//   the old contents, wrong for the new ones, which the kernel measures
//   itself;
// - what the system's /etc/xattr.conf says to skip, as cp honours it.
// Everything else is copied, labels and file capabilities too (the file
// replaced had them, and cp keeps them as well), and so are ACLs of other
// kinds (NFSv4), which xattr.conf leaves to a copy of the permissions that
// knows only POSIX ACLs.
int ShallCopy(const char* name, error_context* context) {
    const std::string attribute = name;
    if (attribute.compare(0, 16, "system.posix_acl") == 0 || attribute == "security.ima" ||
        attribute == "security.evm" || SystemAction(name, context) == ATTR_ACTION_SKIP) {
        return 0;
    }
    CopyReport& report = CopyReport::Of(context);
    report.tried.push_back(attribute);
    report.current = name;
    report.aboutCurrent = false;
    // The test seam stands for the write attr_copy_fd makes next.
    if (const int error = SysAttributeWriteFault()) {
        report.failed.push_back({attribute, error});
        return 0;
    }
    return 1;
}

// Whether `fd` holds the attribute `name` with the bytes `source` holds:
// nothing was lost then, though the write was refused (a label the new file
// got from the policy already, say).
bool HoldsSame(int source, int fd, const std::string& name) {
    const auto value = [&name](int from, std::vector<char>& bytes) {
        const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) {
            return false;
        }
        bytes.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(from, name.c_str(), bytes.data(), bytes.size());
        return got == size;
    };
    std::vector<char> theirs;
    std::vector<char> ours;
    return value(source, theirs) && value(fd, ours) && theirs == ours;
}

}  // namespace

std::vector<AmxAttributeNotKept> CopyExtendedAttributes(int source, int fd) {
    CopyReport report;
    if (attr_copy_fd("", source, "", fd, &ShallCopy, &report) == 0) {
        return report.failed;
    }
    std::vector<AmxAttributeNotKept> lost;
    for (AmxAttributeNotKept& failed : report.failed) {
        if (!HoldsSame(source, fd, failed.name)) {
            lost.push_back(std::move(failed));
        }
    }
    // A file system that takes none of them is reported once for all.
    if (report.unnamedError != 0) {
        if (report.tried.empty()) {
            lost.push_back({std::string(), report.unnamedError});  // not even listed
        }
        for (const std::string& name : report.tried) {
            const bool named = std::any_of(lost.begin(), lost.end(), [&name](const auto& entry) {
                return entry.name == name;
            });
            if (!named && ::fgetxattr(fd, name.c_str(), nullptr, 0) < 0) {
                lost.push_back({name, report.unnamedError});
            }
        }
    }
    return lost;
}

int CopyAccessAcl(int source, int fd) {
    CopyReport report;
    errno = 0;
    if (SysPermCopyFd(source, fd, &report) == 0) {
        return 0;
    }
    if (report.unnamedError != 0) {
        return report.unnamedError;
    }
    return errno != 0 ? errno : EIO;  // refused before the library said why
}

mode_t LeastPermissionsOfAcl(int fd) {
    acl_t acl = acl_get_fd(fd);
    if (acl == nullptr) {
        return 0;
    }
    int mask = 07;
    int groupClass = 07;  // the owning group and the named users and groups
    int others = 07;
    bool read = true;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0) {
            read = false;
            break;
        }
        const int bits = (acl_get_perm(permissions, ACL_READ) == 1 ? 4 : 0) |
                         (acl_get_perm(permissions, ACL_WRITE) == 1 ? 2 : 0) |
                         (acl_get_perm(permissions, ACL_EXECUTE) == 1 ? 1 : 0);
        if (tag == ACL_MASK) {
            mask = bits;
        } else if (tag == ACL_OTHER) {
            others = bits;
        } else if (tag == ACL_GROUP_OBJ || tag == ACL_USER || tag == ACL_GROUP) {
            groupClass &= bits;
        }
    }
    acl_free(acl);
    return read ? static_cast<mode_t>(groupClass & mask & others) : 0;
}

int HoldsAcl(int fd) {
    const int extended = acl_extended_fd(fd);
    if (extended < 0 && (errno == ENOTSUP || errno == ENOSYS)) {
        return 0;  // the file system has no ACLs
    }
    return extended;
}

int NoMoreAccessWithoutAcl(int fd, mode_t mode) {
    if (HoldsAcl(fd) != 0) {
        acl_t minimal = acl_from_mode(mode);
        const bool set = minimal != nullptr && SysAclSetFd(fd, minimal) == 0;
        const int error = errno;
        if (minimal != nullptr) {
            acl_free(minimal);
        }
        if (!set && HoldsAcl(fd) != 0) {
            return error != 0 ? error : EIO;
        }
    }
    if (SysFchmod(fd, mode) != 0) {
        return errno;
    }
    return 0;
}

mode_t NarrowedMode(mode_t original, bool otherOwner, bool otherGroup, mode_t aclLeast) {
    mode_t mode = original & 07777;
    mode_t others = mode & S_IRWXO;
    mode_t group = (mode & S_IRWXG) >> 3;
    if (otherOwner) {
        mode &= ~static_cast<mode_t>(S_ISUID);
        const mode_t owner = (mode & S_IRWXU) >> 6;
        others &= owner;
        group &= owner;
    }
    if (otherGroup) {
        others &= group;
        group &= others;
        mode &= ~static_cast<mode_t>(S_ISGID);
    }
    group &= aclLeast & 07;
    others &= aclLeast & 07;
    return (mode & ~static_cast<mode_t>(S_IRWXG | S_IRWXO)) | (group << 3) | others;
}

namespace {

// Gives `fd` the owner and the group of `original` as far as the process
// may (only a privileged one gives a file away; a member of the group may
// still set the group): changing them clears the set-id bits, which the
// mode then restores. `created` is the new file's status, before and after.
// False (errno) where the new file cannot even be looked at.
bool KeepOwnership(int fd, const struct stat& original, struct stat& created, NotKept& notKept) {
    if (created.st_uid == original.st_uid && created.st_gid == original.st_gid) {
        return true;
    }
    int ownerError = 0;
    int groupError = 0;
    if (SysFchown(fd, original.st_uid, original.st_gid) != 0) {
        ownerError = errno;
        groupError = ::fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0 ? errno : 0;
    }
    if (::fstat(fd, &created) != 0) {
        return false;
    }
    AmxOwnershipNotKept& told = notKept.ownership;
    told.owner = created.st_uid;
    told.group = created.st_gid;
    told.ownerError = created.st_uid == original.st_uid ? 0 : ownerError != 0 ? ownerError : EPERM;
    told.groupError = created.st_gid == original.st_gid ? 0
                      : groupError != 0                 ? groupError
                      : ownerError != 0                 ? ownerError
                                                        : EPERM;
    return true;
}

// Sets the mode of `fd`. A file system without modes (FAT, exFAT) shows
// every file with the mode of its mount, the old one's too: nothing to
// change then. Returns the errno, or 0.
int SetMode(int fd, mode_t mode) {
    if (SysFchmod(fd, mode) == 0) {
        return 0;
    }
    const int error = errno;
    struct stat shown {};
    if ((error != ENOSYS && error != EPERM && error != EOPNOTSUPP) || ::fstat(fd, &shown) != 0 ||
        (shown.st_mode & 07777) != mode) {
        return error;
    }
    return 0;
}

// Copies the extended attributes of `source` but the ACLs; an ACL of
// another kind that cannot go with them is a failure (errno), since
// without it the folder's, or none, decides who may open the file.
int CopyOtherAttributes(int source, int fd, NotKept& notKept) {
    notKept.attributes = CopyExtendedAttributes(source, fd);
    for (const AmxAttributeNotKept& lost : notKept.attributes) {
        if (!lost.name.empty() &&
            SystemAction(lost.name.c_str(), nullptr) == ATTR_ACTION_PERMISSIONS) {
            return lost.systemError;
        }
    }
    return 0;
}

// Whether `source` may hold an ACL: most files have no extended attribute
// at all, which one look at the size of their list tells; one that may or
// may not be there is taken to be, so that either it is copied or the new
// file is made no more accessible than it allowed. `none` says that there
// is no extended attribute of any kind.
bool MayHoldAcl(int source, bool& none) {
    const ssize_t listed = source >= 0 ? SysFlistxattr(source, nullptr, 0) : 0;
    none = listed == 0 || (listed < 0 && (errno == ENOTSUP || errno == ENOSYS));
    return !none && HoldsAcl(source) != 0;
}

}  // namespace

int CopyReplacedAttributes(int source, const struct stat& original, bool defaultAcl, int fd,
                           NotKept& notKept) {
    struct stat created {};
    if (::fstat(fd, &created) != 0 || !KeepOwnership(fd, original, created, notKept)) {
        return errno;
    }
    // Extended attributes while the file is still its creator's to change.
    bool none = true;
    const bool hasAcl = MayHoldAcl(source, none);
    if (!none) {
        if (const int error = CopyOtherAttributes(source, fd, notKept)) {
            return error;
        }
    }
    // A folder's default ACL reaches the new file; the old one had none.
    if (!hasAcl && defaultAcl) {
        (void)::fremovexattr(fd, kAclAccess);
    }
    const bool otherOwner = created.st_uid != original.st_uid;
    const bool otherGroup = created.st_gid != original.st_gid;
    if (const int error = SetMode(fd, NarrowedMode(original.st_mode, otherOwner, otherGroup))) {
        return error;
    }
    if (!hasAcl) {
        return 0;
    }
    // The ACL's group entry is for the owning group: under another group it
    // would give that group what it never had, so the file goes without.
    int error = notKept.ownership.groupError != 0 ? notKept.ownership.groupError : EPERM;
    if (!otherGroup) {
        error = CopyAccessAcl(source, fd);
        if (error == 0) {
            return 0;
        }
    }
    // Without its ACL, the mode's group bits (the ACL's mask) would all go to
    // the owning group, and its other bits to every user the ACL named.
    const mode_t mode =
        NarrowedMode(original.st_mode, otherOwner, otherGroup, LeastPermissionsOfAcl(source));
    if (const int more = NoMoreAccessWithoutAcl(fd, mode)) {
        return more;
    }
    notKept.attributes.push_back({kAclAccess, error});
    return 0;
}

int KeepInputsAccess(int input, const struct stat& inputStatus, int fd, NotKept& notKept) {
    struct stat created {};
    if (::fstat(fd, &created) != 0) {
        return errno;
    }
    // Made with the mode the umask allows, as far as the input had it; but
    // under its maker and in its maker's group, not the input's: whoever
    // they were now count among the others, who may have no more than each
    // of them had.
    const bool otherOwner = created.st_uid != inputStatus.st_uid;
    const bool otherGroup = created.st_gid != inputStatus.st_gid;
    const mode_t allowed = created.st_mode & 0777;
    const mode_t mode = NarrowedMode(allowed, otherOwner, otherGroup);
    bool none = true;
    if (!MayHoldAcl(input, none)) {
        return mode == allowed ? 0 : SetMode(fd, mode);
    }
    int error = EPERM;  // the ACL's group entry is for the input's group
    if (!otherGroup) {
        error = CopyAccessAcl(input, fd);
        if (error == 0) {
            // The ACL came with the input's permission bits, which the umask
            // may have allowed less of: as the file was created, no more.
            struct stat copied {};
            if (::fstat(fd, &copied) != 0) {
                return errno;
            }
            return SetMode(fd, copied.st_mode & mode & 0777);
        }
    }
    const mode_t least =
        NarrowedMode(allowed, otherOwner, otherGroup, LeastPermissionsOfAcl(input));
    if (const int more = NoMoreAccessWithoutAcl(fd, least)) {
        return more;
    }
    notKept.attributes.push_back({kAclAccess, error});
    return 0;
}

}  // namespace amx::posix
