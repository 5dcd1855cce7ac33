// SPDX-License-Identifier: MIT
// The new contents of a destination on POSIX systems: an unnamed file (or a
// hidden named one) in the destination's folder, written, given the old
// file's attributes, and put in place by an exchange that checks what it
// displaced.
#ifndef AMX_POSIX_NEWFILE_H
#define AMX_POSIX_NEWFILE_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <utility>

#include "filelayer.h"
#include "posix/destination.h"
#include "posix/input.h"
#include "posix/syscalls.h"

namespace amx::posix {

class PosixNewFile : public NewFile {
public:
    // `input`, read for the new file, must outlive it.
    PosixNewFile(PosixDestination& destination, const PosixInput& input, Fd fd,
                 std::string temporaryName)
        : destination_(destination),
          input_(input),
          fd_(std::move(fd)),
          temporary_(std::move(temporaryName)),
          named_(!temporary_.empty()) {
        // Held until the temporary name is gone, so that no other process
        // takes the file for a leftover, nor its turn: a shared lock, which
        // the new file's read-only descriptor shares at the commit. A named
        // file's descriptor is closed before its commit; a second one keeps
        // the lock.
        (void)::flock(fd_.get(), LOCK_SH | LOCK_NB);
        if (named_) {
            lock_ = Fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        }
    }

    ~PosixNewFile() override {
        if (!committed_ && named_) {
            SysUnlink(destination_.folder(), temporary_.c_str());
        }
    }

    bool Write(ByteSpan head, ByteSpan tail, Failure& failure) override;
    bool CopyBody(InputFile& input, long long from, std::size_t length, const ReadWatch& watch,
                  Failure& failure) override;
    bool CopyAttributes(Failure& failure) override;
    bool Flush(Failure& failure) override {
        if (SysFsync(fd_.get(), Call::Flush) != 0) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
        }
        return true;
    }
    bool Commit(Failure& failure) override;
    bool FlushFolder(Failure& failure) override;
    bool LinkOver(Destination& other, Failure& failure) override;
    // Closed rather than only unlocked: a file that this process still has
    // open for writing would look, to the next conversion of it, like a
    // program still writing it.
    void LetGo() override {
        fd_ = Fd();
        lock_ = Fd();
        reader_ = Fd();
    }
    int Release() override {
        lock_ = Fd();
        return reader_ ? reader_.Release() : fd_.Release();
    }

    int fd() const { return fd_.get(); }
    Folder& sharedFolder() const { return destination_.sharedFolder(); }
    const void* FolderIdentity() const override { return &sharedFolder(); }

private:
    // A copy's progress, told to its watch: the bytes of the body done so
    // far, holes among them. False: stop.
    struct CopyWatch {
        const ReadWatch& watch;
        std::size_t done;
        bool Went(std::size_t bytes) {
            done += bytes;
            return !watch || watch(done);
        }
    };
    // Appends `length` bytes of the file open as `in`, from `from` on, in
    // pieces: copied by the kernel where it can, else read and written.
    bool CopyRange(int in, off_t from, std::size_t length, CopyWatch& copy, Failure& failure);
    // The descriptor still open on the new file, whichever it is, or -1.
    int OwnFd() const { return fd_ ? fd_.get() : reader_ ? reader_.get() : lock_.get(); }
    // Gives the unnamed file the temporary name `name` in `folder`.
    bool LinkUnnamed(int folder, const std::string& name);
    // A fresh hidden name in `folder` for the new file.
    bool LinkUnderTemporaryName(int folder, const std::string& base, std::string& name,
                                Failure& failure);
    // Before the new file takes an existing name: from here it is open for
    // reading only, and leased where the system grants it, so that anyone
    // who opens it for writing once it stands at the name is seen, before
    // a swap back would take it away from them. Where it cannot be, its size
    // and modification time are what is looked at.
    void WatchForWriters();
    // Whether anyone opened the new file for writing since it was watched.
    bool OpenedForWritingSince() const;
    // Puts the file named `temporary` in `folder` in the place of `name`,
    // which must refer to `expected`, unwritten since (and, where `leaseFd`
    // holds its lease, not opened for writing since). Removes `temporary`
    // when it holds the old file, or the new one taken back out; a file of
    // another program, or one that anyone opened for writing, is never
    // removed.
    bool Exchange(int folder, const std::string& temporary, const std::string& name,
                  const struct stat& expected, int leaseFd, Failure& failure);
    // After the swap: see Exchange.
    bool CheckSwap(int folder, const std::string& temporary, const std::string& name,
                   const struct stat& expected, int leaseFd, Failure& failure);
    // Takes the new file back out of `name`, where it is, giving the file
    // the swap brought out its name back (see commit.cpp).
    void GiveBack(int folder, const std::string& temporary, const std::string& name);
    // After a failed swap: whatever the swaps came to, the hidden name is
    // left holding neither the engine's own file that no one writes (it is
    // removed) nor the file read where the name holds another program's (it
    // is kept beside the name, and said).
    void SettleTemporary(int folder, const std::string& temporary, const std::string& name,
                         const struct stat& expected);
    // Gives the file named `temporary` a visible name of its own beside
    // `name` rather than leave it where a sweep may take it, and says so.
    void KeepAside(int folder, const std::string& temporary, const std::string& name,
                   bool converted);
    // Neither a rename that refuses a taken name nor hard links here (FAT,
    // exFAT): the name is taken by creating it exclusively, empty, and the
    // new file is renamed over that file of its own.
    bool TakeNameThroughPlaceholder(int folder, const std::string& name, Failure& failure);
    bool CloseNamed(Failure& failure) {
        if (named_ && !fd_.Close()) {
            return Fail(failure, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, errno);
        }
        return true;
    }

    PosixDestination& destination_;
    const PosixInput& input_;
    Fd fd_;
    Fd lock_;                // a named temporary file's lock, after fd_ is closed
    Fd reader_;              // read-only, from WatchForWriters on
    bool leased_ = false;    // reader_ holds the new file's lease
    struct stat ours_ {};    // the new file as WatchForWriters found it
    std::string temporary_;  // the name of a named temporary file
    bool named_;
    bool committed_ = false;
    std::size_t length_ = 0;  // bytes written so far
};

}  // namespace amx::posix

#endif  // AMX_POSIX_NEWFILE_H
