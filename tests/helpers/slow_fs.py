#!/usr/bin/env python3
"""A read-only FUSE file system of small files in a fixed order, in which opening some of them takes
a while, never returns or fails, so that tests can watch what the tool shows while a slow file is
read and what it does when a server stops answering.

    slow_fs.py [--log FILE] [--cached] [--direct-io] [--stall-while FLAG] MOUNTPOINT
               NAME=CONTENT[@SECONDS|@never][!ERROR[/once]][+STEP!ERROR[/once]]...

CONTENT is "marked" for the byte order mark and a word, "device:MAJOR:MINOR" for that character
device listed as a regular file (the mount then allows devices), "image:PATH" for the bytes of
the file at PATH (a disk image, say), anything else for that text;
opening the file takes SECONDS, none when it is not given, or never returns. ERROR is the name of
an error number (EIO, EACCES...) that every open of the file fails with, or only the first with
"/once"; "+read!ERROR" and "+flush!ERROR" fail every read or every flush (a close) so, or the
first. With --log, each lookup and open is written to FILE as a line "lookup NAME" or "open NAME";
with --cached, the kernel keeps what a lookup found for a minute instead of a second; with
--direct-io, every read goes to the daemon, past the kernel's cache; with --stall-while, every
read waits for as long as the file FLAG exists, as a disk that stops answering would. The mount stays in the foreground until it is unmounted (fusermount -u MOUNTPOINT)."""
import errno
import os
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
FILE_FORM = re.compile(
    r"^(?P<content>.*?)(?:@(?P<delay>never|[0-9.]+))?(?:!(?P<error>E[A-Z]+)(?P<once>/once)?)?"
    r"(?:\+read!(?P<read_error>E[A-Z]+)(?P<read_once>/once)?)?"
    r"(?:\+flush!(?P<flush_error>E[A-Z]+)(?P<flush_once>/once)?)?$"
)
DEVICE = re.compile(r"^device:(?P<major>[0-9]+):(?P<minor>[0-9]+)$")


class SlowFiles(Operations):
    def __init__(self, files, delays, errors, step_errors, devices, log, stall_flag):
        self.files = files
        self.stall_flag = stall_flag
        self.delays = delays
        self.errors = errors
        self.step_errors = step_errors
        self.devices = devices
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
        device = self.devices.get(path[1:])
        if device is not None:
            return {"st_mode": stat.S_IFCHR | 0o444, "st_nlink": 1, "st_rdev": device}
        return {"st_mode": stat.S_IFREG | 0o444, "st_nlink": 1, "st_size": len(data)}

    def readdir(self, path, fh):
        # Every entry is listed as a regular file, a device too.
        return [".", ".."] + [(name, {"st_mode": stat.S_IFREG}, 0) for name in self.files]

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
        while self.stall_flag is not None and os.path.exists(self.stall_flag):
            time.sleep(0.01)
        self.fail_step("read", path)
        return self.files[path[1:]][offset : offset + size]

    def flush(self, path, fh):
        self.fail_step("flush", path)
        return 0

    def fail_step(self, step, path):
        with self.guard:
            error = self.step_errors.get((step, path[1:]))
            if error is not None and error[1]:
                del self.step_errors[(step, path[1:])]
        if error is not None:
            raise FuseOSError(error[0])


def main():
    arguments = sys.argv[1:]
    log = None
    if arguments[:1] == ["--log"]:
        log = open(arguments[1], "a")
        arguments = arguments[2:]
    options = {}
    if arguments[:1] == ["--cached"]:
        options = {"entry_timeout": 60, "attr_timeout": 60}
        arguments = arguments[1:]
    if arguments[:1] == ["--direct-io"]:
        options["direct_io"] = True
        arguments = arguments[1:]
    stall_flag = None
    if arguments[:1] == ["--stall-while"]:
        stall_flag = arguments[1]
        arguments = arguments[2:]
    mountpoint = arguments[0]
    files, delays, errors, step_errors, devices = {}, {}, {}, {}, {}
    for argument in arguments[1:]:
        name, form = argument.split("=", 1)
        parts = FILE_FORM.match(form)
        content = parts.group("content")
        if content.startswith("image:"):
            with open(content[len("image:") :], "rb") as image:
                files[name] = image.read()
        else:
            files[name] = MARK if content == "marked" else content.encode()
        device = DEVICE.match(content)
        if device:
            devices[name] = os.makedev(int(device.group("major")), int(device.group("minor")))
        for step in ("read", "flush"):
            if parts.group(step + "_error"):
                step_errors[(step, name)] = (
                    getattr(errno, parts.group(step + "_error")),
                    bool(parts.group(step + "_once")),
                )
        if parts.group("delay") == "never":
            delays[name] = "never"
        elif parts.group("delay"):
            delays[name] = float(parts.group("delay"))
        if parts.group("error"):
            errors[name] = (getattr(errno, parts.group("error")), bool(parts.group("once")))
    if devices:
        options["dev"] = True
    FUSE(SlowFiles(files, delays, errors, step_errors, devices, log, stall_flag), mountpoint,
         foreground=True, ro=True, **options)


if __name__ == "__main__":
    main()
