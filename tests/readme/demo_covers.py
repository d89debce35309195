#!/usr/bin/env python3
"""Checks that the target demo (what scripts/demo builds and the README's
examples run on) builds every file the examples can reach in a build tree:
the programs, the device database, the samples, the help and the Tcl
package. A file there that only the full build makes would be missing after
bash scripts/demo, and an example needing it would fail there only.

    demo_covers.py <build folder>
"""
import os
import subprocess
import sys

# The folders of a build tree that the programs and the examples read.
RUNTIME_FOLDERS = ["bin", "devdb", "samples", "help", "tools/chaincheck", "tools/svfrun", "pgm/pgmtcl"]
# Folders a tool fills in one step, known by the step's stamp file.
STAMPED_FOLDERS = {"samples": "tools/pgmsample/samples.stamp",
                   "devdb/programmer/helper_sofs": "tools/pgmsample/helpers.stamp"}
# Written when the build is configured, not by a build step.
CONFIGURED_FILES = {"pkgIndex.tcl"}
# Build bookkeeping that no example reads.
IGNORED_PARTS = ("CMakeFiles", ".ninja", "cmake_install.cmake", "CTestTestfile.cmake", "_autogen", ".stamp",
                 "Makefile")


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    if not os.path.exists(os.path.join(build, "build.ninja")):
        print("not a Ninja build: skipped")
        return 0
    run = subprocess.run(["ninja", "-C", build, "-t", "inputs", "demo"], capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        return 1
    built = set()
    for line in run.stdout.splitlines():
        path = line.strip()
        if not path:
            continue
        built.add(os.path.normpath(path if os.path.isabs(path) else os.path.join(build, path)))
    stamped = [os.path.join(build, folder) for folder, stamp in STAMPED_FOLDERS.items()
               if os.path.normpath(os.path.join(build, stamp)) in built]
    missing = []
    for folder in RUNTIME_FOLDERS:
        top = os.path.join(build, folder)
        for root, dirs, files in os.walk(top):
            dirs[:] = [d for d in dirs if not any(part in d for part in IGNORED_PARTS)]
            for name in files:
                path = os.path.normpath(os.path.join(root, name))
                if any(part in path for part in IGNORED_PARTS) or path in built:
                    continue
                if any(path.startswith(folder + os.sep) for folder in stamped):
                    continue
                # Test programs beside the tools are the tests' own.
                if name.endswith("_tests") or name.endswith(".o") or name in CONFIGURED_FILES:
                    continue
                missing.append(os.path.relpath(path, build))
    for path in sorted(missing):
        sys.stderr.write("not built by the target demo: %s\n" % path)
    print("%d files outside the target demo" % len(missing))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
