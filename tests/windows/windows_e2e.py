#!/usr/bin/env python3
"""End-to-end tests of the Windows program under Wine.

The shared cases run the native program and the Windows one on the same files: the Windows
output must be the native output with CR LF line breaks, byte for byte, its arguments written
with the Windows path rules. Wine lists a directory sorted by name where Linux gives the file
system's order, so the lines of a scan are compared as a set; the title, the summary and the
exit status are compared exactly. The Windows-only cases follow.

With --wine32 the programs are 32-bit ones, run by the 32-bit Wine under qemu-user. Each start
takes about a minute there, so only the cases that matter most for a 32-bit build run, two at a
time: the unit tests, the content table, a missing file, a scan with its summary, a share of one
in three, and a held file.

Both compare a scan of a folder large enough for lanes of threads with the one-by-one program's
(10,000 files). Under the emulated Wine, whose every start takes a minute, the same checks run on
300 files, which go one by one: with lanes busy over a thousand files, qemu-user traps in their
threads ("unexpected trap") on about one run in two, whichever version of the scan runs, so the
32-bit lanes are left to the 32-bit Linux suite under qemu-i386 and to the 64-bit Windows cases.

Usage: windows_e2e.py [--prefix WINEPREFIX] --native BOMSCAN --windows BOMSCAN_EXE
                      --sequential SEQUENTIAL_EXE --hold-file HOLD_FILE_EXE
                      --raw-command RAW_COMMAND_EXE
       windows_e2e.py --wine32 [--prefix WINEPREFIX] --native BOMSCAN --windows BOMSCAN_EXE
                      --sequential SEQUENTIAL_EXE --hold-file HOLD_FILE_EXE
                      --unit-tests UNIT_TESTS_EXE
"""
import argparse
import concurrent.futures
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
MARKED = b"\xef\xbb\xbfmarked\n"
TITLE = b"bomscan - UTF-8 byte order mark check"
HEADER = TITLE + b"\r\n\r\n"
# A file that another program holds open without sharing.
HELD = HEADER + b"EInOutError: I/O error 32\r\n"
CONTENTS = {"Marked": MARKED, "MarkOnly": b"\xef\xbb\xbf", "MarkThenBinary": b"\xef\xbb\xbf\0\xff",
            "Plain": b"plain text\n", "Empty": b"", "OneByte": b"\xef", "TwoBytes": b"\xef\xbb",
            "Utf16LittleEndian": b"\xff\xfeh\0i\0", "Utf16BigEndian": b"\xfe\xffh\0i\0",
            "MarkLate": b" \xef\xbb\xbf", "NearMark": b"\xef\xbb\xbe"}


class Runner:
    def __init__(self, native, windows, holder, raw_command, prefix, wine32=False):
        self.native = native
        self.windows = windows
        self.holder = holder
        self.raw_command = raw_command
        self.wine = WINE32 if wine32 else WINE64
        self.timeout = 600 if wine32 else 60
        # A UTF-8 locale, so that Wine reads names as UTF-8; its ANSI code page is then 1252.
        # Without room kept below 4 GiB, the emulated 32-bit Wine cannot map its shared user data.
        # Both Wines get it, since the 64-bit one starts 32-bit programs when it makes a prefix.
        self.wine_env = {"PATH": os.environ.get("PATH", ""), "HOME": prefix, "WINEPREFIX": prefix,
                         "WINEDEBUG": "-all", "LC_ALL": "C.UTF-8",
                         "QEMU_RESERVED_VA": "0xf7000000"}
        self.failures = []
        self.count = 0

    def run_native(self, directory, args, stdout=subprocess.PIPE):
        return subprocess.run([self.native, *args], cwd=directory, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.DEVNULL, timeout=30,
                              env={"LC_ALL": "C"})

    def run_windows(self, directory, args, stdout=subprocess.PIPE, env=None, stdin=None,
                    program=None):
        environment = dict(self.wine_env, **(env or {}))
        # Now and then Wine fails to start a program at all. The tool always writes its title
        # first, so a run that wrote nothing to a pipe is Wine's failure: it is tried once more.
        for _ in range(2):
            result = subprocess.run([self.wine, program or self.windows, *args], cwd=directory,
                                    stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                    stdout=stdout, stderr=subprocess.DEVNULL,
                                    timeout=self.timeout, env=environment)
            if stdout != subprocess.PIPE or result.stdout:
                return result
        return result

    def check(self, name, condition, detail=""):
        self.count += 1
        if condition:
            print(f"ok   {name}")
        else:
            print(f"FAIL {name} {detail}")
            self.failures.append(name)


