// SPDX-License-Identifier: MIT
// Files, folders and fixtures shared by the engine's tests.
#ifndef AMX_TESTSUPPORT_H
#define AMX_TESTSUPPORT_H

#include <cstddef>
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
// `header` with its size field (the first four bytes) saying `size`.
Bytes WithSize(Bytes header, std::uint32_t size);
// `header` and `body` as one file, its size field set to the file's length,
// so that a header made for one body heads a whole file with another.
Bytes WholeFile(const Bytes& header, const Bytes& body);

// Every name in `folder`, sorted.
std::vector<std::string> ListFolder(const std::string& folder);

// Makes the folder `path`; false when it cannot.
bool MakeFolder(const std::string& path);
// A number that tells the file at `path` apart from other files of its
// volume: its inode, or its file index on Windows.
unsigned long long FileNumber(const std::string& path);
// Another name of the file `existing`; false when it cannot be made.
bool MakeHardLink(const std::string& existing, const std::string& link);
// Moves `from` over `to`, replacing any file there; false when the system
// refuses.
bool MoveOver(const std::string& from, const std::string& to);

#ifdef _WIN32
// Paths are UTF-8 here, as the engine takes them. The system's form of
// `path`: UTF-16, absolute, of any length.
std::wstring SystemPath(const std::string& path);
std::string Utf8(const std::wstring& text);
#endif

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder's path as the engine takes it.
    std::string Text() const;
    std::string File(const std::string& name) const;
    std::vector<std::string> Names() const { return ListFolder(Text()); }

private:
    std::filesystem::path path_;
};

void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
int SizeOf(const Bytes& bytes);

#ifndef _WIN32
// Runs `body` in a child process and returns its exit status, or -1 when the
// child did not exit normally. With `asUnprivileged`, a child running as root
// first becomes the user "nobody", so that file permissions really apply.
int RunInChild(const std::function<int()>& body, bool asUnprivileged = false);

// Waits for the child process `child` to end, for at most `limitSeconds`; a
// child still running then is killed, and the wait fails, so that no test
// waits on a child for ever. Sets `status` as waitpid does.
bool WaitForChild(int child, int& status, int limitSeconds = 30);

// Another process that does `hold` (opens a file, locks it) and keeps what
// it holds until the object goes: other programs beside the engine, whose
// locks and opens are their own process's.
class HeldByAnotherProcess {
public:
    // `hold` returns whether it holds what it should.
    explicit HeldByAnotherProcess(const std::function<bool()>& hold);
    ~HeldByAnotherProcess();
    HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
    HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;
    bool held() const { return held_; }

private:
    int release_ = -1;
    int child_ = -1;
    bool held_ = false;
};

// How many descriptors this process holds open.
std::size_t DescriptorsHeld();

// Adds `bytes` to the end of the file, as a program appending records does:
// opened for appending, written, closed. Throws where it cannot.
void AppendBytes(const std::string& path, const Bytes& bytes);

// Whether this system grants read leases on files in the temporary folder,
// by which a process learns of any open of the file for writing.
bool LeasesHere();
#endif

// The four headers of one script, written out by hand. Each Windows header
// converts to the Linux header of the same version and back, byte for byte.
// Followed by SampleBody(), each is a whole file: its size field is the
// file's length, and its code, data and tables lie inside it.
Bytes WindowsV4Header();
Bytes LinuxV4Header();
Bytes WindowsV5Header();
Bytes LinuxV5Header();
// A body with every byte value, so a shifted or dropped byte shows.
Bytes SampleBody();
// The sample body over and over, cut to `size` bytes: a big script's body.
Bytes SampleBody(std::size_t size);

}  // namespace amxtest

#endif  // AMX_TESTSUPPORT_H
