#!/usr/bin/env python3
"""The support matrix: every record of the device database through the roads
of its class.

    support_matrix.py <build folder> [--write <table.md>] [--check <table.md>] [--jobs N]
                      [--rows all|large|others] [--device D] [--slowest N] [--programs <build folder>]

The records are grouped by class (by device family):
  - FPGAs, from their sample SRAM object file <build>/samples/<device>.sof
    (pgmsample writes the samples at build time): brenmor_convert to raw
    binary, HEX, tabular text, SVF, STAPL, byte code and a programming object
    file for the serial flash of the chain, RPD and IEEE 1532 from that
    programming object file; brenmor_program on a simulated chain of the
    device with that flash behind it (JTAG configuration, active-serial
    program/verify and examine); the SVF played by brenmor_svfrun and the
    STAPL and byte code by brenmor_program on the same chain; brenmor_imggen
    to its output kinds. One FPGA of each family also goes to a programming
    object file for every configuration device and flash (passive serial for
    the PROMs) and to an indirect configuration file for every serial flash.
  - Flash-based FPGAs and CPLDs, from their sample programming object file
    <build>/samples/<device>.pof: SVF, STAPL, byte code, IEEE 1532; program
    and verify on a simulated chain of the device; the SVF, STAPL and byte
    code played there.
  - PROMs and configuration devices: a programming object file of the
    reference FPGA's sample for the device (passive serial; a discontinued
    PROM that an ini switch allows with that switch on), then the roads of
    the CPLDs from that file.
  - Flashes: serial flashes take the reference FPGA's programming object
    file (active serial) and indirect configuration file, programmed and
    examined through the FPGA; parallel flashes a conversion setup (.cof)
    with the FPGA as their parallel flash loader (every size, read back);
    cards a programming object file, and through a device-manager FPGA the
    generator's programming object file and SD/MMC helper image and an
    examination over JTAG.
  - Other records (placeholders and processor systems) have no road.

Read-back: programming object and indirect configuration files through the
reader (brenmor_convert -i), HEX and tabular text against the raw binary
file's data, SVF statement by statement. SVF, STAPL and byte code that
configure or program must carry that action (STAPL and byte code name their
PROGRAM or CONFIGURE action); played on the simulated chain they must leave
the device as brenmor_program leaves it from the same source: the
simulator's state files (flash arrays, frames) equal, and for an SRAM FPGA
its CONF_DONE, which the chain raises only after exactly the bits of the
SVF's configuration shift. A damaged copy (one data bit of the SVF's
longest shift flipped, or that shift cut short) must fail or leave another
state, for the first device of each class.

A run's cell is "ok", a refusal (the run stopped with an error message and
left no output file) or "FAILURE: <why>" (an internal error, a crash or a
sanitizer report, a run that failed without a message or left a partial
output, an output that does not read back or a play that leaves another
state). A refusal reads "rule: <name> (<id>)" when its message id is one of
the programs' rules (rules.txt) and "gap: <cause> (<id>)" when it is a known
gap of the data, the writers or the simulator (expected-failures.txt, which
lists known failures the same way). A refusal or failure on neither list
fails the test, so a data gap never passes as a rule.

--write writes the Markdown table; --check compares a fresh table with the
committed one. The exit code is 1 when a cell is unlisted or (with --check)
the table differs. --rows large runs only the large devices' roads and
--rows others the rest (the two tests run beside each other); the other
cells are then taken from the table given to --check or --write. --slowest
lists the runs that took most CPU. --programs runs the programs of another
build of the same sources (one without the sanitizers: each run then starts
in about a tenth of the CPU time), with this build's samples and database.

Under the sanitizers, the runs of the first device of each family (and of
each target family) keep LeakSanitizer's exit scan; the family's other
devices run the same code without it, which saves about a fifth of each
program start.

Regenerate the committed table after a data or code change with
    python3 tools/supportmatrix/support_matrix.py build/check --write docs/support-matrix.md
"""
import argparse
import concurrent.futures
import difflib
import fnmatch
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RULES_FILE = os.path.join(HERE, "rules.txt")
EXPECTED_FILE = os.path.join(HERE, "expected-failures.txt")

# The serial flash of the FPGAs' chain and of their active-serial roads: the
# smallest that holds every sample's image (playing an indirect configuration
# file erases, writes and reads back the whole flash, so its size sets the
# cost of the plays; the larger flashes' own rows show their roads).
CHAIN_FLASH = "KRDQ16"
# The FPGA whose sample fills the configuration devices' and flashes' rows
# (the README's). The FPGAs of realistic size (images over 256 Mbit) go to a
# serial flash large enough, and run in a test of their own.
REFERENCE_FPGA = "ORB140"
LARGE_FPGAS = ("ORB288", "KVV293")
LARGE_FLASH = "KRDQ512"
# Configuration devices and serial flashes larger than this are left out of
# the FPGAs' target grid: their roads are those of the smaller ones, and
# their images take long to write and read under the sanitizers.
MAX_FLASH_MBIT = 64
# The device-manager FPGA that the cards' roads go through (the card behind
# its mailbox).
CARD_FPGA = "GLM196"

# Classes by device family.
FLASH_FPGA_FAMILIES = {"72"}
CPLD_FAMILIES = {"41", "42", "43", "44", "45", "46", "47", "68"}
PROM_FAMILIES = {"25", "26", "69"}
SERIAL_FLASH_FAMILIES = {"10"}
CFI_FAMILIES = {"40"}
CARD_FAMILIES = {"55"}
FLASH_FAMILIES = SERIAL_FLASH_FAMILIES | CFI_FAMILIES | CARD_FAMILIES
# Placeholder records (family 73) and the processor system of a
# system-on-chip FPGA (56): nothing is configured through them alone.
OTHER_FAMILIES = {"56", "73"}
OTHER_REASON = {"56": "no road: the processor system is programmed with its FPGA",
                "73": "no road: a placeholder record"}

CLASSES = [
    ("fpga", "FPGAs"),
    ("kld", "Flash-based FPGAs"),
    ("cpld", "CPLDs"),
    ("prom", "PROMs and configuration devices"),
    ("flash", "Flashes"),
    ("other", "Other records"),
]

FPGA_ROADS = ["RBF", "HEX", "TTF", "SVF", "STAPL", "JBC", "POF", "RPD", "1532", "JTAG configure",
              "SVF play", "STAPL play", "JBC play", "AS program+verify", "AS examine",
              "imggen RBF", "imggen HEX", "imggen POF", "imggen JIC"]
FILE_ROADS = ["SVF", "STAPL", "JBC", "1532", "program+verify", "SVF play", "STAPL play", "JBC play"]
PROM_ROADS = ["POF (PS)"] + FILE_ROADS
FLASH_ROADS = ["POF", "JIC", "RPD", "program+verify", "examine", "JIC program+verify", "imggen POF", "helper image"]
OTHER_ROADS = ["record"]
ROADS = {"fpga": FPGA_ROADS, "kld": FILE_ROADS, "cpld": FILE_ROADS, "prom": PROM_ROADS, "flash": FLASH_ROADS,
         "other": OTHER_ROADS}

# The outputs written from each FPGA's indirect configuration file, each
# played on the chain of the file's loader image (the loader of version 0
# behind a hub of 4-bit virtual instructions) and compared with the
# programmer's program and verify of the file on the same chain: the JIC
# grid's rows below the file's own.
JIC_OUTPUTS = [("SVF", "svf", ["-n", "p", "-g", "3.3", "-q", "10MHz"]), ("STAPL", "jam", ["-n", "p"]),
               ("JBC", "jbc", ["-n", "p"])]