def scan_lines_as_set(output):
    """The output with the lines of the listing sorted, the rest as it is."""
    lines = output.split(b"\n")
    listing = [line for line in lines[3:] if line.rstrip(b"\r").endswith(b"present.")]
    rest = [line for line in lines[3:] if line not in listing]
    return lines[:3] + sorted(listing) + rest


def make_fixture(directory):
    def write(name, data, mode=0o644):
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
    write("a.txt", MARKED)
    write("b.txt", b"plain\n")
    write(".hidden", MARKED)
    write("empty", b"")
    write("read-only", MARKED, 0o444)
    os.mkdir(os.path.join(directory, "sub"))
    write("sub/a.txt", MARKED)


def make_directory(work, name, files):
    """A new folder in work holding the files, each name to its bytes; the folder's path."""
    directory = os.path.join(work, name)
    os.mkdir(directory)
    for file_name, data in files.items():
        with open(os.path.join(directory, file_name).encode(), "wb") as f:
            f.write(data)
    return directory


def windows_path(path):
    return path.replace("/", "\\")


def shared_cases(directory):
    """(name, native arguments, Windows arguments) of the cases both programs must answer alike."""
    cases = []
    for name, data in CONTENTS.items():
        file_name = "content-" + name
        with open(os.path.join(directory, file_name), "wb") as f:
            f.write(data)
        cases.append(("Content" + name, [file_name], [file_name]))
    for name, path in [("Missing", "missing.txt"), ("MissingInSub", "sub/missing.txt"),
                       ("Directory", "sub"), ("TrailingSeparator", "sub/"), ("Dot", "."),
                       ("Root", "/"), ("FileAsDirectory", "a.txt/"), ("Wildcard", "*.txt"),
                       ("AbsoluteMissing", "/nonexistent/x.txt"), ("TooLong", "n" * 5000),
                       # A blank in it, so that Wine quotes it: unquoted, its control
                       # characters would separate arguments, as they do on Windows.
                       ("EscapeSequences", "\x1b]0;owned\x07 \x1b[2J"),
                       # No quote in it: Wine would escape one with a backslash, which the
                       # Windows command line takes literally.
                       ("Newline", "x\nFile y not found.")]:
        cases.append(("Missing" + name, [path], [windows_path(path)]))
    absolute = os.path.join(directory, "sub/a.txt")
    for name, path, win in [("InSub", "sub/a.txt", "sub\\a.txt"),
                            ("Dotted", "./sub/../sub/a.txt", ".\\sub\\..\\sub\\a.txt"),
                            ("Absolute", absolute, "Z:" + windows_path(absolute))]:
        cases.append(("Path" + name, [path], [win]))
    cases.append(("OnlyTheFirstArgument", ["a.txt", "missing.txt", ""],
                  ["a.txt", "missing.txt", ""]))
    # The Windows run-time skips an empty quoted argument before the first, where POSIX scans.
    cases.append(("EmptyFirstArgumentIsSkipped", ["a.txt"], ["", "a.txt"]))
    cases.append(("Scan", [], []))
    return cases


def test_shared(runner, work):
    directory = os.path.join(work, "shared")
    os.mkdir(directory)
    make_fixture(directory)
    for name, native_args, windows_args in shared_cases(directory):
        native = runner.run_native(directory, native_args)
        windows = runner.run_windows(directory, windows_args)
        expected = native.stdout.replace(b"\n", b"\r\n")
        same = (scan_lines_as_set(windows.stdout) == scan_lines_as_set(expected)
                if name.endswith("Scan") else windows.stdout == expected)
        runner.check("shared " + name, same and windows.returncode == native.returncode,
                     f"\n  native:  {expected!r} ({native.returncode})"
                     f"\n  windows: {windows.stdout!r} ({windows.returncode})")

    empty = os.path.join(work, "empty")
    os.mkdir(empty)
    native = runner.run_native(empty, [])
    windows = runner.run_windows(empty, [])
    runner.check("shared EmptyDirectory",
                 windows.stdout == native.stdout.replace(b"\n", b"\r\n") and windows.returncode == 0,
                 repr(windows.stdout))

    for args in (["a.txt"], []):
        with open("/dev/full", "wb") as full:
            native = runner.run_native(directory, args, stdout=full)
            windows = runner.run_windows(directory, args, stdout=full)
        runner.check(f"shared FullDisk {args}", windows.returncode == native.returncode == 1,
                     f"{native.returncode} {windows.returncode}")


