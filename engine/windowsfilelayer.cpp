// SPDX-License-Identifier: MIT
// The file layer on Windows: UTF-8 names turned into UTF-16 paths of any
// length, the input held open against writers, renames and deletes from its
// read to its replacement, new contents in a file beside the destination that
// the system deletes until it is complete, and ReplaceFileW with a backup
// name whose file is checked to be the file read.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// rand_s, the system's random numbers, is declared only when asked for.
#ifndef _CRT_RAND_S
#define _CRT_RAND_S
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "faultinjection.h"
#include "filelayer.h"
#include "parallel.h"
#include "widepath.h"

namespace amx {

using testing::Call;

namespace {

// Reparse points of this kind stand for another name: symbolic links and
// junctions, as opposed to files that a driver keeps elsewhere (cloud files,
// deduplicated files), which are files like any other.
constexpr DWORD kNameSurrogate = 0x20000000;
// Units that a single ReadFile or WriteFile moves at most.
constexpr std::size_t kMaxTransfer = DWORD{1} << 30;
// Codes of newer systems than MinGW-w64's headers know.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

// ---------------------------------------------------------------------------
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

bool Injected(Call call) {
    if (const int error = InjectedFault(call)) {
        ::SetLastError(WindowsErrorOf(error));
        return true;
    }
    return false;
}

int LastError() { return static_cast<int>(::GetLastError()); }

// ---------------------------------------------------------------------------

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

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool EqualNames(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring WithoutTrailingSeparator(std::wstring path) {
    while (path.size() > 1 && IsSeparator(path.back()) && path[path.size() - 2] != L':') {
        path.pop_back();
    }
    return path;
}

// The path the system knows the open file or folder by, links resolved.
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

// Splits a full path into its folder (ending in a separator) and its last
// name.
void SplitFull(const std::wstring& full, std::wstring& folder, std::wstring& name) {
    std::size_t slash = full.size();
    while (slash > 0 && !IsSeparator(full[slash - 1])) {
        --slash;
    }
    folder = full.substr(0, slash);
    name = full.substr(slash);
}

// The problem that a Windows error of a lookup stands for.
int LookupProblem(int error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return AMX_PROBLEM_NOT_FOUND;
        case ERROR_CANT_RESOLVE_FILENAME:
            return AMX_PROBLEM_LINK_LOOP;
        default:
            return AMX_PROBLEM_SYSTEM;
    }
}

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

// The identity the engine's callers compare: the file, its size and the
// time of its last write.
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

HANDLE OpenHandle(const std::wstring& path, DWORD access, DWORD share, DWORD flags, Call call) {
    if (Injected(call)) {
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held open this way, a folder can be neither renamed nor removed, while
// files in it can still be made, renamed and removed.
constexpr DWORD kPinShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A name resolved once: the full path of the file or of the name not yet
// taken, and the folders of a walk held open on the way there.
struct Resolved {
    std::wstring full;
    bool followLast = true;  // the last name may be a link
    std::vector<Handle> pins;
};

// Whether the path, as the user wrote it, names a folder: it ends in a
// separator, in "." or "..", or is a drive alone.
bool NamesFolder(const std::wstring& path) {
    if (path.empty() || IsSeparator(path.back())) {
        return true;
    }
    std::size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1])) {
        --start;
    }
    const std::wstring last = path.substr(start);
    return last == L"." || last == L".." || (last.size() == 2 && last[1] == L':' && start == 0);
}

// Resolves `path` under `rules`: the part from byte `linkFreeFrom` on is
// walked name by name, each folder held open and refused if it is a link.
bool Resolve(const char* path, const LookupRules& rules, int step, Resolved& resolved,
             Failure& failure) {
    const std::string text = path;
    if (text.empty()) {
        return Fail(failure, step, AMX_PROBLEM_NOT_FOUND, ERROR_FILE_NOT_FOUND);
    }
    std::wstring wide;
    if (!Widen(text, wide)) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_NO_UNICODE_TRANSLATION);
    }
    bool device = false;
    if (NamesFolder(wide)) {
        std::wstring full;
        if (!FullPath(wide, full, device)) {
            return Fail(failure, step, LookupProblem(LastError()), LastError());
        }
        const DWORD attributes = ::GetFileAttributesW(full.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return Fail(failure, step, LookupProblem(LastError()), LastError());
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_DIRECTORY);
        }
        return Fail(failure, step, AMX_PROBLEM_IS_FOLDER, ERROR_DIRECTORY_NOT_SUPPORTED);
    }
    resolved.followLast = rules.followLinks;
    if (rules.followLinks || rules.linkFreeFrom >= text.size()) {
        if (!FullPath(wide, resolved.full, device)) {
            return Fail(failure, step, LookupProblem(LastError()), LastError());
        }
        if (device) {
            return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
        }
        return true;
    }
    // The folder the user named, resolved as usual.
    std::string trusted = text.substr(0, rules.linkFreeFrom);
    while (trusted.size() > 1 && (trusted.back() == '/' || trusted.back() == '\\') &&
           trusted[trusted.size() - 2] != ':') {
        trusted.pop_back();
    }
    std::wstring wideTrusted;
    if (!Widen(trusted.empty() ? std::string(".") : trusted, wideTrusted)) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_NO_UNICODE_TRANSLATION);
    }
    std::wstring current;
    if (!FullPath(wideTrusted, current, device)) {
        return Fail(failure, step, LookupProblem(LastError()), LastError());
    }
    if (device) {
        return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
    }
    // The walked names, each of them no link.
    std::wstring rest;
    if (!Widen(text.substr(rules.linkFreeFrom), rest)) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_NO_UNICODE_TRANSLATION);
    }
    std::vector<std::wstring> parts;
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        const std::wstring part = rest.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".") {
            continue;
        }
        // ".." could lead out of the tree the walk was given.
        if (part == L"..") {
            return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_ACCESS_DENIED);
        }
        parts.push_back(part);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!IsSeparator(current.back())) {
            current += L'\\';
        }
        current += parts[i];
        if (i + 1 == parts.size()) {
            break;
        }
        Handle folder(OpenHandle(current, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kPinShare,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 Call::Open));
        if (!folder) {
            return Fail(failure, step, LookupProblem(LastError()), LastError());
        }
        FileIdentity identity;
        if (!Identify(folder.get(), identity)) {
            return Fail(failure, step, AMX_PROBLEM_SYSTEM, LastError());
        }
        if (IsNameSurrogate(folder.get(), identity.attributes)) {
            return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
        }
        if ((identity.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR, ERROR_DIRECTORY);
        }
        resolved.pins.push_back(std::move(folder));
    }
    resolved.full = current;
    return true;
}

