#!/usr/bin/env python3
"""Times a program whose standard output is a pseudo-terminal in raw mode, read as fast as it
comes; prints the median of the runs in seconds. Usage: on_pty.py RUNS PROGRAM [ARGUMENT...]"""
import os
import pty
import statistics
import subprocess
import sys
import time
import tty

runs, command = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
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
    times.append(time.perf_counter() - start)
    os.close(master)
print(f"{statistics.median(times):.6f}")
