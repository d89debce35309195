#!/usr/bin/env python3
"""The one exit-code table of every program: runs a table of command lines
and checks each exit code (0 success, 1 the run failed, 2 the command line
was refused, 3 internal error) and the message id of its error. Full-disk
rows run with a tiny tmpfs mounted in a private mount namespace; they are
skipped when one cannot be made.

    exit_codes.py <build folder> <source folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# (programs and arguments, expected exit code, message id that must appear
# or None, text that must appear or None). {S} is the samples folder, {D}
# the shipped data folder, {F} a folder on a full file system.
CASES = [
    # brenmor_convert
    (["convert", "-c", "-n", "p", "orb140.sof", "x.svf"], 2, None, None),
    (["convert", "-c", "-n", "p", "-g", "3.3", "-q", "fast", "orb140.sof", "x.svf"], 2, None, None),
    (["convert", "-c", "-n", "p", "-g", "3.3", "-q", "10", "orb140.sof", "x.svf"], 2, None, None),
    (["convert", "-c", "orb140.sof"], 2, None, None),
    (["convert", "-c", "-d", "KRDQ64", "-a", "0x100", "tmb52.sof", "x.pof"], 2, 213032, "mutually exclusive"),
    (["convert", "-c", "-a", "0x100", "-d", "KRDQ64", "tmb52.sof", "x.pof"], 2, 213032, "mutually exclusive"),
    (["convert", "-c", "-n", "p", "-q", "10MHz", "-a", "0x100", "orb140.sof", "x.svf"], 2, 213032, None),
    (["convert", "-c", "-n", "p", "-a", "0x100", "-q", "10MHz", "orb140.sof", "x.svf"], 2, 213032, None),
    (["convert", "--nope"], 2, 24101, None),
    (["convert", "-c", "nosuch.sof", "x.rbf"], 1, None, None),
    (["convert", "-c", "orb140.sof", "x.rbf"], 0, None, None),
    (["convert", "--help"], 0, None, None),
    # setup files: a scheme the device's family has no layout for is refused
    # by name; a NAND flash gives a file of the NAND flash, which the NAND
    # loader's chain programs and verifies
    (["convert", "-c", "fpp.cof"], 1, 16051, "Device ORB140 does not support Fast Passive Parallel scheme"),
    (["convert", "-c", "nand.cof"], 0, None, None),
    (["program", "-c", "USB-Fennick", "nand_pv.cdf"], 0, 209011, None, "nand.chain"),
    # a folder or FIFO named as the design is refused with its reason
    (["convert", "-c", "folder.sof", "x.rbf"], 1, 210006, "folder.sof: it is a folder, not a regular file"),
    (["convert", "-c", "fifo.sof", "x.rbf"], 1, 210006, "fifo.sof: it is a FIFO, not a regular file"),
    (["imggen", "-c", "fifo.sof", "x.rbf"], 1, 21999, "fifo.sof: it is a FIFO, not a regular file"),
    (["imggen", "-c", "folder.sof", "x.rbf"], 1, 21999, "folder.sof: it is a folder, not a regular file"),
    (["program", "-c", "USB-Fennick", "-m", "JTAG", "-o", "P;folder.sof"], 1, 213100,
     "folder.sof: it is a folder, not a regular file", "demo.chain"),
    (["program", "-c", "USB-Fennick", "-m", "JTAG", "-o", "P;fifo.sof"], 1, 213100,
     "fifo.sof: it is a FIFO, not a regular file", "demo.chain"),
    # brenmor_program
    (["program", "-c", "USB-Fennick", "-m", "AS", "-o", "PV;tmb52_krdq64.pof"], 1, 213047, None, "sfl.chain"),
    # a cable whose socket holds no adapter names it
    (["program", "-c", "USB-Fennick", "-m", "AS", "-o", "PV;tmb52_krdq64.pof"], 1, 209047, None, "small.chain"),
    (["program", "-c", "NoSuchCable", "-a"], 1, 213013, "NoSuchCable", "demo.chain"),
    # the three-device chain's cable has no socket adapter: its FPGA configures
    (["program", "-c", "USB-Fennick", "-m", "JTAG", "-o", "P;{S}/olv74.sof@1"], 0, 209011, None,
     "three_devices.chain"),
    (["program", "--nope"], 2, 24101, None),
    (["program", "-l"], 0, None, None, "demo.chain"),
    # off a terminal, progress lines name their step
    (["program", "-c", "USB-Fennick", "-m", "AS", "-o", "PV;tmb52_krdq64.pof"], 0, 213084, "Programming", "demo.chain"),
    (["program", "-c", "USB-Fennick", "-m", "JTAG"], 2, 213087, None, "demo.chain"),
    # brenmor_imggen
    (["imggen", "-c", "orb140.sof", "x.nosuchtype"], 2, None, None),
    (["imggen", "--nope"], 2, 24101, None),
    # an output that is a link to the input is refused before it is written
    (["imggen", "-c", "own.sof", "own_link.rbf"], 1, 19516, "is the input file"),
    # a file named after a setup file is refused, not ignored
    (["imggen", "-c", "{D}/samples/fsk66_jic.pfg", "extra.rbf"], 2, None, "extra.rbf"),
    # the chain debugger's console tools and the windows
    (["chaincheck"], 2, 24108, None),
    (["chaincheck", "--cable", "NoSuchCable"], 1, 24109, "Cables attached: USB-Fennick", "demo.chain"),
    (["chaincheck", "--cable", "USB-Fennick", "--png", "/nonexistent/brenmor/x.png"], 1, 24111, None, "demo.chain"),
    (["chaincheck", "--help"], 0, None, None),
    (["svfrun", "nosuch.svf", "--cable", "USB-Fennick"], 1, 24119, "nosuch.svf", "demo.chain"),
    (["svfrun", "--help"], 0, None, None),
    (["svfrun"], 2, 24108, None),
    (["guihost", "--help"], 0, None, None),
    (["guihost", "--nope"], 2, 24108, None),
    # a script that fails or is missing: an error message, exit code 1
    (["guihost", "--regtest", "--script", "fail.tcl"], 1, 24116, "boom", "demo.chain"),
    (["guihost", "--regtest", "--script", "nosuch.tcl"], 1, 24116, "nosuch.tcl", "demo.chain"),
    (["programw"], 1, 24113, None),
    (["programw", "nosuch.cdf"], 1, 24114, "No such file or directory"),
]

# Rows on a full file system: (arguments, text that must appear, text that
# must not appear before the error, simulated chain). Every output writer
# names the file and the system's reason, once.
FULL_DISK = [
    (["convert", "-c", "-d", "KRDQ64", "tmb52.sof", "{F}/x.pof"], "No space left on device", None, None),
    (["convert", "-c", "-d", "KRDQ64", "-m", "ASx1", "-s", "TMB52", "tmb52.sof", "{F}/x.jic"],
     "x.jic: No space left on device", None, None),
    (["convert", "-c", "-n", "p", "-g", "3.3", "-q", "10MHz", "orb140.sof", "{F}/x.svf"],
     "x.svf: No space left on device", None, None),
    (["convert", "-c", "-n", "p", "-g", "3.3", "-q", "10MHz", "orb140.sof", "{F}/x.jam"],
     "x.jam: No space left on device", None, None),
    (["convert", "-c", "-n", "p", "-g", "3.3", "-q", "10MHz", "orb140.sof", "{F}/x.jbc"],
     "x.jbc: No space left on device", None, None),
    (["convert", "-c", "-n", "p", "-g", "3.3", "-q", "10MHz", "{S}/tev7ae48.pof", "{F}/x.isc"],
     "x.isc: No space left on device", None, None),
    (["convert", "-c", "orb140.sof", "{F}/x.hexout"], "x.hexout: No space left on device", None, None),
    (["convert", "-c", "orb140.sof", "{F}/x.ttf"], "x.ttf: No space left on device", None, None),
    (["convert", "-c", "{S}/hlw118_asd.sof", "{F}/x.smh"], "x.smh: No space left on device", None, None),
    (["convert", "-p", "{S}/kvv86_pr_a.msf", "{S}/kvv86_pr_a.sof", "{F}/a.pmsf"],
     "a.pmsf: No space left on device", None, None),
    (["convert", "--merge_msf", "2", "{S}/kvv86_pr_a.msf", "{S}/kvv86_pr_b.msf", "{F}/ab.msf"],
     "ab.msf: No space left on device", None, None),
    (["convert", "-c", "a.pmsf", "{F}/a.rbf"], "a.rbf: No space left on device", "a.rbf\n", None),
    (["convert", "-e", "-k", "k.key:key1", "{S}/olv74.sof", "{F}/olv74.ekp"], "olv74.ekp: No space left on device",
     None, None),
    (["program", "-c", "USB-Fennick", "-m", "AS", "-o", "E;{F}/examined.pof;KRDQ64"], "No space left on device",
     "Successfully performed", "demo.chain"),
    (["chaincheck", "--cable", "USB-Fennick", "--png", "{F}/chain.png"], "No space left on device", "written to",
     "demo.chain"),
    (["imggen", "-c", "{S}/grc82.sof", "{F}/x.rbf"], "No space left on device", None, None),
    (["imggen", "-c", "-o", "mode=ASX4", "-o", "device=KRDQ64", "-o", "flash_loader=FSK66", "{S}/fsk66.sof",
      "fsk66.jic", "--save", "{F}/x.pfg"], "x.pfg: No space left on device", None, None),
    (["imggen", "--provision_image", "-o", "helper_device=GRC82", "-o", "bky_file=k.bky", "{F}/p.rbf"],
     "p.rbf: No space left on device", None, None),
    (["guihost", "--regtest", "--script", "end.tcl", "--screenshot", "{F}/window.png"],
     "window.png: No space left on device", "Picture of the window", "demo.chain"),
]


# Printed after a full-disk run, before the names left on its file system.
LEFT_MARK = "== left on the full file system:"


def programs(build):
    return {
        "convert": os.path.join(build, "bin", "brenmor_convert"),
        "program": os.path.join(build, "bin", "brenmor_program"),
        "imggen": os.path.join(build, "bin", "brenmor_imggen"),
        "chaincheck": os.path.join(build, "bin", "brenmor_chaincheck"),
        "svfrun": os.path.join(build, "bin", "brenmor_svfrun"),
        "guihost": os.path.join(build, "bin", "brenmor_guihost"),
        "programw": os.path.join(build, "bin", "brenmor_programw"),
    }


def command(row, exe, samples, data, full):
    words = [w.replace("{S}", samples).replace("{D}", data).replace("{F}", full) for w in row]
    return [exe[words[0]]] + words[1:]


def environment(base, source, chain):
    env = dict(base)
    env.pop("BRENMOR_SIM_CHAIN", None)
    if chain:
        env["BRENMOR_SIM_CHAIN"] = os.path.join(source, "data", "sim", chain)
    return env


def can_mount():
    try:
        run = subprocess.run(["unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        return run.returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    build, source = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    exe = programs(build)
    samples = os.path.join(build, "samples")
    data = os.path.join(source, "data")
    work = tempfile.mkdtemp(prefix="exit_codes_")
    failures = []
    try:
        base = dict(os.environ)
        for name in ("BRENMOR_CONFIG_DIR", "BRENMOR_INI", "BRENMOR_DEVDB_DIR"):
            base.pop(name, None)
        base["BRENMOR_CONFIG_DIR"] = os.path.join(work, "config")
        base["BRENMOR_SIM_TIME"] = "virtual"
        base["QT_QPA_PLATFORM"] = "offscreen"
        # A cable that is not there is not waited for.
        with open(os.path.join(work, "brenmor.ini"), "w") as ini:
            ini.write("BPGM_FIND_HW_TIMEOUT_MS = 0\n")
        for name in ("orb140.sof", "tmb52.sof"):
            shutil.copy(os.path.join(samples, name), work)
        with open(os.path.join(work, "end.tcl"), "w") as script:
            script.write("set done 1\n")
        with open(os.path.join(work, "fail.tcl"), "w") as script:
            script.write("error boom\n")
        # Setup files from the shipped parallel-flash sample: one in fast
        # passive parallel, one naming the NAND flash of that size.
        with open(os.path.join(source, "data", "samples", "orb140_cfi.cof")) as f:
            cof = f.read()
        for name, text in (("fpp", cof.replace("<mode>0</mode>", "<mode>6</mode>")),
                           ("nand", cof.replace("CFI_8MB", "NAND_8MB"))):
            with open(os.path.join(work, name + ".cof"), "w") as f:
                f.write(text.replace("orb140_cfi.pof", name + ".pof"))
        with open(os.path.join(work, "nand_pv.cdf"), "w") as f:
            f.write("JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                    "P ActionCode(Ign) Device PartName(ORB140) MfrSpec(OpMask(0) SEC_Device(NAND_8MB) "
                    "Child_OpMask(1 3) PFLPath(\"nand.pof\"));\nChainEnd;\n")
        # An output that is a link to the input.
        shutil.copy(os.path.join(samples, "grc82.sof"), os.path.join(work, "own.sof"))
        os.symlink("own.sof", os.path.join(work, "own_link.rbf"))
        # A folder and a FIFO named as design files.
        os.makedirs(os.path.join(work, "folder.sof"))
        os.mkfifo(os.path.join(work, "fifo.sof"))
        subprocess.run([exe["convert"], "-c", "-d", "KRDQ64", "tmb52.sof", "tmb52_krdq64.pof"], cwd=work,
                       env=base, stdout=subprocess.DEVNULL, check=True)
        # A region's partial SOF, a key file and a root-key file for the
        # full-disk rows.
        subprocess.run([exe["convert"], "-p", os.path.join(samples, "kvv86_pr_a.msf"),
                        os.path.join(samples, "kvv86_pr_a.sof"), "a.pmsf"], cwd=work, env=base,
                       stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(work, "k.key"), "w") as f:
            f.write("key1 %064d\n" % 3)
        os.chmod(os.path.join(work, "k.key"), 0o600)
        with open(os.path.join(work, "k.bky"), "wb") as f:
            f.write(b"BKY1\x30\0\0\0" + b"0" * 48)
        for case in CASES:
            row, expected, msg_id, text = case[:4]
            chain = case[4] if len(case) > 4 else None
            cmd = command(row, exe, samples, data, work)
            run = subprocess.run(cmd, cwd=work, env=environment(base, source, chain), stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=120)
            out = run.stdout + run.stderr
            why = []
            if run.returncode != expected:
                why.append("exit code %d, %d expected" % (run.returncode, expected))
            if msg_id is not None and not re.search(r"\(%d\): " % msg_id, out):
                why.append("no message %d" % msg_id)
            if text is not None and text not in out:
                why.append("no text %r" % text)
            if expected != 0 and not re.search(r"^Error \(\d+\): ", out, re.M):
                why.append("no error message")
            if why:
                failures.append("%s: %s\n%s" % (" ".join(row), "; ".join(why), out))
        if can_mount():
            full = os.path.join(work, "full")
            os.makedirs(full, exist_ok=True)
            for row, must, must_not, chain in FULL_DISK:
                cmd = command(row, exe, samples, data, full)
                # The tmpfs is filled before the program runs; what the
                # program leaves there is listed after it ends (the tmpfs
                # goes with the namespace).
                script = ('mount -t tmpfs -o size=64k tmpfs "$0" && (cat /dev/zero > "$0/filler" 2>/dev/null; true) '
                          '&& { "$@"; rc=$?; echo "%s"; ls -A "$0"; exit $rc; }' % LEFT_MARK)
                run = subprocess.run(["unshare", "-rm", "sh", "-c", script, full] + cmd, cwd=work,
                                     env=environment(base, source, chain), stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=120)
                stdout, _, left = run.stdout.partition(LEFT_MARK + "\n")
                out = stdout + run.stderr
                why = []
                if run.returncode != 1:
                    why.append("exit code %d, 1 expected" % run.returncode)
                if left.split() != ["filler"]:
                    why.append("left on the full disk: %s" % " ".join(left.split()))
                if must not in out:
                    why.append("no text %r" % must)
                if must_not is not None and must_not in out:
                    why.append("%r shown" % must_not)
                if why:
                    failures.append("full disk: %s: %s\n%s" % (" ".join(row), "; ".join(why), out))
        else:
            print("full-disk rows skipped: no private mount namespace")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        sys.stderr.write(f + "\n")
    print("%d rows, %d failed" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
