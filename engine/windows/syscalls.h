// SPDX-License-Identifier: MIT
// The system calls of the Windows file layer and the fault-injection seam
// they ask, a fault injected as an errno given as the Windows error of the
// same condition. Also the handle that closes itself, and what the layer
// asks of an open handle: which file it is, the path the system knows.
#ifndef AMX_WINDOWS_SYSCALLS_H
#define AMX_WINDOWS_SYSCALLS_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>

#include "faultinjection.h"
#include "filelayer.h"

// Codes of newer systems than MinGW-w64's headers know.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace amx::windows {

using testing::Call;

// Reparse points of this kind stand for another name: symbolic links and
// junctions, as opposed to files that a driver keeps elsewhere (cloud files,
// deduplicated files), which are files like any other.
constexpr DWORD kNameSurrogate = 0x20000000;
// Units that a single ReadFile or WriteFile moves at most.
constexpr std::size_t kMaxTransfer = DWORD{1} << 30;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held open this way, a folder can be neither renamed nor removed, while
// files in it can still be made, renamed and removed.
constexpr DWORD kPinShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Whether the seam fails `call`; the last error is then the one it fails
// with.
bool Injected(Call call);

int LastError();

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    ~Handle() { Reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

HANDLE OpenHandle(const std::wstring& path, DWORD access, DWORD share, DWORD flags, Call call);

// The path the system knows the open file or folder by, links resolved.
bool FinalPath(HANDLE handle, std::wstring& path);

// Which file an open handle is: the volume and the file's number on it. The
// 128-bit number, where the file system has one, tells apart the files of
// volumes (ReFS) on which the 64-bit one is not unique.
struct FileIdentity {
    unsigned long long volume = 0;
    unsigned long long index = 0;
    bool hasLongId = false;
    unsigned char longId[16] = {};
    unsigned long long links = 0;
    DWORD attributes = 0;
    long long size = 0;
    unsigned long long written = 0;  // the last write, in 100 ns since 1601
};

bool Identify(HANDLE handle, FileIdentity& identity);

bool SameFile(const FileIdentity& a, const FileIdentity& b);

// The identity the engine's callers compare: the file, its size and the
// time of its last write.
AmxFileIdentity PublicIdentity(const FileIdentity& file);

bool IsNameSurrogate(HANDLE handle, DWORD attributes);

// A read of up to `size` bytes at `offset`; false with the error set.
bool ReadAt(HANDLE handle, unsigned char* buffer, std::size_t size, std::size_t offset,
            std::size_t& got);

// ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS: another file has the name, and
// the next one is tried.
NameAttempt FailedAttempt(DWORD error);

bool Exists(const std::wstring& path);

bool RemoveFile(const std::wstring& path);

bool MarkForDeletion(HANDLE handle, bool deleted);

}  // namespace amx::windows

#endif  // AMX_WINDOWS_SYSCALLS_H
