#!/usr/bin/env python3
"""Checks that the includes under src/ point one way: down the layers.

    check-layers.py [SOURCE_ROOT]

Every `#include "..."` of a header or source under src/ is resolved to the
file it names (beside the including file first, then in the folders the
libraries export: src/, src/libsync/ and the folders of src/gui/). An include
whose file lies in a higher layer than the including file points up; each is
printed, and the script exits with 1 if there is any. Includes of files that
are not in the tree (Qt, system and generated headers) are passed over.

The layers, lowest first. A layer may include itself and any layer below it.
Inside the sync library, `core/` holds the vocabulary every area shares and
includes no other area; the other areas follow in an order in which none
includes one above it.

A few includes that point up are known and listed in TOLERATED with the reason
they still exist; they are reported as tolerated. A listed include that is gone
is reported too (and fails the check), so the list only ever shrinks.
"""

import os
import re
import sys

LAYERS = [
    ("base", ["src/base/"]),
    ("platform", ["src/platform/"]),
    ("common", ["src/common/"]),
    ("rezir", ["src/rezir/"]),
    # The library's export header sits at its root and is part of its floor.
    ("libsync/core", ["src/libsync/core/", "src/libsync/tessarinesynclib.h"]),
    ("libsync/config", ["src/libsync/config/"]),
    ("libsync/account", ["src/libsync/account/"]),
    ("libsync/creds", ["src/libsync/creds/"]),
    ("libsync/jobs", ["src/libsync/jobs/"]),
    ("libsync/services", ["src/libsync/services/"]),
    ("libsync/e2ee", ["src/libsync/e2ee/"]),
    ("libsync/discovery", ["src/libsync/discovery/"]),
    ("libsync/propagator", ["src/libsync/propagator/"]),
    ("libsync/transfers", ["src/libsync/transfers/"]),
    ("libsync/engine", ["src/libsync/engine/"]),
    # The virtual-files plug-ins: libraries of their own over the sync library.
    ("libsync/vfs", ["src/libsync/vfs/"]),
    ("gui", ["src/gui/"]),
]

# (including file, included file) -> why the include still points up.
TOLERATED = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inc")


def layer_of(path):
    """The index of the layer that holds `path` (relative to the root), or None."""
    for index, (_, prefixes) in enumerate(LAYERS):
        if any(path == p or (p.endswith("/") and path.startswith(p)) for p in prefixes):
            return index
    return None


def source_files(root):
    for folder, dirs, files in os.walk(os.path.join(root, "src")):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def export_folders(root):
    """The folders an include may be found in, besides the including file's own."""
    folders = ["src", "src/libsync"]
    for folder, dirs, _ in os.walk(os.path.join(root, "src/gui")):
        dirs.sort()
        folders.append(os.path.relpath(folder, root))
    return folders


def resolve(root, including, name, folders):
    for folder in [os.path.dirname(including)] + folders:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    folders = export_folders(root)
    upward = []
    tolerated = []
    for path in source_files(root):
        own = layer_of(path)
        if own is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1), folders)
                if target is None:
                    continue
                theirs = layer_of(target)
                if theirs is None or theirs <= own:
                    continue
                entry = (path, number, target, LAYERS[own][0], LAYERS[theirs][0])
                (tolerated if (path, target) in TOLERATED else upward).append(entry)

    for path, number, target, own, theirs in upward:
        print(f"{path}:{number}: {own} includes {target} of the higher layer {theirs}")
    seen = {(path, target) for path, _, target, _, _ in tolerated}
    stale = sorted(set(TOLERATED) - seen)
    for path, target in stale:
        print(f"{path}: no longer includes {target}; remove it from TOLERATED in {os.path.basename(__file__)}")
    print(f"{len(upward)} include(s) point up a layer; {len(tolerated)} more are known and tolerated.")
    return 1 if upward or stale else 0


if __name__ == "__main__":
    sys.exit(main())
