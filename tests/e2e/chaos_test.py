#!/usr/bin/env python3
"""Seeded scans of folders of 5 to 9,000 entries while a second thread keeps swapping some of them
for other things: FIFOs with and without a writer that holds bytes in them, sockets, directories,
links to each and to nothing, terminals where root may bind one, removed and unreadable files, and
files with and without the mark. Each scan runs the real program, batched or one by one, on a pipe
or on a terminal, as root or as user 65534, and checks that it ends in time, that its output is
well formed, that each answer fits some state its entry held during the run and that no byte is
taken from a FIFO or a terminal. A folder that does not change gives the same bytes on both paths.

    chaos_test.py --batched PROGRAM --one-by-one PROGRAM [--seconds N] [--seed N]

It runs scans until N seconds (default 60) have passed; the first failure ends it with status 1.
On tmpfs a name can be listed twice when the entry where getdents64 would resume is replaced: the
kernel's doing, so a changed entry may have more than one line."""
import argparse
import errno
import fcntl
import os
import pty
import random
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import tty

MARK = b"\xef\xbb\xbf"
TITLE = "bomscan - UTF-8 byte order mark check"
LIMIT_SECONDS = 30
UNPRIVILEGED = 65534
ESCAPE = re.compile(r"\x1b\[[0-9;]*m")
ANSWER = re.compile(r"^(.*): (BOM is present\.|No BOM is present\.|EInOutError: .*)$")
SUMMARY = re.compile(r"^Complete (\d+) file\(s\) processed; (\d+) \(([0-9.E+-]+) %\) of them contained the BOM\.$")

# What each state of an entry allows as its line: an answer or a failure's message. A FIFO, a
# socket, a directory or a terminal is no regular file; a link is read only if it leads to one.
ALLOWED = {
    "plain": {"No BOM is present."},
    "marked": {"BOM is present."},
    "fifo": {"No BOM is present."},
    "fifo-with-bytes": {"No BOM is present."},
    "socket": {"No BOM is present."},
    "directory": {"No BOM is present."},
    "terminal": {"No BOM is present."},
    "link-plain": {"No BOM is present."},
    "link-marked": {"BOM is present."},
    "link-fifo": {"No BOM is present."},
    "link-directory": {"No BOM is present."},
    "link-nowhere": {"EInOutError: File not found"},
    "removed": {"EInOutError: File not found"},
}
STATES = sorted(set(ALLOWED) | {"unreadable"})


class Failure(Exception):
    pass


class Folder:
    """A folder of count entries, some of which a thread swaps while a scan runs."""

    def __init__(self, root, rng, count, victims, terminal):
        self.path = os.path.join(root, "folder")
        self.side = os.path.join(root, "side")
        self.rng = rng
        self.terminal = terminal  # the pseudo-terminal's name, when one may be bound
        os.mkdir(self.path, 0o755)
        os.mkdir(self.side, 0o755)
        self.names = ["e%05d" % i for i in range(count)]
        self.marked = set()
        for name in self.names:
            marked = rng.random() < 0.3
            with open(os.path.join(self.path, name), "wb") as file:
                file.write(MARK + b"x" if marked else b"plain")
            if marked:
                self.marked.add(name)
        self.victims = rng.sample(self.names, min(victims, count))
        self.state = {name: ("marked" if name in self.marked else "plain") for name in self.victims}
        self.held = {name: {self.state[name]} for name in self.victims}
        self.fifos = []  # (descriptor, bytes it holds) of every FIFO with bytes made
        self.mounts = set()
        self.counter = 0
        self.targets = self.make_targets()
        self.stop = threading.Event()

    def make_targets(self):
        targets = os.path.join(self.side, "targets")
        os.mkdir(targets, 0o755)
        with open(os.path.join(targets, "plain"), "wb") as file:
            file.write(b"plain")
        with open(os.path.join(targets, "marked"), "wb") as file:
            file.write(MARK + b"x")
        os.mkdir(os.path.join(targets, "directory"))
        os.mkfifo(os.path.join(targets, "fifo"), 0o644)
        self.hold_bytes(os.path.join(targets, "fifo"))
        return targets

    def hold_bytes(self, fifo):
        descriptor = os.open(fifo, os.O_RDWR | os.O_NONBLOCK | os.O_CLOEXEC)
        os.write(descriptor, MARK + b"x")
        self.fifos.append(descriptor)

    def fresh(self):
        self.counter += 1
        return os.path.join(self.side, "new%d" % self.counter)

    def swap(self, name, state, unprivileged):
        """Puts an entry of the given state in name's place, atomically where rename allows."""
        where = os.path.join(self.path, name)
        if where in self.mounts:
            subprocess.run(["umount", "-l", where], check=False)
            self.mounts.discard(where)
        if state == "terminal":
            # A terminal is bound over a file: whatever stands there makes way for an empty one.
            self.remove(where, name)
            open(where, "wb").close()
            self.note(name, "plain")
            if subprocess.run(["mount", "--bind", self.terminal, where], stderr=subprocess.DEVNULL).returncode != 0:
                return
            self.mounts.add(where)
            self.note(name, "terminal")
            return
        if state == "removed":
            self.remove(where, name)
            return
        new = self.fresh()
        if state in ("plain", "marked", "unreadable"):
            with open(new, "wb") as file:
                file.write(MARK + b"x" if state == "marked" or (state == "unreadable" and not unprivileged) else b"plain")
            if state == "unreadable":
                os.chmod(new, 0)
        elif state == "fifo":
            os.mkfifo(new, 0o644)
        elif state == "fifo-with-bytes":
            os.mkfifo(new, 0o644)
            self.hold_bytes(new)
        elif state == "socket":
            bound = socket.socket(socket.AF_UNIX)
            bound.bind(new)
            bound.close()
        elif state == "directory":
            self.remove(where, name)
            os.mkdir(where, 0o755)
            self.note(name, "directory")
            return
        elif state.startswith("link-"):
            os.symlink(os.path.join(self.targets, state[5:]), new)
        if self.state[name] == "directory":
            self.remove(where, name)
        os.rename(new, where)
        self.note(name, state)

    def remove(self, where, name):
        if os.path.isdir(where) and not os.path.islink(where):
            os.rmdir(where)
        elif os.path.lexists(where):
            os.unlink(where)
        self.note(name, "removed")

    def note(self, name, state):
        self.state[name] = state
        self.held[name].add(state)

    def churn(self, unprivileged):
        choices = [s for s in STATES if s != "terminal" or self.terminal]
        while not self.stop.is_set():
            name = self.rng.choice(self.victims)
            try:
                self.swap(name, self.rng.choice(choices), unprivileged)
            except OSError:
                pass  # a swap that the folder's state refuses is no swap
            time.sleep(self.rng.random() * 0.002)

    def cleanup(self):
        for where in list(self.mounts):
            subprocess.run(["umount", "-l", where], check=False)


