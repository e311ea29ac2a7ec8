#!/usr/bin/env python3
"""The job in Python, as a user might write it: os.scandir over ".", the first three bytes of
each file, one line per file and the summary."""
import os
import sys

BOM = b"\xef\xbb\xbf"
out = sys.stdout
out.write("bomscan - UTF-8 byte order mark check\n\n\n")
processed = marked = 0
with os.scandir(".") as entries:
    for entry in entries:
        if entry.is_dir():
            continue
        with open(entry.name, "rb") as f:
            has_bom = f.read(3) == BOM
        out.write(entry.name + (": BOM is present.\n" if has_bom else ": No BOM is present.\n"))
        processed += 1
        marked += has_bom
share = 100.0 * marked / processed if processed else 0
out.write(f"\nComplete {processed} file(s) processed; {marked} ({share:.3g} %) of them "
          "contained the BOM.\n")
