// SPDX-License-Identifier: MIT
// The file layer on POSIX systems (Linux): names resolved once into a pinned
// folder descriptor and a name in it, unnamed temporary files, and an atomic
// exchange that checks what it displaced.
#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef AMX_HAVE_LIBURING
#include <liburing.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "faultinjection.h"
#include "filelayer.h"
#include "parallel.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace amx {

using testing::Call;

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;
constexpr char kAclAccess[] = "system.posix_acl_access";

// ---------------------------------------------------------------------------
// System calls, each behind the fault-injection point.

bool Injected(Call call) {
    if (const int error = InjectedFault(call)) {
        errno = error;
        return true;
    }
    return false;
}

int SysOpenAt(int folder, const char* name, int flags, mode_t mode = 0) {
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

// Reads until `size` bytes are in `buffer` or the file ends; `fromStart`
// reads from the start of the file whatever was read before.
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

// ---------------------------------------------------------------------------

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
        const int injected = InjectedFault(Call::Close);
        const int result = ::close(fd_);
        fd_ = -1;
        if (injected != 0) {
            errno = injected;
            return injected == EINTR;
        }
        return result == 0 || errno == EINTR;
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

// The same file, not written since `expected` was taken: a write changes the
// modification time (at the file system's granularity), an append the size.
bool Untouched(const struct stat& now, const struct stat& expected) {
    return SameFile(now, expected) && now.st_size == expected.st_size &&
           SameTime(now.st_mtim, expected.st_mtim);
}

// The names the folder open as `fd` lists, "." and ".." among them; closes
// `fd`. False when it cannot be read.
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

// How a wait for what another program or conversion holds ended.
enum class Waited {
    Got,      // the attempt succeeded
    Failed,   // it failed otherwise, or the bound passed
    Stopped,  // the stop flag was set
};

// Waits for `attempt` (0 on success, else -1 and errno) to succeed, asking
// again every few milliseconds rather than block in the kernel, so that a
// stop (Ctrl+C, Cancel in the window) ends the wait; for as long as it fails
// with `busyError`, and at most `maxPolls` more times where that is not -1.
template <typename Attempt>
Waited PollUntil(const TurnWait& wait, int busyError, int maxPolls, const Attempt& attempt) {
    RunHook(testing::Point::BeforeWait);
    constexpr long kPollNanoseconds = 20L * 1000 * 1000;
    for (int polls = 0; attempt() != 0; ++polls) {
        if ((errno != busyError && errno != EINTR) || (maxPolls >= 0 && polls >= maxPolls)) {
            return Waited::Failed;
        }
        if (wait.stop != nullptr && *wait.stop != 0) {
            return Waited::Stopped;
        }
        const struct timespec pause = {0, kPollNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
    return Waited::Got;
}

// Takes the turn that an advisory lock on `fd` stands for. flock, not a
// byte-range lock: it needs no write access, and it belongs to the open file
// description, so two conversions in one process take turns too.
Turn LockTurn(int fd, const TurnWait& wait) {
    const auto lock = [fd] { return ::flock(fd, LOCK_EX | LOCK_NB); };
    if (fd < 0 || lock() == 0) {
        return Turn::Taken;
    }
    if (errno != EWOULDBLOCK) {
        return Turn::Taken;  // no such locks here (ENOLCK; EBADF where NFS emulates them)
    }
    if (!wait.wait) {
        return Turn::Busy;
    }
    // A lock that fails otherwise while waited for is no lock here either.
    return PollUntil(wait, EWOULDBLOCK, -1, lock) == Waited::Stopped ? Turn::Busy : Turn::Taken;
}

// Where the system grants one, a read lease on the input tells of other
// programs writing it, which the turn does not: it is granted only while no
// one has the file open for writing, and any open for writing after that
// (or a truncation) breaks it, which the looks before and after the swap
// see. Such an open is held up by the kernel until the lease is let go (at
// the commit), for lease-break-time (45 s) at most. Where none is granted
// (a file that is not the user's own, leases turned off, some network file
// systems), the looks at size and times are what remains.
enum class Lease {
    Held,
    None,  // none here, or a program keeps the file open for writing
    Busy,  // a program has the file open for writing, and waiting was not allowed
};

Lease TakeLease(int fd, const TurnWait& wait) {
    // The kernel tells the holder of a lease that is being broken with a
    // signal, SIGIO unless told otherwise, which would end the process: the
    // looks ask instead. Once the file's owner is cleared the signal goes to
    // no one; for the instant before, it is one that is ignored unless the
    // program asks for it.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
        return Lease::None;
    }
    const auto take = [fd] {
        return Injected(Call::Lease) ? -1 : ::fcntl(fd, F_SETLEASE, F_RDLCK);
    };
    if (take() != 0) {
        if (errno != EAGAIN) {
            return Lease::None;
        }
        if (!wait.wait) {
            return Lease::Busy;
        }
        // A copy or a compiler still writing the file is waited for, a
        // while (2 s): a program that keeps the file open for writing longer
        // is left to the looks.
        constexpr int kMaxPolls = 100;
        const Waited waited = PollUntil(wait, EAGAIN, kMaxPolls, take);
        if (waited != Waited::Got) {
            return waited == Waited::Stopped ? Lease::Busy : Lease::None;
        }
    }
    (void)::fcntl(fd, F_SETOWN, 0);
    return Lease::Held;
}

// No program has opened the file held as `leaseFd` for writing since its
// lease was taken; -1 where no lease was granted.
bool NoWriterSince(int leaseFd) { return leaseFd < 0 || ::fcntl(leaseFd, F_GETLEASE) == F_RDLCK; }

// The problem that an errno of a lookup stands for.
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

// Splits `path` into the folder part and its last name. A path that ends in
// a slash, or whose last name is "." or "..", names a folder: `name` is then
// empty and `folder` the whole path.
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

// A folder that names are resolved in, held open, with what has been asked
// of it: the names a batch finds in one folder share it, so that the folder
// is resolved, swept of leftovers and asked its questions once.
struct Folder {
    explicit Folder(Fd pathFd) : fd(std::move(pathFd)) {}
    Fd fd;  // O_PATH

    // Opened for reading once, for its flags, its default ACL and its flush;
    // -1, with the error, where the process may not read it.
    int Readable(int& error) {
        std::call_once(readableOpened, [this] {
            readable = Fd(SysOpenAt(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK));
            readableError = readable ? 0 : errno;
        });
        error = readableError;
        return readable.get();
    }

    std::once_flag swept;
    std::once_flag readableOpened;
    Fd readable;
    int readableError = 0;
    std::once_flag questionsAsked;
    int refusal = 0;         // why no file may be made or renamed here (errno), or 0
    bool defaultAcl = true;  // new files here may inherit an ACL (true where unknown)
};

// A name resolved once: a folder held open and a name in it that is not a
// symbolic link.
struct Pinned {
    std::shared_ptr<Folder> folder;
    std::string name;
    bool exists = false;
    // False where a walk's listing said what the name is: then `status` is
    // taken once the file is open.
    bool statusKnown = true;
    struct stat status {};

    int folderFd() const { return folder->fd.get(); }
};

}  // namespace

// The folders a batch has resolved, the most recent first, as many as it
// may hold open; a folder that a conversion still holds stays open with it.
class FolderCache {
public:
    explicit FolderCache(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

    // The folder kept as `key`, or the one `open` opens, kept from now on;
    // null, with errno set, where it cannot be opened. One thread opens a
    // folder while those that want the same one wait for it.
    template <typename Open>
    std::shared_ptr<Folder> FindOrOpen(const std::string& key, const Open& open) {
        {
            // The folder of the last name is the folder of most names.
            const std::shared_lock<std::shared_mutex> reading(mutex_);
            if (!entries_.empty() && entries_.front().first == key) {
                return entries_.front().second;
            }
        }
        const std::lock_guard<std::shared_mutex> guard(mutex_);
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            if (entry->first == key) {
                entries_.splice(entries_.begin(), entries_, entry);
                return entries_.front().second;
            }
        }
        Fd opened = open();
        if (!opened) {
            return nullptr;
        }
        entries_.emplace_front(key, std::make_shared<Folder>(std::move(opened)));
        if (entries_.size() > capacity_) {
            entries_.pop_back();
        }
        return entries_.front().second;
    }

private:
    std::shared_mutex mutex_;
    std::list<std::pair<std::string, std::shared_ptr<Folder>>> entries_;
    std::size_t capacity_;
};

namespace {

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

// Opens `path` as a folder, under `base`. Without links, every name of it
// from byte `linkFreeFrom` on is opened without following a link.
// Opens the folder `path` as the kernel would resolve it, however long: a
// path the kernel refuses as longer than PATH_MAX is taken a part at a time,
// each cut at a '/' and resolved from the folder the one before came to.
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

// ---------------------------------------------------------------------------
// Leftovers of conversions that were killed: a hidden temporary file can
// outlive its process when it dies between naming the new file and
// removing the displaced one. The next process to look in the folder
// removes each such file that no live conversion holds (a conversion holds
// an advisory lock on its new file from its creation, and on the file it
// will displace, until the temporary name is gone), and only beside the
// file it stands for: either contents, new or old, are the other's copy.

// Once per folder and process: the folder's identity, its birth time
// included, since a removed folder's inode number comes back. Called with
// the sweeps' lock held.
bool FirstLookInFolder(int folder) {
    struct statx identity {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &identity) != 0) {
        return false;
    }
    static std::set<std::vector<unsigned long long>> seen;
    return seen
        .insert({identity.stx_dev_major, identity.stx_dev_minor, identity.stx_ino,
                 static_cast<unsigned long long>(identity.stx_btime.tv_sec),
                 identity.stx_btime.tv_nsec})
        .second;
}

void RemoveLeftovers(int folder) {
    // Held for the whole sweep: another thread's conversion in the folder
    // waits for it in its own lookup, so that the sweep never meets a
    // temporary file of this process before its lock is taken.
    static std::mutex sweeping;
    const std::lock_guard<std::mutex> guard(sweeping);
    if (!FirstLookInFolder(folder)) {
        return;
    }
    std::vector<std::string> listed;
    if (!ReadNames(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), listed)) {
        return;  // a folder this process may not read
    }
    const std::set<std::string> names(listed.begin(), listed.end());
    std::vector<std::string> temporaries;
    for (const std::string& name : listed) {
        if (!ShadowedName(name).empty()) {
            temporaries.push_back(name);
        }
    }
    for (const std::string& temporary : temporaries) {
        // A long name is cut in its temporary's name: any name cut to it.
        const std::string shadowed = ShadowedName(temporary);
        bool beside = names.count(shadowed) != 0;
        for (auto after = names.upper_bound(shadowed);
             !beside && after != names.end() && after->compare(0, shadowed.size(), shadowed) == 0;
             ++after) {
            beside = ShadowedName(*after).empty() && KeptOf(shadowed, *after);
        }
        struct stat named {};
        if (!beside || ::fstatat(folder, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode)) {
            continue;
        }
        const Fd held(::openat(folder, temporary.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        struct stat still {};
        if (held && ::fstat(held.get(), &opened) == 0 && SameFile(opened, named) &&
            ::flock(held.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, temporary.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(still, named)) {
            ::unlinkat(folder, temporary.c_str(), 0);
        }
    }
}

// Resolves `path` once into `pinned`, following symbolic links in its last
// name as the kernel would, or refusing them under `rules`.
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

// Resolves `path` as Resolve does; the folder it comes down to is cleared
// of killed conversions' leftovers on the first look into it.
bool Pin(const char* path, const LookupRules& rules, int step, Pinned& pinned, Failure& failure) {
    if (!Resolve(path, rules, step, pinned, failure)) {
        return false;
    }
    Folder& folder = *pinned.folder;
    std::call_once(folder.swept, [&folder] { RemoveLeftovers(folder.fd.get()); });
    return true;
}

int TypeProblem(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) {
        return AMX_PROBLEM_IS_FOLDER;
    }
    return S_ISREG(status.st_mode) ? AMX_PROBLEM_NONE : AMX_PROBLEM_NOT_REGULAR;
}

int TypeError(const struct stat& status) { return S_ISDIR(status.st_mode) ? EISDIR : 0; }

// ---------------------------------------------------------------------------

class PosixInput : public InputFile {
public:
    PosixInput(Pinned pinned, Fd fd) : pinned_(std::move(pinned)), fd_(std::move(fd)) {}

    Turn TakeTurn(const TurnWait& wait) override {
        if (LockTurn(fd_.get(), wait) == Turn::Busy) {
            return Turn::Busy;
        }
        // Taken before the file's size and times, so that no write falls
        // between the two unseen.
        const Lease lease = TakeLease(fd_.get(), wait);
        if (lease == Lease::Busy) {
            return Turn::Busy;
        }
        leased_ = lease == Lease::Held;
        // What was opened must be the regular file that was looked up; the
        // conversion that held the turn may have replaced it since. One that
        // did removed it, the converter's displaced file having no name left
        // by the time its turn is let go; a file of several names is looked
        // up again.
        struct stat opened {};
        if (!StatOpen(fd_.get(), opened, fixed_) || !S_ISREG(opened.st_mode) ||
            (pinned_.statusKnown && !SameFile(opened, pinned_.status)) || opened.st_nlink == 0) {
            return Turn::Moved;
        }
        struct stat named {};
        if (opened.st_nlink > 1 && (::fstatat(pinned_.folderFd(), pinned_.name.c_str(), &named,
                                              AT_SYMLINK_NOFOLLOW) != 0 ||
                                    !SameFile(opened, named))) {
            return Turn::Moved;
        }
        pinned_.status = opened;
        pinned_.statusKnown = true;
        return Turn::Taken;
    }

    bool HeldUntilCommit() const override { return true; }

    bool Unchanged(bool changeTime, bool writers) const override {
        struct stat now {};
        return ::fstat(fd_.get(), &now) == 0 && Untouched(now, pinned_.status) &&
               (!changeTime || SameTime(now.st_ctim, pinned_.status.st_ctim)) &&
               (!writers || NoWriterSince(leaseFd()));
    }

    long long Size() const override { return pinned_.status.st_size; }
    unsigned Permissions() const override { return pinned_.status.st_mode & 07777; }

    bool ReadStart(unsigned char* buffer, std::size_t size, std::size_t& got,
                   Failure& failure) override {
        return ReadUpTo(fd_.get(), buffer, size, true, got, failure);
    }

    bool ReadAll(unsigned char* buffer, std::size_t size, const ReadWatch& watch,
                 Failure& failure) override {
        std::size_t done = 0;
        // One byte more than expected, in the same read, to see the end of
        // the file: a read that stops short exactly at the size found it. (A
        // file system that reads short before its end only hides an append
        // this way, which the look at the size before the swap sees.)
        while (true) {
            const std::size_t left = size + 1 - done;
            const std::size_t room = watch ? std::min(left, kWatchedReadPiece) : left;
            const ssize_t n = SysRead(fd_.get(), buffer + done, room);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, errno);
            }
            if (n == 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
            if (done > size) {
                break;
            }
            if (watch && !watch(done)) {
                return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_INTERRUPTED);
            }
            if (done == size && static_cast<std::size_t>(n) < room) {
                break;
            }
        }
        if (done != size) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_CHANGED);
        }
        return true;
    }

    bool IsFileOf(const Destination& destination) const override;
    unsigned long long LinkCount() const override { return pinned_.status.st_nlink; }

    const Pinned& pinned() const { return pinned_; }
    int fd() const { return fd_.get(); }
    // The descriptor that holds the file's lease, or -1.
    int leaseFd() const { return leased_ ? fd_.get() : -1; }
    // Whether the file is immutable or append-only, as its status said.
    Fixed fixed() const { return fixed_; }
    int Release() override { return fd_.Release(); }

