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

// Reads until `size` bytes are in `buffer` or the file ends; returns the count
// read, or -1 on a read error.
long long ReadUpTo(int fd, unsigned char* buffer, std::size_t size);

// Writes all `size` bytes or fails.
bool WriteAll(int fd, const unsigned char* data, std::size_t size);

}  // namespace amx

#endif  // AMX_POSIXIO_H
