#!/usr/bin/env python3
"""Makes the benchmark's directory: N files of about 20 bytes, every second one starting with
the UTF-8 byte order mark. Usage: make_fixture.py N DIRECTORY"""
import os
import sys

count, directory = int(sys.argv[1]), sys.argv[2]
os.makedirs(directory, exist_ok=True)
marked = b"\xef\xbb\xbfmarked file text\n"
plain = b"plain file text here\n"
for i in range(count):
    fd = os.open(os.path.join(directory, f"f{i:07d}.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                 0o644)
    os.write(fd, marked if i % 2 == 0 else plain)
    os.close(fd)
