#!/usr/bin/env python3
"""A read-only FUSE file system of small files in a fixed order, in which opening some of them takes
a while, so that tests can watch what the tool shows while a slow file is read.

    slow_fs.py MOUNTPOINT NAME=CONTENT[@SECONDS]...

CONTENT is "marked" for the byte order mark and a word, anything else for that text; opening the
file takes SECONDS, none when it is not given. The mount stays in the foreground until it is
unmounted (fusermount -u MOUNTPOINT)."""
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
    def __init__(self, files, delays):
        self.files = files
        self.delays = delays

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
        time.sleep(self.delays.get(path[1:], 0))
        return 0

    def read(self, path, size, offset, fh):
        return self.files[path[1:]][offset : offset + size]


def main():
    mountpoint = sys.argv[1]
    files, delays = {}, {}
    for argument in sys.argv[2:]:
        name, content = argument.split("=", 1)
        content, _, seconds = content.partition("@")
        files[name] = MARK if content == "marked" else content.encode()
        if seconds:
            delays[name] = float(seconds)
    FUSE(SlowFiles(files, delays), mountpoint, foreground=True, ro=True)


if __name__ == "__main__":
    main()
