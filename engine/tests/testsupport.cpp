// SPDX-License-Identifier: MIT
#include "testsupport.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <random>

#include "widepath.h"
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace amxtest {

// Appends the low 16 bits with the low byte first, whatever the byte order of the machine: 0xF1E0
// becomes E0 F1. Higher bits are dropped.
void Le16(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<unsigned char>(value & 0xFF));
    bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// The low half goes first, so 0x12345678 is stored as 78 56 34 12.
void Le32(Bytes& bytes, std::uint32_t value) {
    Le16(bytes, value & 0xFFFF);
    Le16(bytes, value >> 16);
}

// Works on its own copy of the header and overwrites the first four bytes, low byte first: 364 is
// 0x16C and becomes 6C 01 00 00. A header shorter than four bytes gets only the bytes it has room
// for, so cut-off headers can be passed too.
Bytes WithSize(Bytes header, std::uint32_t size) {
    for (std::size_t i = 0; i < 4 && i < header.size(); ++i) {
        header[i] = static_cast<unsigned char>(size >> (8 * i));
    }
    return header;
}

// Joins first and measures afterwards, so that the size field counts header and body: 56 + 300
// gives 356. Whatever size the header carried is replaced.
Bytes WholeFile(const Bytes& header, const Bytes& body) {
    const Bytes file = Concat(header, body);
    return WithSize(file, static_cast<std::uint32_t>(file.size()));
}

Bytes Concat(const Bytes& head, const Bytes& tail) {
    Bytes all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

#ifndef _WIN32
// mkdtemp replaces the six X's in place and creates the folder in the same step, so it needs a
// writable string and no other process can take the name in between. `path_` is set only on
// success.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "amxtest-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

// Uses the error_code forms throughout, because an exception must not leave a destructor. A failed
// step ends the walk, and remove_all is still tried.
TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The rights are added before the iterator advances, since advancing is what opens the
        // folder. Symbolic links are left out because is_directory and permissions both follow
        // them and would change a folder outside this one.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

// Lists the direct entries only. The order of a directory listing is unspecified, so the names are
// sorted to let tests compare them with a fixed list. A folder that cannot be opened throws.
std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out errors that the stream's destructor would swallow. A write that
    // failed earlier has left the stream in a failed state, so this one check covers both.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    // Stream buffer iterators take the bytes as they are, while formatted reading would skip white
    // space. An empty file gives empty Bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempDir::Text() const { return path_.string(); }

std::string TempDir::File(const std::string& name) const { return (path_ / name).string(); }

bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

// The inode number, or 0 when stat fails. It stays with the file across a rename and is shared by
// hard links, so on one file system it tells whether a path still leads to the same file. Symbolic
// links are followed.
unsigned long long FileNumber(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
    return ::link(existing.c_str(), link.c_str()) == 0;
}

// rename replaces an existing target in one step, and the target path then has the source's inode.
// Across file systems it fails and the result is false.
bool MoveOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Linux shows one entry in /proc/self/fd for each open descriptor. With only 0, 1 and 2 open, the
// listing sees four and the result is 3.
std::size_t DescriptorsHeld() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count > 0 ? count - 1 : 0;  // the listing's own
}

void AppendBytes(const std::string& path, const Bytes& bytes) {
    // Without O_CREAT a missing file is an error, not a new file. O_APPEND places the write at the
    // current end even if the file has grown since it was opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) {
        ::close(fd);
    }
    // A partial write counts as a failure too. The descriptor is closed before the throw, so a
    // failed append does not change what DescriptorsHeld reports.
    if (!written) {
        throw std::runtime_error("cannot append to " + path);
    }
}

// Finds out by trying, since support depends on the file system under the temporary folder. A read
// lease needs a descriptor opened for reading only and no writer on the file; WriteBytes has
// closed its stream by then. SIGURG is ignored by default, whereas the usual SIGIO would end the
// process if the lease were broken. Closing the descriptor gives the lease up.
bool LeasesHere() {
    const TempDir dir;
    const std::string probe = dir.File("lease");
    WriteBytes(probe, Bytes{0});
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    const bool granted =
        fd >= 0 && ::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return granted;
}

