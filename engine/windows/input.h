// SPDX-License-Identifier: MIT
// The input of a conversion on Windows: a regular file opened by a name
// resolved once and held open against writers, renames and deletes from its
// read to its replacement.
#ifndef AMX_WINDOWS_INPUT_H
#define AMX_WINDOWS_INPUT_H

#include <cstddef>
#include <string>
#include <utility>

#include "filelayer.h"
#include "windows/syscalls.h"

namespace amx::windows {

// Reads from the start of the file until `size` bytes are in `buffer` or the
// file ends.
bool ReadStartUpTo(HANDLE handle, unsigned char* buffer, std::size_t size, std::size_t& got,
                   Failure& failure);

class WindowsInput : public InputFile {
public:
    WindowsInput(Handle handle, const FileIdentity& identity, std::wstring finalPath,
                 int replaceError)
        : handle_(std::move(handle)),
          identity_(identity),
          finalPath_(std::move(finalPath)),
          replaceError_(replaceError) {}

    // No turn to take: held open for reading only, the file can be neither
    // written, renamed nor deleted by another program, nor held by another
    // conversion with the right to replace it.
    Turn TakeTurn(const TurnWait& /*wait*/) override { return Turn::Taken; }
    // The destination holds the file by a handle of its own until just
    // before its replacement (WindowsDestination::ReleaseInput).
    bool HeldUntilCommit() const override { return false; }
    // Nothing wrote it: no program could while it was held.
    bool Unchanged(bool /*changeTime*/, bool /*writers*/) const override { return true; }

    long long Size() const override { return identity_.size; }
    AmxFileIdentity Identity() const override { return PublicIdentity(identity_); }
    // Not asked: every input is read whole here (StreamedFrom), holes and all.
    bool Sparse() const override { return false; }
    // No permission bits: a new output takes the security its folder gives,
    // a replaced file keeps its own through ReplaceFileW.
    unsigned Permissions() const override { return 07777; }

    bool ReadStart(unsigned char* buffer, std::size_t size, std::size_t& got,
                   Failure& failure) override {
        return ReadStartUpTo(handle_.get(), buffer, size, got, failure);
    }

    bool ReadAll(unsigned char* buffer, std::size_t size, const ReadWatch& watch,
                 Failure& failure) override;

    bool IsFileOf(const Destination& destination) const override;
    // No descriptor to hand over: the handle is closed with the input.
    int Release() override { return -1; }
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

}  // namespace amx::windows

#endif  // AMX_WINDOWS_INPUT_H