// Opens the regular file of `resolved`: not a folder, not a device, and,
// where the last name may not be a link, no link. A reparse point that stands
// for no other name is opened as the file it is.
bool OpenRegular(const Resolved& resolved, DWORD access, DWORD share, DWORD flags, int step,
                 Handle& handle, FileIdentity& identity, Failure& failure) {
    const DWORD attributes = ::GetFileAttributesW(resolved.full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Fail(failure, step, LookupProblem(LastError()), LastError());
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
        FILE_ATTRIBUTE_DIRECTORY) {
        return Fail(failure, step, AMX_PROBLEM_IS_FOLDER, ERROR_DIRECTORY_NOT_SUPPORTED);
    }
    const DWORD noFollow = resolved.followLast ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
    handle = Handle(OpenHandle(resolved.full, access, share, flags | noFollow, Call::Open));
    if (!handle) {
        const int error = LastError();
        if (error == ERROR_ACCESS_DENIED && resolved.followLast) {
            // A link to a folder opens as a folder only with backup semantics.
            const Handle probe(::CreateFileW(resolved.full.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                             nullptr));
            FileIdentity probed;
            if (probe && Identify(probe.get(), probed) &&
                (probed.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return Fail(failure, step, AMX_PROBLEM_IS_FOLDER, ERROR_DIRECTORY_NOT_SUPPORTED);
            }
        }
        return Fail(failure, step, LookupProblem(error), error);
    }
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
        handle.Reset();
        return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
    }
    if (!Identify(handle.get(), identity)) {
        const int error = LastError();
        handle.Reset();
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, error);
    }
    if ((identity.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        handle.Reset();
        return Fail(failure, step, AMX_PROBLEM_IS_FOLDER, ERROR_DIRECTORY_NOT_SUPPORTED);
    }
    if (noFollow != 0 && (identity.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (IsNameSurrogate(handle.get(), identity.attributes)) {
            handle.Reset();
            return Fail(failure, step, AMX_PROBLEM_NOT_REGULAR);
        }
        // Opened as the reparse point: open it again as its driver shows it.
        Handle file(OpenHandle(resolved.full, access, share, flags, Call::Open));
        FileIdentity reopened;
        if (!file || !Identify(file.get(), reopened) || !SameFile(reopened, identity)) {
            handle.Reset();
            return Fail(failure, step, AMX_PROBLEM_CHANGED);
        }
        handle = std::move(file);
        identity = reopened;
    }
    return true;
}

// Holds the folder `path` open against renames and removal; `known` is
// the path the system knows it by.
bool PinFolder(const std::wstring& path, int step, Handle& pin, std::wstring& known,
               Failure& failure) {
    pin = Handle(OpenHandle(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kPinShare,
                            FILE_FLAG_BACKUP_SEMANTICS, Call::Open));
    if (!pin) {
        return Fail(failure, step, LookupProblem(LastError()), LastError());
    }
    FileIdentity identity;
    if (!Identify(pin.get(), identity)) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, LastError());
    }
    if ((identity.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Fail(failure, step, AMX_PROBLEM_SYSTEM, ERROR_DIRECTORY);
    }
    std::wstring resolved;
    known = FinalPath(pin.get(), resolved) ? WithoutTrailingSeparator(resolved)
                                           : WithoutTrailingSeparator(path);
    if (!IsSeparator(known.back())) {
        known += L'\\';
    }
    return true;
}

