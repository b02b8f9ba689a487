#!/usr/bin/env python3
"""Checks the run paths of the given programs and libraries.

    check-runpath.py FILE...

Every entry of a file's RUNPATH or RPATH must be an absolute folder or start
with $ORIGIN: an empty or relative entry makes the dynamic loader look for
libraries in whatever folder the program was started from. Prints each such
entry and exits with 1 when there is one.
"""
import subprocess
import sys


def run_paths(path):
    output = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            yield line[line.index("[") + 1:line.rindex("]")]


def main(files):
    bad = []
    for path in files:
        for value in run_paths(path):
            for entry in value.split(":"):
                if not (entry.startswith("/") or entry.startswith("$ORIGIN")):
                    bad.append(f"{path}: run path {value!r} holds the entry {entry!r}")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
