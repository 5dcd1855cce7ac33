// SPDX-License-Identifier: MIT
// Names resolved once: a folder held open and a name in it that is not a
// symbolic link, links followed as the kernel would follow them or refused;
// the folders a batch shares; and what is asked of a folder once.
#ifndef AMX_POSIX_LOOKUP_H
#define AMX_POSIX_LOOKUP_H

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "filelayer.h"
#include "posix/syscalls.h"

namespace amx::posix {

// The problem that an errno of a lookup stands for.
int LookupProblem(int error);

// Splits `path` into the folder part and its last name. A path that ends in
// a slash, or whose last name is "." or "..", names a folder: `name` is then
// empty and `folder` the whole path.
void SplitPath(const std::string& path, std::string& folderPart, std::string& name);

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

// Opens `path` as a folder, under `base`. Without links, every name of it
// from byte `linkFreeFrom` on is opened without following a link.
// Opens the folder `path` as the kernel would resolve it, however long: a
// path the kernel refuses as longer than PATH_MAX is taken a part at a time,
// each cut at a '/' and resolved from the folder the one before came to.
Fd OpenFolderPath(int base, const std::string& path);

// Resolves `path` once into `pinned`, following symbolic links in its last
// name as the kernel would, or refusing them under `rules`.
bool Resolve(const char* path, const LookupRules& rules, int step, Pinned& pinned,
             Failure& failure);

// Resolves `path` as Resolve does; the folder it comes down to is cleared
// of killed conversions' leftovers on the first look into it.
bool Pin(const char* path, const LookupRules& rules, int step, Pinned& pinned, Failure& failure);

// Opens `name` in `folder` with `flags` (O_RDONLY and the like) only once
// it is known to be a regular file, so that a pipe or a device put at the
// name meanwhile is never opened: the name is first opened as a path only,
// without following a link, and asked what it is; `status` is its status
// then. Not a regular file: no descriptor, and errno 0. Otherwise on
// failure, errno.
Fd OpenRegularAt(int folder, const std::string& name, int flags, struct stat& status);

// The problem, and the errno, of a name that is not a regular file.
int TypeProblem(const struct stat& status);
int TypeError(const struct stat& status);

// Why no file may be made in `folder`, or no name replaced there (an errno),
// or 0; asked once per folder.
int FolderRefusal(Folder& folder);

// Whether the file system refuses to rename over or unlink in this place:
// an immutable or append-only folder takes new names but lets none go, so a
// temporary name made there could never be removed again.
bool FlagsForbidReplacing(int fd);

}  // namespace amx::posix

namespace amx {

// The folders a batch has resolved, the most recent first, as many as it
// may hold open; a folder that a conversion still holds stays open with it.
class FolderCache {
public:
    explicit FolderCache(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

    // The folder kept as `key`, or the one `open` opens, kept from now on;
    // null, with errno set, where it cannot be opened. One thread opens a
    // folder while those that want the same one wait for it.
    template <typename Open>
    std::shared_ptr<posix::Folder> FindOrOpen(const std::string& key, const Open& open) {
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
        posix::Fd opened = open();
        if (!opened) {
            return nullptr;
        }
        entries_.emplace_front(key, std::make_shared<posix::Folder>(std::move(opened)));
        if (entries_.size() > capacity_) {
            entries_.pop_back();
        }
        return entries_.front().second;
    }

private:
    std::shared_mutex mutex_;
    std::list<std::pair<std::string, std::shared_ptr<posix::Folder>>> entries_;
    std::size_t capacity_;
};

}  // namespace amx

#endif  // AMX_POSIX_LOOKUP_H