// A read of up to `size` bytes at `offset`; false with the error set.
bool ReadAt(HANDLE handle, unsigned char* buffer, std::size_t size, std::size_t offset,
            std::size_t& got) {
    got = 0;
    if (Injected(Call::Read)) {
        return false;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD read = 0;
    if (::ReadFile(handle, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &read, &at) ==
        0) {
        return ::GetLastError() == ERROR_HANDLE_EOF;
    }
    got = read;
    return true;
}

// Reads from the start of the file until `size` bytes are in `buffer` or the
// file ends.
bool ReadStartUpTo(HANDLE handle, unsigned char* buffer, std::size_t size, std::size_t& got,
                   Failure& failure) {
    got = 0;
    while (got < size) {
        std::size_t n = 0;
        if (!ReadAt(handle, buffer + got, size - got, got, n)) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, LastError());
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return true;
}

// ---------------------------------------------------------------------------

class WindowsInput : public InputFile {
public:
    WindowsInput(Handle handle, const FileIdentity& identity, std::wstring finalPath,
                 int replaceError)
        : handle_(std::move(handle)),
          identity_(identity),
          finalPath_(std::move(finalPath)),
          replaceError_(replaceError) {}

    long long Size() const override { return identity_.size; }
    AmxFileIdentity Identity() const override { return PublicIdentity(identity_); }

    bool ReadStart(unsigned char* buffer, std::size_t size, std::size_t& got,
                   Failure& failure) override {
        return ReadStartUpTo(handle_.get(), buffer, size, got, failure);
    }

    bool ReadAll(unsigned char* buffer, std::size_t size, const ReadWatch& watch,
                 Failure& failure) override {
        std::size_t done = 0;
        // One byte more than expected, to see the end of the file.
        unsigned char beyond = 0;
        while (true) {
            unsigned char* into = done < size ? buffer + done : &beyond;
            const std::size_t room = done >= size ? 1
                                     : watch      ? std::min(size - done, kWatchedReadPiece)
                                                  : size - done;
            std::size_t n = 0;
            if (!ReadAt(handle_.get(), into, room, done, n)) {
                return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, LastError());
            }
            if (n == 0) {
                break;
            }
            done += n;
            if (done > size) {
                break;
            }
            if (watch && !watch(done)) {
                return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_INTERRUPTED);
            }
        }
        if (done != size) {
            return Fail(failure, AMX_STEP_READ_INPUT, AMX_PROBLEM_CHANGED);
        }
        return true;
    }

    bool IsFileOf(const Destination& destination) const override;
    unsigned long long LinkCount() const override { return identity_.links; }

    HANDLE handle() const { return handle_.get(); }
    const FileIdentity& identity() const { return identity_; }
    const std::wstring& finalPath() const { return finalPath_; }
    // Why the file could not be held with the right to replace it, or 0.
    int replaceError() const { return replaceError_; }

