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
        // takes the file for a leftover. A named file's descriptor is closed
        // before its commit; a second one keeps the lock.
        (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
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
    }
    int Release() override {
        lock_ = Fd();
        return fd_.Release();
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
    // Gives the unnamed file the temporary name `name` in `folder`.
    bool LinkUnnamed(int folder, const std::string& name) {
        if (SysLink(AT_FDCWD, ProcPath(fd_.get()).c_str(), folder, name.c_str(),
                    AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        // Without /proc, only a process that may look up any file can link
        // a descriptor directly.
        return errno == ENOENT && SysLink(fd_.get(), "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
    }
    // A fresh hidden name in `folder` for the new file.
    bool LinkUnderTemporaryName(int folder, const std::string& base, std::string& name,
                                Failure& failure) {
        const NameAttempt outcome = TryTemporaryNames(base, name, [&](const std::string& tried) {
            return LinkUnnamed(folder, tried) ? NameAttempt::Done : FailedAttempt(errno);
        });
        return outcome == NameAttempt::Done ||
               Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, errno);
    }
    // Puts the file named `temporary` in `folder` in the place of `name`,
    // which must refer to `expected`, unwritten since (and, where `leaseFd`
    // holds its lease, not opened for writing since). Removes `temporary`
    // when it holds the new file or the old one; a file of another program
    // that a swap brings out is never removed (see GiveBack).
    // `ownFd` is the new file's descriptor where it is still open, or -1.
    static bool Exchange(int folder, const std::string& temporary, const std::string& name,
                         const struct stat& expected, int leaseFd, int ownFd, Failure& failure);
    // Neither a rename that refuses a taken name nor hard links here (FAT,
    // exFAT): the name is taken by creating it exclusively, empty, and the
    // new file is renamed over that file of its own.
    bool TakeNameThroughPlaceholder(int folder, const std::string& name, Failure& failure) {
        Fd placeholder(SysOpenAt(folder, name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600));
        if (!placeholder) {
            return Fail(failure, AMX_STEP_REPLACE,
                        errno == EEXIST ? AMX_PROBLEM_CHANGED : AMX_PROBLEM_SYSTEM,
                        errno == EEXIST ? 0 : errno);
        }
        struct stat mine {};
        const bool known = ::fstat(placeholder.get(), &mine) == 0;
        placeholder = Fd();
        const auto stillMine = [&] {
            struct stat current {};
            return known && ::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
                   SameFile(current, mine) && current.st_size == 0;
        };
        if (!stillMine()) {
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED);
        }
        if (SysRename(folder, temporary_.c_str(), name.c_str(), 0) != 0) {
            const int error = errno;
            if (stillMine()) {
                SysUnlink(folder, name.c_str());
            }
            return Fail(failure, AMX_STEP_REPLACE, AMX_PROBLEM_SYSTEM, error);
        }
        committed_ = true;
        return true;
    }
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
    std::string temporary_;  // the name of a named temporary file
    bool named_;
    bool committed_ = false;
    std::size_t length_ = 0;  // bytes written so far
};

}  // namespace amx::posix

#endif  // AMX_POSIX_NEWFILE_H