// Returns what `body` returned, or -1 if the fork failed, the wait ran out or a signal ended the
// child. An exit status keeps only 8 bits, so `body` should return 0 to 255, and not 120, which
// reports that the rights could not be dropped. The child leaves by _exit, so it runs no exit
// handlers and does not flush stdio buffers copied from the parent.
int RunInChild(const std::function<int()>& body, bool asUnprivileged) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (asUnprivileged && ::geteuid() == 0) {
            const gid_t nobodyGroup = 65534;
            const uid_t nobody = 65534;
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 ||
                ::setuid(nobody) != 0) {
                ::_exit(120);
            }
        }
        ::_exit(body());
    }
    int status = 0;
    // The fork is checked first, so that -1 is never passed on as a process to wait for.
    if (child < 0 || !WaitForChild(child, status) || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Runs `hold` in a child, so that what it takes belongs to another process and lasts until that
// process ends. One pipe carries the child's answer, the other the parent's leave to go. The
// constructor waits for the answer, so the hold is settled before the test goes on.
HeldByAnotherProcess::HeldByAnotherProcess(const std::function<bool()>& hold) {
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        const char held = hold() ? 'y' : 'n';
        (void)::write(ready[1], &held, 1);
        // Until the parent lets go: a byte, since other children may hold
        // the pipe's other end too.
        char ignored = 0;
        (void)::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // The write end is kept for the destructor, which uses it to let the child go.
    release_ = release[1];
    char held = 0;
    // A child that ends without answering makes read return 0 once no write end is open, which is
    // why the parent closes its own copy first. After a failed fork nothing is read.
    held_ = child_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
}

// Sends the byte and then waits for the child, so whatever it held is released by the time the
// destructor returns.
HeldByAnotherProcess::~HeldByAnotherProcess() {
    const char go = 'g';
    (void)::write(release_, &go, 1);
    ::close(release_);
    if (child_ > 0) {
        int status = 0;
        WaitForChild(child_, status);
    }
}

// Returns true once the child has ended by itself and been reaped, with its wait status in
// `status`. If pidfd_open is not available, the wait has no time limit.
bool WaitForChild(int child, int& status, int limitSeconds) {
    // A descriptor that becomes readable when the child ends: poll gives
    // the bound without a loop of sleeps.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (ended >= 0) {
        struct pollfd wait = {ended, POLLIN, 0};
        int ready = 0;
        // A signal can interrupt poll; it is then started again with the full limit.
        do {
            ready = ::poll(&wait, 1, limitSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        ::close(ended);
        // Zero means the time ran out. The child is killed and reaped here, so the caller must not
        // wait for it again.
        if (ready == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
    }
    return ::waitpid(child, &status, 0) == child;
}
#else
// Windows: every path through the system's wide calls, in the form that
// takes any length, so that tests of long and Unicode names can make them.

std::wstring SystemPath(const std::string& path) { return amx::SystemPath(path); }

std::string Utf8(const std::wstring& text) { return amx::Narrow(text); }

// GetTempPathW returns the length without the terminator, and its path ends in a backslash, so the
// name is appended directly. CreateDirectoryW fails on a name that exists, so success means the
// folder is new; otherwise another random number is tried, up to 100 times.
TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name =
            std::wstring(base, length) + L"amxtest-" + std::to_wstring(random());
        if (::CreateDirectoryW(name.c_str(), nullptr) != 0) {
            path_ = name;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

namespace {

// Removes `path` with all it holds; read-only files too.
void RemoveTree(const std::wstring& path) {
    // Works from the bottom up, because RemoveDirectoryW takes only an empty folder. Files lose
    // their attributes first, since DeleteFileW refuses read-only ones, and the search is closed
    // before the folder itself is removed, as an open search keeps it in use.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would lead back to this folder or up to its parent.
            // `continue` in a do-while goes on to the condition, so the search still advances.
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            // A folder that is a reparse point, such as a junction, is not entered, so what it
            // leads to stays untouched.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                RemoveTree(child);
            } else {
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(search, &found) != 0);
        ::FindClose(search);
    }
    ::RemoveDirectoryW(path.c_str());
}

}  // namespace

TempDir::~TempDir() { RemoveTree(SystemPath(Text())); }

// Goes through the wide form because path::string() would convert to the ANSI code page and could
// lose characters.
std::string TempDir::Text() const { return Utf8(path_.wstring()); }

std::string TempDir::File(const std::string& name) const { return Text() + "\\" + name; }

// FindFirstFileW already delivers the first entry, hence the do-while. It also reports "." and
// "..", which are dropped to give the same list as the other platform.
std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((SystemPath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot list " + folder);
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(Utf8(name));
        }
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    const HANDLE file = ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    // WriteFile is left out for empty input, where `written` stays 0 and equals the size.
    // Comparing the count also turns down a partial write.
    const bool done =
        file != INVALID_HANDLE_VALUE &&
        (bytes.empty() || ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                      &written, nullptr) != 0) &&
        written == bytes.size();
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
    }
    if (!done) {
        throw std::runtime_error("cannot write " + path);
    }
}

