// Files, folders and fixtures shared by the engine's tests.
#ifndef AMX_TESTSUPPORT_H
#define AMX_TESTSUPPORT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace amxtest {

using Bytes = std::vector<unsigned char>;

// Appends little-endian values, so fixtures can be written field by field.
void Le16(Bytes& bytes, std::uint32_t value);
void Le32(Bytes& bytes, std::uint32_t value);
Bytes Concat(const Bytes& head, const Bytes& tail);

// Every name in `folder`, sorted.
std::vector<std::string> ListFolder(const std::string& folder);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> Names() const { return ListFolder(path_.string()); }

private:
    std::filesystem::path path_;
};

void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
int SizeOf(const Bytes& bytes);

// Runs `body` in a child process and returns its exit status, or -1 when the
// child did not exit normally. With `asUnprivileged`, a child running as root
// first becomes the user "nobody", so that file permissions really apply.
int RunInChild(const std::function<int()>& body, bool asUnprivileged = false);

// The four headers of one script, written out by hand. Each Windows header
// converts to the Linux header of the same version and back, byte for byte.
Bytes WindowsV4Header();
Bytes LinuxV4Header();
Bytes WindowsV5Header();
Bytes LinuxV5Header();
// A body with every byte value, so a shifted or dropped byte shows.
Bytes SampleBody();

}  // namespace amxtest

#endif  // AMX_TESTSUPPORT_H
