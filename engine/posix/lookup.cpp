// SPDX-License-Identifier: MIT
// Resolving a name once: folders opened one level at a time from a held
// descriptor, links followed by the kernel's rules, and a regular file
// opened without blocking so that no FIFO or device is ever waited on.
#include "posix/lookup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "posix/sweep.h"

namespace amx::posix {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

bool ProtectedSymlinks() {
    const int forced = ProtectedSymlinksOverride();
    if (forced >= 0) {
        return forced != 0;
    }
    static const bool enabled = [] {
        std::FILE* file = std::fopen("/proc/sys/fs/protected_symlinks", "re");
        if (file == nullptr) {
            return false;
        }
        char text[16] = {};
        const bool read = std::fgets(text, sizeof text, file) != nullptr;
        std::fclose(file);
        return read && std::strtol(text, nullptr, 10) != 0;
    }();
    return enabled;
}

// What a folder part of a path comes to under `rules`: the same folder for
// every name of a batch in it.
std::string FolderKey(const LookupRules& rules, const std::string& folderPart) {
    return folderPart + '\n' + std::to_string(std::min(rules.linkFreeFrom, folderPart.size())) +
           (rules.followLinks ? "+" : "-");
}

// Opens the folder of a name's first lookup, or finds it already open in
// the batch's folders.
template <typename Open>
std::shared_ptr<Folder> FirstFolder(const LookupRules& rules, const std::string& folderPart,
                                    const Open& open) {
    if (rules.folders != nullptr) {
        return rules.folders->FindOrOpen(FolderKey(rules, folderPart), open);
    }
    Fd opened = open();
    return opened ? std::make_shared<Folder>(std::move(opened)) : nullptr;
}

}  // namespace

int LookupProblem(int error) {
    switch (error) {
        case ENOENT:
            return AMX_PROBLEM_NOT_FOUND;
        case ELOOP:
            return AMX_PROBLEM_LINK_LOOP;
        default:
            return AMX_PROBLEM_SYSTEM;
    }
}

void SplitPath(const std::string& path, std::string& folderPart, std::string& name) {
    const std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos) {
        folderPart = ".";
    } else if (slash == 0) {
        folderPart = "/";
    } else {
        folderPart = path.substr(0, slash);
    }
    if (name.empty() || name == "." || name == "..") {
        folderPart = path;
        name.clear();
    }
}

Fd OpenFolderPath(int base, const std::string& path) {
    Fd whole(SysOpenAt(base, path.c_str(), O_PATH | O_DIRECTORY));
    if (whole || errno != ENAMETOOLONG) {
        return whole;
    }
    Fd current;  // none yet: `base`
    std::size_t start = 0;
    while (true) {
        const int from = current ? current.get() : base;
        if (path.size() - start < PATH_MAX) {
            return Fd(SysOpenAt(from, start < path.size() ? path.c_str() + start : ".",
                                O_PATH | O_DIRECTORY));
        }
        const std::size_t cut = path.rfind('/', start + PATH_MAX - 2);
        if (cut == std::string::npos || cut < start || (cut == start && start > 0)) {
            errno = ENAMETOOLONG;  // one name longer than any the system takes
            return Fd();
        }
        const std::string part = cut == 0 ? std::string("/") : path.substr(start, cut - start);
        current = Fd(SysOpenAt(from, part.c_str(), O_PATH | O_DIRECTORY));
        if (!current) {
            return Fd();
        }
        start = cut + 1;
    }
}

