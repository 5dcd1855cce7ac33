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

    long long Size() const override { return identity_.size; }
    AmxFileIdentity Identity() const override { return PublicIdentity(identity_); }

    bool ReadStart(unsigned char* buffer, std::size_t size, std::size_t& got,
                   Failure& failure) override {
        return ReadStartUpTo(handle_.get(), buffer, size, got, failure);
    }

    bool ReadAll(unsigned char* buffer, std::size_t size, const ReadWatch& watch,
                 Failure& failure) override;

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

}  // namespace amx::windows

#endif  // AMX_WINDOWS_INPUT_H