private:
    Pinned pinned_;
    Fd fd_;
    bool leased_ = false;
    Fixed fixed_ = Fixed::Unknown;
};

// ---------------------------------------------------------------------------

class PosixNewFile;

class PosixDestination : public Destination {
public:
    // `attributeSource`: a descriptor open on the existing file, to read its
    // extended attributes through, or -1.
    // `leaseFd`: the input's lease, where the destination is the input.
    // `fixed`: whether the existing file is immutable or append-only, where
    // its status told.
    PosixDestination(Pinned pinned, int attributeSource, Fd ownSource, int leaseFd = -1,
                     Fixed fixed = Fixed::Unknown)
        : pinned_(std::move(pinned)),
          attributeSource_(attributeSource),
          ownSource_(std::move(ownSource)),
          leaseFd_(leaseFd),
          fixed_(fixed) {}

    bool Exists() const override { return pinned_.exists; }
    Turn TakeTurn(const TurnWait& wait) override { return LockTurn(ownSource_.get(), wait); }
    bool SameEntryAs(const Destination& other) const override {
        const auto& posix = static_cast<const PosixDestination&>(other);
        return pinned_.name == posix.pinned_.name && FolderIdentity() == posix.FolderIdentity();
    }
    bool CheckReplaceable(Failure& failure) override;
    std::unique_ptr<NewFile> CreateNewFile(unsigned input, Failure& failure) override;

