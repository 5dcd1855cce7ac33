// SPDX-License-Identifier: MIT
// Every system call of the Windows file layer that a test can make fail: the
// one table of them, each asking the fault-injection seam before it is made
// (an injected errno becomes the Windows error of the same condition), so
// that nothing else in the layer reaches the seam. Also the handle that
// closes itself, and what the layer asks of an open handle.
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

// As the system's own calls: INVALID_HANDLE_VALUE or false, and the last
// error, on failure.
// CreateFileW of an existing file or folder.
HANDLE SysOpen(const std::wstring& path, DWORD access, DWORD share, DWORD flags);
// CreateFileW of a new file, shared with no one.
HANDLE SysCreateNew(const std::wstring& path, DWORD access);
bool SysReadAt(HANDLE handle, void* buffer, DWORD size, std::size_t offset, DWORD& read);
bool SysWrite(HANDLE handle, const void* data, DWORD size, DWORD& written);
// FlushFileBuffers of a new file (Call::Flush) or of its folder
// (Call::FlushFolder).
bool SysFlush(HANDLE handle, Call call);
// Closes `handle` whatever happens.
bool SysClose(HANDLE handle);
bool SysSetBasicInfo(HANDLE handle, FILE_BASIC_INFO& basic);
bool SysReplace(const std::wstring& target, const std::wstring& replacement,
                const std::wstring& backup);
bool SysMove(const std::wstring& from, const std::wstring& to, DWORD flags);
bool SysLink(const std::wstring& link, const std::wstring& existing);
bool SysDelete(const std::wstring& path);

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
    // Closed whatever happens; false, with the last error, where it failed.
    bool Close() {
        if (handle_ == nullptr) {
            return true;
        }
        const bool closed = SysClose(handle_);
        handle_ = nullptr;
        return closed;
    }
    void Reset() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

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

// A read of up to `size` bytes at `offset`, none past the end of the file;
// false with the error set.
bool ReadAt(HANDLE handle, unsigned char* buffer, std::size_t size, std::size_t offset,
            std::size_t& got);

// ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS: another file has the name, and
// the next one is tried.
NameAttempt FailedAttempt(DWORD error);

bool Exists(const std::wstring& path);

bool MarkForDeletion(HANDLE handle, bool deleted);

}  // namespace amx::windows

#endif  // AMX_WINDOWS_SYSCALLS_H