Bytes ReadBytes(const std::string& path) {
    // Sharing all access lets the file be read while another handle has it open for writing or
    // deletion.
    const HANDLE file = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot read " + path);
    }
    Bytes bytes;
    unsigned char chunk[65536];
    DWORD got = 0;
    // Reads until a call delivers nothing, which marks the end: 150000 bytes come as 65536, 65536
    // and 18928.
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::CloseHandle(file);
    return bytes;
}

bool MakeFolder(const std::string& path) {
    return ::CreateDirectoryW(SystemPath(path).c_str(), nullptr) != 0;
}

// Asks only for the attributes, so it does not collide with handles that share nothing. A folder
// gives 0, as CreateFileW opens folders only with a flag that is not set here.
unsigned long long FileNumber(const std::string& path) {
    const HANDLE file = ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known =
        file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &information) != 0;
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return known ? (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                       information.nFileIndexLow
                 : 0;
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
    // The system call takes the new name first, the reverse of this function's order.
    return ::CreateHardLinkW(SystemPath(link).c_str(), SystemPath(existing).c_str(), nullptr) != 0;
}

bool MoveOver(const std::string& from, const std::string& to) {
    // Without the flag an existing target would make the move fail. A move to another volume fails
    // too, as copying is not allowed for.
    return ::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING) != 0;
}
#endif

int SizeOf(const Bytes& bytes) { return static_cast<int>(bytes.size()); }

// Positions differ by the growth of the header (8 in version 4, 12 in
// version 5); counts with bit 15 set and the trailer widen with their sign.
// Each header heads a whole file with SampleBody() after it: its size is
// the header and that body, and cod, dat and every table lie in the file.

Bytes WindowsV4Header() {
    // 32 fixed bytes and four pairs of a 2-byte count and a 4-byte offset: 32 + 4 * 6 = 56, which
    // is also the first offset.
    Bytes h;
    Le32(h, 356);         // 0  size: 56 + 300
    Le16(h, 0xF1E0);      // 4  magic
    h.push_back(4);       // 6  file_version
    h.push_back(4);       // 7  amx_version
    Le16(h, 0x0014);      // 8  flags
    Le16(h, 8);           // 10 defsize
    Le32(h, 120);         // 12 cod
    Le32(h, 220);         // 16 dat
    Le32(h, 320);         // 20 hea
    Le32(h, 0xFFFFFFFC);  // 24 stp: wraps around to 4 in the Linux layout
    Le32(h, 0x12345678);  // 28 cip
    Le16(h, 2);           // 32 count 0
    Le32(h, 56);          // 34 offset 0
    Le16(h, 0xFFFE);      // 38 count 1 (-2)
    Le32(h, 72);          // 40 offset 1
    // The largest count with bit 15 clear, so it widens to the same value, while 0xFFFE above
    // becomes 0xFFFFFFFE.
    Le16(h, 0x7FFF);      // 44 count 2
    Le32(h, 88);          // 46 offset 2
    Le16(h, 0);           // 50 count 3
    Le32(h, 104);         // 52 offset 3
    return h;
}

Bytes LinuxV4Header() {
    // Each count takes 4 bytes here, so four pairs need 32 bytes and the header ends at 64. Size,
    // cod, dat, hea, stp and the offsets are 8 higher than in WindowsV4Header; flags, defsize and
    // cip are the same.
    Bytes h;
    Le32(h, 364);         // 0  size: 64 + 300
    Le16(h, 0xF1E0);      // 4  magic
    h.push_back(4);       // 6  file_version
    h.push_back(4);       // 7  amx_version
    Le16(h, 0x0014);      // 8  flags
    Le16(h, 8);           // 10 defsize
    Le32(h, 128);         // 12 cod
    Le32(h, 228);         // 16 dat
    Le32(h, 328);         // 20 hea
    // 0xFFFFFFFC + 8 is 0x100000004, of which 32 bits keep 4.
    Le32(h, 4);           // 24 stp
    Le32(h, 0x12345678);  // 28 cip
    Le32(h, 2);           // 32 count 0
    Le32(h, 64);          // 36 offset 0
    Le32(h, 0xFFFFFFFE);  // 40 count 1 (-2)
    Le32(h, 80);          // 44 offset 1
    Le32(h, 0x7FFF);      // 48 count 2
    Le32(h, 96);          // 52 offset 2
    Le32(h, 0);           // 56 count 3
    Le32(h, 112);         // 60 offset 3
    return h;
}

