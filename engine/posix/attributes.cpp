// SPDX-License-Identifier: MIT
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

}  // namespace amx::posix
