#include "testsupport.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace amxtest {

void Le16(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<unsigned char>(value & 0xFF));
    bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void Le32(Bytes& bytes, std::uint32_t value) {
    Le16(bytes, value & 0xFFFF);
    Le16(bytes, value >> 16);
}

Bytes Concat(const Bytes& head, const Bytes& tail) {
    Bytes all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "amxtest-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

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
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int SizeOf(const Bytes& bytes) { return static_cast<int>(bytes.size()); }

int RunInChild(const std::function<int()>& body, bool asUnprivileged) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (asUnprivileged && ::geteuid() == 0) {
            const gid_t nobodyGroup = 65534;
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 ||
                ::setuid(nobody) != 0) {
                ::_exit(120);
            }
        }
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Positions differ by the growth of the header (8 in version 4, 12 in
// version 5); counts with bit 15 set and the trailer widen with their sign.

Bytes WindowsV4Header() {
    Bytes h;
    Le32(h, 1000);        // 0  size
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
    Le16(h, 0x7FFF);      // 44 count 2
    Le32(h, 88);          // 46 offset 2
    Le16(h, 0);           // 50 count 3
    Le32(h, 104);         // 52 offset 3
    return h;
}

Bytes LinuxV4Header() {
    Bytes h;
    Le32(h, 1008);        // 0  size
    Le16(h, 0xF1E0);      // 4  magic
    h.push_back(4);       // 6  file_version
    h.push_back(4);       // 7  amx_version
    Le16(h, 0x0014);      // 8  flags
    Le16(h, 8);           // 10 defsize
    Le32(h, 128);         // 12 cod
    Le32(h, 228);         // 16 dat
    Le32(h, 328);         // 20 hea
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
    Bytes h;
    Le32(h, 2000);        // 0  size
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
    Le16(h, 0x8000);      // 38 count 1 (-32768)
    Le32(h, 70);          // 40 offset 1
    Le16(h, 1);           // 44 count 2
    Le32(h, 80);          // 46 offset 2
    Le16(h, 0);           // 50 count 3
    Le32(h, 90);          // 52 offset 3
    Le16(h, 7);           // 56 count 4
    Le32(h, 0x7FFFFFFF);  // 58 offset 4: wraps to a negative value in Linux
    Le16(h, 0x8001);      // 62 trailer (-32767)
    return h;
}

Bytes LinuxV5Header() {
    Bytes h;
    Le32(h, 2012);        // 0  size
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
    Le32(h, 0x8000000B);  // 68 offset 4
    Le32(h, 0xFFFF8001);  // 72 trailer (-32767)
    return h;
}

Bytes SampleBody() {
    Bytes body;
    for (int i = 0; i < 300; ++i) {
        body.push_back(static_cast<unsigned char>((i * 7 + 3) & 0xFF));
    }
    return body;
}

}  // namespace amxtest