    const Pinned& pinned() const { return pinned_; }
    int folder() const { return pinned_.folderFd(); }
    Folder& sharedFolder() const { return *pinned_.folder; }
    const std::string& name() const { return pinned_.name; }
    int attributeSource() const { return attributeSource_; }
    int leaseFd() const { return leaseFd_; }

private:
    std::pair<dev_t, ino_t> FolderIdentity() const {
        struct stat status {};
        if (::fstat(pinned_.folderFd(), &status) != 0) {
            return {0, 0};
        }
        return {status.st_dev, status.st_ino};
    }

    Pinned pinned_;
    int attributeSource_;
    Fd ownSource_;  // open on the file the destination refers to, where it could be
    int leaseFd_;
    Fixed fixed_;
};

// Whether `folder` lists `name` as it is spelt. A folder that cannot be read
// lists nothing, so that a doubt counts as the same file.
bool Listed(int folder, const std::string& name) {
    std::vector<std::string> names;
    return ReadNames(SysOpenAt(folder, ".", O_RDONLY | O_DIRECTORY), names) &&
           std::find(names.begin(), names.end(), name) != names.end();
}

// Some file systems give each spelling of a name an inode number of its own
// (FAT and exFAT through FUSE, which are case-insensitive), so "CASE.AMX"
// and "case.amx" there look like two files. Two names are one file when
// everything the system tells of them is the same and one of them is not
// listed as it is spelt, or when they are the same name in folders that look
// the same in that way.
bool SpellingsOfOneFile(const Pinned& a, const Pinned& b) {
    const struct stat& x = a.status;
    const struct stat& y = b.status;
    if (x.st_dev != y.st_dev || x.st_size != y.st_size || x.st_nlink != y.st_nlink ||
        !SameTime(x.st_mtim, y.st_mtim) || !SameTime(x.st_ctim, y.st_ctim)) {
        return false;
    }
    if (a.name != b.name) {
        return !Listed(b.folderFd(), b.name) || !Listed(a.folderFd(), a.name);
    }
    struct stat folderA {};
    struct stat folderB {};
    return ::fstat(a.folderFd(), &folderA) == 0 && ::fstat(b.folderFd(), &folderB) == 0 &&
           folderA.st_dev == folderB.st_dev && SameTime(folderA.st_mtim, folderB.st_mtim) &&
           SameTime(folderA.st_ctim, folderB.st_ctim);
}