def test_held_files(runner, work):
    directory = make_directory(work, "held", {"a.txt": MARKED, "b.txt": MARKED, "c.txt": b"plain"})

    def held(share, file, args):
        return runner.run_windows(directory, [share, file, "Z:" + windows_path(runner.windows),
                                              *args], program=runner.holder)

    result = held("none", "b.txt", ["b.txt"])
    runner.check("windows HeldWithoutSharingIsError32",
                 result.stdout == HELD and result.returncode == 1,
                 f"{result.stdout!r} {result.returncode}")
    result = held("none", "b.txt", [])
    runner.check("windows HeldFileEndsTheScanOnItsLine",
                 result.stdout == HEADER + b"\r\na.txt: BOM is present.\r\n"
                                           b"b.txt: EInOutError: I/O error 32\r\n"
                 and result.returncode == 1, f"{result.stdout!r} {result.returncode}")
    result = held("readwrite", "b.txt", ["b.txt"])
    runner.check("windows HeldWithSharingIsProbedNormally",
                 result.stdout == HEADER + b"BOM is present." and result.returncode == 0,
                 f"{result.stdout!r} {result.returncode}")


def test_code_page(runner, work):
    # Code page 1252 has e acute, fits a macron a to a plain a, and has no CJK at all, nor any
    # character beyond U+FFFF, which is one ? and not one for each half of its surrogate pair.
    names = {"caf\u00e9": b"caf\xe9", "\u0101x": b"ax", "\u65e5\u672c.txt": b"??.txt",
             "\u202eexe.txt": b"?exe.txt", "a\U0001f600b": b"a?b"}
    directory = make_directory(work, "names", {name: MARKED for name in names})
    result = runner.run_windows(directory, [])
    for name, shown in names.items():
        runner.check(f"windows CodePage {shown!r}", shown + b": BOM is present.\r\n" in result.stdout,
                     repr(result.stdout))
    runner.check("windows CodePageSummary", result.stdout.endswith(
        b"\r\nComplete 5 file(s) processed; 5 (100 %) of them contained the BOM.\r\n"),
        repr(result.stdout))
    result = runner.run_windows(directory, ["\u65e5\u672c.txt"])
    runner.check("windows CodePageArgumentIsProbedUnderItsTrueName",
                 result.stdout == HEADER + b"BOM is present.", repr(result.stdout))

    # Wine only: Windows names cannot hold control characters, but Wine shows a Linux name that
    # has one as it is, and then refuses it as an invalid name (error 123).
    hostile = make_directory(work, "hostile", {"a\x1b[31mb": MARKED})
    result = runner.run_windows(hostile, [])
    runner.check("wine-only ControlCharacterInALinuxName",
                 result.stdout == HEADER + b"\r\na?[31mb: EInOutError: I/O error 123\r\n",
                 repr(result.stdout))


def test_drive_paths(runner, work):
    directory = make_directory(work, "drive", {"a.txt": MARKED})
    for argument, answer, status in [
            ("C:\\Temp\\", b'File "" not found.\r\n', 1),
            ("C:\\Temp\\missing.txt", b'File "missing.txt" not found.\r\n', 1),
            ("C:missing.txt", b'File "missing.txt" not found.\r\n', 1),
            ("C:\\", b'File "" not found.\r\n', 1),
            ("sub/missing.txt", b'File "sub/missing.txt" not found.\r\n', 1),
            ("Z:" + windows_path(directory) + "\\a.txt", b"BOM is present.", 0),
            ("Z:" + windows_path(directory), b'File "' + os.path.basename(directory).encode() +
             b'" not found.\r\n', 1)]:
        result = runner.run_windows(directory, [argument])
        runner.check(f"windows DrivePath {argument}",
                     result.stdout == HEADER + answer and result.returncode == status,
                     f"{result.stdout!r} {result.returncode}")


def read_until(process, marker, seconds):
    """Reads the process's output until it holds marker or the time runs out."""
    output = b""
    deadline = time.monotonic() + seconds
    while marker not in output and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(process.stdout.fileno(), 65536)
        if not chunk:
            break
        output += chunk
    return output


