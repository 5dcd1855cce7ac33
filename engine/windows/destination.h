// SPDX-License-Identifier: MIT
// Where a conversion's result goes on Windows: a name in a folder held open
// against renames and removal, the file the name referred to when it was
// resolved, and, where the destination is the input, the input's own handle.
#ifndef AMX_WINDOWS_DESTINATION_H
#define AMX_WINDOWS_DESTINATION_H

#include <memory>
#include <string>
#include <utility>

#include "filelayer.h"
#include "windows/lookup.h"
#include "windows/syscalls.h"

namespace amx::windows {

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
    // No turn to take: conversions that replace one file meet at ReplaceFileW,
    // where one that finds another's file in place of the one it resolved
    // changes nothing (see commit.cpp).
    Turn TakeTurn(const TurnWait& /*wait*/) override { return Turn::Taken; }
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

}  // namespace amx::windows

#endif  // AMX_WINDOWS_DESTINATION_H
