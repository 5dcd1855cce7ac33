#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A folder as slow as a server's: a pass-through FUSE file system over
SOURCE, mounted at MOUNT, whose every call first waits as CONTROL says.

    slowfs.py SOURCE MOUNT CONTROL

CONTROL is a folder outside the mount:
  CONTROL/delay  seconds every call waits (a number; absent: none)
  CONTROL/hold   while it exists, every call waits until it is removed;
                 CONTROL/held then holds how many calls have waited so far

The kernel keeps no names or attributes (every look reaches this program),
so a test that holds the calls knows that nothing can see the folder
until it lets them go.
"""
import errno
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class Slow(Operations):
    def __init__(self, source, control):
        self.source = source
        self.control = control
        self._guard = threading.Lock()
        self.held = 0

    def _wait(self):
        hold = os.path.join(self.control, "hold")
        if os.path.exists(hold):
            with self._guard:
                self.held += 1
                with open(os.path.join(self.control, "held.tmp"), "w") as out:
                    out.write(str(self.held))
                os.replace(os.path.join(self.control, "held.tmp"),
                           os.path.join(self.control, "held"))
            while os.path.exists(hold):
                time.sleep(0.002)
        try:
            with open(os.path.join(self.control, "delay")) as delay:
                seconds = float(delay.read().strip() or 0)
        except (OSError, ValueError):
            seconds = 0
        if seconds > 0:
            time.sleep(seconds)

    def _real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def _call(self, function, *arguments):
        self._wait()
        try:
            return function(*arguments)
        except OSError as error:
            raise FuseOSError(error.errno or errno.EIO)

    def access(self, path, mode):
        self._wait()
        if not os.access(self._real(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = self._call(os.lstat, self._real(path))
        return {key: getattr(st, key) for key in (
            "st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size",
            "st_uid", "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + self._call(os.listdir, self._real(path))

    def readlink(self, path):
        return self._call(os.readlink, self._real(path))

    def mkdir(self, path, mode):
        self._call(os.mkdir, self._real(path), mode)

    def rmdir(self, path):
        self._call(os.rmdir, self._real(path))

    def unlink(self, path):
        self._call(os.unlink, self._real(path))

    def symlink(self, name, target):
        self._call(os.symlink, target, self._real(name))

    def link(self, target, name):
        self._call(os.link, self._real(name), self._real(target))

    def rename(self, old, new):
        self._call(os.rename, self._real(old), self._real(new))

    def chmod(self, path, mode):
        self._call(os.chmod, self._real(path), mode)

    def chown(self, path, uid, gid):
        self._call(os.lchown, self._real(path), uid, gid)

    def utimens(self, path, times=None):
        self._call(os.utime, self._real(path), None, times and (int(times[0] * 1e9),
                                                                int(times[1] * 1e9)))

    def truncate(self, path, length, fh=None):
        self._call(os.truncate, self._real(path), length)

    def statfs(self, path):
        st = self._call(os.statvfs, self._real(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
            "f_flag", "f_frsize", "f_namemax")}

    def open(self, path, flags):
        return self._call(os.open, self._real(path), flags)

    def create(self, path, mode, fi=None):
        return self._call(os.open, self._real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                          mode)

    def read(self, path, length, offset, fh):
        return self._call(os.pread, fh, length, offset)

    def write(self, path, data, offset, fh):
        return self._call(os.pwrite, fh, data, offset)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0

    def fsync(self, path, datasync, fh):
        self._call(os.fdatasync if datasync else os.fsync, fh)
        return 0

    def fsyncdir(self, path, datasync, fh):
        return 0


def main():
    source, mount, control = sys.argv[1:4]
    FUSE(Slow(source, control), mount, foreground=True, nothreads=False, attr_timeout=0,
         entry_timeout=0, negative_timeout=0, direct_io=True, default_permissions=True)


if __name__ == "__main__":
    main()
