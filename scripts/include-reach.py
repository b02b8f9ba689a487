#!/usr/bin/env python3
"""Counts the sources whose include closure reaches a header.

    include-reach.py [--list] [--via] HEADER [SOURCE_ROOT]

HEADER is a path under the source root (e.g. src/libsync/account/account.h).
For every .cpp under src/, test/ and bench/ the project headers it includes,
directly or through other project headers, are followed; the share of sources
whose closure holds HEADER is printed per group (each library of src/, all of
src/, tests and benchmarks, everything). Includes are resolved as the compiler
would find them: beside the including file first, then in the folders the
targets export. Includes of files outside the tree (Qt, system, generated
headers) are passed over, and conditional compilation is not evaluated, so a
figure is an upper bound of what the compiler reads. Unity batches are not
modelled: each source counts as compiled alone.

--list prints each source that reaches HEADER. --via prints, for each header
that includes HEADER directly, how many sources reach HEADER through it.
"""

import os
import re
import sys
from collections import Counter

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

GROUPS = [
    ("src/base", "src/base/"),
    ("src/platform", "src/platform/"),
    ("src/common", "src/common/"),
    ("src/rezir", "src/rezir/"),
    ("src/libsync", "src/libsync/"),
    ("src/gui", "src/gui/"),
    ("src (all)", "src/"),
    ("test", "test/"),
    ("bench", "bench/"),
    ("everything", ""),
]


def search_folders(root):
    folders = ["src", "src/libsync", "src/gui", "test/fixtures", "test/server",
               "test/journeys", "test/fuzz", "test/gui/app"]
    return [f for f in folders if os.path.isdir(os.path.join(root, f))]


def sources(root):
    for top in ("src", "test", "bench"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(".cpp"):
                    yield os.path.relpath(os.path.join(folder, name), root)


def main(argv):
    options = [a for a in argv if a.startswith("--")]
    args = [a for a in argv if not a.startswith("--")]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    header = os.path.normpath(args[0])
    root = args[1] if len(args) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    folders = search_folders(root)
    includes = {}

    def direct(path):
        if path not in includes:
            found = []
            try:
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            for name in INCLUDE.findall(text):
                for base in [os.path.dirname(path)] + folders:
                    candidate = os.path.normpath(os.path.join(base, name))
                    if os.path.isfile(os.path.join(root, candidate)):
                        found.append(candidate)
                        break
            includes[path] = found
        return includes[path]

    reaching = {}
    via = Counter()
    for source in sources(root):
        seen = {source}
        stack = [source]
        parents = set()
        while stack:
            current = stack.pop()
            for included in direct(current):
                if included == header:
                    parents.add(current)
                if included not in seen:
                    seen.add(included)
                    stack.append(included)
        reaching[source] = header in seen
        for parent in parents:
            via[parent] += 1

    for label, prefix in GROUPS:
        group = [s for s in reaching if s.startswith(prefix)]
        if not group:
            continue
        hits = sum(reaching[s] for s in group)
        print(f"{label:14} {hits:4} of {len(group):4} sources ({100.0 * hits / len(group):5.1f}%)")
    if "--via" in options:
        print("\ndirect includers of", header, "(sources reaching it through each):")
        for parent, count in sorted(via.items(), key=lambda item: (-item[1], item[0])):
            print(f"{count:5}  {parent}")
    if "--list" in options:
        print()
        for source in sorted(s for s in reaching if reaching[s]):
            print(source)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
