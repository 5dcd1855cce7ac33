// SPDX-License-Identifier: MIT
// Simpler file systems for tests: FAT and exFAT images mounted through FUSE,
// as a USB stick or a shared Windows partition is, a case-insensitive ext4
// folder, and a plain ext4 image that a test may shut down. Each is made in
// a temporary folder and unmounted when the object goes, whether the test
// passed or not.
#ifndef AMX_MOUNTS_H
#define AMX_MOUNTS_H

#include <string>
#include <vector>

#include "testsupport.h"

namespace amxtest {

enum class FileSystem { Fat, ExFat, CaseFoldedExt4, Ext4 };

const char* FileSystemName(FileSystem kind);

// Runs the program `argv[0]` (looked up on the PATH and in the system's
// sbin folders) with the other arguments, for at most 30 seconds; returns
// its exit status, or -1 when it could not run or did not end, with what it
// printed in `output`.
int RunTool(const std::vector<std::string>& argv, std::string& output);

// Shuts down the ext4 file system that `folder` is on as a power cut leaves
// its disk: nothing more reaches it, not even the journal. False where the
// file system could not be shut down.
bool ShutDownExt4(const std::string& folder);

class Mount {
public:
    // Makes a small image of `kind` and mounts it: FAT with fusefat, exFAT
    // with exfat-fuse on a loop device (which it needs to be mounted by
    // root), the ext4 images on a loop device, the case-folded one with a
    // folder marked case-insensitive (chattr +F). Where the machine cannot
    // (not root, no /dev/fuse, no loop device, a tool or the kernel's case
    // folding missing), Missing() says why; where it could but the mount
    // failed, Failure() does.
    explicit Mount(FileSystem kind);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    const std::string& Missing() const { return missing_; }
    const std::string& Failure() const { return failure_; }
    // The folder to work in: the mount's root, or the case-insensitive
    // folder in it.
    const std::string& Folder() const { return folder_; }

private:
    bool Need(const std::string& tool, const char* package);
    bool Step(const std::vector<std::string>& argv);

    TempDir dir_;
    std::string mountPoint_;
    std::string folder_;
    std::string loopDevice_;
    std::string missing_;
    std::string failure_;
    bool mounted_ = false;
    bool fuse_ = false;
};

}  // namespace amxtest

#endif  // AMX_MOUNTS_H