def test_reserved_names(runner, work):
    """Names that Win32 rewrites, each holding the mark, under the scan's literal paths. Input
    is a pipe that stays open, so a probe that read the keyboard or waited on a port would
    hang until the timeout."""
    names = ["nul", "nul.txt", "aux.txt", "com1", "con", "a.", "b "]
    directory = make_directory(work, "reserved", {name: MARKED for name in names})
    process = subprocess.Popen([runner.wine, runner.windows], cwd=directory, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=dict(runner.wine_env))
    output = read_until(process, b"of them contained the BOM.\r\n", 60)
    process.stdin.write(b"\r\n")
    process.stdin.flush()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stdin.close()
    for name in names:
        runner.check(f"windows ReservedName {name!r}",
                     f"\r\n{name}: BOM is present.\r\n".encode() in output, repr(output))
    runner.check("windows ReservedNamesSummary", output.endswith(
        b"\r\nComplete 7 file(s) processed; 7 (100 %) of them contained the BOM.\r\n")
        and process.returncode == 0, f"{output!r} {process.returncode}")


def test_raw_command_line(runner, work):
    """The argument as the Windows command line gives it: a backslash before a quote is itself,
    every character up to U+0020 is a blank, and pairs of quotes before an argument are skipped.
    An answer of None stands for the directory scan."""
    directory = make_directory(work, "raw", {"a.txt": MARKED, "b.txt": b"plain\n"})
    exe = "Z:" + windows_path(runner.windows)
    marked = b"BOM is present."
    for line, answer, status in [
            (f'"{exe}" "C:\\Program Files\\"', b'File "" not found.\r\n', 1),
            (f'"{exe}" "Z:{windows_path(directory)}\\a.txt" ignored', marked, 0),
            (f'{exe} \\\\?\\Z:{windows_path(directory)}\\a.txt', marked, 0),
            (f'"{exe}" a.txt\x0bb.txt', marked, 0),
            (f'"{exe}" \na.txt', marked, 0),
            (f'"{exe}"\x01a.txt b.txt', marked, 0),
            (f'"{exe}" "" a.txt', marked, 0),
            (f'"{exe}" ""', None, 0)]:
        command = os.path.join(directory, "command-line")
        with open(command, "w", encoding="utf-8") as f:
            f.write(line)
        result = runner.run_windows(directory, ["Z:" + windows_path(command)],
                                    program=runner.raw_command)
        if answer is None:
            passed = result.stdout.startswith(HEADER + b"\r\n") and b"\r\nComplete 3 file(s)" in \
                result.stdout
        else:
            passed = result.stdout == HEADER + answer
        runner.check(f"windows RawCommandLine {line[len(exe) + 2:]!r}",
                     passed and result.returncode == status, f"{result.stdout!r} {result.returncode}")


INTERNATIONAL = r"HKCU\Control Panel\International"


def user_decimal_symbol(runner, value=None, delete=False):
    """Reads the user's decimal symbol from the prefix's registry; with value or delete, sets or
    removes it first."""
    reg = [runner.wine, "reg"]
    if value is not None:
        subprocess.run(reg + ["add", INTERNATIONAL, "/v", "sDecimal", "/d", value, "/f"],
                       env=runner.wine_env, capture_output=True, timeout=120)
    if delete:
        subprocess.run(reg + ["delete", INTERNATIONAL, "/v", "sDecimal", "/f"],
                       env=runner.wine_env, capture_output=True, timeout=120)
    query = subprocess.run(reg + ["query", INTERNATIONAL, "/v", "sDecimal"], env=runner.wine_env,
                           capture_output=True, timeout=120)
    for line in query.stdout.decode(errors="replace").splitlines():
        fields = line.split("REG_SZ")
        if "sDecimal" in line and len(fields) == 2:
            return fields[1].strip()
    return None