private:
    Handle handle_;
    FileIdentity identity_;
    std::wstring finalPath_;
    int replaceError_;
};

// ---------------------------------------------------------------------------

class WindowsDestination : public Destination {
public:
    WindowsDestination(Handle pin, std::wstring folder, std::wstring name, bool exists,
                       const FileIdentity& identity, Handle input, int replaceError)
        : pin_(std::move(pin)),
          folder_(std::move(folder)),
          name_(std::move(name)),
          exists_(exists),
          identity_(identity),
          input_(std::move(input)),
          replaceError_(replaceError) {}

    bool Exists() const override { return exists_; }
    bool SameEntryAs(const Destination& other) const override {
        return EqualNames(Path(), static_cast<const WindowsDestination&>(other).Path());
    }
    bool CheckReplaceable(Failure& failure) override;
    std::unique_ptr<NewFile> CreateNewFile(const InputFile& input, Failure& failure) override;

    std::wstring Path() const { return folder_ + name_; }
    const std::wstring& folder() const { return folder_; }
    const std::wstring& name() const { return name_; }
    const FileIdentity& identity() const { return identity_; }
    // The input's own handle lets go of the file only for its replacement.
    void ReleaseInput() { input_.Reset(); }
    // The folder is still where it was resolved.
    bool FolderInPlace() const {
        std::wstring now;
        return !FinalPath(pin_.get(), now) ||
               EqualNames(WithoutTrailingSeparator(now), WithoutTrailingSeparator(folder_));
    }

private:
    Handle pin_;
    std::wstring folder_;  // as the system knows it, ending in a separator
    std::wstring name_;
    bool exists_;
    FileIdentity identity_;  // of the file the name referred to, when it exists
    Handle input_;
    int replaceError_;  // why the input, held open, cannot be replaced
};

bool WindowsInput::IsFileOf(const Destination& destination) const {
    const auto& other = static_cast<const WindowsDestination&>(destination);
    return other.Exists() && SameFile(other.identity(), identity_);
}

bool WindowsDestination::CheckReplaceable(Failure& failure) {
    // A replacement removes a read-only file as easily as any other: refuse
    // what writing into the file itself would refuse.
    if (exists_) {
        const DWORD attributes = ::GetFileAttributesW(Path().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, ERROR_FILE_READ_ONLY);
        }
    }
    if (replaceError_ != 0) {
        return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, replaceError_);
    }
    // The new file is made in the folder.
    const Handle folder(::CreateFileW(folder_.c_str(), FILE_ADD_FILE | SYNCHRONIZE, kShareAll,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) {
        return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
    }
    // The file is to go: a program that holds it open without letting it go
    // (a server that runs it, an editor) would make the replacement fail.
    // The input itself is held by this process until then.
    if (exists_ && !input_) {
        const Handle removable(::CreateFileW(Path().c_str(), DELETE | SYNCHRONIZE, kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr));
        if (!removable) {
            return Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
        }
    }
    return true;
}

// ---------------------------------------------------------------------------

// ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS: another file has the name, and
// the next one is tried.
NameAttempt FailedAttempt(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NameAttempt::Taken
                                                                       : NameAttempt::Failed;
}

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const std::wstring& path) {
    return !Injected(Call::Unlink) && ::DeleteFileW(path.c_str()) != 0;
}

bool MarkForDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