# Not a road of this record's kind.
NOT_A_ROAD = "·"
# The road needs an output that another road of the row refused.
NO_INPUT = "—"

# The devices whose played SVF is also played damaged: an SRAM FPGA, the
# frame-memory FPGA, a flash-based FPGA, a flash and a word-line CPLD.
DAMAGED = ["ORB140", "KVV86", "KLDA14", "BRV36", "TEV7AE48"]

# Extra words of a device's chain line (the silicon ID its programming
# algorithm checks).
CHAIN_EXTRAS = {"BRV36": "siid=PEMBRY0036"}

# The devices that program only in a socket adapter of an in-socket cable
# (data/sim/krd1_socket.chain): the words of their cable line (the adapter
# and the device in its socket) and the unit's JTAG side. Their programmer
# runs are in mode SD, the plays stay on a JTAG chain.
SOCKET_CHAINS = {"KRD1P24": ("features=0x404 adapter=36 socket=one prom=4096", ["device HPS_N26"]),
                 "KRD1P48": ("features=0x404 adapter=36 socket=one prom=8192 prom_id=KRD1-P48", ["device HPS_N26"])}

# The discontinued configuration devices that the converter takes with an
# ini switch on: the DRESKAN PROMs that are not BREVAKO devices.
PROM_INI = {"KRDW4": "PGM_ALLOW_DRESKAN_DEVICE", "KRDW8": "PGM_ALLOW_DRESKAN_DEVICE"}

REGENERATE = "python3 tools/supportmatrix/support_matrix.py build/check --write docs/support-matrix.md"

ERROR_ID = re.compile(r"^Error \((\d+)\):", re.M)
ERROR_LINE = re.compile(r"^Error \((\d+)\): (.*)$", re.M)
SANITIZER = re.compile(r"ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:")
# A run that hangs is stopped by the CPU time it has used, which a busy
# machine does not stretch (the largest conversion under the sanitizers takes
# about 200 CPU seconds); the wall-clock limit only catches a run that waits
# without working.
CPU_LIMIT = 900
WALL_LIMIT = 3600


# The lists of rules and known gaps.

class Rule:
    """One line of the rules file: the rule's name, the program's rule and,
    for a rule that holds only for some cells (the same message id is a gap
    elsewhere), the rows and roads it covers (comma-separated patterns)."""

    def __init__(self, name, why, rows="*", roads="*"):
        self.name, self.why = name, why
        self.rows = rows.split(",")
        self.roads = roads.split(",")

    def scoped(self):
        return self.rows != ["*"] or self.roads != ["*"]

    def matches(self, row, road):
        return (any(fnmatch.fnmatchcase(row, p) for p in self.rows)
                and any(fnmatch.fnmatchcase(road, p) for p in self.roads))


def read_rules(path):
    """message id -> [Rule], from the rules file. A line is
    '<id> <rule name> <the program's rule>', or for a rule of some cells only
    '<id> | <rule name> | <rows> | <roads> | <the program's rule>'."""
    rules = {}
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if "|" in line:
                fields = [w.strip() for w in line.split("|")]
                if len(fields) != 5 or not fields[0].isdigit() or not all(fields):
                    raise ValueError("%s:%d: expected '<id> | <rule name> | <rows> | <roads> | <the program's rule>'"
                                     % (path, n))
                rule = Rule(fields[1], fields[4], fields[2], fields[3])
                key = fields[0]
            else:
                words = line.split(None, 2)
                if len(words) < 3 or not words[0].isdigit():
                    raise ValueError("%s:%d: expected '<id> <rule name> <the program's rule>'" % (path, n))
                key, rule = words[0], Rule(words[1], words[2])
            listed = rules.setdefault(key, [])
            if any(not r.scoped() for r in listed) or (listed and not rule.scoped()):
                raise ValueError("%s:%d: message %s listed twice" % (path, n, key))
            listed.append(rule)
    return rules


class Gap:
    """One line of the expected-failures file: the cause, the cells' key (a
    message id or "failure"), the rows and the roads (comma-separated
    patterns) and why."""

    CAUSES = ("data", "writer", "simulator", "sample", "program")

    def __init__(self, cause, key, rows, roads, why):
        self.cause, self.key, self.why = cause, key, why
        self.rows = rows.split(",")
        self.roads = roads.split(",")
        self.used = 0

    def matches(self, key, row, road):
        return (self.key == key and any(fnmatch.fnmatchcase(row, p) for p in self.rows)
                and any(fnmatch.fnmatchcase(road, p) for p in self.roads))


def read_gaps(path):
    gaps = []
    if not os.path.isfile(path):
        return gaps
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            # The roads may hold blanks: fields are separated by " | ".
            fields = [w.strip() for w in line.split("|")]
            if len(fields) != 5:
                raise ValueError("%s:%d: expected '<cause> | <id or failure> | <rows> | <roads> | <why>'" % (path, n))
            cause, key, rows, roads, why = fields
            if cause not in Gap.CAUSES:
                raise ValueError("%s:%d: cause %s is none of %s" % (path, n, cause, ", ".join(Gap.CAUSES)))
            if not (key.isdigit() or key == "failure"):
                raise ValueError("%s:%d: %s is no message id nor 'failure'" % (path, n, key))
            gaps.append(Gap(cause, key, rows, roads, why))
    return gaps


def classify(cell, row, road, rules, gaps):
    """The shown text of a run's cell and whether it is unlisted (a refusal
    or failure that is neither a rule nor a known gap)."""
    m = re.match(r"^\(?refused (\d+)\)?$", cell)
    if m:
        key = m.group(1)
    elif cell.startswith("FAILURE"):
        key = "failure"
    else:
        return cell, False
    for gap in gaps:
        if gap.matches(key, row, road):
            gap.used += 1
            return "gap: %s (%s)" % (gap.cause, key if key != "failure" else cell[len("FAILURE: "):]), False
    for rule in rules.get(key, []):
        if rule.matches(row, road):
            return "rule: %s (%s)" % (rule.name, key), False
    return cell if key == "failure" else "UNLISTED refused %s" % key, True


def raw_cell(shown):
    """The run's cell behind a shown cell (the inverse of classify)."""
    m = re.match(r"^(?:rule: \S+|gap: \S+|UNLISTED refused) \((\d+)\)$", shown) or \
        re.match(r"^UNLISTED refused (\d+)$", shown)
    if m:
        return "refused %s" % m.group(1)
    m = re.match(r"^gap: \S+ \((.*)\)$", shown)
    if m:
        return "FAILURE: " + m.group(1)
    return shown


def legend(rules, gaps):
    """The legend of the table: each rule and each gap cause with what it
    stands for."""
    lines = ["| cell | the program's rule |", "|---|---|"]
    for key in sorted(rules, key=int):
        for rule in rules[key]:
            scope = " (%s / %s)" % (", ".join(rule.rows), ", ".join(rule.roads)) if rule.scoped() else ""
            lines.append("| rule: %s (%s) | %s%s |" % (rule.name, key, rule.why, scope))
    if not gaps:
        return lines + ["", "No known gaps: every refusal is one of the programs' rules."]
    lines.extend(["", "| gap | cells | why |", "|---|---|---|"])
    for gap in gaps:
        lines.append("| gap: %s (%s) | %s / %s | %s |" % (gap.cause, gap.key, ", ".join(gap.rows),
                                                        ", ".join(gap.roads), gap.why))
    return lines


# Running the programs.