namespace {

Fd OpenFolder(int base, const std::string& path, std::size_t linkFreeFrom, bool followLinks) {
    if (followLinks || linkFreeFrom >= path.size()) {
        return OpenFolderPath(base, path);
    }
    std::string trusted = path.substr(0, linkFreeFrom);
    while (trusted.size() > 1 && trusted.back() == '/') {
        trusted.pop_back();
    }
    Fd current = OpenFolderPath(base, trusted.empty() ? "." : trusted);
    std::size_t start = linkFreeFrom;
    while (current && start < path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? path.size() : end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        // ".." could lead out of the tree the walk was given.
        if (part == "..") {
            errno = EACCES;
            return Fd();
        }
        current = Fd(SysOpenAt(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
    }
    return current;
}

}  // namespace

bool Resolve(const char* path, const LookupRules& rules, int step, Pinned& pinned,
             Failure& failure) {
    std::string current = path;
    if (current.empty()) {
        return Fail(failure, step, AMX_PROBLEM_NOT_FOUND, ENOENT);
    }
    Fd base;  // the folder that holds the link last followed
    for (int hop = 0;; ++hop) {
        std::string folderPart;
        std::string name;
        SplitPath(current, folderPart, name);
        const bool firstLookup = hop == 0;
        const auto open = [&] {
            return OpenFolder(base ? base.get() : AT_FDCWD, folderPart,
                              firstLookup ? rules.linkFreeFrom : 0,
                              rules.followLinks || !firstLookup);
        };
        std::shared_ptr<Folder> folder;
        if (firstLookup) {
            folder = FirstFolder(rules, folderPart, open);
        } else if (Fd opened = open()) {
            folder = std::make_shared<Folder>(std::move(opened));
        }
        if (!folder) {
            const int error = errno;
            if (!rules.followLinks && (error == ELOOP || error == ENOTDIR)) {
                return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR, error);
            }
            return Fail(failure, step, LookupProblem(error), error);
        }
        if (name.empty()) {
            return Fail(failure, step, AMX_PROBLEM_IS_FOLDER, EISDIR);
        }
        struct stat status {};
        if (firstLookup && rules.listedAsFile && !rules.followLinks) {
            pinned.folder = std::move(folder);
            pinned.name = name;
            pinned.exists = true;
            pinned.statusKnown = false;
            return true;
        }
        if (::fstatat(folder->fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return Fail(failure, step, AMX_PROBLEM_SYSTEM, errno);
            }
            pinned.folder = std::move(folder);
            pinned.name = name;
            pinned.exists = false;
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            pinned.folder = std::move(folder);
            pinned.name = name;
            pinned.exists = true;
            pinned.status = status;
            return true;
        }
        if (!rules.followLinks) {
            return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR, ELOOP);
        }
        if (hop >= kMaxLinkHops) {
            return Fail(failure, step, AMX_PROBLEM_LINK_LOOP, ELOOP);
        }
        // The kernel follows a link in a sticky world-writable folder only
        // for the link's owner or the folder's.
        struct stat folderStatus {};
        if (ProtectedSymlinks() && ::fstat(folder->fd.get(), &folderStatus) == 0 &&
            (folderStatus.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
            status.st_uid != ::geteuid() && status.st_uid != folderStatus.st_uid) {
            return Fail(failure, step, AMX_PROBLEM_SYSTEM, EACCES);
        }
        std::string target(static_cast<std::size_t>(status.st_size) + 2, '\0');
        const ssize_t length =
            ::readlinkat(folder->fd.get(), name.c_str(), target.data(), target.size());
        if (length < 0) {
            return Fail(failure, step, AMX_PROBLEM_SYSTEM, errno);
        }
        if (static_cast<std::size_t>(length) >= target.size()) {
            return Fail(failure, step, AMX_PROBLEM_CHANGED);  // grew while it was read
        }
        target.resize(static_cast<std::size_t>(length));
        if (target.empty()) {
            return Fail(failure, step, AMX_PROBLEM_NOT_FOUND, ENOENT);
        }
        if (target[0] != '/') {
            // A relative target starts in the link's folder.
            base = Fd(::fcntl(folder->fd.get(), F_DUPFD_CLOEXEC, 0));
            if (!base) {
                return Fail(failure, step, AMX_PROBLEM_SYSTEM, errno);
            }
        } else {
            base = Fd();
        }
        current = target;
    }
}

bool Pin(const char* path, const LookupRules& rules, int step, Pinned& pinned, Failure& failure) {
    if (!Resolve(path, rules, step, pinned, failure)) {
        return false;
    }
    if (rules.sweep) {
        Folder& folder = *pinned.folder;
        std::call_once(folder.swept, [&folder] { RemoveLeftovers(folder.fd.get()); });
    }
    return true;
}

Fd OpenRegularAt(int folder, const std::string& name, int flags, struct stat& status) {
    // A lookup, as a look at the status is: not a call a test fails.
    const Fd path(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!path) {
        return Fd();
    }
    if (::fstat(path.get(), &status) != 0) {
        return Fd();
    }
    if (!S_ISREG(status.st_mode)) {
        errno = 0;
        return Fd();
    }
    // Opened again through the path's descriptor, which reaches that very
    // file whatever its name holds now.
    static const bool procHasDescriptors = ::access("/proc/self/fd", X_OK) == 0;
    if (procHasDescriptors) {
        return Fd(SysOpenAt(AT_FDCWD, ProcPath(path.get()).c_str(), flags & ~O_NOFOLLOW));
    }
    // Without /proc, opened by its name: what was opened is looked at once
    // more, which leaves only an open of something put there in between.
    Fd opened(SysOpenAt(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat now {};
    if (opened && (::fstat(opened.get(), &now) != 0 || !SameFile(now, status))) {
        errno = ELOOP;
        return Fd();
    }
    return opened;
}

int TypeProblem(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) {
        return AMX_PROBLEM_IS_FOLDER;
    }
    return S_ISREG(status.st_mode) ? AMX_PROBLEM_NONE : AMX_PROBLEM_NOT_REGULAR;
}

int TypeError(const struct stat& status) { return S_ISDIR(status.st_mode) ? EISDIR : 0; }

int FolderRefusal(Folder& folder) {
    std::call_once(folder.questionsAsked, [&folder] {
        int unreadable = 0;
        const int readable = folder.Readable(unreadable);
        if (::faccessat(folder.fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
            folder.refusal = errno;
        } else if (FlagsForbidReplacing(readable)) {
            folder.refusal = EPERM;
        }
        // A folder's default ACL reaches the files made in it.
        folder.defaultAcl = readable < 0 ||
                            ::fgetxattr(readable, "system.posix_acl_default", nullptr, 0) >= 0 ||
                            (errno != ENODATA && errno != EOPNOTSUPP);
    });
    return folder.refusal;
}

bool FlagsForbidReplacing(int fd) {
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        return false;  // the file system has no such flags
    }
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace amx::posix