def test_locale_and_wait(runner, work):
    directory = make_directory(work, "share", {"a": MARKED, "b": b"x", "c": b"x"})
    result = runner.run_windows(directory, [], env={"LC_ALL": "de_DE.UTF-8"})
    runner.check("windows DecimalSymbolOfTheUser", b"1 (33,3 %) of them" in result.stdout,
                 repr(result.stdout))

    # A symbol of several characters, as the user may set it: the first one is written.
    before = user_decimal_symbol(runner)
    set_to = user_decimal_symbol(runner, value=";;")
    try:
        result = runner.run_windows(directory, [])
    finally:
        restored = user_decimal_symbol(runner, value=before, delete=before is None)
    runner.check("windows DecimalSymbolOfSeveralCharacters",
                 set_to == ";;" and b"1 (33;3 %) of them" in result.stdout and restored == before,
                 f"set {set_to!r}, restored {restored!r} of {before!r}: {result.stdout!r}")

    environment = dict(runner.wine_env)
    process = subprocess.Popen([runner.wine, runner.windows], cwd=directory, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
    time.sleep(3)
    waiting = process.poll() is None
    process.stdin.write(b"\r\n")
    process.stdin.flush()
    try:
        process.wait(timeout=30)  # its input stays open: only the line ends the wait
        ended = True
    except subprocess.TimeoutExpired:
        process.kill()
        ended = False
    process.stdin.close()
    runner.check("windows WaitsForEnter", waiting and ended and process.returncode == 0,
                 f"waiting={waiting} ended={ended}")


def scan_answers(output):
    """The answer of each name of a scan's listing, and what follows the listing."""
    lines = output.split(b"\r\n")[3:]
    answers = {}
    for at, line in enumerate(lines):
        name, colon, answer = line.partition(b": ")
        if not colon or not answer.endswith(b"present."):
            return answers, b"\r\n".join(lines[at:])
        answers[name] = answer
    return answers, b""


def test_lanes(runner, work, sequential, count):
    """A folder large enough that the scan probes its files in lanes of threads: the bytes and the
    status are those of the one-by-one program, for the whole scan and for one that a held file
    ends on its line. With entries swapped between marked and plain files during the scan, every
    other line is exact and a swapped entry's line is the answer of one of its states."""
    files = {f"file-{i:05d}.txt": MARKED if i % 3 == 0 else b"plain\n" for i in range(count)}
    directory = make_directory(work, f"lanes-{count}", files)
    one_by_one_exe = "Z:" + windows_path(sequential)
    batched = runner.run_windows(directory, [])
    one_by_one = runner.run_windows(directory, [], program=sequential)
    summary = f"\r\nComplete {count} file(s) processed".encode()
    runner.check(f"lanes {count} files: the one-by-one bytes",
                 batched.stdout == one_by_one.stdout and summary in batched.stdout
                 and batched.returncode == one_by_one.returncode == 0,
                 f"\n  one by one: {one_by_one.stdout[-200:]!r} ({one_by_one.returncode})"
                 f"\n  lanes:      {batched.stdout[-200:]!r} ({batched.returncode})")

    held = f"file-{count * 9 // 10:05d}.txt"
    runs = [runner.run_windows(directory, ["none", held, program], program=runner.holder)
            for program in ("Z:" + windows_path(runner.windows), one_by_one_exe)]
    ending = held.encode() + b": EInOutError: I/O error 32\r\n"
    runner.check(f"lanes {count} files: a held file ends the scan on its line",
                 runs[0].stdout == runs[1].stdout and runs[0].stdout.endswith(ending)
                 and runs[0].returncode == runs[1].returncode == 1,
                 f"\n  one by one: {runs[1].stdout[-200:]!r} ({runs[1].returncode})"
                 f"\n  lanes:      {runs[0].stdout[-200:]!r} ({runs[0].returncode})")

    swapped = [f"file-{i:05d}.txt" for i in range(1, count, max(1, count // 100))]
    states = {b"BOM is present.", b"No BOM is present."}
    stop = threading.Event()

    def swap():
        spare = os.path.join(work, "spare")
        turn = 0
        while not stop.is_set():
            for name in swapped:
                with open(spare, "wb") as f:
                    f.write(MARKED if turn % 2 else b"plain\n")
                os.replace(spare, os.path.join(directory, name))
            turn += 1

    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        changing = runner.run_windows(directory, [])
    finally:
        stop.set()
        swapper.join()
    answers, rest = scan_answers(changing.stdout)
    expected, _ = scan_answers(batched.stdout)
    def fits(name, answer):
        return answer in states if name.decode() in swapped else answer == expected.get(name)

    wrong = [name for name, answer in answers.items() if not fits(name, answer)]
    runner.check(f"lanes {count} files: entries swapped during the scan",
                 not wrong and len(answers) == count and rest.startswith(summary)
                 and changing.returncode == 0,
                 f"\n  wrong lines: {wrong[:5]}, {len(answers)} lines, then {rest[:120]!r}")


def test_wine32(runner, work, unit_tests):
    """The cases that matter most for a 32-bit build, two emulated programs at a time."""
    table = make_directory(work, "table", {"content-" + n: d for n, d in CONTENTS.items()})
    share = make_directory(work, "share", {"a": MARKED, "b": b"x", "c": b"x"})
    held = make_directory(work, "held", {"a.txt": MARKED})
    # (name, folder, arguments, whether the lines of a listing are compared as a set)
    cases = [("ScanOfTheContentTable", table, [], True), ("ShareOfOneInThree", share, [], True),
             ("Missing", table, ["missing.txt"], False)]
    cases += [("Content" + n, table, ["content-" + n], False)
              for n in ("Marked", "TwoBytes", "Empty", "Plain")]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        unit = pool.submit(subprocess.run, [runner.wine, unit_tests, "--gtest_brief=1"],
                           env=runner.wine_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=runner.timeout)
        runs = [pool.submit(runner.run_windows, folder, args) for _, folder, args, _ in cases]
        holding = pool.submit(runner.run_windows, held,
                              ["none", "a.txt", "Z:" + windows_path(runner.windows), "a.txt"],
                              program=runner.holder)
    result = unit.result()
    runner.check("wine32 UnitTests", result.returncode == 0,
                 result.stdout.decode(errors="replace")[-4000:])
    for (name, folder, args, as_set), run in zip(cases, runs):
        native = runner.run_native(folder, args)
        expected = native.stdout.replace(b"\n", b"\r\n")
        windows = run.result()
        same = (scan_lines_as_set(windows.stdout) == scan_lines_as_set(expected) if as_set
                else windows.stdout == expected)
        runner.check("wine32 " + name, same and windows.returncode == native.returncode,
                     f"\n  native:  {expected!r} ({native.returncode})"
                     f"\n  windows: {windows.stdout!r} ({windows.returncode})")
    result = holding.result()
    runner.check("wine32 HeldWithoutSharingIsError32",
                 result.stdout == HELD and result.returncode == 1,
                 f"{result.stdout!r} {result.returncode}")


def main():
    parser = argparse.ArgumentParser(description="The Windows program's tests under Wine.")
    parser.add_argument("--wine32", action="store_true",
                        help="32-bit programs under the emulated 32-bit Wine: the focused cases")
    parser.add_argument("--prefix", help="the Wine prefix to use, kept afterwards")
    parser.add_argument("--native", required=True, help="the native bomscan, for the expectations")
    parser.add_argument("--windows", required=True, help="the bomscan.exe under test")
    parser.add_argument("--hold-file", required=True, help="the helper that holds a file open")
    parser.add_argument("--raw-command", help="the helper that starts a raw command line")
    parser.add_argument("--unit-tests", help="the unit tests' .exe, for --wine32")
    parser.add_argument("--sequential", required=True,
                        help="the bomscan_sequential.exe that probes one file at a time")
    options = parser.parse_args()
    if not (options.unit_tests if options.wine32 else options.raw_command):
        parser.error("--wine32 needs --unit-tests; the 64-bit cases need --raw-command")
    native, windows, holder = (os.path.abspath(p) for p in
                               (options.native, options.windows, options.hold_file))
    work = tempfile.mkdtemp(prefix="bomscan-windows-")
    prefix = os.path.abspath(options.prefix or os.path.join(work, "wineprefix"))
    try:
        raw_command = options.raw_command and os.path.abspath(options.raw_command)
        runner = Runner(native, windows, holder, raw_command, prefix, wine32=options.wine32)
        # The first start creates the prefix, with the native 64-bit Wine since that is far
        # quicker; a server kept alive makes later starts quick.
        subprocess.run([WINE64, "cmd", "/c", "exit"], env=runner.wine_env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        subprocess.run(["/usr/lib/wine/wineserver", "-p"], env=runner.wine_env, timeout=30)
        sequential = os.path.abspath(options.sequential)
        if options.wine32:
            test_wine32(runner, work, os.path.abspath(options.unit_tests))
            test_lanes(runner, work, sequential, 300)
        else:
            test_lanes(runner, work, sequential, 10000)
            test_shared(runner, work)
            test_held_files(runner, work)
            test_code_page(runner, work)
            test_drive_paths(runner, work)
            test_reserved_names(runner, work)
            test_raw_command_line(runner, work)
            test_locale_and_wait(runner, work)
        print(f"{runner.count - len(runner.failures)} of {runner.count} passed")
        return 1 if runner.failures else 0
    finally:
        if not options.prefix:
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], env={"WINEPREFIX": prefix},
                           stderr=subprocess.DEVNULL)
        os.chmod(os.path.join(work, "shared", "read-only"), 0o644) if os.path.exists(
            os.path.join(work, "shared", "read-only")) else None
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
