// SPDX-License-Identifier: MIT
#include "safecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace bench {

// Holds the whole source in memory and closes it before creating the temporary file, so `from` and
// `to` may be the same path.
bool SafeCopy(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(in, &status) != 0) {
        ::close(in);
        return false;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // For an empty source, read and write are asked for 0 bytes, and their result of 0 counts as
    // success.
    std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
    const bool readAll = ::read(in, buffer.get(), size) == static_cast<ssize_t>(size);
    ::close(in);
    if (!readAll) {
        return false;
    }
    const std::string temporary = to + ".safecopy.tmp";
    // O_EXCL refuses a temporary name that already exists, so this return has nothing to unlink.
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        return false;
    }
    const bool written =
        ::write(out, buffer.get(), size) == static_cast<ssize_t>(size) && ::fsync(out) == 0;
    // Close runs first, whatever `written` holds; rename is reached only after write, fsync and
    // close have succeeded.
    if (::close(out) != 0 || !written || ::rename(temporary.c_str(), to.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace bench
