// Small wrappers over the operating system's file calls, so that every read
// and write in the engine is complete or reported, and no descriptor leaks.
#ifndef AMX_POSIXIO_H
#define AMX_POSIXIO_H

#include <cstddef>

namespace amx {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and says whether the close succeeded; a write error may only
    // show up here.
    bool Close();

private:
    int fd_ = -1;
};

// Opens `path` for reading only if it is a regular file. Opening never blocks,
// so a named pipe or a device is refused instead of waited on.
UniqueFd OpenRegularFileForReading(const char* path);

// Reads the first `size` bytes of the regular file at `path` into `buffer`;
// a shorter file leaves the rest of `buffer` as it was. False when `path` is
// not a regular file that can be read. Detection runs at every change of a
// typed name, so this costs no more than opening and reading the file: the
// kind of file is only asked when the read comes up short, which is all a
// folder, an idle pipe or a short file can give.
bool ReadFilePrefix(const char* path, unsigned char* buffer, std::size_t size);

// Reads until `size` bytes are in `buffer` or the file ends; returns the count
// read, or -1 on a read error.
long long ReadUpTo(int fd, unsigned char* buffer, std::size_t size);

// Writes all `headSize` bytes of `head` and then all of `tail`, in as few
// calls as the system allows, or fails.
bool WriteAll(int fd, const unsigned char* head, std::size_t headSize, const unsigned char* tail,
              std::size_t tailSize);

}  // namespace amx

#endif  // AMX_POSIXIO_H
