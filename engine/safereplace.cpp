#include "safereplace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "posixio.h"

namespace amx {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;
constexpr int kMaxNameAttempts = 100;
// Keeps the temporary name within NAME_MAX for any destination name.
constexpr std::size_t kMaxBaseInTempName = 64;

// Follows `path` through symbolic links to the name that is really replaced,
// and tells whether that exists and, if so, its status. A name that does not
// exist yet (even at the end of a link) is a file to be created and is
// returned as it is.
bool ResolveLinks(std::string& path, bool& exists, struct stat& status) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        exists = ::lstat(path.c_str(), &status) == 0;
        if (!exists) {
            return errno == ENOENT;
        }
        if (!S_ISLNK(status.st_mode)) {
            return true;
        }
        std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return false;  // changed under us, or an empty link
        }
        target.resize(static_cast<std::size_t>(length));
        const std::size_t slash = path.rfind('/');
        if (target[0] != '/' && slash != std::string::npos) {
            target.insert(0, path, 0, slash + 1);
        }
        path = target;
    }
    return false;
}

std::uint64_t UnpredictableNumber() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

std::string TemporaryNameBeside(const std::string& path) {
    static const char kHex[] = "0123456789abcdef";
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string name = directory + "." + base.substr(0, kMaxBaseInTempName) + ".";
    std::uint64_t bits = UnpredictableNumber();
    for (int i = 0; i < 16; ++i, bits >>= 4) {
        name += kHex[bits & 0xF];
    }
    return name + ".tmp";
}

// Sets the replaced file's owner, group and permission bits on the new one.
// Owner and group are best effort: only a privileged process may give a file
// away. The mode comes last because changing the owner clears set-id bits.
bool CopyOwnershipAndMode(int fd, const struct stat& original) {
    if (original.st_uid != ::geteuid() || original.st_gid != ::getegid()) {
        if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
            (void)::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
        }
    }
    return ::fchmod(fd, original.st_mode & 07777) == 0;
}

}  // namespace

ReplaceResult ReplaceFileContents(const char* path, ByteSpan head, ByteSpan tail) {
    std::string target(path);
    bool exists = false;
    struct stat original {};
    if (target.empty() || target.back() == '/' || !ResolveLinks(target, exists, original)) {
        return ReplaceResult::Refused;
    }
    // A rename would replace a read-only file, or a device, as easily as any
    // other: refuse what writing into the file itself would have refused.
    if (exists && (!S_ISREG(original.st_mode) ||
                   ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)) {
        return ReplaceResult::Refused;
    }

    // Until the mode is copied, the new file is private to its owner; a new
    // destination gets the usual mode the process's umask allows.
    const mode_t creationMode = exists ? 0600 : 0666;
    std::string temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < kMaxNameAttempts && !fd; ++attempt) {
        temporary = TemporaryNameBeside(target);
        fd = UniqueFd(::open(temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                             creationMode));
        if (!fd && errno != EEXIST) {
            break;
        }
    }
    if (!fd) {
        return ReplaceResult::CreateFailed;
    }

    const bool written = WriteAll(fd.get(), head.data, head.size, tail.data, tail.size) &&
                         (!exists || CopyOwnershipAndMode(fd.get(), original)) &&
                         ::fsync(fd.get()) == 0;
    if (!fd.Close() || !written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return ReplaceResult::WriteFailed;
    }
    return ReplaceResult::Replaced;
}

}  // namespace amx
