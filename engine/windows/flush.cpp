// SPDX-License-Identifier: MIT
// Making new files and their names durable: one file's folder, and a
// batch's files and folders, each with a call of its own, on threads.
#include <cstddef>
#include <memory>
#include <vector>

#include "filelayer.h"
#include "parallel.h"
#include "windows/lookup.h"
#include "windows/newfile.h"

namespace amx::windows {

bool WindowsNewFile::Flush(Failure& failure) {
    if (!SysFlush(handle_.get(), Call::Flush)) {
        return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, LastError());
    }
    return true;
}

bool WindowsNewFile::FlushFolder(Failure& failure) {
    const Handle folder(SysOpen(destination_.folder(), GENERIC_WRITE | SYNCHRONIZE, kShareAll,
                                FILE_FLAG_BACKUP_SEMANTICS));
    if (!folder) {
        // A folder that this process may not open for writing: its entries
        // were written through where they were new.
        const int error = LastError();
        if (error == ERROR_ACCESS_DENIED) {
            return true;
        }
        return Fail(failure, AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, error);
    }
    if (!SysFlush(folder.get(), Call::FlushFolder)) {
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

}  // namespace amx::windows

namespace amx {

using namespace windows;

// Nothing kept for a batch: each file is flushed with a call of its own, on
// threads.
std::shared_ptr<Flusher> NewFlusher() { return nullptr; }

// Nothing to close: the files' handles close with them, and none is handed
// over (NewFile::Release).
void CloseAll(Flusher* /*flusher*/, const std::vector<int>& /*fds*/) {}

void FlushFiles(Flusher* /*flusher*/, const std::vector<NewFile*>& files,
                std::vector<Failure>& failures, std::vector<bool>& done) {
    std::vector<char> flushed(files.size(), 0);
    OnThreads(files.size(), kFlushThreads,
              [&](std::size_t i) { flushed[i] = files[i]->Flush(failures[i]) ? 1 : 0; });
    for (std::size_t i = 0; i < files.size(); ++i) {
        done[i] = flushed[i] != 0;
    }
}

void FlushFolders(Flusher* /*flusher*/, const std::vector<NewFile*>& files,
                  std::vector<Failure>& failures, std::vector<bool>& done) {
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

}  // namespace amx