class Runner:
    def __init__(self, build, programs=None):
        # The programs may come from another build of the same sources (one
        # without the sanitizers starts about eight times cheaper); the
        # samples and the device database always from this one.
        self.build = os.path.abspath(build)
        programs = os.path.abspath(programs or build)
        self.bin = os.path.join(programs, "bin")
        self.samples = os.path.join(self.build, "samples")
        self.svfrun = os.path.join(programs, "bin", "brenmor_svfrun")
        env = dict(os.environ)
        env["BRENMOR_DEVDB_DIR"] = os.path.join(self.build, "devdb")
        env.pop("BRENMOR_SIM_CHAIN", None)
        env.pop("BRENMOR_INI", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        # The simulated devices' waits pass on the server's virtual clock:
        # the same results without sleeping through every erase and program.
        env["BRENMOR_SIM_TIME"] = "virtual"
        self.env = env
        # LeakSanitizer's scan at a sanitized program's exit costs about a
        # quarter of its start. The runs of a task that is not the first of
        # its family (leaks off in the thread running it) run the code that
        # the family's first device ran with the scan.
        self.local = threading.local()
        self.leak_runs = 0
        self.times = []
        self.lock = threading.Lock()
        self.messages = {}  # message id -> its text (the first seen)

    def run(self, work, program, args, chain=None):
        """Runs one program in <work>; returns (exit code, output)."""
        env = dict(self.env)
        if getattr(self.local, "leaks", True):
            with self.lock:
                self.leak_runs += 1
        else:
            env["ASAN_OPTIONS"] = without_leak_checks(env.get("ASAN_OPTIONS", ""))
        env["BRENMOR_CONFIG_DIR"] = os.path.join(work, "config")
        if chain:
            env["BRENMOR_SIM_CHAIN"] = chain
        path = program if os.path.isabs(program) else os.path.join(self.bin, program)
        start = time.monotonic()
        with tempfile.TemporaryFile() as log:
            p = subprocess.Popen([path] + args, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT)
            # The kernel stops the child at its CPU limit (SIGXCPU) and a
            # timer at the wall-clock limit; the thread sleeps in wait4
            # meanwhile (polling the child cost the tool more CPU than
            # some of the runs).
            try:
                resource.prlimit(p.pid, resource.RLIMIT_CPU, (CPU_LIMIT, CPU_LIMIT + 10))
            except (OSError, ValueError):
                pass
            stopped = threading.Event()

            def stop():
                stopped.set()
                p.kill()
            timer = threading.Timer(WALL_LIMIT, stop)
            timer.start()
            try:
                _, status, usage = os.wait4(p.pid, 0)
            finally:
                timer.cancel()
            rc = os.waitstatus_to_exitcode(status)
            p.returncode = rc
            cpu = usage.ru_utime + usage.ru_stime
            if stopped.is_set() or rc == -signal.SIGXCPU or (rc == -signal.SIGKILL and cpu >= CPU_LIMIT):
                self.times.append((time.monotonic() - start, 0.0, os.path.basename(path), " ".join(args)))
                return None, "timed out"
            self.times.append((time.monotonic() - start, cpu, os.path.basename(path), " ".join(args)))
            log.seek(0)
            out = log.read().decode("utf-8", "replace")
        with self.lock:
            for key, text in ERROR_LINE.findall(out):
                self.messages.setdefault(key, text.strip())
        return rc, out


def without_leak_checks(options):
    """AddressSanitizer's options with LeakSanitizer's exit scan off."""
    kept = [o for o in options.split(":") if o and not o.startswith("detect_leaks=")]
    return ":".join(kept + ["detect_leaks=0"])


def outcome(rc, out, output=None):
    """The cell of a run: None when it succeeded, else its text."""
    if rc is None:
        return "FAILURE: timed out"
    if SANITIZER.search(out):
        return "FAILURE: sanitizer report"
    if rc < 0:
        return "FAILURE: signal %d" % -rc
    if "Internal Error" in out or "internal error" in out:
        return "FAILURE: internal error"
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
SDR_LENGTH = re.compile(rb"^\s*SDR\s+(\d+)", re.I | re.M)


def svf_statements(path):
    """The statements of an SVF file without comments."""
    with open(path, "r", encoding="ascii") as f:
        text = "\n".join(re.sub(r"(!|//).*", "", line) if "!" in line or "//" in line else line for line in f)
    return [s.strip() for s in text.split(";")]


def check_svf(path):
    """Every statement of an SVF file is a known command ended by ';'."""
    statements = svf_statements(path)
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


def longest_sdr(path):
    """The length of an SVF file's longest data shift (0 when it has none)."""
    with open(path, "rb") as f:
        lengths = [int(n) for n in SDR_LENGTH.findall(f.read())]
    return max(lengths, default=0)


STAPL_ACTION = re.compile(rb"\bACTION\s+(PROGRAM|CONFIGURE)\b", re.I)


def carries_action(path):
    """Whether a STAPL file or byte code holds its PROGRAM or CONFIGURE
    action (a byte code file keeps the action names in its string table)."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".jam"):
        return STAPL_ACTION.search(data) is not None
    return re.search(rb"(PROGRAM|CONFIGURE)\0", data) is not None


SDR_TDI = re.compile(rb"SDR\s+(\d+)\s+TDI\s*\(\s*([0-9A-Fa-f\s]+)\)([^;]*);", re.I)


def data_shift(data):
    """The data shift of an SVF text to damage: of the longest shifts, those
    that write data (no TDO, TDI neither all ones nor all zeros) if any,
    the middle one."""
    shifts = list(SDR_TDI.finditer(data))
    if not shifts:
        return None
    longest = max(int(m.group(1)) for m in shifts)
    shifts = [m for m in shifts if int(m.group(1)) == longest]
    writes = [m for m in shifts if b"TDO" not in m.group(3).upper() and
              re.sub(rb"[\sF]", b"", m.group(2).upper()) and re.sub(rb"[\s0]", b"", m.group(2))]
    shifts = writes or shifts
    return shifts[len(shifts) // 2]


def damage_svf(path, out):
    """A copy of an SVF file with one bit of a data shift's TDI flipped;
    False when the file has no data to damage."""
    with open(path, "rb") as f:
        data = f.read()
    best = data_shift(data)
    if best is None:
        return False
    digits = best.start(2) + (best.end(2) - best.start(2)) // 2
    while not chr(data[digits]).isalnum():
        digits += 1
    flipped = "%X" % (int(chr(data[digits]), 16) ^ 1)
    with open(out, "wb") as f:
        f.write(data[:digits] + flipped.encode("ascii") + data[digits + 1:])
    return True


def cut_svf(path, out):
    """A copy of an SVF file whose longest data shift is one bit shorter
    (its TDO check, if any, dropped)."""
    with open(path, "rb") as f:
        data = f.read()
    best = data_shift(data)
    if best is None:
        return False
    n = int(best.group(1)) - 1
    digits = re.sub(rb"\s", b"", best.group(2))
    value = b"%0*X" % ((n + 3) // 4, int(digits, 16) & ((1 << n) - 1))
    # In lines of 64 digits, as the writers write them (players take no
    # line of 300 characters or more).
    text = b"SDR %d TDI (%s);" % (n, b"\n".join(value[i:i + 64] for i in range(0, len(value), 64)))
    with open(out, "wb") as f:
        f.write(data[:best.start()] + text + data[best.end():])
    return True


def state_of(folder):
    """The simulator's state files of a folder: name -> bytes."""
    state = {}
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not name.endswith(".tmp"):
                with open(path, "rb") as f:
                    state[name] = f.read()
    return state


def flash_state(state):
    """The flash files of a state: what an indirect configuration file's job
    leaves. The FPGA's own state is left out: the programmer finds the loader
    already on the chain's hub and keeps it, while a file cannot ask and
    configures the loader image first (an FPGA that keeps its frames then
    holds the loader image's)."""
    return {name: data for name, data in state.items() if name.endswith(".flash")}


def cof_text(device, flash, sof, out):
    """A conversion setup: the FPGA's sample into a parallel flash that the
    FPGA's parallel flash loader programs; the flash then configures the
    FPGA by passive serial (mode 0), a scheme the FPGA takes."""
    return "\n".join([
        '<?xml version="1.0" encoding="US-ASCII" standalone="yes"?>', "<cof>",
        "\t<eprom_name>%s</eprom_name>" % flash, "\t<flash_loader_device>%s</flash_loader_device>" % device,
        "\t<output_filename>%s</output_filename>" % out, "\t<n_pages>1</n_pages>", "\t<width>1</width>",
        "\t<mode>0</mode>", "\t<version>10</version>", "\t<sof_data>", "\t\t<start_address>00020000</start_address>",
        "\t\t<user_name>Page_0</user_name>", "\t\t<page_flags>1</page_flags>", "\t\t<bit0>",
        "\t\t\t<sof_filename>%s</sof_filename> " % sof, "\t\t</bit0>", "\t</sof_data>", "\t<options>",
        "\t\t<map_file>0</map_file>", "\t\t<option_start_address>0</option_start_address>",
        "\t\t<dynamic_compression>0</dynamic_compression>", "\t</options>", "</cof>", ""])


class ONCE:
    """Results that several tasks need, made by the first that asks for one
    and kept for the others (which wait for it): key -> result."""

    def __init__(self):
        self.lock = threading.Lock()
        self.entries = {}

    def get(self, key, make):
        with self.lock:
            entry = self.entries.setdefault(key, [threading.Lock(), None])
        with entry[0]:
            if entry[1] is None:
                entry[1] = make()
            return entry[1]


class Matrix:
    def __init__(self, runner, db, rows, pof_targets, jic_targets, large):
        self.r = runner
        self.db = db
        self.rows = rows  # class -> [device]
        self.pof_targets = pof_targets
        self.jic_targets = jic_targets
        self.large = large  # "all", "large" or "others"
        self.cells = {}  # (grid, row, column) -> text
        self.lock = threading.Lock()
        # The conversions and runs that more than one road needs, run once
        # and kept until the end.
        self.once = ONCE()
        self.shared_dir = None
        self.infos = {}  # output path -> its read-back report
        self.firsts = None  # the devices whose tasks keep the leak checks

    def sample(self, device, ext):
        path = os.path.join(self.r.samples, device.lower() + "." + ext)
        return path if os.path.isfile(path) else None

    def convert(self, work, source, name, args, folder=None, device=None):
        """One conversion, read back; (cell, output or None)."""
        out = os.path.join(folder or work, name)
        rc, text = self.r.run(work, "brenmor_convert", ["-c"] + args + [source, out])
        cell = outcome(rc, text, out)
        if cell is not None:
            return cell, None
        if not os.path.isfile(out) or os.path.getsize(out) == 0:
            return "FAILURE: no output", None
        cell = self.read_back(work, out, device)
        return cell, out if cell == "ok" else None

    def shared_convert(self, work, source, name, args, device=None):
        """A conversion that several roads or rows use (the same source, output
        kind and options): run by the first that needs it, kept for the
        others; (cell, output or None)."""
        def make():
            folder = tempfile.mkdtemp(dir=self.shared_dir)
            return self.convert(work, source, name, args, folder, device)
        return self.once.get(("convert", source, name.rsplit(".", 1)[1], tuple(args)), make)

    def read_back(self, work, out, device=None):
        ext = out.rsplit(".", 1)[1]
        try:
            if ext in ("pof", "jic"):
                rc, text = self.r.run(work, "brenmor_convert", ["-i", out])
                self.infos[out] = text
                cell = outcome(rc, text)
                if cell is not None:
                    return "FAILURE: read-back " + cell.replace("FAILURE: ", "")
            elif ext in ("hexout", "ttf") and device:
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
            elif ext in ("jam", "jbc") and not carries_action(out):
                return "FAILURE: no PROGRAM or CONFIGURE action"
        except (ValueError, UnicodeDecodeError) as e:
            return "FAILURE: read-back: %s" % e
        return "ok"

    def rbf_data(self, work, device):
        """The data of the sample's raw binary file (None when refused)."""
        _, out = self.shared_convert(work, self.sample(device, "sof"), "%s.rbf" % device.lower(), [], device)
        if out is None:
            return None
        with open(out, "rb") as f:
            return f.read()

    def checksum(self, work, pof):
        text = self.infos.get(pof)
        if text is None:
            _, text = self.r.run(work, "brenmor_convert", ["-i", pof])
        m = re.search(r"data checksum\W*(\S+)", text, re.I)
        return m.group(1) if m else None

    # Simulated chains and plays.

    def chain(self, work, name, lines, cable="features=0x2000"):
        """A chain file whose state folder is its own; (chain, state folder)."""
        state = os.path.join(work, name + ".state")
        os.makedirs(state, exist_ok=True)
        path = os.path.join(work, name + ".chain")
        with open(path, "w") as f:
            f.write("cable USB-Fennick USB-0 %s state=%s\n" % (cable, state) + "\n".join(lines) + "\n")
        return path, state

    def program(self, work, lines, mode, op, name, out=None, cable="features=0x2000"):
        """brenmor_program on a fresh chain; (cell or None, state)."""
        chain, state = self.chain(work, name, lines, cable)
        rc, text = self.r.run(work, "brenmor_program", ["-c", "USB-Fennick", "-m", mode, "-o", op], chain)
        return outcome(rc, text, out), state_of(state)

    def play(self, work, lines, path, name):
        """Plays an SVF file (brenmor_svfrun) or a STAPL or byte code file
        (brenmor_program) on a fresh chain; (cell or None, state)."""
        if path.endswith(".svf"):
            chain, state = self.chain(work, name, lines)
            rc, text = self.r.run(work, self.r.svfrun, [path, "--cable", "USB-Fennick [USB-0]"], chain)
            if rc == 1 and "Fail" in text and not ERROR_ID.search(text):
                return "FAILURE: play failed", state_of(state)
            return outcome(rc, text), state_of(state)
        return self.program(work, lines, "JTAG", "P;" + path, name)

    def replay(self, work, lines, path, reference, name, view=lambda state: state):
        """The cell of a play compared with the reference state (both seen
        through view)."""
        if path is None:
            return NO_INPUT
        if reference is None:
            # The programmer's own run of the source failed: nothing to compare with.
            return NO_INPUT
        cell, state = self.play(work, lines, path, name)
        if cell is not None:
            return cell
        if view(state) != view(reference):
            return "FAILURE: play leaves another state"
        return "ok"

    def damaged_play(self, work, klass, row, lines, svf, reference):
        """The damaged copy of a played SVF must fail or leave another
        state (for the devices of DAMAGED)."""
        if row not in DAMAGED:
            return
        copy = os.path.join(work, "damaged.svf")
        # A bit flipped where the state shows it; a shift cut short where
        # only the exact bit count does (an SRAM FPGA).
        made = cut_svf(svf, copy) if klass == "fpga" and not reference else damage_svf(svf, copy)
        if not made:
            cell = "FAILURE: nothing to damage"
        else:
            played, state = self.play(work, lines, copy, "damaged")
            if played is None and state == reference:
                cell = "FAILURE: damaged copy passes"
            elif played is not None and played.startswith("FAILURE") and played != "FAILURE: play failed":
                cell = played
            else:
                cell = "ok"
        self.cells[("damaged", row, "SVF damaged")] = cell

    # Rows.

    def fpga_row(self, work, device):
        cells = {}
        sof = self.sample(device, "sof")
        low = device.lower()
        flash = LARGE_FLASH if device in LARGE_FPGAS else CHAIN_FLASH
        if sof is None:
            return {("fpga", device, road): "FAILURE: no sample" for road in FPGA_ROADS}
        direct = {}
        for road, ext, extra in [("RBF", "rbf", []), ("HEX", "hexout", []), ("TTF", "ttf", []),
                                 ("SVF", "svf", ["-n", "p", "-g", "3.3", "-q", "10MHz"]),
                                 ("STAPL", "jam", ["-n", "p"]), ("JBC", "jbc", ["-n", "p"]),
                                 ("POF", "pof", ["-d", flash])]:
            name = "%s.%s" % (low if road != "POF" else "%s_%s" % (low, flash.lower()), ext)
            cells[("fpga", device, road)], direct[road] = self.shared_convert(work, sof, name, extra, device)
        pof = direct["POF"]
        for road, ext in (("RPD", "rpd"), ("1532", "isc")):
            if pof is None:
                cells[("fpga", device, road)] = NO_INPUT
            else:
                cells[("fpga", device, road)] = self.shared_convert(work, pof, "%s.%s" % (low, ext), [], device)[0]
        # The chain: the device with the serial flash behind it, a debug hub
        # and the serial flash loader. The SVF plays on the same chain whose
        # device raises CONF_DONE only after exactly the bits of the SVF's
        # configuration shift: the file must carry its whole data.
        extra = " " + CHAIN_EXTRAS[device] if device in CHAIN_EXTRAS else ""
        lines = ["device %s%s flash %s" % (device, extra, flash), "hub", "node sfl"]
        bits = longest_sdr(direct["SVF"]) if direct["SVF"] else 0
        svf_lines = ["device %s%s bits=%d flash %s" % (device, extra, bits, flash), "hub", "node sfl"]
        cell, reference = self.program(work, lines, "JTAG", "P;" + sof, "configure")
        cells[("fpga", device, "JTAG configure")] = cell or "ok"
        if cell is not None:
            reference = None
        for road, key in (("SVF play", "SVF"), ("STAPL play", "STAPL"), ("JBC play", "JBC")):
            cells[("fpga", device, road)] = self.replay(work, svf_lines if key == "SVF" else lines, direct[key],
                                                        reference, key.lower())
        if direct["SVF"] and reference is not None and cells[("fpga", device, "SVF play")] == "ok":
            self.damaged_play(work, "fpga", device, svf_lines, direct["SVF"], reference)
        if pof:
            (cells[("fpga", device, "AS program+verify")],
             cells[("fpga", device, "AS examine")]) = self.active_serial(work, device, flash, pof)
        else:
            cells[("fpga", device, "AS program+verify")] = NO_INPUT
            cells[("fpga", device, "AS examine")] = NO_INPUT
        for road, ext, extra in (("imggen RBF", "rbf", []), ("imggen HEX", "hexout", []),
                                 ("imggen POF", "pof", ["-o", "mode=ASX1", "-o", "device=" + flash]),
                                 ("imggen JIC", "jic", ["-o", "mode=ASX4", "-o", "device=" + flash,
                                                        "-o", "flash_loader=" + device])):
            out = os.path.join(work, "imggen_%s.%s" % (low, ext))
            rc, text = self.r.run(work, "brenmor_imggen", ["-c"] + extra + [sof, out])
            cell = outcome(rc, text, out)
            if cell is None:
                cell = self.read_back(work, out, device) if os.path.isfile(out) else "FAILURE: no output"
            cells[("fpga", device, road)] = cell
        return cells

    def active_serial(self, work, device, flash, pof):
        """Program and verify a serial flash through the FPGA, then examine
        it (the examination reads the flash that the program run left);
        (program cell, examine cell). The FPGA's row and the flash's row
        share the run of the same FPGA, flash and file."""
        def make():
            lines = ["device %s flash %s" % (device, flash), "hub", "node sfl"]
            cell, _ = self.program(work, lines, "AS", "PV;" + pof, "as")
            programmed = cell or "ok"
            examined = os.path.join(work, "examined.pof")
            cell, _ = self.program(work, lines, "AS", "E;%s;%s" % (examined, flash), "as", examined)
            if cell is None:
                cell = self.read_back(work, examined)
                if cell == "ok" and self.checksum(work, examined) != self.checksum(work, pof):
                    cell = "FAILURE: examined data differ"
            return programmed, cell
        return self.once.get(("as", device, flash, pof), make)

    def file_roads(self, work, klass, device, pof, cells):
        """The roads of a programming object file that programs the device
        over JTAG: SVF, STAPL, byte code and IEEE 1532 made from it, the
        programmer's program and verify, the three files played."""
        low = device.lower()
        made = {}
        for road, ext, extra in (("SVF", "svf", ["-n", "p", "-g", "3.3", "-q", "10MHz"]), ("STAPL", "jam", ["-n", "p"]),
                                 ("JBC", "jbc", ["-n", "p"]), ("1532", "isc", [])):
            cells[(klass, device, road)], made[road] = self.convert(work, pof, "%s.%s" % (low, ext), extra)
        lines = ["device %s%s" % (device, " " + CHAIN_EXTRAS[device] if device in CHAIN_EXTRAS else "")]
        if device in SOCKET_CHAINS:
            cable, side = SOCKET_CHAINS[device]
            cell, reference = self.program(work, side, "SD", "PV;" + pof, "program", cable=cable)
        else:
            cell, reference = self.program(work, lines, "JTAG", "PV;" + pof, "program")
        cells[(klass, device, "program+verify")] = cell or "ok"
        if cell is not None:
            reference = None
        elif not reference:
            # A device that keeps no state shows nothing to compare.
            cells[(klass, device, "program+verify")] = "FAILURE: no device state"
            reference = None
        for road, key in (("SVF play", "SVF"), ("STAPL play", "STAPL"), ("JBC play", "JBC")):
            cells[(klass, device, road)] = self.replay(work, lines, made[key], reference, key.lower())
        if made["SVF"] and reference and cells[(klass, device, "SVF play")] == "ok":
            self.damaged_play(work, klass, device, lines, made["SVF"], reference)
        return cells

    def sample_row(self, work, klass, device):
        pof = self.sample(device, "pof")
        if pof is None:
            return {(klass, device, road): "FAILURE: no sample" for road in FILE_ROADS}
        return self.file_roads(work, klass, device, pof, {})

    def prom_row(self, work, device):
        sof = self.sample(REFERENCE_FPGA, "sof")
        name = "%s_%s.pof" % (REFERENCE_FPGA.lower(), device.lower())
        if device in PROM_INI:
            # With its switch on in the working folder's brenmor.ini, as a
            # user would; the target grid's conversion runs without it.
            with open(os.path.join(work, "brenmor.ini"), "w") as f:
                f.write("%s = on\n" % PROM_INI[device])
            cell, pof = self.convert(work, sof, name, ["-m", "PS", "-d", device])
        else:
            cell, pof = self.shared_convert(work, sof, name, ["-m", "PS", "-d", device])
        cells = {("prom", device, "POF (PS)"): cell}
        if pof is None:
            cells.update({("prom", device, road): NO_INPUT for road in FILE_ROADS})
            return cells
        return self.file_roads(work, "prom", device, pof, cells)

    def flash_row(self, work, device):
        family = self.db[device]
        cells = {("flash", device, road): NOT_A_ROAD for road in FLASH_ROADS}
        # A flash whose record asks for an ini enable (the low-voltage serial
        # flashes, the 4 GB parallel flash) is used as a user would: with
        # its setting on in the working folder's brenmor.ini.
        with open(os.path.join(work, "brenmor.ini"), "w") as f:
            f.write("PGM_ALLOW_%s = on\npgm_allow_cfi4g = on\n" % device)
        fpga = REFERENCE_FPGA
        sof = self.sample(fpga, "sof")
        low = "%s_%s" % (fpga.lower(), device.lower())
        if family in CFI_FAMILIES:
            # Every size: the file holds the flash's whole image (512 MB for
            # the 4 Gbit flash, about 10 CPU seconds to write and read back
            # under the sanitizers).
            setup = os.path.join(work, low + ".cof")
            out = os.path.join(work, low + ".pof")
            with open(setup, "w") as f:
                f.write(cof_text(fpga, device, sof, out))
            rc, text = self.r.run(work, "brenmor_convert", ["-c", setup])
            cell = outcome(rc, text, out)
            if cell is None:
                cell = self.read_back(work, out) if os.path.isfile(out) else "FAILURE: no output"
            cells[("flash", device, "POF")] = cell
            return cells
        cell, pof = self.shared_convert(work, sof, low + ".pof", ["-d", device], fpga)
        cells[("flash", device, "POF")] = cell
        if family in CARD_FAMILIES:
            return self.card_roads(work, device, cells)
        m = re.search(r"(\d+)$", device)
        if m and int(m.group(1)) > MAX_FLASH_MBIT:
            # A flash above this size takes the roads of the smaller ones
            # past its conversions: writing and reading its whole image
            # takes long under the sanitizers.
            cells[("flash", device, "JIC")] = self.shared_convert(
                work, sof, low + ".jic", ["-d", device, "-m", "ASx1", "-s", fpga])[0]
            return cells
        cells[("flash", device, "RPD")] = self.shared_convert(work, pof, low + ".rpd", [], fpga)[0] if pof else NO_INPUT
        cell, jic = self.shared_convert(work, sof, low + ".jic", ["-d", device, "-m", "ASx1", "-s", fpga])
        cells[("flash", device, "JIC")] = cell
        lines = ["device %s flash %s" % (fpga, device), "hub", "node sfl"]
        if pof:
            (cells[("flash", device, "program+verify")],
             cells[("flash", device, "examine")]) = self.active_serial(work, fpga, device, pof)
        else:
            cells[("flash", device, "program+verify")] = NO_INPUT
            cells[("flash", device, "examine")] = NO_INPUT
        if jic:
            cell, _ = self.program(work, lines, "JTAG", "PV;" + jic, "jic")
            cells[("flash", device, "JIC program+verify")] = cell or "ok"
        else:
            cells[("flash", device, "JIC program+verify")] = NO_INPUT
        return cells

    def card_roads(self, work, card, cells):
        """A card's roads through the device-manager FPGA it sits behind: the
        generator's programming object file for it, the generator's SD/MMC
        helper image of the FPGA, and the card examined over JTAG through
        the FPGA's mailbox."""
        sof = self.sample(CARD_FPGA, "sof")
        out = os.path.join(work, "%s_%s.pof" % (CARD_FPGA.lower(), card.lower()))
        rc, text = self.r.run(work, "brenmor_imggen", ["-c", "-o", "device=" + card, sof, out])
        cell = outcome(rc, text, out)
        if cell is None:
            cell = self.read_back(work, out) if os.path.isfile(out) else "FAILURE: no output"
        cells[("flash", card, "imggen POF")] = cell
        out = os.path.join(work, "sdmmc_helper.rbf")
        rc, text = self.r.run(work, "brenmor_imggen", ["--helper_image", "-o", "helper_device=" + CARD_FPGA,
                                                       "-o", "subtype=SDMMC", out])
        cell = outcome(rc, text, out)
        if cell is None and not (os.path.isfile(out) and os.path.getsize(out) > 0):
            cell = "FAILURE: no output"
        cells[("flash", card, "helper image")] = cell or "ok"
        examined = os.path.join(work, "examined.jic")
        cell, _ = self.program(work, ["device %s" % CARD_FPGA], "JTAG", "E;%s;%s" % (examined, card), "card",
                               examined)
        if cell is None:
            cell = self.read_back(work, examined) if os.path.isfile(examined) else "FAILURE: no output"
        cells[("flash", card, "examine")] = cell
        return cells

    def other_row(self, work, device):
        return {("other", device, "record"): OTHER_REASON[self.db[device]]}

    def target_road(self, work, device, kind, target):
        sof = self.sample(device, "sof")
        name = "%s_%s.%s" % (device.lower(), target.lower(), kind)
        if kind == "jic":
            args = ["-d", target, "-m", "ASx1", "-s", device]
        elif self.db[target] in PROM_FAMILIES:
            args = ["-m", "PS", "-d", target]
        else:
            args = ["-d", target]
        cell, out = self.shared_convert(work, sof, name, args, device)
        cells = {(kind, target, device): cell}
        if kind == "jic":
            cells.update(self.jic_outputs(work, device, target, out))
        return cells

    def jic_outputs(self, work, device, flash, jic):
        """The SVF, STAPL and byte code of an FPGA's indirect configuration
        file, each played on the chain of its loader image and compared with
        the programmer's program and verify of the file there."""
        rows = ["%s %s" % (flash, road) for road, _, _ in JIC_OUTPUTS]
        if jic is None:
            return {("jic", row, device): NO_INPUT for row in rows}
        lines = jic_chain(self.r.build, self.db, device, flash)
        cell, reference = self.program(work, lines, "JTAG", "PV;" + jic, "jic")
        if cell is None and not flash_state(reference):
            cell = "FAILURE: no device state"
        cells = {}
        for row, (road, ext, extra) in zip(rows, JIC_OUTPUTS):
            made, out = self.convert(work, jic, "%s_jic.%s" % (device.lower(), ext), extra)
            if out is None:
                cells[("jic", row, device)] = made
            elif cell is not None:
                cells[("jic", row, device)] = "FAILURE: the programmer's run: " + cell.replace("FAILURE: ", "")
            else:
                cells[("jic", row, device)] = self.replay(work, lines, out, reference, road.lower(), flash_state)
            if out is not None:
                os.remove(out)
        return cells

    # Scheduling.

    def tasks(self):
        """The rows' tasks: (weight, function, arguments); the large devices'
        alone with --rows large."""
        tasks = []
        for klass, devices in self.rows.items():
            for device in devices:
                is_large = device in LARGE_FPGAS
                if self.large != "all" and is_large != (self.large == "large"):
                    continue
                if klass == "fpga":
                    tasks.append((5, self.fpga_row, (device,)))
                elif klass in ("kld", "cpld"):
                    tasks.append((3, self.sample_row, (klass, device)))
                elif klass == "prom":
                    tasks.append((3, self.prom_row, (device,)))
                elif klass == "flash":
                    tasks.append((2, self.flash_row, (device,)))
                else:
                    tasks.append((0, self.other_row, (device,)))
        tasks.sort(key=lambda t: -t[0])
        return tasks

    def target_tasks(self, device):
        """The conversions of a family's FPGA to each configuration device
        and flash, once its row is done. When every direct conversion was
        refused, the conversion does not take the device at all: its target
        cells give the raw binary file's refusal without a run."""
        if device not in self.target_columns():
            return []
        direct = [self.cells.get(("fpga", device, road), "") for road in ("RBF", "SVF", "JBC", "POF")]
        if all(cell.startswith("refused") for cell in direct):
            for kind, targets in (("pof", self.pof_targets), ("jic", self.jic_targets)):
                for target in targets:
                    self.cells[(kind, target, device)] = "(%s)" % direct[0]
                    if kind == "jic":
                        for road, _, _ in JIC_OUTPUTS:
                            self.cells[(kind, "%s %s" % (target, road), device)] = NO_INPUT
            return []
        return ([(1, self.target_road, (device, "pof", target)) for target in self.pof_targets] +
                [(1, self.target_road, (device, "jic", target)) for target in self.jic_targets])

    def target_columns(self):
        """One FPGA of each family with a sample, a listed one before a
        hidden one: the target grids' columns."""
        seen, columns = set(), []
        for device in sorted(self.rows["fpga"], key=lambda d: d in HIDDEN):
            if self.db[device] not in seen and os.path.isfile(os.path.join(self.r.samples, device.lower() + ".sof")):
                seen.add(self.db[device])
                columns.append(device)
        return sorted(columns, key=self.rows["fpga"].index)

    def run_all(self, base, jobs):
        self.shared_dir = tempfile.mkdtemp(dir=base)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            pending = {pool.submit(self.run_task, base, t): t for t in self.tasks()}
            while pending:
                done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    task = pending.pop(future)
                    self.cells.update(future.result())
                    if task[1] == self.fpga_row:
                        for t in self.target_tasks(task[2][0]):
                            pending[pool.submit(self.run_task, base, t)] = t

    def leak_checked(self, arguments):
        """Whether a task's runs keep the leak checks: when each device it
        takes (its row, or its column and target) is the first of its family
        that has a road: the first FPGA with a sample (the target grids'
        column), the first flash-based FPGA or CPLD with a sample, the first
        PROM, flash and target of each family."""
        with self.lock:
            if self.firsts is None:
                self.firsts = set(self.target_columns())
                for klass, devices in list(self.rows.items()) + [("target", self.pof_targets),
                                                                 ("target", self.jic_targets)]:
                    seen = set()
                    for device in devices:
                        if klass == "fpga" or self.db[device] in seen:
                            continue
                        if klass in ("kld", "cpld") and self.sample(device, "pof") is None:
                            continue
                        seen.add(self.db[device])
                        self.firsts.add(device)
        return all(a in self.firsts for a in arguments if isinstance(a, str) and a in self.db)

    def run_task(self, base, task):
        """One task in a folder of its own; its cells."""
        _, function, arguments = task
        self.r.local.leaks = self.leak_checked(arguments)
        work = tempfile.mkdtemp(dir=base)
        try:
            return function(work, *arguments)
        finally:
            shutil.rmtree(work, ignore_errors=True)


# The hidden devices of the parts file (flags bit 0).
HIDDEN = set()


def database(build):
    """(device -> family) of the built parts file, in file order; notes the
    hidden devices."""
    devices = {}
    with open(os.path.join(build, "devdb", "pgm_parts.txt"), encoding="utf-8") as f:
        for line in f:
            tokens = line.split("#", 1)[0].split()
            if len(tokens) > 8:
                devices.setdefault(tokens[0], tokens[2])
                if tokens[8].isdigit() and int(tokens[8]) & 1:
                    HIDDEN.add(tokens[0])
    return devices


def sdm_families(build):
    """The families whose configuration flash sits behind the device manager
    (use_sdm in the built device information)."""
    with open(os.path.join(build, "devdb", "device_info.json"), encoding="utf-8") as f:
        families = json.load(f).get("families", {})
    return {key for key, traits in families.items() if traits.get("use_sdm")}


def flash_bytes(build, flash):
    """The bytes of a serial flash of the built flash list (None when unknown)."""
    with open(os.path.join(build, "devdb", "serial_flash.json"), encoding="utf-8") as f:
        for record in json.load(f).get("flashes", []):
            if record.get("device_name") == flash:
                return record["density_bits"] // 8
    return None


def jic_chain(build, db, device, flash):
    """The chain lines an FPGA's indirect configuration file is programmed
    on: a device-manager FPGA with the flash behind its mailbox, else the
    FPGA with its serial flash, a hub and the loader of version 0 that the
    loader image holds."""
    if db.get(device) in sdm_families(build):
        return ["device %s qspi=%d" % (device, flash_bytes(build, flash))]
    return ["device %s flash %s" % (device, flash), "hub m_width=4", "node sfl"]


def class_of(family):
    if family in FLASH_FPGA_FAMILIES:
        return "kld"
    if family in CPLD_FAMILIES:
        return "cpld"
    if family in PROM_FAMILIES:
        return "prom"
    if family in FLASH_FAMILIES:
        return "flash"
    if family in OTHER_FAMILIES:
        return "other"
    return "fpga"


def grids(rows, pof_targets, jic_targets, columns):
    """The table's grids: (name, title, rows, columns, note)."""
    out = []
    notes = {
        "fpga": "From `<device>.sof`: SVF, STAPL and byte code with the program operation (`-n p`); POF for the "
                "serial flash %s (`-d %s`; %s for %s, a flash large enough), RPD and IEEE 1532 from that POF; "
                "the plays and the programmer on a chain of the device with that flash behind it, a debug hub "
                "and the serial flash loader." % (CHAIN_FLASH, CHAIN_FLASH, LARGE_FLASH, " and ".join(LARGE_FPGAS)),
        "kld": "From the sample `<device>.pof`: SVF, STAPL, byte code and IEEE 1532; program and verify, and the "
               "files played, on a chain of the device.",
        "cpld": "From the sample `<device>.pof`, as the flash-based FPGAs.",
        "prom": "`brenmor_convert -c -m PS -d <device> %s.sof`, then the roads of the CPLDs from that POF; "
                "the discontinued PROMs that the converter takes with an ini switch run with it on (%s)." %
                (REFERENCE_FPGA.lower(),
                 "; ".join("`%s = on` for %s" % (switch, " and ".join(d for d in PROM_INI if PROM_INI[d] == switch))
                           for switch in sorted(set(PROM_INI.values())))),
        "flash": "Serial flashes: `-d <flash>` and `-d <flash> -m ASx1 -s %s` from `%s.sof`, RPD from the POF, "
                 "active-serial program/verify and examine through the FPGA, the JIC programmed over JTAG through "
                 "its serial flash loader (above %d Mbit the conversions only). Parallel flashes, every size: a "
                 "conversion setup (`.cof`) with %s as their parallel flash loader, passive serial; the POF "
                 "holds the flash's whole image (512 MB for CFI_4GB), read back. Cards: `-d <card>`; through the "
                 "device-manager FPGA %s: the generator's POF for the card (`brenmor_imggen -c -o device=<card> "
                 "%s.sof`), its SD/MMC helper image (`--helper_image -o helper_device=%s -o subtype=SDMMC`) and "
                 "the card examined over JTAG (`-o \"E;out.jic;<card>\"`). Flashes that need an ini enable run "
                 "with it on (`PGM_ALLOW_<flash>`, `pgm_allow_cfi4g`)." %
                 (REFERENCE_FPGA, REFERENCE_FPGA.lower(), MAX_FLASH_MBIT, REFERENCE_FPGA, CARD_FPGA,
                  CARD_FPGA.lower(), CARD_FPGA),
        "other": "Records that configure nothing on their own.",
    }
    for klass, title in CLASSES:
        out.append((klass, title, rows[klass], ROADS[klass], notes[klass]))
    out.append(("pof", "Programming object files by configuration device or flash", pof_targets, columns,
                "`brenmor_convert -c [-m PS] -d <target> <device>.sof out.pof` for one FPGA of each family: "
                "passive serial for every PROM and configuration device up to %d Mbit, and the smaller card "
                "(the serial flashes: the FPGAs' POF road and the flash rows)." % MAX_FLASH_MBIT))
    jic_rows = [row for target in jic_targets for row in [target] + ["%s %s" % (target, road)
                                                                      for road, _, _ in JIC_OUTPUTS]]
    out.append(("jic", "JTAG indirect configuration files", jic_rows, columns,
                "`brenmor_convert -c -d <flash> -m ASx1 -s <device> <device>.sof out.jic` for one FPGA of each "
                "family (the other sizes: the flash rows); below it the SVF, STAPL and byte code of that file "
                "(`-n p`), each played on the chain of its loader image (the device with the flash behind it, a "
                "debug hub and the serial flash loader of version 0; a device-manager FPGA with the flash behind "
                "its mailbox), its flash compared with the one the programmer's program and verify of the file "
                "leaves there."))
    out.append(("damaged", "Damaged copies", DAMAGED, ["SVF damaged"],
                "The played SVF with one data bit flipped (an SRAM FPGA's: its configuration shift one bit "
                "short) must fail or leave another device state."))
    return out


def table(cells, layout, legend_lines):
    lines = ["# Support matrix", "",
             "Every record of the device database through the roads of its class. Generated by",
             "`tools/supportmatrix/support_matrix.py`; the tests `support_matrix` and",
             "`support_matrix_large` fail when a refusal or failure is on neither the list of rules",
             "(`tools/supportmatrix/rules.txt`) nor the list of known gaps",
             "(`tools/supportmatrix/expected-failures.txt`), or when this file differs from a fresh",
             "run. After a change to the device data or the programs, regenerate it from the",
             "repository's top folder with", "",
             "    " + REGENERATE, "",
             "A cell is `ok` (the run succeeded and its output reads back; a play left the device as",
             "`brenmor_program` leaves it from the same source), `rule: <name> (<id>)` (the run",
             "stopped with that message, one of the programs' rules), `gap: <cause> (<id>)` (a known",
             "gap of the device data, a writer, the simulator or the samples), `%s` (the road needs an" % NO_INPUT,
             "output that another road of the row refused), `%s` (not a road of the record's kind) or" % NOT_A_ROAD,
             "`(...)` (every direct conversion of the FPGA was refused, so its target conversions are",
             "not run). Read-back: programming object and indirect configuration files through the",
             "reader (`brenmor_convert -i`), HEX and tabular text against the raw binary file's data,",
             "SVF statement by statement, STAPL and byte code must name their PROGRAM or CONFIGURE",
             "action; SVF is played by `brenmor_svfrun`, STAPL and byte code by `brenmor_program`, and",
             "the simulator's state files (and an SRAM FPGA's CONF_DONE, raised only after exactly",
             "the bits of the SVF's configuration shift) compared with the programmer's run.", ""]
    for name, title, rows, columns, note in layout:
        if rows is None:
            rows = [row for (grid, row, _) in sorted(cells) if grid == name]
        lines.extend(["## " + title, "", note, ""])
        lines.append("| | " + " | ".join(columns) + " |")
        lines.append("|---" * (len(columns) + 1) + "|")
        for row in rows:
            lines.append("| " + row + " | " + " | ".join(cells.get((name, row, c), "") for c in columns) + " |")
        lines.append("")
    lines.extend(["## Legend", ""] + legend_lines + [""])
    return "\n".join(lines)


def read_cells(text, names):
    """The cells of a written table: (grid, row, column) -> text."""
    cells = {}
    grid, columns = -1, None
    for line in text.splitlines():
        if line.startswith("## "):
            grid, columns = grid + 1, None
        elif line.startswith("|") and 0 <= grid < len(names) and not line.startswith("|---"):
            fields = [f.strip() for f in line.strip().strip("|").split("|")]
            if columns is None:
                columns = fields[1:]
            else:
                for column, cell in zip(columns, fields[1:]):
                    cells[(names[grid], fields[0], column)] = cell
    return cells


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--write")
    ap.add_argument("--check")
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("--programs", help="the build folder whose programs run (default: the build folder)")
    ap.add_argument("--slowest", type=int, default=0, help="list the N runs that took most CPU time")
    ap.add_argument("--device", action="append", help="only these devices (no table check)")
    ap.add_argument("--relabel", action="store_true",
                    help="run nothing: label the cells of the table given to --write again from the lists")
    ap.add_argument("--rows", choices=["all", "large", "others"], default="all",
                    help="the large devices' roads, the others' or all (a check of part of the cells takes "
                         "the other cells from the committed table)")
    args = ap.parse_args()

    rules = read_rules(RULES_FILE)
    gaps = read_gaps(EXPECTED_FILE)
    runner = Runner(args.build, args.programs)
    db = database(runner.build)
    rows = {klass: [] for klass, _ in CLASSES}
    for device, family in db.items():
        rows[class_of(family)].append(device)
    if args.device:
        rows = {k: [d for d in v if d in args.device] for k, v in rows.items()}

    def small(name, family):
        # Serial flashes and the configuration devices of family 69 end their
        # names in their size in Mbit.
        m = re.search(r"(\d+)$", name)
        return family not in ("10", "69") or m is None or int(m.group(1)) <= MAX_FLASH_MBIT

    # The PROMs and configuration devices, and one card: the serial flashes'
    # roads are the FPGAs' own POF road (the chain's flash) and the flash
    # rows (every size), the other card's its flash row.
    pof_targets = [d for d, fam in db.items() if fam in PROM_FAMILIES and small(d, fam)]
    pof_targets += [d for d, fam in db.items() if fam in CARD_FAMILIES][:1]
    jic_targets = [CHAIN_FLASH]
    matrix = Matrix(runner, db, rows, pof_targets, jic_targets, args.rows)
    columns = matrix.target_columns()
    layout = grids(rows, pof_targets, jic_targets, columns)
    names = [g[0] for g in layout]
    if args.relabel:
        with open(args.write, encoding="utf-8") as f:
            matrix.cells = {k: raw_cell(v) for k, v in read_cells(f.read(), names).items()}
    else:
        base = tempfile.mkdtemp(prefix="support-matrix-")
        try:
            matrix.run_all(base, args.jobs)
        finally:
            shutil.rmtree(base, ignore_errors=True)

    cells, unlisted = {}, []
    for (grid, row, column), cell in matrix.cells.items():
        # The target grids' rows are targets, their columns the FPGAs.
        device, road = (column, "%s %s" % (grid.upper(), row)) if grid in ("pof", "jic") else (row, column)
        shown, bad = classify(cell, device, road, rules, gaps)
        cells[(grid, row, column)] = shown
        if bad:
            unlisted.append((grid, row, column, cell))
    source = args.check or args.write
    if args.rows != "all" and source and os.path.isfile(source):
        with open(source, encoding="utf-8") as f:
            committed = read_cells(f.read(), names)
        # The cells not run, as committed.
        merged = {k: v for k, v in committed.items() if k not in cells}
        merged.update(cells)
        cells = merged
    text = table(cells, layout, legend(rules, gaps)) + "\n"
    for grid, row, column, cell in sorted(unlisted):
        print("support_matrix: %s / %s / %s: %s is neither a rule nor a listed gap" % (grid, row, column, cell),
              file=sys.stderr)
    status = 1 if unlisted else 0
    if args.rows == "all" and not args.device:
        for gap in gaps:
            if not gap.used:
                print("support_matrix: note: no cell is the listed gap %s | %s | %s | %s any more" %
                      (gap.cause, gap.key, ",".join(gap.rows), ",".join(gap.roads)), file=sys.stderr)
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
        print("%.1f s CPU in %d runs (%d with leak checks)" % (sum(t[1] for t in runner.times), len(runner.times),
                                                              runner.leak_runs), file=sys.stderr)
    print("support_matrix: %d cells, %d ok, %d unlisted" %
          (len(matrix.cells), sum(v == "ok" for v in matrix.cells.values()), len(unlisted)))
    return status


if __name__ == "__main__":
    sys.exit(main())