bool PosixInput::IsFileOf(const Destination& destination) const {
    const auto& other = static_cast<const PosixDestination&>(destination);
    if (!other.Exists()) {
        return false;
    }
    return SameFile(other.pinned().status, pinned_.status) ||
           SpellingsOfOneFile(pinned_, other.pinned());
}

// Whether the file system refuses to rename over or unlink in this place:
// an immutable or append-only folder takes new names but lets none go, so a
// temporary name made there could never be removed again.
bool FlagsForbidReplacing(int fd) {
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        return false;  // the file system has no such flags
    }
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// Why no file may be made in `folder`, or no name replaced there (an errno),
// or 0; asked once per folder.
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

bool PosixDestination::CheckReplaceable(Failure& failure) {
    // A rename replaces a read-only file as easily as any other: refuse what
    // writing into the file itself would refuse.
    if (pinned_.exists &&
        ::faccessat(folder(), pinned_.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
    }
    if (const int refusal = FolderRefusal(*pinned_.folder)) {
        return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, refusal);
    }
    // The file's own flags, where its status did not tell them.
    if (pinned_.exists && (fixed_ == Fixed::Unknown ? FlagsForbidReplacing(attributeSource_)
                                                    : fixed_ == Fixed::Yes)) {
        return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, EPERM);
    }
    return true;
}

// ---------------------------------------------------------------------------

