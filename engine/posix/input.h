// SPDX-License-Identifier: MIT
// The input of a conversion on POSIX systems: a regular file opened by a
// name resolved once, with its turn and its lease.
#ifndef AMX_POSIX_INPUT_H
#define AMX_POSIX_INPUT_H

#include <sys/stat.h>

#include <cstddef>

#include "filelayer.h"
#include "posix/lookup.h"
#include "posix/syscalls.h"
#include "posix/turns.h"

namespace amx::posix {

class PosixInput : public InputFile {
public:
    PosixInput(Pinned pinned, Fd fd) : pinned_(std::move(pinned)), fd_(std::move(fd)) {}

    Turn TakeTurn(const TurnWait& wait) override;

    bool HeldUntilCommit() const override { return true; }

    bool Unchanged(bool changeTime, bool writers) const override;

    long long Size() const override { return pinned_.status.st_size; }
    AmxFileIdentity Identity() const override { return IdentityOf(pinned_.status); }
    // Fewer blocks than its length takes.
    bool Sparse() const override {
        constexpr long long kBlockUnit = 512;
        return static_cast<long long>(pinned_.status.st_blocks) * kBlockUnit <
               static_cast<long long>(pinned_.status.st_size);
    }
    unsigned Permissions() const override { return pinned_.status.st_mode & 07777; }

    bool ReadStart(unsigned char* buffer, std::size_t size, std::size_t& got,
                   Failure& failure) override {
        return ReadUpTo(fd_.get(), buffer, size, true, got, failure);
    }

    bool ReadAll(unsigned char* buffer, std::size_t size, const ReadWatch& watch,
                 Failure& failure) override;

    bool IsFileOf(const Destination& destination) const override;
    unsigned long long LinkCount() const override { return pinned_.status.st_nlink; }

    const Pinned& pinned() const { return pinned_; }
    int fd() const { return fd_.get(); }
    // The descriptor that holds the file's lease, or -1.
    int leaseFd() const { return leased_ ? fd_.get() : -1; }
    // Whether the file is immutable or append-only, as its status said.
    Fixed fixed() const { return fixed_; }
    int Release() override { return fd_.Release(); }

private:
    Pinned pinned_;
    Fd fd_;
    bool leased_ = false;
    Fixed fixed_ = Fixed::Unknown;
};

}  // namespace amx::posix

#endif  // AMX_POSIX_INPUT_H
