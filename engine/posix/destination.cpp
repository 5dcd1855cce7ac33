// SPDX-License-Identifier: MIT
// Whether a destination may be replaced, and whether it is the input under
// another spelling; checked before anything is written.
#include "posix/destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "posix/input.h"
#include "posix/newfile.h"

namespace amx::posix {

namespace {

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

}  // namespace

bool PosixInput::IsFileOf(const Destination& destination) const {
    const auto& other = static_cast<const PosixDestination&>(destination);
    if (!other.Exists()) {
        return false;
    }
    return SameFile(other.pinned().status, pinned_.status) ||
           SpellingsOfOneFile(pinned_, other.pinned());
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

std::unique_ptr<NewFile> PosixDestination::CreateNewFile(const InputFile& inputFile,
                                                         Failure& failure) {
    const auto& input = static_cast<const PosixInput&>(inputFile);
    // Until the mode is copied the new file is private to its creator; a new
    // destination gets the usual mode that the process's umask allows, as
    // far as the input had it.
    const mode_t mode = pinned_.exists ? 0600 : 0666 & static_cast<mode_t>(input.Permissions());
    // An unnamed file can only be named through /proc, or by a process that
    // may look up any file.
    static const bool procHasDescriptors = ::access("/proc/self/fd", X_OK) == 0;
    const bool canNameUnnamed = procHasDescriptors || ::geteuid() == 0;
    if (!NamedTemporaryFilesForced() && canNameUnnamed) {
        Fd fd(SysOpenAt(folder(), ".", O_TMPFILE | O_WRONLY, mode));
        if (fd) {
            return std::make_unique<PosixNewFile>(*this, input, std::move(fd), std::string());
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
        return std::make_unique<PosixNewFile>(*this, input, std::move(fd), std::move(temporary));
    }
    Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
    return nullptr;
}

}  // namespace amx::posix

namespace amx {

using namespace posix;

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
        struct stat opened {};
        source =
            OpenRegularAt(pinned.folderFd(), pinned.name, O_RDONLY | O_NOCTTY | O_NONBLOCK, opened);
        if (source && !SameFile(opened, pinned.status)) {
            source = Fd();
        }
    }
    const int sourceFd = source.get();
    return std::make_unique<PosixDestination>(std::move(pinned), sourceFd, std::move(source));
}

}  // namespace amx
