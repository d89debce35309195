#!/usr/bin/env python3
"""Runs every example of the README, so that the examples stay true.

The examples are the fenced blocks marked ```sh; other blocks (```text,
indented ones) are not run. Their commands run in order in one bash process
started in the source folder, with "$PWD/build/demo" (the build folder of
scripts/demo) replaced by the build folder under test and TMPDIR pointing at
a fresh temporary folder (the examples make their working folder with
mktemp). The first command that fails ends the run with its text and exit
code.

    readme_examples.py <README.md> <source folder> <build folder>
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

BUILD_TEXT = "$PWD/build/demo"


def example_commands(readme_text):
    """The commands of the ```sh blocks, continuation lines joined, with the
    README line each one starts on."""
    commands = []
    in_block = False
    pending = None
    for number, line in enumerate(readme_text.splitlines(), start=1):
        stripped = line.strip()
        if not in_block:
            in_block = stripped == "```sh"
            continue
        if stripped.startswith("```"):
            if pending is not None:
                raise ValueError("README line %d: a continued command ends its block" % pending[0])
            in_block = False
            continue
        if pending is not None:
            pending = (pending[0], pending[1] + "\n" + line)
        elif stripped and not stripped.startswith("#"):
            pending = (number, line)
        if pending is not None and not line.endswith("\\"):
            commands.append(pending)
            pending = None
    if in_block:
        raise ValueError("README: a ```sh block is not closed")
    return commands


def script_for(commands, build_dir):
    """One bash script: each command, then a check of its exit code that names
    the command and its README line."""
    lines = ["set -o pipefail"]
    for number, command in commands:
        text = command.replace(BUILD_TEXT, shlex.quote(build_dir))
        label = "README line %d: %s" % (number, command)
        lines.append("printf '%%s\\n' %s" % shlex.quote("+ " + command))
        lines.append(text)
        lines.append("rc=$?; if [ $rc -ne 0 ]; then printf 'FAILED (exit %%d): %%s\\n' $rc %s >&2; exit 1; fi"
                     % shlex.quote(label))
    lines.append("printf 'All %d README commands passed.\\n'" % len(commands))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    readme, source_dir, build_dir = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    try:
        commands = example_commands(text)
    except ValueError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    if not commands:
        sys.stderr.write("README: no ```sh example found\n")
        return 1
    if not any(BUILD_TEXT in command for _, command in commands):
        sys.stderr.write("README: no example names the build folder as %s\n" % BUILD_TEXT)
        return 1
    scratch = tempfile.mkdtemp(prefix="readme_examples_")
    try:
        env = dict(os.environ)
        env["TMPDIR"] = scratch
        # The examples choose their own chain, state and settings folder.
        for name in ("BRENMOR_SIM_CHAIN", "BRENMOR_CONFIG_DIR", "BRENMOR_INI", "BRENMOR_DEVDB_DIR"):
            env.pop(name, None)
        # The simulated devices' erase and program times pass at once.
        env["BRENMOR_SIM_TIME"] = "virtual"
        run = subprocess.run(["bash", "-c", script_for(commands, build_dir)], cwd=source_dir, env=env,
                             stdin=subprocess.DEVNULL)
        return 0 if run.returncode == 0 else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
