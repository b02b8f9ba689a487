#!/usr/bin/env python3
"""Counts the object files whose compilation read a header, as ninja recorded it.

    deps-reach.py [--list] HEADER [BUILD_DIR]

HEADER is a path under the source root of BUILD_DIR (e.g.
src/libsync/account/account.h); BUILD_DIR defaults to build/ beside the scripts
folder. The dependencies are
those the compiler reported on the last build (`ninja -t deps`), so unity
batches, precompiled headers and conditional compilation count as they are
built; an object not built yet is not counted. The share of objects that read
HEADER is printed for the objects of src/, of test/, of bench/ and for all.
A change to HEADER recompiles exactly these objects.

--list prints each object that read HEADER.
"""

import os
import subprocess
import sys

GROUPS = [
    ("src (unity batches)", lambda o: o.startswith("src/") and "/Unity/" in o),
    ("src (all)", lambda o: o.startswith("src/")),
    ("test", lambda o: o.startswith("test/")),
    ("bench", lambda o: o.startswith("bench/")),
    ("src and test", lambda o: o.startswith(("src/", "test/"))),
    ("everything", lambda o: True),
]


def read_deps(build):
    output = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True,
                            capture_output=True, text=True).stdout
    objects = {}
    current = None
    for line in output.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":", 1)[0]
            objects[current] = []
        elif current is not None:
            objects[current].append(line.strip())
    # The log keeps records of outputs the build no longer has (a batch that
    # was regrouped); only the objects of the current build count.
    targets = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True,
                             capture_output=True, text=True).stdout
    current = {line.rsplit(":", 1)[0] for line in targets.splitlines()}
    return {o: d for o, d in objects.items() if o.endswith(".o") and o in current}


def source_root(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def main(argv):
    options = [a for a in argv if a.startswith("--")]
    args = [a for a in argv if not a.startswith("--")]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    build = os.path.realpath(args[1] if len(args) > 1 else os.path.join(root, "build"))
    header = os.path.realpath(os.path.join(source_root(build) or root, args[0]))
    objects = read_deps(build)
    reading = {o for o, deps in objects.items()
               if any(os.path.normpath(os.path.join(build, d)) == header for d in deps)}
    for label, member in GROUPS:
        group = [o for o in objects if member(o)]
        if not group:
            continue
        hits = sum(o in reading for o in group)
        print(f"{label:20} {hits:4} of {len(group):4} objects ({100.0 * hits / len(group):5.1f}%)")
    if "--list" in options:
        print()
        for name in sorted(reading):
            print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