Bytes WindowsV5Header() {
    // Five pairs and a 2-byte trailer: 32 + 5 * 6 + 2 = 64.
    Bytes h;
    Le32(h, 364);         // 0  size: 64 + 300
    Le16(h, 0xF1E0);      // 4  magic
    h.push_back(5);       // 6  file_version
    h.push_back(4);       // 7  amx_version
    Le16(h, 0xFFFF);      // 8  flags
    Le16(h, 4);           // 10 defsize
    Le32(h, 100);         // 12 cod
    Le32(h, 200);         // 16 dat
    Le32(h, 300);         // 20 hea
    Le32(h, 400);         // 24 stp
    Le32(h, 0xDEADBEEF);  // 28 cip
    Le16(h, 3);           // 32 count 0
    Le32(h, 64);          // 34 offset 0
    // The lowest 16-bit value; widened with its sign it is 0xFFFF8000, as in LinuxV5Header.
    Le16(h, 0x8000);      // 38 count 1 (-32768)
    Le32(h, 70);          // 40 offset 1
    Le16(h, 1);           // 44 count 2
    Le32(h, 80);          // 46 offset 2
    Le16(h, 0);           // 50 count 3
    Le32(h, 90);          // 52 offset 3
    Le16(h, 7);           // 56 count 4
    Le32(h, 340);         // 58 offset 4
    Le16(h, 0x8001);      // 62 trailer (-32767)
    return h;
}

Bytes LinuxV5Header() {
    // Five counts and the trailer each grow by 2 bytes, which makes the 12: 32 + 5 * 8 + 4 = 76.
    // The last offset moves from 340 to 352.
    Bytes h;
    Le32(h, 376);         // 0  size: 76 + 300
    Le16(h, 0xF1E0);      // 4  magic
    h.push_back(5);       // 6  file_version
    h.push_back(4);       // 7  amx_version
    Le16(h, 0xFFFF);      // 8  flags
    Le16(h, 4);           // 10 defsize
    Le32(h, 112);         // 12 cod
    Le32(h, 212);         // 16 dat
    Le32(h, 312);         // 20 hea
    Le32(h, 412);         // 24 stp
    Le32(h, 0xDEADBEEF);  // 28 cip
    Le32(h, 3);           // 32 count 0
    Le32(h, 76);          // 36 offset 0
    Le32(h, 0xFFFF8000);  // 40 count 1 (-32768)
    Le32(h, 82);          // 44 offset 1
    Le32(h, 1);           // 48 count 2
    Le32(h, 92);          // 52 offset 2
    Le32(h, 0);           // 56 count 3
    Le32(h, 102);         // 60 offset 3
    Le32(h, 7);           // 64 count 4
    Le32(h, 352);         // 68 offset 4
    Le32(h, 0xFFFF8001);  // 72 trailer (-32767)
    return h;
}

// The 300 bytes that the size fields above count on. The values step by 7 and wrap, from 255 at i
// = 36 to 6 at i = 37, and repeat only after 256 bytes, so a shifted or misplaced block shows up
// in a comparison.
Bytes SampleBody() {
    Bytes body;
    for (int i = 0; i < 300; ++i) {
        body.push_back(static_cast<unsigned char>((i * 7 + 3) & 0xFF));
    }
    return body;
}

// Repeats the sample and trims it: for 700 it grows to 900 and is cut back. The reserve covers
// that overshoot, which stays below one sample. Size 0 gives an empty body.
Bytes SampleBody(std::size_t size) {
    const Bytes sample = SampleBody();
    Bytes body;
    body.reserve(size + sample.size());
    while (body.size() < size) {
        body.insert(body.end(), sample.begin(), sample.end());
    }
    body.resize(size);
    return body;
}

}  // namespace amxtest
