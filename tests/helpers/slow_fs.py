#!/usr/bin/env python3
"""A read-only FUSE file system of small files in a fixed order, in which opening one of them takes
a while, so that tests can watch what the tool shows while a slow file is read.

    slow_fs.py MOUNTPOINT SLOW_NAME SECONDS NAME=CONTENT...

CONTENT is "marked" for the byte order mark and a word, anything else for that text. The mount
stays in the foreground until it is unmounted (fusermount -u MOUNTPOINT)."""
import errno
import stat
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's name for it
except ImportError:
    from fuse import FUSE, FuseOSError, Operations

MARK = b"\xef\xbb\xbfword"


class SlowFiles(Operations):
    def __init__(self, files, slow, seconds):
        self.files = files
        self.slow = slow
        self.seconds = seconds

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        data = self.files.get(path[1:])
        if data is None:
            raise FuseOSError(errno.ENOENT)
        return {"st_mode": stat.S_IFREG | 0o444, "st_nlink": 1, "st_size": len(data)}

    def readdir(self, path, fh):
        return [".", ".."] + list(self.files)

    def open(self, path, flags):
        if path[1:] not in self.files:
            raise FuseOSError(errno.ENOENT)
        if path[1:] == self.slow:
            time.sleep(self.seconds)
        return 0

    def read(self, path, size, offset, fh):
        return self.files[path[1:]][offset : offset + size]


def main():
    mountpoint, slow, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    files = {}
    for argument in sys.argv[4:]:
        name, content = argument.split("=", 1)
        files[name] = MARK if content == "marked" else content.encode()
    FUSE(SlowFiles(files, slow, seconds), mountpoint, foreground=True, ro=True)


if __name__ == "__main__":
    main()