// Puts `replacement` in the place of `target` with ReplaceFileW, which gives
// it the old file's security, streams and times; the old file goes to a
// backup name first and is checked there to be `expected`. Another file met
// there gets its name back, and nothing changes. `replacement` is left for
// the caller to remove on failure.
bool ReplaceChecked(const std::wstring& folder, const std::wstring& target,
                    const std::wstring& replacement, const FileIdentity& expected,
                    Failure& failure) {
    // Should every name tried be taken, the replacement fails on the last.
    std::wstring backupName;
    TryTemporaryNames(target.substr(folder.size()), backupName, [&](const std::wstring& tried) {
        return Exists(folder + tried) ? NameAttempt::Taken : NameAttempt::Done;
    });
    const std::wstring backup = folder + backupName;
    // Which file is ours, to know it again at the name afterwards.
    FileIdentity ours;
    {
        const Handle replacing(::CreateFileW(replacement.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr));
        if (!replacing || !Identify(replacing.get(), ours)) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, LastError());
        }
    }
    if (Injected(Call::Rename) || ::ReplaceFileW(target.c_str(), replacement.c_str(),
                                                 backup.c_str(), 0, nullptr, nullptr) == 0) {
        const int error = LastError();
        // Part-way: the old file may be under the backup name alone.
        if (Exists(backup) && !Exists(target)) {
            ::MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        }
        if (error == ERROR_FILE_NOT_FOUND) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, error);
    }
    const Handle displaced(::CreateFileW(backup.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileIdentity found;
    const bool same = displaced && Identify(displaced.get(), found) && SameFile(found, expected);
    if (same) {
        RemoveFile(backup);  // the old file
        return true;
    }
    // Someone else's file was there: it gets its name back, over the new
    // file alone. A file another program put at the name since then is
    // newer, and keeps it; the one it displaced stays under the backup name
    // rather than be deleted.
    RunHook(testing::Point::AfterExchange);
    Handle now(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileIdentity atName;
    const bool stillOurs = now && Identify(now.get(), atName) && SameFile(atName, ours);
    now.Reset();
    if (stillOurs) {
        ::MoveFileExW(backup.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
}

class WindowsNewFile : public NewFile {
public:
    WindowsNewFile(WindowsDestination& destination, Handle handle, std::wstring temporary,
                   bool marked)
        : destination_(destination),
          handle_(std::move(handle)),
          temporary_(std::move(temporary)),
          marked_(marked) {}

    ~WindowsNewFile() override {
        // Marked for deletion, the file goes with its handle.
        if (!committed_ && !(handle_ && marked_)) {
            handle_.Reset();
            RemoveFile(destination_.folder() + temporary_);
        }
    }

    bool Write(ByteSpan head, ByteSpan tail, Failure& failure) override {
        return WriteAll(head, failure) && WriteAll(tail, failure);
    }
    bool CopyAttributes(Failure& failure) override;
    bool Flush(Failure& failure) override {
        if (Injected(Call::Flush) || ::FlushFileBuffers(handle_.get()) == 0) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
        }
        return true;
    }
    bool Commit(Failure& failure) override;
    bool FlushFolder(Failure& failure) override;
    bool LinkOver(Destination& other, Failure& failure) override;

    HANDLE handle() const { return handle_.get(); }
    const std::wstring& folder() const { return destination_.folder(); }

private:
    bool WriteAll(ByteSpan span, Failure& failure) {
        std::size_t done = 0;
        while (done < span.size) {
            DWORD written = 0;
            const auto size = static_cast<DWORD>(std::min(span.size - done, kMaxTransfer));
            if (Injected(Call::Write) ||
                ::WriteFile(handle_.get(), span.data + done, size, &written, nullptr) == 0) {
                return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
            }
            if (written == 0) {
                return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, ERROR_DISK_FULL);
            }
            done += written;
        }
        return true;
    }

    WindowsDestination& destination_;
    Handle handle_;
    std::wstring temporary_;  // its name in the destination's folder
    bool marked_;             // marked for deletion while its handle is open
    bool committed_ = false;
};

bool WindowsNewFile::CopyAttributes(Failure& failure) {
    if (!destination_.Exists()) {
        return true;
    }
    // ReplaceFileW carries over the security and the streams; the flags a
    // user sets (hidden, system, archive, not indexed) are copied here.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = destination_.identity().attributes & kKept;
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (Injected(Call::SetMode) ||
        ::SetFileInformationByHandle(handle_.get(), FileBasicInfo, &basic, sizeof basic) == 0) {
        return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
    }
    return true;
}

bool WindowsNewFile::Commit(Failure& failure) {
    // From here on the input may be opened by others; whatever is found in
    // its place is checked below.
    destination_.ReleaseInput();
    RunHook(testing::Point::BeforeCommit);
    if (marked_ && !MarkForDeletion(handle_.get(), false)) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, LastError());
    }
    marked_ = false;
    const bool closeFailed = Injected(Call::Close);
    const int closeError = LastError();
    handle_.Reset();
    if (closeFailed) {
        return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, closeError);
    }
    if (!destination_.FolderInPlace()) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    const std::wstring temporary = destination_.folder() + temporary_;
    const std::wstring target = destination_.Path();
    if (destination_.Exists()) {
        if (!ReplaceChecked(destination_.folder(), target, temporary, destination_.identity(),
                            failure)) {
            // A file put back holds the new contents no more.
            if (failure.problem == AMX_PROBLEM_CHANGED && !Exists(temporary)) {
                committed_ = true;
            }
            return false;
        }
        committed_ = true;
        return true;
    }
    // A name not yet taken: taken now, or refused if it was taken meanwhile.
    if (Injected(Call::Rename) ||
        ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
        const int error = LastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, error);
    }
    committed_ = true;
    return true;
}