// EEXIST: another file has the name, and the next one is tried.
NameAttempt FailedAttempt(int error) {
    return error == EEXIST ? NameAttempt::Taken : NameAttempt::Failed;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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

// What /etc/xattr.conf says of the attribute `name`: ATTR_ACTION_SKIP,
// ATTR_ACTION_PERMISSIONS (an ACL of some kind), or 0. libattr reads the
// file on its first question, into state of its own that nothing guards: a
// batch's threads ask one at a time.
int SystemAction(const char* name, error_context* context) {
    static std::mutex asking;
    const std::lock_guard<std::mutex> lock(asking);
    return attr_copy_action(name, context);
}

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
    if (Injected(Call::SetXattr)) {
        report.failed.push_back({attribute, errno});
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

// Copies the extended attributes of `source` but the ACLs to `fd`; returns
// those it could not copy.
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

// Copies the access ACL of `source`, together with its permission bits, to
// `fd`; returns the errno of the failure, or 0.
int CopyAccessAcl(int source, int fd) {
    if (Injected(Call::SetXattr)) {
        return errno;
    }
    CopyReport report;
    if (perm_copy_fd("", source, "", fd, &report) == 0) {
        return 0;
    }
    return report.unnamedError != 0 ? report.unnamedError : EIO;
}

// The least permissions the access ACL of `fd` gives anyone but the owner:
// the owning group, each named user and group (each limited by the mask),
// and everyone else; 0 when it cannot be read. Without the ACL, the mode's
// group and other bits reach whom its entries named, a user it denied
// included, so they may give no more than this.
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

// Whether `fd` holds an access ACL beyond its permission bits (1), none
// (0), or cannot tell (-1). A regular file has no default ACL.
int HoldsAcl(int fd) {
    const int extended = acl_extended_fd(fd);
    if (extended < 0 && (errno == ENOTSUP || errno == ENOSYS)) {
        return 0;  // the file system has no ACLs
    }
    return extended;
}

// The new file goes without the ACL of the file it replaces, and must be no
// more accessible than that file was: it gets `mode`, which the caller made
// no more than the ACL gave, and any ACL it took from its folder goes.
// Returns the errno that leaves it more accessible, or 0.
int NoMoreAccessWithoutAcl(int fd, mode_t mode) {
    if (HoldsAcl(fd) != 0) {
        acl_t minimal = acl_from_mode(mode);
        const bool set =
            minimal != nullptr && !Injected(Call::SetXattr) && acl_set_fd(fd, minimal) == 0;
        const int error = errno;
        if (minimal != nullptr) {
            acl_free(minimal);
        }
        if (!set && HoldsAcl(fd) != 0) {
            return error != 0 ? error : EIO;
        }
    }
    if (Injected(Call::SetMode) || ::fchmod(fd, mode) != 0) {
        return errno;
    }
    return 0;
}

class PosixNewFile : public NewFile {
public:
    PosixNewFile(PosixDestination& destination, Fd fd, std::string temporaryName)
        : destination_(destination),
          fd_(std::move(fd)),
          temporary_(std::move(temporaryName)),
          named_(!temporary_.empty()) {
        // Held until the temporary name is gone, so that no other process
        // takes the file for a leftover. A named file's descriptor is closed
        // before its commit; a second one keeps the lock.
        (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
        if (named_) {
            lock_ = Fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        }
    }

    ~PosixNewFile() override {
        if (!committed_ && named_) {
            SysUnlink(destination_.folder(), temporary_.c_str());
        }
    }

    bool Write(ByteSpan head, ByteSpan tail, Failure& failure) override;
    bool CopyBody(InputFile& input, long long from, std::size_t length, const ReadWatch& watch,
                  Failure& failure) override;
    bool CopyAttributes(Failure& failure) override;
    bool Flush(Failure& failure) override {
        if (SysFsync(fd_.get(), Call::Flush) != 0) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
        }
        return true;
    }
    bool Commit(Failure& failure) override;
    bool FlushFolder(Failure& failure) override;
    bool LinkOver(Destination& other, Failure& failure) override;
    // Closed rather than only unlocked: a file that this process still has
    // open for writing would look, to the next conversion of it, like a
    // program still writing it.
    void LetGo() override {
        fd_ = Fd();
        lock_ = Fd();
    }
    int Release() override {
        lock_ = Fd();
        return fd_.Release();
    }

    int fd() const { return fd_.get(); }
    Folder& sharedFolder() const { return destination_.sharedFolder(); }
    const void* FolderIdentity() const override { return &sharedFolder(); }

private:
    // Gives the unnamed file the temporary name `name` in `folder`.
    bool LinkUnnamed(int folder, const std::string& name) {
        if (SysLink(AT_FDCWD, ProcPath(fd_.get()).c_str(), folder, name.c_str(),
                    AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        // Without /proc, only a process that may look up any file can link
        // a descriptor directly.
        return errno == ENOENT && SysLink(fd_.get(), "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
    }
    // A fresh hidden name in `folder` for the new file.
    bool LinkUnderTemporaryName(int folder, const std::string& base, std::string& name,
                                Failure& failure) {
        const NameAttempt outcome = TryTemporaryNames(base, name, [&](const std::string& tried) {
            return LinkUnnamed(folder, tried) ? NameAttempt::Done : FailedAttempt(errno);
        });
        return outcome == NameAttempt::Done ||
               Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, errno);
    }
    // Puts the file named `temporary` in `folder` in the place of `name`,
    // which must refer to `expected`, unwritten since (and, where `leaseFd`
    // holds its lease, not opened for writing since). Removes `temporary`
    // when it holds the new file or the old one; a file of another program
    // that a swap brings out is never removed (see GiveBack).
    // `ownFd` is the new file's descriptor where it is still open, or -1.
    static bool Exchange(int folder, const std::string& temporary, const std::string& name,
                         const struct stat& expected, int leaseFd, int ownFd, Failure& failure);
    // Neither a rename that refuses a taken name nor hard links here (FAT,
    // exFAT): the name is taken by creating it exclusively, empty, and the
    // new file is renamed over that file of its own.
    bool TakeNameThroughPlaceholder(int folder, const std::string& name, Failure& failure) {
        Fd placeholder(SysOpenAt(folder, name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600));
        if (!placeholder) {
            return Fail(failure, AMX_STEP_REPLACE,
                        errno == EEXIST ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_SYSTEM,
                        errno == EEXIST ? 0 : errno);
        }
        struct stat mine {};
        const bool known = ::fstat(placeholder.get(), &mine) == 0;
        placeholder = Fd();
        const auto stillMine = [&] {
            struct stat current {};
            return known && ::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
                   SameFile(current, mine) && current.st_size == 0;
        };
        if (!stillMine()) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        if (SysRename(folder, temporary_.c_str(), name.c_str(), 0) != 0) {
            const int error = errno;
            if (stillMine()) {
                SysUnlink(folder, name.c_str());
            }
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, error);
        }
        committed_ = true;
        return true;
    }
    bool CloseNamed(Failure& failure) {
        if (named_ && !fd_.Close()) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
        }
        return true;
    }

    PosixDestination& destination_;
    Fd fd_;
    Fd lock_;                // a named temporary file's lock, after fd_ is closed
    std::string temporary_;  // the name of a named temporary file
    bool named_;
    bool committed_ = false;
    std::size_t length_ = 0;  // bytes written so far
};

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
            n = Injected(Call::Copy) ? -1 : ::copy_file_range(in, &at, fd_.get(), nullptr, want, 0);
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
            n = Injected(Call::Read)
                    ? -1
                    : ::pread(in, buffer.get(), std::min(want, kBufferSize), offset);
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
        if (Injected(Call::SetOwner) || ::fchown(fd, original.st_uid, original.st_gid) != 0) {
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
    if (Injected(Call::SetMode) || ::fchmod(fd, mode) != 0) {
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

// A swap gave `name` the engine's own new file, `ours`, and brought out a
// file of another program. That file gets its name back, provided the name
// still holds the new file; the new file that comes out is removed. Should
// another program have put a file at the name in the instant between that
// look and the swap back, that file is newer than the one given back, so it
// gets the name once more, and the one it displaced stays under the hidden
// name rather than be deleted. Only the engine's own file is ever removed.
void GiveBack(int folder, const std::string& temporary, const std::string& name,
              const struct stat& ours) {
    const auto holds = [&](const std::string& entry, struct stat& status) {
        return ::fstatat(folder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    };
    struct stat current {};
    struct stat theirs {};
    if (!holds(name, current) || !SameFile(current, ours) || !holds(temporary, theirs) ||
        SysRename(folder, temporary.c_str(), name.c_str(), RENAME_EXCHANGE) != 0) {
        return;
    }
    RunHook(testing::Point::AfterExchange);
    struct stat back {};
    if (!holds(temporary, back)) {
        return;
    }
    if (SameFile(back, ours)) {
        SysUnlink(folder, temporary.c_str());
        return;
    }
    if (holds(name, current) && SameFile(current, theirs) &&
        SysRename(folder, temporary.c_str(), name.c_str(), RENAME_EXCHANGE) == 0) {
        RunHook(testing::Point::AfterExchange);
    }
}

bool PosixNewFile::Exchange(int folder, const std::string& temporary, const std::string& name,
                            const struct stat& expected, int leaseFd, int ownFd, Failure& failure) {
    const auto removeTemporary = [&] { SysUnlink(folder, temporary.c_str()); };
    // Which file is the converter's own, should the swap have to be undone:
    // looked up now only where no descriptor reaches it later.
    struct stat ours {};
    if (ownFd < 0 && ::fstatat(folder, temporary.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, errno);
    }
    // A name already taken by another file, or a file written since, is not
    // swapped at all: between the swap and the swap back, another program's
    // file would stand under the hidden name, where another process's sweep
    // could take it for a leftover.
    const auto stillExpected = [&] {
        struct stat current {};
        return ::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
               Untouched(current, expected);
    };
    if (!stillExpected()) {
        removeTemporary();
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    RunHook(testing::Point::BeforeExchange);
    if (SysRename(folder, temporary.c_str(), name.c_str(), RENAME_EXCHANGE) == 0) {
        RunHook(testing::Point::AfterExchange);
        struct stat displaced {};
        if (::fstatat(folder, temporary.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        // The file displaced must be the one read, unwritten since: another
        // file put at the name meanwhile gets it back, and so does the old
        // file if a program opened it for writing before the swap, which
        // would write into it once it is gone.
        if (Untouched(displaced, expected) && NoWriterSince(leaseFd)) {
            removeTemporary();  // the old file
            return true;
        }
        if (ownFd >= 0 && ::fstat(ownFd, &ours) != 0) {
            (void)::fstatat(folder, name.c_str(), &ours, AT_SYMLINK_NOFOLLOW);  // ours, just put
        }
        GiveBack(folder, temporary, name, ours);
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
        removeTemporary();
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, error);
    }
    // No exchange on this file system: the best left is to look just before
    // the rename.
    if (!stillExpected() || !NoWriterSince(leaseFd)) {
        removeTemporary();
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    if (SysRename(folder, temporary.c_str(), name.c_str(), 0) != 0) {
        const int renameError = errno;
        removeTemporary();
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, renameError);
    }
    return true;
}

bool PosixNewFile::Commit(Failure& failure) {
    const int folder = destination_.folder();
    const std::string& name = destination_.name();
    if (!CloseNamed(failure)) {
        return false;
    }
    RunHook(testing::Point::BeforeCommit);
    if (destination_.Exists()) {
        std::string temporary = temporary_;
        if (!named_ && !LinkUnderTemporaryName(folder, name, temporary, failure)) {
            return false;
        }
        committed_ = true;  // Exchange removes the temporary name whatever happens
        return Exchange(folder, temporary, name, destination_.pinned().status,
                        destination_.leaseFd(), fd_.get(), failure);
    }
    // A name not yet taken: taken now, or refused if it was taken meanwhile.
    if (named_) {
        if (SysRename(folder, temporary_.c_str(), name.c_str(), RENAME_NOREPLACE) == 0) {
            committed_ = true;
            return true;
        }
        if (errno == EEXIST) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, errno);
        }
        // No such rename here: a link fails just as well on a taken name.
        if (SysLink(folder, temporary_.c_str(), folder, name.c_str(), 0) == 0) {
            return true;  // the destructor removes the temporary name
        }
        if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
            return Fail(failure, AMX_STEP_REPLACE,
                        errno == EEXIST ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_SYSTEM,
                        errno == EEXIST ? 0 : errno);
        }
        return TakeNameThroughPlaceholder(folder, name, failure);
    }
    if (!LinkUnnamed(folder, name)) {
        return Fail(failure, AMX_STEP_REPLACE,
                    errno == EEXIST ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_SYSTEM,
                    errno == EEXIST ? 0 : errno);
    }
    committed_ = true;
    return true;
}

bool PosixNewFile::FlushFolder(Failure& failure) {
    int error = 0;
    const int folder = destination_.sharedFolder().Readable(error);
    int result = 0;
    if (folder >= 0) {
        result = SysFsync(folder, Call::FlushFolder);
    } else if ((errno = error) == EACCES) {
        // A folder the process may not read: flushing the whole file system
        // covers it too, through the new file (which it may read) or all of
        // them.
        const Fd file(SysOpenAt(destination_.folder(), destination_.name().c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
        if (file) {
            result = ::syncfs(file.get());
        } else {
            ::sync();
        }
    } else {
        result = -1;
    }
    // Some file systems cannot flush a folder and say so with EINVAL; their
    // renames are as durable as they get.
    if (result != 0 && errno != EINVAL) {
        return Fail(failure, AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, errno);
    }
    return true;
}

bool PosixNewFile::LinkOver(Destination& other, Failure& failure) {
    auto& target = static_cast<PosixDestination&>(other);
    if (!target.Exists()) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    // Through the descriptor where it is still open; a named temporary file
    // was closed before its commit, and is reached by the name it took.
    std::string temporary;
    const NameAttempt outcome =
        TryTemporaryNames(target.name(), temporary, [&](const std::string& tried) {
            const bool linked = fd_ ? LinkUnnamed(target.folder(), tried)
                                    : SysLink(destination_.folder(), destination_.name().c_str(),
                                              target.folder(), tried.c_str(), 0) == 0;
            return linked ? NameAttempt::Done : FailedAttempt(errno);
        });
    if (outcome != NameAttempt::Done) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM,
                    outcome == NameAttempt::Taken ? EEXIST : errno);
    }
    return Exchange(target.folder(), temporary, target.name(), target.pinned().status, -1,
                    fd_.get(), failure);
}

std::unique_ptr<NewFile> PosixDestination::CreateNewFile(unsigned input, Failure& failure) {
    // Until the mode is copied the new file is private to its creator; a new
    // destination gets the usual mode that the process's umask allows, as
    // far as the input had it.
    const mode_t mode = pinned_.exists ? 0600 : 0666 & static_cast<mode_t>(input);
    // An unnamed file can only be named through /proc, or by a process that
    // may look up any file.
    static const bool procHasDescriptors = ::access("/proc/self/fd", X_OK) == 0;
    const bool canNameUnnamed = procHasDescriptors || ::geteuid() == 0;
    if (!NamedTemporaryFilesForced() && canNameUnnamed) {
        Fd fd(SysOpenAt(folder(), ".", O_TMPFILE | O_WRONLY, mode));
        if (fd) {
            return std::make_unique<PosixNewFile>(*this, std::move(fd), std::string());
        }
        // File systems without unnamed files say so in one of these ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
            return nullptr;
        }
    }
    std::string temporary;
    Fd fd;
    if (TryTemporaryNames(pinned_.name, temporary, [&](const std::string& tried) {
            fd = Fd(SysOpenAt(folder(), tried.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode));
            return fd ? NameAttempt::Done : FailedAttempt(errno);
        }) == NameAttempt::Done) {
        return std::make_unique<PosixNewFile>(*this, std::move(fd), std::move(temporary));
    }
    Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Flushing many files at once.

}  // namespace

// A batch's ring, set up with its first flush of many files and kept until
// the batch ends, or let go for good once it fails.
class Flusher {
public:
    Flusher() = default;
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;
    ~Flusher() { LetGo(); }

#ifdef AMX_HAVE_LIBURING
    static constexpr unsigned kDepth = 256;
    static constexpr unsigned kMaxWorkers = kFlushThreads;

    struct io_uring* Ring() {
        if (!tried_) {
            tried_ = true;
            ready_ = io_uring_queue_init(kDepth, &ring_, 0) == 0;
            if (ready_) {
                // As many of the ring's workers as a batch has threads, at
                // most, for work that it hands them.
                unsigned workers[2] = {kMaxWorkers, 0};
                (void)io_uring_register_iowq_max_workers(&ring_, workers);
            }
        }
        return ready_ ? &ring_ : nullptr;
    }

    void LetGo() {
        if (ready_) {
            io_uring_queue_exit(&ring_);
            ready_ = false;
        }
    }

private:
    struct io_uring ring_ {};
    bool tried_ = false;
    bool ready_ = false;
#else
    void LetGo() {}
#endif
};

namespace {

// Flushes each descriptor, many at once: every flush that the file system
// can join into one journal commit is joined.
void FlushDescriptors(Flusher& flusher, const std::vector<int>& fds, Call call,
                      std::vector<int>& errors) {
    errors.assign(fds.size(), 0);
    if (fds.empty()) {
        return;
    }
    // One is flushed with a plain call, which costs fewer calls than a ring.
    if (fds.size() == 1) {
        errors[0] = SysFsync(fds[0], call) == 0 ? 0 : errno;
        return;
    }
#ifdef AMX_HAVE_LIBURING
    if (!FlushThroughThreadsForced()) {
        constexpr unsigned kDepth = Flusher::kDepth;
        if (struct io_uring* const kept = flusher.Ring()) {
            struct io_uring& ring = *kept;
            std::size_t submitted = 0;
            std::size_t completed = 0;
            bool broken = false;
            std::vector<int> handed;  // fsyncs prepared, for a test to see once submitted
            while (completed < fds.size() && !broken) {
                while (submitted < fds.size() && submitted - completed < kDepth) {
                    struct io_uring_sqe* entry = io_uring_get_sqe(&ring);
                    if (entry == nullptr) {
                        break;
                    }
                    if (const int injected = InjectedFault(call)) {
                        io_uring_prep_nop(entry);
                        entry->user_data = submitted | (static_cast<std::uint64_t>(injected) << 40);
                    } else {
                        io_uring_prep_fsync(entry, fds[submitted], 0);
                        entry->user_data = submitted;
                        if (entry->opcode == IORING_OP_FSYNC) {
                            handed.push_back(entry->fd);
                        }
                    }
                    ++submitted;
                }
                // Waits for all that are in flight: one call for the lot.
                // A signal that ends the wait ends only the wait.
                const auto inFlight = static_cast<unsigned>(submitted - completed);
                const int waited = InjectedFault(Call::FlushRing) != 0
                                       ? -EPERM
                                       : io_uring_submit_and_wait(&ring, inFlight);
                if (waited < 0 && waited != -EINTR) {
                    broken = true;
                    break;
                }
                for (const int fd : handed) {
                    ObserveFlush(call, fd);
                }
                handed.clear();
                struct io_uring_cqe* done = nullptr;
                while (io_uring_peek_cqe(&ring, &done) == 0 && done != nullptr) {
                    const std::uint64_t data = done->user_data;
                    const auto index =
                        static_cast<std::size_t>(data & ((std::uint64_t{1} << 40) - 1));
                    // An injected failure completes as the kernel's own would.
                    if (const int injected = static_cast<int>(data >> 40)) {
                        done->res = -injected;
                    }
                    errors[index] = done->res < 0 ? -done->res : 0;
                    io_uring_cqe_seen(&ring, done);
                    ++completed;
                }
            }
            if (broken) {
                flusher.LetGo();  // what is left in it goes with it
            } else {
                // An interrupted flush is flushed again, as a single call
                // would be, and so is one the ring gave up on (ECANCELED
                // where the kernel could start no worker for it, under a
                // limit on threads).
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (errors[i] == EINTR || errors[i] == ECANCELED || errors[i] == EAGAIN) {
                        errors[i] = SysFsync(fds[i], call) == 0 ? 0 : errno;
                    }
                }
                return;
            }
        }
        // No io_uring here (an old kernel, a sandbox): threads do the same.
    }
#endif
    OnThreads(fds.size(), kFlushThreads,
              [&](std::size_t i) { errors[i] = SysFsync(fds[i], call) == 0 ? 0 : errno; });
}

}  // namespace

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

std::shared_ptr<Flusher> NewFlusher() { return std::make_shared<Flusher>(); }

void CloseAll(Flusher& flusher, const std::vector<int>& fds) {
    std::size_t closed = 0;
#ifdef AMX_HAVE_LIBURING
    // Through the ring, a ring's depth at a time, in one call each.
    struct io_uring* ring = fds.size() > 1 ? flusher.Ring() : nullptr;
    while (ring != nullptr && closed < fds.size()) {
        std::size_t handed = 0;
        for (; closed + handed < fds.size(); ++handed) {
            struct io_uring_sqe* entry = io_uring_get_sqe(ring);
            if (entry == nullptr) {
                break;
            }
            io_uring_prep_close(entry, fds[closed + handed]);
            // On the ring's own workers, side by side: the last close of a
            // displaced file frees its blocks, which can take a while (a
            // discard, on some file systems).
            io_uring_sqe_set_flags(entry, IOSQE_ASYNC);
        }
        std::size_t reaped = 0;
        int waited = 0;
        do {
            waited = io_uring_submit_and_wait(ring, static_cast<unsigned>(handed - reaped));
            struct io_uring_cqe* done = nullptr;
            while (io_uring_peek_cqe(ring, &done) == 0 && done != nullptr) {
                io_uring_cqe_seen(ring, done);
                ++reaped;
            }
        } while (reaped < handed && (waited >= 0 || waited == -EINTR));
        if (reaped < handed) {
            // A ring that fails closes what it still holds as it goes; the
            // rest are closed one by one.
            flusher.LetGo();
            ring = nullptr;
        }
        closed += handed;
    }
#else
    (void)flusher;
#endif
    for (; closed < fds.size(); ++closed) {
        ::close(fds[closed]);
    }
}

void FlushFiles(Flusher& flusher, const std::vector<NewFile*>& files,
                std::vector<Failure>& failures, std::vector<bool>& done) {
    std::vector<int> fds;
    fds.reserve(files.size());
    for (NewFile* file : files) {
        fds.push_back(static_cast<PosixNewFile*>(file)->fd());
    }
    std::vector<int> errors;
    FlushDescriptors(flusher, fds, Call::Flush, errors);
    for (std::size_t i = 0; i < files.size(); ++i) {
        done[i] = errors[i] == 0;
        if (!done[i]) {
            Fail(failures[i], AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errors[i]);
        }
    }
}

void FlushFolders(Flusher& flusher, const std::vector<NewFile*>& files,
                  std::vector<Failure>& failures, std::vector<bool>& done) {
    // One flush per folder, however many files it took.
    std::vector<std::size_t> folderOf;
    const std::vector<std::size_t> first = FirstOfEachFolder(
        files,
        [](const NewFile& a, const NewFile& b) { return a.FolderIdentity() == b.FolderIdentity(); },
        folderOf);
    std::vector<int> fds;
    for (const std::size_t i : first) {
        int unreadable = 0;
        fds.push_back(static_cast<PosixNewFile*>(files[i])->sharedFolder().Readable(unreadable));
    }
    std::vector<int> errors;
    std::vector<int> openable;
    std::vector<std::size_t> openableIndex;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] >= 0) {
            openable.push_back(fds[i]);
            openableIndex.push_back(i);
        }
    }
    std::vector<int> flushErrors;
    FlushDescriptors(flusher, openable, Call::FlushFolder, flushErrors);
    errors.assign(fds.size(), 0);
    for (std::size_t i = 0; i < openable.size(); ++i) {
        errors[openableIndex[i]] = flushErrors[i];
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t folder = folderOf[i];
        int error = errors[folder];
        if (fds[folder] < 0) {
            // A folder the process may not read: flush it as one file would.
            Failure single;
            error = files[i]->FlushFolder(single) ? 0 : single.systemError;
        }
        // Some file systems cannot flush a folder, and say so with EINVAL.
        done[i] = error == 0 || error == EINVAL;
        if (!done[i]) {
            Fail(failures[i], AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, error);
        }
    }
}

