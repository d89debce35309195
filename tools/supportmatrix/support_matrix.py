#!/usr/bin/env python3
"""The support matrix: every shipped device that has a sample SRAM object file,
through every road of the tool set.

    support_matrix.py <build folder> [--write <table.md>] [--check <table.md>] [--jobs N]
                      [--rows all|large|others] [--device D] [--slowest N]

For each device with a sample <build>/samples/<device>.sof (pgmsample writes
them at build time) it runs:
  - brenmor_convert to each direct output kind (RBF, RPD, HEX, TTF, SVF,
    STAPL, byte code, IEEE 1532), to a programming object file for every
    configuration device and flash of the database, and to a JTAG indirect
    configuration file for every serial flash (loaded by the device itself);
  - brenmor_program on a simulated chain made for the device (the device with
    the serial flash KRDQ64 behind it, a debug hub and the serial flash
    loader): JTAG configuration, active-serial program/verify and examine of
    the flash, the byte code played;
  - brenmor_imggen to its output kinds.
Every output is read back: programming object files and indirect
configuration files through the reader (brenmor_convert -i), HEX and TTF by
the parsers below (their data must equal the RBF's), SVF by the statement
parser below, byte code by the player (brenmor_program).

A cell is "ok", "refused <message id>" (the run stopped with an error message
and left no output file) or "FAILURE: <why>" (an internal error, a crash or
sanitizer report, a run that failed without a message or left a partial
output, an output that does not read back). --write writes the Markdown table;
--check compares a fresh table with the committed one. The exit code is 1
when a cell is a failure or (with --check) the table differs.

A conversion that several roads need (the raw binary file the HEX and TTF
read-backs compare with, the byte code the player plays, the programming
object file the programmer writes to the chain's flash) runs once. --rows
large runs only the large devices' rows and --rows others the rest (the two
tests run beside each other); the other rows are then taken from the table
given to --check or --write. --slowest lists the runs that took most CPU.

Regenerate the committed table after a data or code change with
    python3 tools/supportmatrix/support_matrix.py build/check --write docs/support-matrix.md
"""
import argparse
import concurrent.futures
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# The serial flash of the simulated chain and of the active-serial roads.
CHAIN_FLASH = "KRDQ64"
# Configuration devices and serial flashes larger than this are left out of
# the conversion targets: their roads are those of the smaller ones, and
# their images take long to write and read under the sanitizers.
MAX_FLASH_MBIT = 64
# Device families of the conversion targets: configuration devices (25, 26,
# 69), serial configuration flashes (10), CFI flashes (40), SD/MMC cards (55).
POF_TARGET_FAMILIES = {"25", "26", "69", "10", "40", "55"}
JIC_TARGET_FAMILIES = {"10"}
# The devices whose rows run as a test of their own (--rows large): ORB288's
# 256 Mbit image once through every road takes about a minute of CPU under the
# sanitizers, most of it the byte code (converted, then played on the
# simulated chain), STAPL and the programming object files.
LARGE_DEVICES = {"ORB288"}

# Direct conversions: road name, output extension, extra options.
DIRECT_ROADS = [
    ("convert RBF", "rbf", []),
    ("convert RPD", "rpd", []),
    ("convert HEX", "hexout", []),
    ("convert TTF", "ttf", []),
    ("convert SVF", "svf", ["-n", "p", "-g", "3.3", "-q", "10MHz"]),
    ("convert STAPL", "jam", ["-n", "p"]),
    ("convert JBC", "jbc", ["-n", "p"]),
    ("convert 1532", "isc", []),
]
PROGRAM_ROADS = ["JTAG configure", "AS program+verify", "AS examine", "JBC play"]
IMGGEN_ROADS = ["imggen RBF", "imggen HEX", "imggen POF", "imggen JIC"]
MAIN_ROADS = [r[0] for r in DIRECT_ROADS] + PROGRAM_ROADS + IMGGEN_ROADS

REGENERATE = "python3 tools/supportmatrix/support_matrix.py build/check --write docs/support-matrix.md"

ERROR_ID = re.compile(r"^Error \((\d+)\):", re.M)
SANITIZER = re.compile(r"ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:")
TIMEOUT = 120