def allowed(state, unprivileged):
    if state == "unreadable":
        return {"EInOutError: File access denied"} if unprivileged else {"BOM is present."}
    return ALLOWED[state]


def run(program, folder, on_terminal, unprivileged):
    """The program's output, its exit status and how long it took."""

    def drop():
        if unprivileged:
            os.setgroups([])
            os.setgid(UNPRIVILEGED)
            os.setuid(UNPRIVILEGED)

    environment = {"LC_ALL": "C", "PATH": "/usr/bin:/bin"}
    start = time.monotonic()
    if not on_terminal:
        done = subprocess.run([program], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=environment, preexec_fn=drop,
                              timeout=LIMIT_SECONDS)
        return done.stdout, done.returncode, time.monotonic() - start
    master, slave = pty.openpty()
    tty.setraw(slave)
    process = subprocess.Popen([program], cwd=folder, stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=subprocess.PIPE, env=environment, preexec_fn=drop)
    os.close(slave)
    output = b""
    deadline = start + LIMIT_SECONDS
    while True:
        if time.monotonic() > deadline:
            process.kill()
            raise subprocess.TimeoutExpired(program, LIMIT_SECONDS)
        try:
            chunk = os.read(master, 65536)
        except OSError as error:
            if error.errno != errno.EIO:
                raise
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    status = process.wait(timeout=max(1, deadline - time.monotonic()))
    return output, status, time.monotonic() - start


def parse(output):
    """The answer lines as (name, line) and the summary's numbers, or None after a failure."""
    text = ESCAPE.sub("", output.decode("utf-8", "replace"))
    lines = text.split("\n")
    if lines[:3] != [TITLE, "", ""]:
        raise Failure("no title and blank lines at the top: %r" % lines[:3])
    answers, summary = [], None
    body = lines[3:]
    for index, line in enumerate(body):
        if line == "":
            rest = body[index + 1:]
            if len(rest) != 2 or rest[1] != "":
                raise Failure("an empty line before the end: %r" % rest[:3])
            found = SUMMARY.match(rest[0])
            if not found:
                raise Failure("no summary line: %r" % rest[0])
            summary = (int(found.group(1)), int(found.group(2)), found.group(3))
            break
        found = ANSWER.match(line)
        if not found:
            raise Failure("a line that is no answer: %r" % line)
        answers.append((found.group(1), found.group(2)))
        if found.group(2).startswith("EInOutError"):
            if body[index + 1:] != [""]:
                raise Failure("lines after the failure line: %r" % body[index + 1:index + 3])
            break
    return answers, summary