// ---------------------------------------------------------------------------

std::unique_ptr<InputFile> OpenInput(const char* path, const LookupRules& rules, Failure& failure) {
    Pinned pinned;
    if (!Pin(path, rules, AMX_STEP_OPEN_INPUT, pinned, failure)) {
        return nullptr;
    }
    if (!pinned.exists) {
        Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NOT_FOUND, ENOENT);
        return nullptr;
    }
    // Asked before opening: opening a device can have effects of its own.
    if (const int problem = pinned.statusKnown ? TypeProblem(pinned.status) : 0) {
        Fail(failure, AMX_STEP_OPEN_INPUT, problem, TypeError(pinned.status));
        return nullptr;
    }
    Fd fd(SysOpenAt(pinned.folderFd(), pinned.name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!fd && !pinned.statusKnown) {
        // Not what a listing said a moment ago: looked up as any name is.
        LookupRules again = rules;
        again.listedAsFile = false;
        return OpenInput(path, again, failure);
    }
    if (!fd) {
        // A link now where a file was a moment ago.
        Fail(failure, AMX_STEP_OPEN_INPUT,
             errno == ELOOP ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_SYSTEM, errno == ELOOP ? 0 : errno);
        return nullptr;
    }
    // What was opened is looked at with the turn (PosixInput::TakeTurn).
    return std::make_unique<PosixInput>(std::move(pinned), std::move(fd));
}

