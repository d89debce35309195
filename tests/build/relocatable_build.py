#!/usr/bin/env python3
"""Checks that a build writes no path of its checkout or build folder into a
compile command's definitions or into the sources it generates for the
compiler (unity batches, fuzz wrappers): a compiler cache shared by clones at
other paths then serves every compile (scripts/test hashes the remaining
paths, -I and the source file, relative to the checkout).

    relocatable_build.py <build folder> <source folder>
"""
import json
import pathlib
import re
import shlex
import sys


def definitions(command):
    """The values of the -D options of a compile command."""
    args = shlex.split(command)
    for i, arg in enumerate(args):
        if arg == "-D" and i + 1 < len(args):
            yield args[i + 1]
        elif arg.startswith("-D"):
            yield arg[2:]


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = pathlib.Path(sys.argv[1]).resolve()
    source = pathlib.Path(sys.argv[2]).resolve()
    # An absolute path of either folder; a relative path from a build folder
    # outside the checkout may end in the same names ("../../src/...").
    roots = [re.compile(r"(?<!\.\.)" + re.escape(str(root))) for root in {build, source}]
    faults = []
    with open(build / "compile_commands.json", encoding="utf-8") as f:
        entries = json.load(f)
    for entry in entries:
        command = entry.get("command") or " ".join(shlex.quote(a) for a in entry["arguments"])
        for value in definitions(command):
            if any(root.search(value) for root in roots):
                faults.append(f"{entry['file']}: definition -D{value}")
    generated = list(build.rglob("*_unity/unity_*.cpp"))
    generated += list((build / "fuzz").glob("src/*.cpp")) + list((build / "fuzz").glob("seeds_src/*.cpp"))
    for path in generated:
        text = path.read_text(encoding="utf-8")
        if any(root.search(text) for root in roots):
            faults.append(f"{path}: names a path of the checkout or build folder")
    if not generated:
        faults.append("no unity batch found: the build writes them elsewhere now, update this check")
    for fault in faults:
        print(fault)
    print(f"relocatable_build: {len(entries)} compile commands, {len(generated)} generated sources, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
