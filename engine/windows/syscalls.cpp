// SPDX-License-Identifier: MIT
// The wrappers of the Windows system-call table: each asks the fault-
// injection seam first, so a test can fail it with the error it chooses.
#include "windows/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace amx::windows {

namespace {

// The seam: a fault injected as an errno becomes the Windows error that the
// system gives for the same condition.
DWORD WindowsErrorOf(int error) {
    switch (error) {
        case EIO:
            return ERROR_IO_DEVICE;
        case ENOSPC:
            return ERROR_DISK_FULL;
#ifdef EDQUOT
        case EDQUOT:
            return ERROR_DISK_QUOTA_EXCEEDED;
#endif
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        case EFBIG:
            return ERROR_FILE_TOO_LARGE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINTR:
            // Windows interrupts no call with a signal; the nearest is an
            // operation that was cancelled, which is not repeated.
            return ERROR_OPERATION_ABORTED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Whether the seam fails `call`; the last error is then the one it fails
// with.
bool Injected(Call call) {
    if (const int error = InjectedFault(call)) {
        ::SetLastError(WindowsErrorOf(error));
        return true;
    }
    return false;
}

}  // namespace

int LastError() { return static_cast<int>(::GetLastError()); }

HANDLE SysOpen(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
    if (Injected(Call::Open)) {
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

HANDLE SysCreateNew(const std::wstring& path, DWORD access) {
    if (Injected(Call::Create)) {
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path.c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

bool SysReadAt(HANDLE handle, void* buffer, DWORD size, std::size_t offset, DWORD& read) {
    read = 0;
    if (Injected(Call::Read)) {
        return false;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    return ::ReadFile(handle, buffer, size, &read, &at) != 0;
}

bool SysWrite(HANDLE handle, const void* data, DWORD size, DWORD& written) {
    written = 0;
    return !Injected(Call::Write) && ::WriteFile(handle, data, size, &written, nullptr) != 0;
}

bool SysFlush(HANDLE handle, Call call) {
    return !Injected(call) && ::FlushFileBuffers(handle) != 0;
}

bool SysClose(HANDLE handle) {
    const bool injected = Injected(Call::Close);
    const DWORD error = ::GetLastError();
    const bool closed = ::CloseHandle(handle) != 0;
    if (injected) {
        ::SetLastError(error);
        return false;
    }
    return closed;
}

bool SysSetBasicInfo(HANDLE handle, FILE_BASIC_INFO& basic) {
    return !Injected(Call::SetMode) &&
           ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool SysReplace(const std::wstring& target, const std::wstring& replacement,
                const std::wstring& backup) {
    return !Injected(Call::Rename) && ::ReplaceFileW(target.c_str(), replacement.c_str(),
                                                     backup.c_str(), 0, nullptr, nullptr) != 0;
}

bool SysMove(const std::wstring& from, const std::wstring& to, DWORD flags) {
    return !Injected(Call::Rename) && ::MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

bool SysLink(const std::wstring& link, const std::wstring& existing) {
    return !Injected(Call::Link) && ::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr) != 0;
}

bool SysDelete(const std::wstring& path) {
    return !Injected(Call::Unlink) && ::DeleteFileW(path.c_str()) != 0;
}

bool FinalPath(HANDLE handle, std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return false;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            path = buffer;
            return true;
        }
        buffer.assign(length + 1, L'\0');
    }
    return false;
}

bool Identify(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(handle, &information) == 0) {
        return false;
    }
    identity.volume = information.dwVolumeSerialNumber;
    identity.index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                     information.nFileIndexLow;
    identity.links = information.nNumberOfLinks;
    identity.attributes = information.dwFileAttributes;
    identity.size =
        static_cast<long long>((static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                               information.nFileSizeLow);
    identity.written =
        (static_cast<unsigned long long>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime;
    FILE_ID_INFO longId{};
    identity.hasLongId =
        ::GetFileInformationByHandleEx(handle, FileIdInfo, &longId, sizeof longId) != 0;
    if (identity.hasLongId) {
        std::memcpy(identity.longId, longId.FileId.Identifier, sizeof identity.longId);
    }
    return true;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.volume != b.volume || a.index != b.index) {
        return false;
    }
    return !(a.hasLongId && b.hasLongId) || std::memcmp(a.longId, b.longId, sizeof a.longId) == 0;
}

AmxFileIdentity PublicIdentity(const FileIdentity& file) {
    constexpr unsigned long long kTicksPerSecond = 10ULL * 1000 * 1000;
    AmxFileIdentity identity;
    identity.known = true;
    identity.device = file.volume;
    identity.file = file.index;
    identity.size = file.size;
    identity.modifiedSeconds = static_cast<long long>(file.written / kTicksPerSecond);
    identity.modifiedNanoseconds = static_cast<long>((file.written % kTicksPerSecond) * 100);
    return identity;
}

bool IsNameSurrogate(HANDLE handle, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
        return true;  // a reparse point of unknown kind is taken for a link
    }
    return (tag.ReparseTag & kNameSurrogate) != 0;
}

bool ReadAt(HANDLE handle, unsigned char* buffer, std::size_t size, std::size_t offset,
            std::size_t& got) {
    got = 0;
    DWORD read = 0;
    if (!SysReadAt(handle, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), offset,
                   read)) {
        return ::GetLastError() == ERROR_HANDLE_EOF;
    }
    got = read;
    return true;
}

NameAttempt FailedAttempt(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NameAttempt::Taken
                                                                       : NameAttempt::Failed;
}

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MarkForDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

}  // namespace amx::windows