std::unique_ptr<Destination> DestinationOfInput(const InputFile& input, Failure& failure) {
    (void)failure;  // nothing left to fail: the input's folder is shared
    const auto& posixInput = static_cast<const PosixInput&>(input);
    Pinned pinned;
    pinned.folder = posixInput.pinned().folder;
    pinned.name = posixInput.pinned().name;
    pinned.exists = true;
    pinned.status = posixInput.pinned().status;
    return std::make_unique<PosixDestination>(std::move(pinned), posixInput.fd(), Fd(),
                                              posixInput.leaseFd(), posixInput.fixed());
}

std::unique_ptr<Destination> ResolveDestination(const char* path, const LookupRules& rules,
                                                Failure& failure) {
    Pinned pinned;
    if (!Pin(path, rules, AMX_STEP_OPEN_OUTPUT, pinned, failure)) {
        return nullptr;
    }
    Fd source;
    if (pinned.exists) {
        if (const int problem = TypeProblem(pinned.status)) {
            Fail(failure, AMX_STEP_OPEN_OUTPUT, problem, TypeError(pinned.status));
            return nullptr;
        }
        // Only to read the extended attributes of the file to be replaced:
        // one that cannot be read keeps its owner, group and mode alone.
        source = Fd(SysOpenAt(pinned.folderFd(), pinned.name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
        struct stat opened {};
        if (source && (::fstat(source.get(), &opened) != 0 || !SameFile(opened, pinned.status))) {
            source = Fd();
        }
    }
    const int sourceFd = source.get();
    return std::make_unique<PosixDestination>(std::move(pinned), sourceFd, std::move(source));
}

bool IdentifyName(const char* path, const LookupRules& rules, AmxNameIdentity& identity,
                  Failure& failure) {
    Pinned pinned;
    if (!Pin(path, rules, AMX_STEP_OPEN_INPUT, pinned, failure)) {
        return false;
    }
    struct stat folder {};
    if (!pinned.exists) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NOT_FOUND, ENOENT);
    }
    if (::fstat(pinned.folderFd(), &folder) != 0) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_SYSTEM, errno);
    }
    identity.device = pinned.status.st_dev;
    identity.file = pinned.status.st_ino;
    identity.linkCount = pinned.status.st_nlink;
    identity.entry =
        std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "/" + pinned.name;
    return true;
}