bool WindowsNewFile::FlushFolder(Failure& failure) {
    const Handle folder(OpenHandle(destination_.folder(), GENERIC_WRITE | SYNCHRONIZE, kShareAll,
                                   FILE_FLAG_BACKUP_SEMANTICS, Call::Open));
    if (!folder) {
        // A folder that this process may not open for writing: its entries
        // were written through where they were new.
        const int error = LastError();
        if (error == ERROR_ACCESS_DENIED) {
            return true;
        }
        return Fail(failure, AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, error);
    }
    if (Injected(Call::FlushFolder) || ::FlushFileBuffers(folder.get()) == 0) {
        const int error = LastError();
        // File systems that cannot flush a folder say so in one of these ways.
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_ACCESS_DENIED) {
            return true;
        }
        return Fail(failure, AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, error);
    }
    return true;
}

bool WindowsNewFile::LinkOver(Destination& other, Failure& failure) {
    auto& target = static_cast<WindowsDestination&>(other);
    if (!target.Exists()) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
    }
    std::wstring linkName;
    const NameAttempt outcome =
        TryTemporaryNames(target.name(), linkName, [&](const std::wstring& tried) {
            const bool linked = !Injected(Call::Link) &&
                                ::CreateHardLinkW((target.folder() + tried).c_str(),
                                                  destination_.Path().c_str(), nullptr) != 0;
            return linked                                     ? NameAttempt::Done
                   : ::GetLastError() == ERROR_ALREADY_EXISTS ? NameAttempt::Taken
                                                              : NameAttempt::Failed;
        });
    if (outcome != NameAttempt::Done) {
        return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM,
                    outcome == NameAttempt::Taken ? ERROR_ALREADY_EXISTS : LastError());
    }
    const std::wstring link = target.folder() + linkName;
    if (!ReplaceChecked(target.folder(), target.Path(), link, target.identity(), failure)) {
        RemoveFile(link);
        return false;
    }
    return true;
}

