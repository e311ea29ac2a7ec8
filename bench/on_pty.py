#!/usr/bin/env python3
"""Times a program whose standard output is a pseudo-terminal in raw mode, read as fast as it
comes, and the same program redirected to /dev/null, started the same way; prints both medians in
seconds, the terminal's first. Usage: on_pty.py RUNS PROGRAM [ARGUMENT...]"""
import os
import pty
import statistics
import subprocess
import sys
import time
import tty


def on_terminal(command):
    master, slave = pty.openpty()
    tty.setraw(slave)
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=subprocess.DEVNULL)
    os.close(slave)
    while True:
        try:
            if not os.read(master, 1 << 16):
                break
        except OSError:  # the terminal's end once the program has closed it
            break
    process.wait()
    elapsed = time.perf_counter() - start
    os.close(master)
    return elapsed


def redirected(command):
    start = time.perf_counter()
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


runs, command = int(sys.argv[1]), sys.argv[2:]
terminal, plain = [], []
for _ in range(runs):  # interleaved, so that both see the same state of the machine
    terminal.append(on_terminal(command))
    plain.append(redirected(command))
print(f"{statistics.median(terminal):.6f} {statistics.median(plain):.6f}")
