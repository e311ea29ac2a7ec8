#!/usr/bin/env python3
"""A read-only FUSE file system of small files in a fixed order, in which opening some of them takes
a while, never returns or fails, so that tests can watch what the tool shows while a slow file is
read and what it does when a server stops answering.

    slow_fs.py [--log FILE] MOUNTPOINT NAME=CONTENT[@SECONDS|@never][!ERROR[/once]]...

CONTENT is "marked" for the byte order mark and a word, anything else for that text; opening the
file takes SECONDS, none when it is not given, or never returns. ERROR is the name of an error
number (EIO, EACCES...) that every open of the file fails with, or only the first with "/once".
With --log, each lookup and open is written to FILE as a line "lookup NAME" or "open NAME". The
mount stays in the foreground until it is unmounted (fusermount -u MOUNTPOINT)."""
import errno
import re
import stat
import sys
import threading
import time

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's name for it
except ImportError:
    from fuse import FUSE, FuseOSError, Operations

MARK = b"\xef\xbb\xbfword"
FILE_FORM = re.compile(r"^(?P<content>.*?)(?:@(?P<delay>never|[0-9.]+))?(?:!(?P<error>E[A-Z]+)(?P<once>/once)?)?$")


class SlowFiles(Operations):
    def __init__(self, files, delays, errors, log):
        self.files = files
        self.delays = delays
        self.errors = errors
        self.log = log
        self.guard = threading.Lock()

    def note(self, what, path):
        if self.log is not None:
            with self.guard:
                self.log.write("%s %s\n" % (what, path[1:]))
                self.log.flush()

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        self.note("lookup", path)
        data = self.files.get(path[1:])
        if data is None:
            raise FuseOSError(errno.ENOENT)
        return {"st_mode": stat.S_IFREG | 0o444, "st_nlink": 1, "st_size": len(data)}

    def readdir(self, path, fh):
        return [".", ".."] + list(self.files)

    def open(self, path, flags):
        name = path[1:]
        if name not in self.files:
            raise FuseOSError(errno.ENOENT)
        self.note("open", path)
        delay = self.delays.get(name, 0)
        if delay == "never":
            threading.Event().wait()
        time.sleep(delay)
        with self.guard:
            error = self.errors.get(name)
            if error is not None and error[1]:
                del self.errors[name]
        if error is not None:
            raise FuseOSError(error[0])
        return 0

    def read(self, path, size, offset, fh):
        return self.files[path[1:]][offset : offset + size]


def main():
    arguments = sys.argv[1:]
    log = None
    if arguments[:1] == ["--log"]:
        log = open(arguments[1], "a")
        arguments = arguments[2:]
    mountpoint = arguments[0]
    files, delays, errors = {}, {}, {}
    for argument in arguments[1:]:
        name, form = argument.split("=", 1)
        parts = FILE_FORM.match(form)
        content = parts.group("content")
        files[name] = MARK if content == "marked" else content.encode()
        if parts.group("delay") == "never":
            delays[name] = "never"
        elif parts.group("delay"):
            delays[name] = float(parts.group("delay"))
        if parts.group("error"):
            errors[name] = (getattr(errno, parts.group("error")), bool(parts.group("once")))
    FUSE(SlowFiles(files, delays, errors, log), mountpoint, foreground=True, ro=True)


if __name__ == "__main__":
    main()
