// SPDX-License-Identifier: MIT
// Where a conversion's result goes on POSIX systems: a name in a pinned
// folder, and the file the name referred to when it was resolved.
#ifndef AMX_POSIX_DESTINATION_H
#define AMX_POSIX_DESTINATION_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>

#include "filelayer.h"
#include "posix/lookup.h"
#include "posix/syscalls.h"
#include "posix/turns.h"

namespace amx::posix {

class PosixNewFile;
class PosixInput;

class PosixDestination : public Destination {
public:
    // `attributeSource`: a descriptor open on the existing file, to read its
    // extended attributes through, or -1.
    // `leaseFd`: the input's lease, where the destination is the input.
    // `fixed`: whether the existing file is immutable or append-only, where
    // its status told.
    PosixDestination(Pinned pinned, int attributeSource, Fd ownSource, int leaseFd = -1,
                     Fixed fixed = Fixed::Unknown)
        : pinned_(std::move(pinned)),
          attributeSource_(attributeSource),
          ownSource_(std::move(ownSource)),
          leaseFd_(leaseFd),
          fixed_(fixed) {}

    bool Exists() const override { return pinned_.exists; }
    Turn TakeTurn(const TurnWait& wait) override { return LockTurn(ownSource_.get(), wait); }
    bool SameEntryAs(const Destination& other) const override {
        const auto& posix = static_cast<const PosixDestination&>(other);
        return pinned_.name == posix.pinned_.name && FolderIdentity() == posix.FolderIdentity();
    }
    bool CheckReplaceable(Failure& failure) override;
    std::unique_ptr<NewFile> CreateNewFile(const InputFile& input, Failure& failure) override;

    const Pinned& pinned() const { return pinned_; }
    int folder() const { return pinned_.folderFd(); }
    Folder& sharedFolder() const { return *pinned_.folder; }
    const std::string& name() const { return pinned_.name; }
    int attributeSource() const { return attributeSource_; }
    int leaseFd() const { return leaseFd_; }

private:
    std::pair<dev_t, ino_t> FolderIdentity() const {
        struct stat status {};
        if (::fstat(pinned_.folderFd(), &status) != 0) {
            return {0, 0};
        }
        return {status.st_dev, status.st_ino};
    }

    Pinned pinned_;
    int attributeSource_;
    Fd ownSource_;  // open on the file the destination refers to, where it could be
    int leaseFd_;
    Fixed fixed_;
};

}  // namespace amx::posix

#endif  // AMX_POSIX_DESTINATION_H
