// SPDX-License-Identifier: MIT
#include "mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#ifndef EXT4_IOC_SHUTDOWN
// Defined here only where the included headers lack it. The request number encodes direction,
// type, number and argument size, so it has to agree exactly with the kernel's.
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, unsigned int)
#endif
#ifndef EXT4_GOING_FLAGS_NOLOGFLUSH
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

namespace amxtest {

bool ShutDownExt4(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    unsigned int flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
    // The request acts on the whole file system, so a read-only descriptor of one folder in it is
    // enough. The && keeps a failed open from reaching ioctl.
    const bool down = fd >= 0 && ::ioctl(fd, EXT4_IOC_SHUTDOWN, &flags) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return down;
}

namespace {

// Where the tools are: the PATH, and the sbin folders that an ordinary
// user's PATH may lack (mkfs.*, losetup, mount.exfat-fuse).
std::string FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    folders += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream list(folders);
    // Folders are tried in order, so the PATH wins over the sbin folders appended to it. An empty
    // entry means the current folder: "/a::/b" gives /a/name, ./name, then /b/name.
    for (std::string folder; std::getline(list, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

// 33554432 bytes, set as a length by ftruncate and not written out, so the image starts as a hole.
constexpr long long kImageBytes = 32LL * 1024 * 1024;

}  // namespace

const char* FileSystemName(FileSystem kind) {
    switch (kind) {
        case FileSystem::Fat:
            return "FAT";
        case FileSystem::ExFat:
            return "exFAT";
        case FileSystem::Ext4:
            return "ext4";
        default:
            return "case-insensitive ext4";
    }
}

int RunTool(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    // Looked up before the fork, so that a missing tool comes back as -1 with a message, apart
    // from any exit status. An empty argv throws here.
    const std::string program = FindTool(argv.at(0));
    if (program.empty()) {
        output = argv[0] + ": not found";
        return -1;
    }
    int pipeFds[2];
    // Both ends close on exec. The copies dup2 makes at 1 and 2 do not inherit that flag, so they
    // are all the tool keeps of the pipe.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> args;
        // execv wants writable char pointers. They point into these copies, which must neither
        // change nor go before the call.
        std::vector<std::string> copies = argv;
        for (std::string& arg : copies) {
            args.push_back(&arg[0]);
        }
        args.push_back(nullptr);
        // A tool that asks a question reads end of file here and does not wait on a terminal. The
        // child leaves through _exit, so it neither flushes the parent's buffers nor runs its exit
        // handlers.
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 ||
            ::dup2(pipeFds[1], 2) < 0) {
            ::_exit(126);
        }
        ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The pipe ends with the tool and whatever it forked: a FUSE daemon lets
    // go of it once it is a daemon. Read for as long as WaitForChild waits.
    char chunk[512];
    // Only polls that end with nothing to read are counted, one second each. A failed fork skips
    // the loop.
    for (int waits = 0; child > 0 && waits < 30;) {
        struct pollfd readable = {pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, 1000);
        if (ready == 0) {
            ++waits;
            continue;
        }
        // A failed poll is turned into -1 with errno still set, so the EINTR test below serves
        // both calls. Zero means every write end is closed.
        const ssize_t got = ready > 0 ? ::read(pipeFds[0], chunk, sizeof chunk) : -1;
        if (got > 0) {
            output.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    // A failed fork must not reach the wait. A tool ended by a signal has no exit status and also
    // counts as -1.
    if (child < 0 || !WaitForChild(child, status) || !WIFEXITED(status)) {
        return -1;
    }
    // Lets a one-line answer be used as it is: "/dev/loop0\n" from losetup becomes the device path
    // "/dev/loop0".
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return WEXITSTATUS(status);
}

// Calls are chained with &&, so the first tool not found is the one that missing_ names.
bool Mount::Need(const std::string& tool, const char* package) {
    if (FindTool(tool).empty()) {
        missing_ = tool + " is not installed (package " + package + "; scripts/setup.sh test)";
        return false;
    }
    return true;
}

bool Mount::Step(const std::vector<std::string>& argv) {
    std::string output;
    if (RunTool(argv, output) == 0) {
        return true;
    }
    std::string command;
    for (const std::string& arg : argv) {
        command += (command.empty() ? "" : " ") + arg;
    }
    failure_ = command + ": " + output;
    return false;
}

// Every early return leaves a complete object, so the destructor still runs and undoes just what
// mounted_ and loopDevice_ record.
Mount::Mount(FileSystem kind) : mountPoint_(dir_.File("mount")) {
    const std::string image = dir_.File("image");
    if (::geteuid() != 0) {
        missing_ = std::string("mounting a ") + FileSystemName(kind) + " image needs root";
        return;
    }
    if (kind == FileSystem::Ext4) {
        if (!Need("mkfs.ext4", "e2fsprogs") || !Need("mount", "mount")) {
            return;
        }
    } else if (kind == FileSystem::CaseFoldedExt4) {
        struct stat feature {};
        if (::stat("/sys/fs/ext4/features/casefold", &feature) != 0) {
            missing_ = "the kernel's ext4 has no case folding (no /sys/fs/ext4/features/casefold)";
            return;
        }
        if (!Need("mkfs.ext4", "e2fsprogs") || !Need("chattr", "e2fsprogs") ||
            !Need("mount", "mount")) {
            return;
        }
    } else {
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            missing_ = "/dev/fuse cannot be opened, so nothing can be mounted through FUSE";
            return;
        }
        ::close(fuse);
        // Either unmounting helper will do. The destructor makes the same choice, fusermount
        // before fusermount3.
        const bool tools =
            (FindTool("fusermount").empty() ? Need("fusermount3", "fuse3")
                                            : Need("fusermount", "fuse")) &&
            (kind == FileSystem::Fat
                 ? Need("mkfs.vfat", "dosfstools") && Need("fusefat", "fusefat")
                 : Need("mkfs.exfat", "exfatprogs") && Need("mount.exfat-fuse", "exfat-fuse") &&
                       Need("losetup", "mount"));
        if (!tools) {
            return;
        }
    }
    if (::mkdir(mountPoint_.c_str(), 0755) != 0) {
        failure_ = "cannot make " + mountPoint_;
        return;
    }
    const int file = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool sized = file >= 0 && ::ftruncate(file, kImageBytes) == 0;
    if (file >= 0) {
        ::close(file);
    }
    if (!sized) {
        failure_ = "cannot make the image " + image;
        return;
    }
    switch (kind) {
        case FileSystem::Fat:
            // rw+ makes fusefat write (it mounts read-only otherwise);
            // allow_other lets users other than root in, as on a stick.
            if (!Step({"mkfs.vfat", image}) ||
                !Step({"fusefat", "-o", "rw+,allow_other", image, mountPoint_})) {
                return;
            }
            fuse_ = true;
            break;
        case FileSystem::ExFat: {
            // Run by root, mount.exfat-fuse mounts as a block device
            // (blkdev, with allow_other and default_permissions), which a
            // plain image file is not.
            std::string device;
            if (!Step({"mkfs.exfat", image})) {
                return;
            }
            // Called directly and not through Step, because failing here means the machine lacks
            // something: it belongs in missing_, not failure_.
            if (RunTool({"losetup", "--find", "--show", image}, device) != 0) {
                missing_ = "no loop device to mount the exFAT image on: " + device;
                return;
            }
            // Recorded before the mount is tried, so that the device is detached even when
            // mounting fails.
            loopDevice_ = device;
            if (!Step({"mount.exfat-fuse", "-o", "rw", loopDevice_, mountPoint_})) {
                return;
            }
            fuse_ = true;
            break;
        }
        case FileSystem::CaseFoldedExt4:
        case FileSystem::Ext4:
            // The casefold feature has to be in the file system before chattr +F can mark a folder
            // in it.
            if (!Step(kind == FileSystem::Ext4
                          ? std::vector<std::string>{"mkfs.ext4", "-q", image}
                          : std::vector<std::string>{"mkfs.ext4", "-q", "-O", "casefold", image})) {
                return;
            }
            // mount picks the loop device itself and unmounting releases it, so loopDevice_ stays
            // empty for ext4.
            if (!Step({"mount", "-o", "loop", image, mountPoint_})) {
                return;
            }
            break;
    }
    // Set before the folder step below: if that fails, the image is still unmounted.
    mounted_ = true;
    folder_ = mountPoint_;
    if (kind == FileSystem::CaseFoldedExt4) {
        folder_ = mountPoint_ + "/folded";
        // The mark is accepted only on an empty folder, hence straight after mkdir. When chattr
        // fails, Step's message comes first and the text below is added to it.
        if (::mkdir(folder_.c_str(), 0755) != 0 || !Step({"chattr", "+F", folder_})) {
            failure_ += " (cannot make the case-insensitive folder)";
        }
    }
}

// Unmounting comes before detaching, since a mount holds its device. Members go after this body,
// so dir_ outlasts both.
Mount::~Mount() {
    std::string output;
    if (mounted_) {
        if (fuse_) {
            const std::string tool = FindTool("fusermount").empty() ? "fusermount3" : "fusermount";
            // Lazily where something still holds a file open in it.
            if (RunTool({tool, "-u", mountPoint_}, output) != 0) {
                RunTool({tool, "-u", "-z", mountPoint_}, output);
            }
        } else if (RunTool({"umount", mountPoint_}, output) != 0) {
            RunTool({"umount", "-l", mountPoint_}, output);
        }
    }
    if (!loopDevice_.empty()) {
        // The FUSE daemon may still hold the device for a moment: the
        // kernel then detaches it as soon as it lets go.
        RunTool({"losetup", "--detach", loopDevice_}, output);
    }
}

}  // namespace amxtest
