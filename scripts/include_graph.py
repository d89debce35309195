#!/usr/bin/env python3
"""Draws the include arrows between the folders of one or more libraries.

    include_graph.py [--check] <folder>...

Every #include "..." of a header or source (tests and fuzz targets left out:
they stand on top of everything) that names a file of the given folders
becomes an arrow from the including file's folder to the included one's
(an include/ folder counts as the library's own). Prints each arrow once
with its count; an arrow that closes a circle (its head leads back to its
tail) runs back up and is printed with its includes. With --check the exit
code is 1 when any does.
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')
SKIPPED = ("tests", "fuzz")


def area_of(path, roots):
    for root in roots:
        rel = os.path.relpath(path, root)
        if not rel.startswith(".."):
            parts = [p for p in rel.split(os.sep)[:-1] if p != "include"]
            return "/".join([os.path.basename(os.path.normpath(root))] + parts)
    return None


def sources(roots):
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED)
            for name in sorted(files):
                if name.endswith((".h", ".hpp", ".cpp", ".def")):
                    yield os.path.join(folder, name)


def main(argv):
    check = "--check" in argv
    roots = [a for a in argv[1:] if a != "--check"]
    if not roots:
        sys.stderr.write(__doc__)
        return 2
    files = list(sources(roots))
    by_name = collections.defaultdict(list)
    for path in files:
        by_name[os.path.basename(path)].append(path)
    arrows = collections.defaultdict(list)
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = by_name.get(os.path.basename(m.group(1)))
                if not target:
                    continue
                a, b = area_of(path, roots), area_of(target[0], roots)
                if a != b:
                    arrows[(a, b)].append("%s -> %s" % (path, m.group(1)))
    heads = collections.defaultdict(set)
    for a, b in arrows:
        heads[a].add(b)

    def reaches(start, goal):
        seen, todo = set(), [start]
        while todo:
            node = todo.pop()
            if node == goal:
                return True
            if node not in seen:
                seen.add(node)
                todo.extend(heads[node])
        return False

    back = 0
    for (a, b), why in sorted(arrows.items()):
        reverse = reaches(b, a)
        print("%s -> %s (%d)%s" % (a, b, len(why), "   runs back up" if reverse else ""))
        if reverse:
            back += 1
            for w in why:
                print("    " + w)
    return 1 if check and back else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