class Runner:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.bin = os.path.join(self.build, "bin")
        self.samples = os.path.join(self.build, "samples")
        env = dict(os.environ)
        env["BRENMOR_DEVDB_DIR"] = os.path.join(self.build, "devdb")
        env.pop("BRENMOR_SIM_CHAIN", None)
        env.pop("BRENMOR_INI", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        # The simulated devices' waits pass on the server's virtual clock:
        # the same results without sleeping through every erase and program.
        env["BRENMOR_SIM_TIME"] = "virtual"
        self.env = env
        self.times = []

    def run(self, work, program, args, chain=None):
        """Runs one program in <work>; returns (exit code, output)."""
        env = dict(self.env)
        env["BRENMOR_CONFIG_DIR"] = os.path.join(work, "config")
        if chain:
            env["BRENMOR_SIM_CHAIN"] = chain
        start = time.monotonic()
        with tempfile.TemporaryFile() as log:
            p = subprocess.Popen([os.path.join(self.bin, program)] + args, cwd=work, env=env,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            # The child's own CPU time, from its exit status (wait4).
            rc, usage = None, None
            deadline = start + TIMEOUT
            pause = 0.001
            while rc is None:
                pid, status, usage = os.wait4(p.pid, os.WNOHANG)
                if pid:
                    rc = os.waitstatus_to_exitcode(status)
                    p.returncode = rc
                elif time.monotonic() > deadline:
                    p.kill()
                    p.wait()
                    self.times.append((time.monotonic() - start, 0.0, program, " ".join(args)))
                    return None, "timed out"
                else:
                    time.sleep(pause)
                    pause = min(pause * 2, 0.05)
            cpu = usage.ru_utime + usage.ru_stime
            self.times.append((time.monotonic() - start, cpu, program, " ".join(args)))
            log.seek(0)
            return rc, log.read().decode("utf-8", "replace")


def outcome(rc, out, output=None):
    """The cell of a run: None when it succeeded, else its text."""
    if rc is None:
        return "FAILURE: timed out"
    if SANITIZER.search(out):
        return "FAILURE: sanitizer report"
    if rc < 0:
        return "FAILURE: signal %d" % -rc
    if rc == 0:
        return None
    ids = ERROR_ID.findall(out)
    if rc not in (1, 2):
        return "FAILURE: exit %d%s" % (rc, " (%s)" % ids[0] if ids else "")
    if not ids or ids[0] == "24107":
        return "FAILURE: no error message"
    if output is not None and os.path.exists(output):
        return "FAILURE: output left after error %s" % ids[0]
    return "refused %s" % ids[0]


# Read-back of the text outputs.

def parse_hex(path):
    """The data bytes of an HEX file (checksums, record kinds and the
    end record checked), or raises ValueError."""
    # Records in address order extend the data; others go to a map of
    # bytes (an image of a few hundred Mbit must not take a map entry a byte).
    out = bytearray()
    scattered = {}
    base = 0
    ended = False
    with open(path, "rb") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            if ended or not line.startswith(b":"):
                raise ValueError("line %d: not a record" % n)
            try:
                raw = bytes.fromhex(line[1:].decode("ascii"))
            except (UnicodeDecodeError, ValueError):
                raise ValueError("line %d: not hexadecimal" % n)
            if len(raw) < 5 or raw[0] + 5 != len(raw) or sum(raw) & 0xFF:
                raise ValueError("line %d: bad length or checksum" % n)
            addr = (raw[1] << 8) | raw[2]
            kind = raw[3]
            body = raw[4:-1]
            if kind == 0:
                at = base + addr
                if at == len(out) and not scattered:
                    out += body
                else:
                    for i, b in enumerate(body):
                        scattered[at + i] = b
            elif kind == 1:
                ended = True
            elif kind == 2:
                base = ((body[0] << 8) | body[1]) << 4
            elif kind == 4:
                base = ((body[0] << 8) | body[1]) << 16
            elif kind not in (3, 5):
                raise ValueError("line %d: record kind %d" % (n, kind))
    if not ended:
        raise ValueError("no end record")
    if not scattered:
        return bytes(out)
    data = dict(enumerate(out))
    data.update(scattered)
    top = max(data) + 1
    if len(data) != top:
        raise ValueError("data has holes")
    return bytes(data[i] for i in range(top))


def parse_ttf(path):
    """The values of a tabular text file: decimal bytes separated by commas
    and line ends."""
    out = bytearray()
    with open(path, "rb") as f:
        text = f.read()
    try:
        text.decode("ascii")
        for line in text.split(b"\n"):
            values = [v for v in line.split(b",") if v.strip()]
            out.extend(map(int, values))
    except (UnicodeDecodeError, ValueError) as e:
        raise ValueError(str(e).split("\n")[0])
    return bytes(out)


DECIMAL = [str(i).encode("ascii") for i in range(256)]


def ttf_is(path, data):
    """Whether a tabular text file holds exactly these bytes, written as
    plain decimals (compared as texts without blanks, a comma between
    values: a few passes over the file instead of an object per value)."""
    with open(path, "rb") as f:
        flat = f.read().translate(None, b" \t\r").replace(b"\n", b",")
    while b",," in flat:
        flat = flat.replace(b",,", b",")
    # Joined in blocks: one list of a value per byte of a large image is slow.
    return flat.strip(b",") == b",".join([b",".join([DECIMAL[b] for b in data[i:i + 4096]])
                                           for i in range(0, len(data), 4096)])


SVF_COMMANDS = {"ENDDR", "ENDIR", "FREQUENCY", "HDR", "HIR", "PIO", "PIOMAP", "RUNTEST", "SDR", "SIR", "STATE",
                "TDR", "TIR", "TRST"}


def check_svf(path):
    """Every statement of an SVF file is a known command ended by ';'."""
    with open(path, "r", encoding="ascii") as f:
        text = "\n".join(re.sub(r"(!|//).*", "", line) if "!" in line or "//" in line else line for line in f)
    statements = [s.strip() for s in text.split(";")]
    if statements[-1]:
        raise ValueError("statement without ';' at the end")
    shifts = 0
    for s in statements[:-1]:
        if not s:
            continue
        word = s.split(None, 1)[0].upper()
        if word not in SVF_COMMANDS:
            raise ValueError("unknown command %s" % word)
        shifts += word in ("SDR", "SIR")
    if shifts == 0:
        raise ValueError("no shift")


class Matrix:
    def __init__(self, runner, devices, pof_targets, jic_targets):
        self.r = runner
        self.devices = devices
        self.pof_targets = pof_targets
        self.jic_targets = jic_targets
        self.cells = {}  # (table, row, column) -> text
        # The conversions that more than one road needs (the raw binary file
        # the HEX and TTF read-backs compare with, the byte code the player
        # plays, the flash's programming object file the programmer writes),
        # run once and kept until the end; each read-back report of
        # brenmor_convert -i, kept for the checksum comparison.
        self.lock = threading.Lock()
        self.shared = {}  # (device, output name) -> {"lock": Lock, "cell": text, "path": output or None}
        self.shared_dir = None
        self.infos = {}  # output path -> report

    def sof(self, device):
        return os.path.join(self.r.samples, device.lower() + ".sof")

    def convert(self, work, device, name, args, folder=None):
        """One conversion of the device's sample, read back; (cell, output)."""
        out = os.path.join(folder or work, name)
        rc, text = self.r.run(work, "brenmor_convert", ["-c"] + args + [self.sof(device), out])
        cell = outcome(rc, text, out)
        if cell is not None:
            return cell, None
        if not os.path.isfile(out) or os.path.getsize(out) == 0:
            return "FAILURE: no output", None
        return self.read_back(work, out, device), out

    def shared_convert(self, work, device, name, args):
        """A conversion that several roads use: run by the first that needs
        it, kept for the others; (cell, output or None)."""
        with self.lock:
            entry = self.shared.setdefault((device, name), {"lock": threading.Lock()})
        with entry["lock"]:
            if "cell" not in entry:
                folder = tempfile.mkdtemp(dir=self.shared_dir)
                cell, out = self.convert(work, device, name, args, folder)
                entry["cell"], entry["path"] = cell, out if cell == "ok" else None
            return entry["cell"], entry["path"]

    def read_back(self, work, out, device=None):
        ext = out.rsplit(".", 1)[1]
        try:
            if ext in ("pof", "jic"):
                rc, text = self.r.run(work, "brenmor_convert", ["-i", out])
                self.infos[out] = text
                cell = outcome(rc, text)
                if cell is not None:
                    return "FAILURE: read-back " + cell.replace("FAILURE: ", "")
            elif ext in ("hexout", "ttf"):
                rbf = self.rbf_data(work, device)
                # The tabular text is parsed value by value only when it is
                # not plainly the raw binary file's bytes.
                if ext == "ttf" and rbf is not None and ttf_is(out, rbf):
                    return "ok"
                data = parse_hex(out) if ext == "hexout" else parse_ttf(out)
                if rbf is not None and rbf != data:
                    return "FAILURE: data differs from the RBF"
            elif ext == "svf":
                check_svf(out)
        except (ValueError, UnicodeDecodeError) as e:
            return "FAILURE: read-back: %s" % e
        return "ok"

    def tasks(self):
        """The first tasks of every device: (weight, function, arguments)."""
        tasks = []
        for device in self.devices:
            tasks.append((3, self.program_roads, (device,)))
            tasks.append((2, self.imggen_roads, (device,)))
            for road, ext, extra in DIRECT_ROADS:
                tasks.append((1, self.direct_road, (device, road, ext, extra)))
        tasks.sort(key=lambda t: -t[0])
        return tasks

    def target_tasks(self, device):
        """The conversions of a device to each configuration device and flash,
        once its direct conversions are done. When every direct conversion
        was refused, the conversion does not take the device at all: its
        target cells give the raw binary file's refusal without a run."""
        direct = [self.cells.get(("main", device, road)) for road, _, _ in DIRECT_ROADS]
        if all(cell.startswith("refused") for cell in direct):
            for kind, targets in (("pof", self.pof_targets), ("jic", self.jic_targets)):
                for target in targets:
                    self.cells[(kind, target, device)] = "(%s)" % direct[0]
            return []
        tasks = []
        for target in self.pof_targets:
            tasks.append((1 + (target == CHAIN_FLASH), self.target_road, (device, "pof", target, ["-d", target])))
        for target in self.jic_targets:
            tasks.append((1, self.target_road, (device, "jic", target, ["-d", target, "-m", "ASx1", "-s", device])))
        return tasks

    def run_all(self, base, jobs):
        self.shared_dir = tempfile.mkdtemp(dir=base)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            pending = {pool.submit(self.run_task, base, t): t for t in self.tasks()}
            left = {d: len(DIRECT_ROADS) for d in self.devices}
            while pending:
                done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    task = pending.pop(future)
                    self.cells.update(future.result())
                    if task[1] == self.direct_road:
                        device = task[2][0]
                        left[device] -= 1
                        if left[device] == 0:
                            for t in self.target_tasks(device):
                                pending[pool.submit(self.run_task, base, t)] = t

    def run_task(self, base, task):
        """One task in a folder of its own; its cells."""
        _, function, arguments = task
        work = tempfile.mkdtemp(dir=base)
        try:
            return function(work, *arguments)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def rbf_data(self, work, device):
        """The data of the sample's raw binary file (None when refused),
        from the raw binary file road."""
        cell, out = self.shared_convert(work, device, "%s.rbf" % device.lower(), [])
        if out is None:
            return None
        with open(out, "rb") as f:
            return f.read()

    def direct_road(self, work, device, road, ext, extra):
        name = "%s.%s" % (device.lower(), ext)
        if ext in ("rbf", "jbc"):
            # The raw binary file and the byte code serve other roads too.
            cell, _ = self.shared_convert(work, device, name, extra)
        else:
            cell, _ = self.convert(work, device, name, extra)
        return {("main", device, road): cell}

    def target_road(self, work, device, kind, target, args):
        name = "%s_%s.%s" % (device.lower(), target.lower(), kind)
        if kind == "pof" and target == CHAIN_FLASH:
            # The programmer writes this one to the flash of the chain.
            cell, _ = self.shared_convert(work, device, name, args)
        else:
            cell, _ = self.convert(work, device, name, args)
        return {(kind, target, device): cell}

    def program_roads(self, work, device):
        cells = {}
        # The inputs of the programmer: the flash's programming object and
        # indirect configuration files and the byte code.
        pof = self.shared_convert(work, device, "%s_%s.pof" % (device.lower(), CHAIN_FLASH.lower()),
                                  ["-d", CHAIN_FLASH])[1]
        jbc = self.shared_convert(work, device, "%s.jbc" % device.lower(), ["-n", "p"])[1]
        chain = os.path.join(work, "device.chain")
        with open(chain, "w") as f:
            f.write("cable USB-Fennick USB-0 features=0x2000\ndevice %s flash %s\nhub\nnode sfl\n" % (device, CHAIN_FLASH))

        def program(mode, op, out=None):
            rc, text = self.r.run(work, "brenmor_program", ["-c", "USB-Fennick", "-m", mode, "-o", op], chain)
            return outcome(rc, text, out)

        cells[("main", device, "JTAG configure")] = program("JTAG", "P;" + self.sof(device)) or "ok"
        if pof:
            cells[("main", device, "AS program+verify")] = program("AS", "PV;" + pof) or "ok"
            examined = os.path.join(work, "examined.pof")
            cell = program("AS", "E;%s;%s" % (examined, CHAIN_FLASH), examined)
            if cell is None:
                cell = self.read_back(work, examined)
                if cell == "ok" and self.checksum(work, examined) != self.checksum(work, pof):
                    cell = "FAILURE: examined data differ"
            cells[("main", device, "AS examine")] = cell
        else:
            cells[("main", device, "AS program+verify")] = "—"
            cells[("main", device, "AS examine")] = "—"
        cells[("main", device, "JBC play")] = (program("JTAG", "P;" + jbc) or "ok") if jbc else "—"
        return cells

    def checksum(self, work, pof):
        text = self.infos.get(pof)
        if text is None:
            rc, text = self.r.run(work, "brenmor_convert", ["-i", pof])
        m = re.search(r"data checksum\W*(\S+)", text, re.I)
        return m.group(1) if m else None

    def imggen_roads(self, work, device):
        cells = {}
        kinds = [("imggen RBF", "rbf", []), ("imggen HEX", "hexout", []),
                 ("imggen POF", "pof", ["-o", "device=" + CHAIN_FLASH]),
                 ("imggen JIC", "jic", ["-o", "mode=ASX4", "-o", "device=" + CHAIN_FLASH, "-o", "flash_loader=" + device])]
        for road, ext, extra in kinds:
            out = os.path.join(work, "imggen_%s.%s" % (device.lower(), ext))
            rc, text = self.r.run(work, "brenmor_imggen", ["-c"] + extra + [self.sof(device), out])
            cell = outcome(rc, text, out)
            if cell is None:
                cell = self.read_back(work, out, device) if os.path.isfile(out) else "FAILURE: no output"
            cells[("main", device, road)] = cell
        return cells


def database(build):
    """(device -> family) of the built parts file, in file order."""
    devices = {}
    with open(os.path.join(build, "devdb", "pgm_parts.txt"), encoding="utf-8") as f:
        for line in f:
            tokens = line.split("#", 1)[0].split()
            if len(tokens) > 8 and not tokens[0].startswith("#"):
                devices.setdefault(tokens[0], tokens[2])
    return devices


def table(cells, devices, pof_targets, jic_targets):
    lines = ["# Support matrix", "",
             "Every shipped device that has a sample SRAM object file (written by `tools/pgmsample`",
             "at build time), through every road of the tool set. Generated by",
             "`tools/supportmatrix/support_matrix.py`; the test `support_matrix` fails when a cell",
             "is a failure or this file differs from a fresh run. After a change to the device data",
             "or the programs, regenerate it from the repository's top folder with", "",
             "    " + REGENERATE, "",
             "A cell is `ok` (the run succeeded and its output reads back), `refused <id>` (the run",
             "stopped with that message and wrote no output), `—` (the road needs an output that",
             "the device's conversion refused) or `(refused <id>)` (every direct conversion of the",
             "device was refused, the raw binary file with that message, so its conversions to a",
             "configuration device or flash are not run). Read-back: programming object and indirect",
             "configuration files through the reader (`brenmor_convert -i`), HEX and tabular text",
             "against the raw binary file's data, SVF statement by statement, byte code played by",
             "`brenmor_program`. The programmer runs on a simulated chain of the device with the",
             "serial flash %s behind it, a debug hub and the serial flash loader." % CHAIN_FLASH, ""]

    def grid(title, table_name, rows, columns, note):
        lines.extend(["## " + title, "", note, ""])
        lines.append("| | " + " | ".join(columns) + " |")
        lines.append("|---" * (len(columns) + 1) + "|")
        for row in rows:
            lines.append("| " + row + " | " + " | ".join(cells.get((table_name, row, c), "") for c in columns) + " |")
        lines.append("")

    grid("Roads by device", "main", devices, MAIN_ROADS,
         "SVF, STAPL and byte code are made with the program operation (`-n p`).")
    grid("Programming object files by configuration device or flash", "pof", pof_targets, devices,
         "`brenmor_convert -c -d <target> <device>.sof out.pof`, for every configuration device and flash of "
         "the database but the serial flashes and configuration devices above %d Mbit and the CFI flashes "
         "between the smallest and the two largest (their roads are those of the sizes shown)." % MAX_FLASH_MBIT)
    grid("JTAG indirect configuration files by serial flash", "jic", jic_targets, devices,
         "`brenmor_convert -c -d <flash> -m ASx1 -s <device> <device>.sof out.jic`.")
    return "\n".join(lines)


GRIDS = ["main", "pof", "jic"]


def read_cells(text):
    """The cells of a written table: (table, row, column) -> text."""
    cells = {}
    grid, columns = -1, None
    for line in text.splitlines():
        if line.startswith("## "):
            grid, columns = grid + 1, None
        elif line.startswith("|") and 0 <= grid < len(GRIDS) and not line.startswith("|---"):
            fields = [f.strip() for f in line.strip().strip("|").split("|")]
            if columns is None:
                columns = fields[1:]
            else:
                for column, cell in zip(columns, fields[1:]):
                    cells[(GRIDS[grid], fields[0], column)] = cell
    return cells


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--write")
    ap.add_argument("--check")
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("--slowest", type=int, default=0, help="list the N runs that took most CPU time")
    ap.add_argument("--device", action="append", help="only these devices (no table check)")
    ap.add_argument("--rows", choices=["all", "large", "others"], default="all",
                    help="the rows of the large devices, the others' or all (a check of part of the rows takes "
                         "the other rows from the committed table)")
    args = ap.parse_args()

    runner = Runner(args.build)
    db = database(runner.build)
    every_device = [d for d in db if os.path.isfile(os.path.join(runner.samples, d.lower() + ".sof"))]
    devices = [d for d in every_device if args.rows == "all" or (d in LARGE_DEVICES) == (args.rows == "large")]
    if args.device:
        devices = [d for d in devices if d in args.device]
    if not devices:
        print("support_matrix: no device with a sample in %s" % runner.samples, file=sys.stderr)
        return 1

    def small(name, family):
        # Serial flashes and the configuration devices of family 69 end their
        # names in their size in Mbit.
        m = re.search(r"(\d+)$", name)
        return family not in ("10", "69") or m is None or int(m.group(1)) <= MAX_FLASH_MBIT

    pof_targets = [d for d, fam in db.items() if fam in POF_TARGET_FAMILIES and small(d, fam)]
    # Of the CFI flashes (listed by size) the smallest and the two largest:
    # the sizes between take the same road.
    cfi = [d for d in pof_targets if db[d] == "40"]
    pof_targets = [d for d in pof_targets if db[d] != "40" or d in cfi[:1] + cfi[-2:]]
    jic_targets = [d for d, fam in db.items() if fam in JIC_TARGET_FAMILIES and small(d, fam)]
    matrix = Matrix(runner, devices, pof_targets, jic_targets)
    base = tempfile.mkdtemp(prefix="support-matrix-")
    try:
        matrix.run_all(base, args.jobs)
    finally:
        shutil.rmtree(base, ignore_errors=True)

    cells = matrix.cells
    source = args.check or args.write
    if args.rows != "all" and source and os.path.isfile(source):
        with open(source, encoding="utf-8") as f:
            committed = read_cells(f.read())
        # The rows and columns of the devices not run, as committed.
        ran = set(devices)
        cells = {k: v for k, v in committed.items() if (k[1] if k[0] == "main" else k[2]) not in ran}
        cells.update(matrix.cells)
    text = table(cells, every_device, pof_targets, jic_targets) + "\n"
    failures = sorted((k, v) for k, v in matrix.cells.items() if v.startswith("FAILURE"))
    for (kind, row, column), cell in failures:
        print("support_matrix: %s / %s / %s: %s" % (kind, row, column, cell), file=sys.stderr)
    status = 1 if failures else 0
    if args.write and not args.device:
        with open(args.write + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(args.write + ".tmp", args.write)
    if args.check and not args.device:
        with open(args.check, encoding="utf-8") as f:
            committed = f.read()
        if committed != text:
            sys.stderr.writelines(difflib.unified_diff(committed.splitlines(True), text.splitlines(True),
                                                       args.check, "fresh run"))
            print("support_matrix: %s is stale; regenerate it with\n    %s" % (args.check, REGENERATE),
                  file=sys.stderr)
            status = 1
    if args.slowest:
        for t, cpu, program, line in sorted(runner.times, key=lambda t: -t[1])[:args.slowest]:
            print("%7.2f s CPU %7.2f s  %s %s" % (cpu, t, program, line), file=sys.stderr)
        print("%.1f s CPU in %d runs" % (sum(t[1] for t in runner.times), len(runner.times)), file=sys.stderr)
    print("support_matrix: %d devices, %d cells, %d failures" % (len(devices), len(matrix.cells), len(failures)))
    return status


if __name__ == "__main__":
    sys.exit(main())
