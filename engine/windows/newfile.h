// SPDX-License-Identifier: MIT
// The new contents of a destination on Windows: a file beside it, shared
// with no one and deleted by the system until it is complete, put in place
// by ReplaceFileW with a backup name whose file is checked to be the file
// read.
#ifndef AMX_WINDOWS_NEWFILE_H
#define AMX_WINDOWS_NEWFILE_H

#include <cstddef>
#include <string>
#include <utility>

#include "filelayer.h"
#include "windows/destination.h"
#include "windows/syscalls.h"

namespace amx::windows {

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
            SysDelete(destination_.folder() + temporary_);
        }
    }

    bool Write(ByteSpan head, ByteSpan tail, Failure& failure) override {
        return WriteAll(head, failure) && WriteAll(tail, failure);
    }
    // Never asked: every input is read whole here (StreamedFrom, and no
    // input is sparse), and written with Write.
    bool CopyBody(InputFile& /*input*/, long long /*from*/, std::size_t /*length*/,
                  const ReadWatch& /*watch*/, Failure& failure) override {
        return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM);
    }
    bool CopyAttributes(Failure& failure) override;
    bool Flush(Failure& failure) override;
    bool Commit(Failure& failure) override;
    bool FlushFolder(Failure& failure) override;
    bool LinkOver(Destination& other, Failure& failure) override;
    // Nothing to let go: the handle was closed for the commit, and no lock
    // held the file's turn.
    void LetGo() override {}
    // Not told: a batch commits each file here on its own, and FlushFolders
    // compares the folders' names.
    const void* FolderIdentity() const override { return nullptr; }
    // No descriptor to hand over, as LetGo says.
    int Release() override { return -1; }

    HANDLE handle() const { return handle_.get(); }
    const std::wstring& folder() const { return destination_.folder(); }

private:
    bool WriteAll(ByteSpan span, Failure& failure);

    WindowsDestination& destination_;
    Handle handle_;
    std::wstring temporary_;  // its name in the destination's folder
    bool marked_;             // marked for deletion while its handle is open
    bool committed_ = false;
};

}  // namespace amx::windows

#endif  // AMX_WINDOWS_NEWFILE_H