def check_scan(folder, output, status, unprivileged):
    answers, summary = parse(output)
    failed = bool(answers) and answers[-1][1].startswith("EInOutError")
    if failed != (summary is None):
        raise Failure("a run that neither failed nor gave a summary")
    if status != (1 if failed else 0):
        raise Failure("exit status %s for a run that %s" % (status, "failed" if failed else "completed"))
    seen = {}
    for name, line in answers:
        seen[name] = seen.get(name, 0) + 1
        if name in folder.held:
            if not any(line in allowed(state, unprivileged) for state in folder.held[name]):
                raise Failure("%s: %r fits none of the states %s" % (name, line, sorted(folder.held[name])))
        elif name not in folder.names:
            raise Failure("a name never listed: %r" % name)
        else:
            expected = "BOM is present." if name in folder.marked else "No BOM is present."
            if line != expected:
                raise Failure("%s: %r where it is %r" % (name, line, expected))
            if seen[name] > 1 and not folder.victims:
                raise Failure("%s listed twice in a folder that did not change" % name)
    if summary is not None:
        processed, marked, share = summary
        if processed != len(answers) or marked != sum(1 for _, line in answers if line == "BOM is present."):
            raise Failure("counts %d and %d for %d answers" % (processed, marked, len(answers)))
        expected = 100.0 * marked / processed if processed else 0.0
        if abs(float(share) - expected) > max(0.005 * expected, 1e-9):
            raise Failure("share %s for %d of %d" % (share, marked, processed))
        unchanged = [n for n in folder.names if n not in folder.held]
        missing = [n for n in unchanged if n not in seen]
        if missing:
            raise Failure("files that never changed are missing: %s" % missing[:5])


def left_to_read(descriptor):
    try:
        return os.read(descriptor, 64)
    except BlockingIOError:
        return b""


def check_bytes_kept(folder, terminal_slave):
    for descriptor in folder.fifos:
        left = left_to_read(descriptor)
        if left != MARK + b"x":
            raise Failure("a FIFO's bytes were taken: %r left" % left)
    if terminal_slave is not None:
        left = left_to_read(terminal_slave)
        if left != MARK + b"x\n":
            raise Failure("the terminal's input was taken: %r left" % left)


def one_scan(programs, seed, root_may):
    rng = random.Random(seed)
    count = rng.choice([5, 5, 40, 260, 300, 600, 1200, 5000, 9000])
    on_terminal = rng.random() < 0.4
    unprivileged = root_may and rng.random() < 0.4
    changing = rng.random() < 0.8
    batched = rng.random() < 0.5
    root = tempfile.mkdtemp(prefix="bomscan-chaos-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.chmod(root, 0o755)
    master = slave = None
    folder = None
    try:
        if root_may:
            master, slave = pty.openpty()
            os.fchmod(slave, 0o666)  # so that user 65534 may open it, and be refused its read
            os.write(master, MARK + b"x\n")
            fcntl.fcntl(slave, fcntl.F_SETFL, os.O_NONBLOCK)
        folder = Folder(root, rng, count, rng.choice([1, 3, 10, 30]) if changing else 0,
                        os.ttyname(slave) if slave is not None else None)
        describe = "seed %d: %d entries, %s, %s, %s, %s" % (
            seed, count, "changing" if changing else "unchanged", "batched" if batched else "one by one",
            "on a terminal" if on_terminal else "on a pipe", "as 65534" if unprivileged else "as is")
        if not changing:
            first = run(programs["batched"], folder.path, on_terminal, unprivileged)
            second = run(programs["one by one"], folder.path, on_terminal, unprivileged)
            if first[:2] != second[:2]:
                raise Failure("%s: the two paths differ" % describe)
            check_scan(folder, first[0], first[1], unprivileged)
            return
        churner = threading.Thread(target=folder.churn, args=(unprivileged,))
        churner.start()
        try:
            output, status, _ = run(programs["batched" if batched else "one by one"], folder.path,
                                    on_terminal, unprivileged)
        finally:
            folder.stop.set()
            churner.join()
        try:
            check_scan(folder, output, status, unprivileged)
            check_bytes_kept(folder, slave)
        except Failure as failure:
            raise Failure("%s: %s" % (describe, failure))
    except subprocess.TimeoutExpired:
        raise Failure("seed %d: the run did not end within %d s" % (seed, LIMIT_SECONDS))
    finally:
        if folder is not None:
            folder.cleanup()
            for descriptor in folder.fifos:
                os.close(descriptor)
        for descriptor in (master, slave):
            if descriptor is not None:
                os.close(descriptor)
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batched", required=True)
    parser.add_argument("--one-by-one", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args()
    root_may = os.geteuid() == 0
    # The programs where user 65534 may run them, since a checkout may lie in a private folder.
    bin_dir = tempfile.mkdtemp(prefix="bomscan-chaos-bin-")
    os.chmod(bin_dir, 0o755)
    programs = {}
    for kind, program in (("batched", arguments.batched), ("one by one", arguments.one_by_one)):
        programs[kind] = os.path.join(bin_dir, kind.replace(" ", "-"))
        shutil.copy(program, programs[kind])
        os.chmod(programs[kind], 0o755)
    end = time.monotonic() + arguments.seconds
    scans = 0
    seed = arguments.seed
    try:
        while time.monotonic() < end:
            one_scan(programs, seed, root_may)
            scans += 1
            seed += 1
    except Failure as failure:
        print("chaos: %s" % failure)
        print("0 passed, 1 failed")
        return 1
    finally:
        shutil.rmtree(bin_dir, ignore_errors=True)
    print("chaos: %d scans from seed %d held%s" % (scans, arguments.seed,
                                                   "" if root_may else " (not root: no terminals, no user 65534)"))
    print("%d passed, 0 failed" % scans)
    return 0


if __name__ == "__main__":
    sys.exit(main())