bool ReadPrefix(const char* path, unsigned char* buffer, std::size_t size, long long& fileSize,
                Failure& failure) {
    // A path longer than the system takes in one call is reached through
    // its folder.
    std::string name = path;
    Fd folder;
    if (name.size() >= PATH_MAX) {
        std::string folderPart;
        SplitPath(path, folderPart, name);
        folder = OpenFolderPath(AT_FDCWD, folderPart);
        if (!folder) {
            return Fail(failure, AMX_STEP_OPEN_INPUT, LookupProblem(errno), errno);
        }
        if (name.empty()) {
            return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_IS_FOLDER, EISDIR);
        }
    }
    const int from = folder ? folder.get() : AT_FDCWD;
    struct stat status {};
    if (::fstatat(from, name.c_str(), &status, 0) != 0) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, LookupProblem(errno), errno);
    }
    if (const int problem = TypeProblem(status)) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, problem, TypeError(status));
    }
    const Fd fd(SysOpenAt(from, name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    struct stat opened {};
    if (!fd) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, LookupProblem(errno), errno);
    }
    if (::fstat(fd.get(), &opened) != 0 || !SameFile(opened, status) || !S_ISREG(opened.st_mode)) {
        return Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_CHANGED);
    }
    fileSize = opened.st_size;
    std::size_t got = 0;
    return ReadUpTo(fd.get(), buffer, size, false, got, failure);
}

bool SystemRandomNumber(std::uint64_t& value) {
    return ::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value);
}

std::string SystemErrorText(int systemError) {
    char buffer[256] = {};
    // The GNU strerror_r returns its text, which may not be in `buffer`.
    const char* text = ::strerror_r(systemError, buffer, sizeof buffer);
    return text != nullptr ? text : "Unknown error " + std::to_string(systemError);
}

}  // namespace amx