std::unique_ptr<NewFile> WindowsDestination::CreateNewFile(const InputFile& /*input*/,
                                                           Failure& failure) {
    std::wstring temporary;
    Handle handle;
    if (TryTemporaryNames(name_, temporary, [&](const std::wstring& tried) {
            // Shared with no one while it is written; deleted by the system
            // until it is committed, should the process end before.
            handle =
                Handle(Injected(Call::Create)
                           ? INVALID_HANDLE_VALUE
                           : ::CreateFileW((folder_ + tried).c_str(), GENERIC_WRITE | DELETE, 0,
                                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            return handle ? NameAttempt::Done : FailedAttempt(::GetLastError());
        }) == NameAttempt::Done) {
        const bool marked = MarkForDeletion(handle.get(), true);
        return std::make_unique<WindowsNewFile>(*this, std::move(handle), std::move(temporary),
                                                marked);
    }
    Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
    return nullptr;
}

}  // namespace

// Read whole: this layer has no copy of its own to stream through.
std::size_t StreamedFrom() { return static_cast<std::size_t>(-1); }

std::size_t OpenFilesFree() {
    // Handles, not C runtime descriptors: a process may hold millions.
    return std::size_t{1} << 24;
}

bool OutOfDescriptors(int systemError) { return systemError == ERROR_TOO_MANY_OPEN_FILES; }

// Windows flushes each file with a call of its own, on threads.
class Flusher {};

std::shared_ptr<Flusher> NewFlusher() { return std::make_shared<Flusher>(); }

void CloseAll(Flusher& flusher, const std::vector<int>& fds) {
    (void)flusher, (void)fds;  // Windows hands over no descriptor
}

void FlushFiles(Flusher& flusher, const std::vector<NewFile*>& files,
                std::vector<Failure>& failures, std::vector<bool>& done) {
    (void)flusher;
    std::vector<char> flushed(files.size(), 0);
    OnThreads(files.size(), kFlushThreads,
              [&](std::size_t i) { flushed[i] = files[i]->Flush(failures[i]) ? 1 : 0; });
    for (std::size_t i = 0; i < files.size(); ++i) {
        done[i] = flushed[i] != 0;
    }
}

void FlushFolders(Flusher& flusher, const std::vector<NewFile*>& files,
                  std::vector<Failure>& failures, std::vector<bool>& done) {
    (void)flusher;
    // Each folder once, however many files it took.
    std::vector<std::size_t> folderOf;
    const std::vector<std::size_t> first = FirstOfEachFolder(
        files,
        [](const NewFile& a, const NewFile& b) {
            return EqualNames(static_cast<const WindowsNewFile&>(a).folder(),
                              static_cast<const WindowsNewFile&>(b).folder());
        },
        folderOf);
    std::vector<Failure> folderFailures(first.size());
    std::vector<char> flushed(first.size(), 0);
    OnThreads(first.size(), kFlushThreads, [&](std::size_t k) {
        flushed[k] = files[first[k]]->FlushFolder(folderFailures[k]) ? 1 : 0;
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        done[i] = flushed[folderOf[i]] != 0;
        if (!done[i]) {
            failures[i] = folderFailures[folderOf[i]];
        }
    }
}

bool SystemRandomNumber(std::uint64_t& value) {
    unsigned int high = 0;
    unsigned int low = 0;
    if (::rand_s(&high) != 0 || ::rand_s(&low) != 0) {
        return false;
    }
    value = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
}

std::unique_ptr<InputFile> OpenInput(const char* path, const LookupRules& rules, Failure& failure) {
    Resolved resolved;
    if (!Resolve(path, rules, AMX_STEP_OPEN_INPUT, resolved, failure)) {
        return nullptr;
    }
    // Others may go on reading it, but neither write, rename nor delete it
    // while it is held. The right to remove it, asked for here, is what its
    // replacement needs: a program that holds the file without letting it
    // go (a server that runs it) withholds it. Such a file can still be read
    // for a new file, but is not replaced.
    Handle handle;
    FileIdentity identity;
    int replaceError = 0;
    if (!OpenRegular(resolved, GENERIC_READ | DELETE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                     AMX_STEP_OPEN_INPUT, handle, identity, failure)) {
        if (failure.problem != AMX_PROBLEM_SYSTEM ||
            (failure.systemError != ERROR_SHARING_VIOLATION &&
             failure.systemError != ERROR_ACCESS_DENIED)) {
            return nullptr;
        }
        replaceError = failure.systemError;
        failure = Failure();
        if (!OpenRegular(resolved, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                         AMX_STEP_OPEN_INPUT, handle, identity, failure)) {
            return nullptr;
        }
    }
    std::wstring finalPath;
    if (!FinalPath(handle.get(), finalPath)) {
        finalPath = resolved.full;
    }
    return std::make_unique<WindowsInput>(std::move(handle), identity, std::move(finalPath),
                                          replaceError);
}

std::unique_ptr<Destination> DestinationOfInput(const InputFile& input, Failure& failure) {
    const auto& windowsInput = static_cast<const WindowsInput&>(input);
    std::wstring folderPart;
    std::wstring name;
    SplitFull(windowsInput.finalPath(), folderPart, name);
    Handle pin;
    std::wstring folder;
    if (!PinFolder(folderPart, AMX_STEP_OPEN_OUTPUT, pin, folder, failure)) {
        return nullptr;
    }
    // Still there, now that its folder stays where it is.
    std::wstring now;
    if (FinalPath(windowsInput.handle(), now) && !EqualNames(now, folder + name)) {
        Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_CHANGED);
        return nullptr;
    }
    HANDLE duplicate = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), windowsInput.handle(), ::GetCurrentProcess(),
                          &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
        return nullptr;
    }
    return std::make_unique<WindowsDestination>(std::move(pin), std::move(folder), std::move(name),
                                                true, windowsInput.identity(), Handle(duplicate),
                                                windowsInput.replaceError());
}

std::unique_ptr<Destination> ResolveDestination(const char* path, const LookupRules& rules,
                                                Failure& failure) {
    Resolved resolved;
    if (!Resolve(path, rules, AMX_STEP_OPEN_OUTPUT, resolved, failure)) {
        return nullptr;
    }
    std::wstring folderPart;
    std::wstring name;
    FileIdentity identity;
    bool exists = false;
    if (::GetFileAttributesW(resolved.full.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // Only to learn which file it is: it is not held.
        Handle handle;
        if (!OpenRegular(resolved, FILE_READ_ATTRIBUTES, kShareAll, FILE_ATTRIBUTE_NORMAL,
                         AMX_STEP_OPEN_OUTPUT, handle, identity, failure)) {
            return nullptr;
        }
        std::wstring finalPath;
        SplitFull(FinalPath(handle.get(), finalPath) ? finalPath : resolved.full, folderPart, name);
        exists = true;
    } else if (LookupProblem(LastError()) == AMX_PROBLEM_NOT_FOUND) {
        SplitFull(resolved.full, folderPart, name);
    } else {
        Fail(failure, AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
        return nullptr;
    }
    Handle pin;
    std::wstring folder;
    if (!PinFolder(folderPart, AMX_STEP_OPEN_OUTPUT, pin, folder, failure)) {
        return nullptr;
    }
    return std::make_unique<WindowsDestination>(std::move(pin), std::move(folder), std::move(name),
                                                exists, identity, Handle(), 0);
}

bool IdentifyName(const char* path, const LookupRules& rules, AmxNameIdentity& identity,
                  Failure& failure) {
    Resolved resolved;
    if (!Resolve(path, rules, AMX_STEP_OPEN_INPUT, resolved, failure)) {
        return false;
    }
    Handle handle;
    FileIdentity file;
    if (!OpenRegular(resolved, FILE_READ_ATTRIBUTES, kShareAll, FILE_ATTRIBUTE_NORMAL,
                     AMX_STEP_OPEN_INPUT, handle, file, failure)) {
        return false;
    }
    std::wstring finalPath;
    if (!FinalPath(handle.get(), finalPath)) {
        finalPath = resolved.full;
    }
    identity.device = file.volume;
    identity.file = file.index;
    identity.linkCount = file.links;
    identity.entry = Narrow(finalPath);
    return true;
}

bool ReadPrefix(const char* path, const LookupRules& rules, unsigned char* buffer, std::size_t size,
                long long& fileSize, AmxFileIdentity& fileIdentity, Failure& failure) {
    Resolved resolved;
    if (!Resolve(path, rules, AMX_STEP_OPEN_INPUT, resolved, failure)) {
        return false;
    }
    // Only looked at: whoever else has it open keeps it as they opened it.
    Handle handle;
    FileIdentity identity;
    if (!OpenRegular(resolved, GENERIC_READ, kShareAll, FILE_ATTRIBUTE_NORMAL, AMX_STEP_OPEN_INPUT,
                     handle, identity, failure)) {
        return false;
    }
    fileSize = identity.size;
    fileIdentity = PublicIdentity(identity);
    std::size_t got = 0;
    return ReadStartUpTo(handle.get(), buffer, size, got, failure);
}

// Windows holds each input and its folder by handle from the lookup on;
// a batch keeps nothing of its own.
class FolderCache {};

std::shared_ptr<FolderCache> NewFolderCache(std::size_t capacity) {
    (void)capacity;
    return nullptr;
}

std::string SystemErrorText(int systemError) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(systemError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message;
    if (length > 0 && text != nullptr) {
        message.assign(text, length);
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    // The system's sentences end in a full stop and a line break; here they
    // stand inside a line of their own.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    if (!message.empty() && message.back() == L'.') {
        message.pop_back();
    }
    if (!message.empty()) {
        return Narrow(message);
    }
    // Words the engine gives itself where a system (Wine) has none.
    switch (systemError) {
        case ERROR_FILE_READ_ONLY:
            return "The specified file is read only";
        case ERROR_DIRECTORY_NOT_SUPPORTED:
            return "An operation is not supported on a directory";
        case ERROR_DISK_QUOTA_EXCEEDED:
            return "Insufficient quota to complete the requested service";
        case ERROR_FILE_TOO_LARGE:
            return "The file size exceeds the limit allowed and cannot be saved";
        default:
            return "Unknown error " + std::to_string(systemError);
    }
}

}  // namespace amx
