#!/usr/bin/env python3
"""One command line per device and road that the device data open, and the
conversions that must refuse with a message: each run on this build and
compared with its expected result ("ok": exit code 0 and an output that reads
back; "refused <id>": that error message and no output).

    device_roads.py <build folder>

The runs share the support matrix's runner: the built device database, the
simulated chain of the device with its serial flash, and the same read-back.
"""
import concurrent.futures
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "supportmatrix"))
import support_matrix  # noqa: E402

SVF = ["-n", "p", "-g", "3.3", "-q", "10MHz"]
# An indirect configuration file of TMB52 for a flash that holds its design.
JIC_FLASH = "KRDQ16"
JIC = ["-d", JIC_FLASH, "-m", "ASx1", "-s", "TMB52"]
# The same for a device-manager FPGA (its name follows): the quad-SPI flash
# behind its mailbox.
SDM_FLASH = "KRDQ64"
SDM_JIC = ["-d", SDM_FLASH, "-m", "ASx1", "-s"]

# (device sample, program, arguments ({sof}: the sample, {out}: the output
# folder), output file or None, expected result).
CASES = [
    # Conversions of the families whose records now say the converter takes
    # them (MIRDALE and VELDRIN10GX through the generator flow with control
    # data of their own, OLV74 with its LUT-RAM address map).
    ("UNL36", "convert", ["-c", "{sof}", "{out}/unl36.rbf"], "unl36.rbf", "ok"),
    ("MRD22", "convert", ["-c", "{sof}", "{out}/mrd22.rbf"], "mrd22.rbf", "ok"),
    ("VLE34", "convert", ["-c", "{sof}", "{out}/vle34.rbf"], "vle34.rbf", "ok"),
    ("KRN58", "convert", ["-c", "{sof}", "{out}/krn58.rbf"], "krn58.rbf", "ok"),
    ("KRB46", "convert", ["-c", "{sof}", "{out}/krb46.rbf"], "krb46.rbf", "ok"),
    ("VLG47", "convert", ["-c", "{sof}", "{out}/vlg47.rbf"], "vlg47.rbf", "ok"),
    ("VLP26", "convert", ["-c", "{sof}", "{out}/vlp26.rbf"], "vlp26.rbf", "ok"),
    ("GRC82", "convert", ["-c", "{sof}", "{out}/grc82.rbf"], "grc82.rbf", "ok"),
    ("VNC57", "convert", ["-c", "{sof}", "{out}/vnc57.rbf"], "vnc57.rbf", "ok"),
    ("OLV74", "convert", ["-c", "{sof}", "{out}/olv74.rbf"], "olv74.rbf", "ok"),
    # SKELAN's designs go through the bitstream assembler without the
    # bitstream count, as GLIMSEN's do.
    ("SKL94", "convert", ["-c", "{sof}", "{out}/skl94.rbf"], "skl94.rbf", "ok"),
    ("VLG47", "convert", ["-c", "-n", "p", "{sof}", "{out}/vlg47.jbc"], "vlg47.jbc", "ok"),
    # HLW118 keeps its record tree: its vector files are written.
    ("HLW118", "convert", ["-c", "-n", "p", "{sof}", "{out}/hlw118.jam"], "hlw118.jam", "ok"),
    ("HLW118", "convert", ["-c"] + SVF + ["{sof}", "{out}/hlw118.svf"], "hlw118.svf", "ok"),
    # A design of a device that no STAPL class configures is refused by name,
    # as its SVF file is, not written with only the IDCODE check.
    ("MRD22", "convert", ["-c", "-n", "p", "{sof}", "{out}/mrd22.jbc"], "mrd22.jbc", "refused 210066"),
    ("MRD22", "convert", ["-c"] + SVF + ["{sof}", "{out}/mrd22.svf"], "mrd22.svf", "refused 210015"),
    # The device managers of FSK66 and GRC82 take their configuration over
    # JTAG: their STAPL and byte-code files carry it.
    ("FSK66", "convert", ["-c", "-n", "p", "{sof}", "{out}/fsk66.jbc"], "fsk66.jbc", "ok"),
    ("GRC82", "convert", ["-c", "-n", "p", "{sof}", "{out}/grc82.jam"], "grc82.jam", "ok"),
    # Serial flashes of the families whose records now take them.
    ("PEL18", "convert", ["-c", "-d", "KRDQ16", "{sof}", "{out}/pel18.pof"], "pel18.pof", "ok"),
    ("KVV86", "convert", ["-c", "-d", "KRDQ16", "{sof}", "{out}/kvv86.pof"], "kvv86.pof", "ok"),
    ("VST20", "convert", ["-c", "-d", "KRDQ16", "{sof}", "{out}/vst20.pof"], "vst20.pof", "ok"),
    ("BRM38", "convert", ["-c", "-d", "KRDQ16", "{sof}", "{out}/brm38.pof"], "brm38.pof", "ok"),
    # Indirect configuration files through the new loader images.
    ("KVV86", "convert", ["-c", "-d", "KRDQ16", "-m", "ASx1", "-s", "KVV86", "{sof}", "{out}/kvv86.jic"],
     "kvv86.jic", "ok"),
    ("BRM38", "convert", ["-c", "-d", "KRDQ16", "-m", "ASx1", "-s", "BRM38", "{sof}", "{out}/brm38.jic"],
     "brm38.jic", "ok"),
    ("OLV74", "convert", ["-c", "-d", "KRDQ16", "-m", "ASx1", "-s", "OLV74", "{sof}", "{out}/olv74.jic"],
     "olv74.jic", "ok"),
    # JTAG configuration of the families whose records now give their
    # configuration instruction, CONF_DONE cell and SRAM timing.
    ("UNL36", "configure", [], None, "ok"),
    ("MRD22", "configure", [], None, "ok"),
    ("FWD62", "configure", [], None, "ok"),
    ("VST20", "configure", [], None, "ok"),
    ("KRN58", "configure", [], None, "ok"),
    ("KRB46", "configure", [], None, "ok"),
    ("FSK66", "configure", [], None, "ok"),
    ("VLG47", "configure", [], None, "ok"),
    ("GRC82", "configure", [], None, "ok"),
    ("VNC57", "configure", [], None, "ok"),
    ("OLV74", "configure", [], None, "ok"),
    ("HLW118", "configure", [], None, "ok"),
    ("BRM38", "configure", [], None, "ok"),
    ("BRAMOLDEN2A", "configure", [], None, "ok"),
    ("SKL94", "configure", [], None, "ok"),
    ("GLM196", "configure", [], None, "ok"),
    # A design far larger than a cascade of older PROMs is refused with the
    # count, not cut into thousands of files.
    ("ORB288", "convert", ["-c", "-d", "KRD1P24", "{sof}", "{out}/orb288.pof"], "orb288.pof", "refused 210976"),
    # An SRAM object file has no verify operation.
    ("ORB140", "convert", ["-c", "-n", "v", "-g", "3.3", "-q", "10MHz", "{sof}", "{out}/orb140.svf"], "orb140.svf",
     "refused 210959"),
    # An indirect configuration file's SVF, STAPL and byte code do the
    # programmer's whole job: they load the loader image, then erase, program
    # and verify the flash through the loader of that image (version 0), and
    # leave the flash as the programmer leaves it from the same file, and
    # fail on a flash that keeps one bit wrong and on another flash.
    ("TMB52", "jic", JIC, "tmb52.svf", "ok"),
    ("TMB52", "jic", JIC, "tmb52.jbc", "ok"),
    ("TMB52", "jic", JIC, "tmb52.jam", "ok"),
    # A device-manager FPGA's STAPL and byte code load the loader image, then
    # erase, program and verify the quad-SPI flash through the device
    # manager's mailbox, as the programmer does from the same file.
    ("GLM196", "jic", SDM_JIC + ["GLM196"], "glm196.jam", "ok"),
    ("GLM196", "jic", SDM_JIC + ["GLM196"], "glm196.jbc", "ok"),
    ("SKL94", "jic", SDM_JIC + ["SKL94"], "skl94.jam", "ok"),
    ("SKL94", "jic", SDM_JIC + ["SKL94"], "skl94.jbc", "ok"),
    ("FSK66", "jic", SDM_JIC + ["FSK66"], "fsk66.jbc", "ok"),
]

# The chain of an indirect configuration file's loader image: the FPGA, its
# serial flash, a hub and the loader of version 0 that the image holds.
JIC_CHAIN = ["device TMB52 flash %s" % JIC_FLASH, "hub m_width=4", "node sfl"]


SOURCES = support_matrix.ONCE()


def source_and_reference(matrix, work, sof, args, chain):
    """The JIC of the sample and the programmer's program and verify of it on
    chain, made once for these arguments in a folder beside the case's work
    folder (kept for the other cases until the run ends): (failed cell or
    None, JIC, reference state)."""
    def make():
        work_once = tempfile.mkdtemp(dir=os.path.dirname(work))
        cell, jic = matrix.convert(work_once, sof, "source.jic", args)
        if jic is None:
            return "JIC: " + cell, None, None
        cell, reference = matrix.program(work_once, chain, "JTAG", "PV;" + jic, "program")
        if cell is not None:
            return "program: " + cell, None, None
        return None, jic, reference
    return SOURCES.get((sof, tuple(args), tuple(chain)), make)


def jic_case(runner, work, sof, args, output):
    """The JIC of the sample, the output made from it, the programmer's
    program and verify of the JIC and the output's play on the same chain;
    the cell."""
    db = support_matrix.database(runner.build)
    matrix = support_matrix.Matrix(runner, db, {}, [], [], "all")
    device = args[-1]
    if db.get(device) in support_matrix.sdm_families(runner.build):
        return sdm_jic_case(matrix, work, sof, args, output, device)
    matrix.shared_dir = work
    failed, jic, reference = source_and_reference(matrix, work, sof, args, JIC_CHAIN)
    if failed is not None:
        return failed
    extra = SVF if output.endswith(".svf") else ["-n", "p"]
    cell, out = matrix.convert(work, jic, output, extra)
    if out is None:
        return cell
    if not support_matrix.flash_state(reference):
        return "FAILURE: no device state"
    cell = matrix.replay(work, JIC_CHAIN, out, reference, "play", support_matrix.flash_state)
    if cell != "ok":
        return cell
    # A flash that keeps one bit of a page wrong: the file's verify must fail.
    played, _ = matrix.play(work, JIC_CHAIN[:-1] + ["node sfl flip=0x100"], out, "faulty")
    if played is None:
        return "FAILURE: a faulty flash passes"
    # Another flash than the file's (larger, so the data fits): the file
    # must refuse it by its identification, as the programmer does.
    played, _ = matrix.play(work, ["device TMB52 flash KRDQ64"] + JIC_CHAIN[1:], out, "other")
    return "FAILURE: another flash passes" if played is None else "ok"


def sdm_jic_case(matrix, work, sof, args, output, device):
    """jic_case for a device-manager FPGA: the flash behind its mailbox."""
    size = support_matrix.flash_bytes(matrix.r.build, SDM_FLASH)
    chain = ["device %s qspi=%d" % (device, size)]
    failed, jic, reference = source_and_reference(matrix, work, sof, args, chain)
    if failed is not None:
        return failed
    cell, out = matrix.convert(work, jic, output, ["-n", "p"])
    if out is None:
        return cell
    flash = support_matrix.flash_state(reference)
    if not flash or all(b == 0xFF for data in flash.values() for b in data):
        return "FAILURE: no device state"
    cell = matrix.replay(work, chain, out, reference, "play", support_matrix.flash_state)
    if cell != "ok":
        return cell
    # A flash with a worn cell: the program's verify must fail.
    played, _ = matrix.play(work, ["device %s qspi=%d qspi_flip=0x100" % (device, size)], out, "faulty")
    if played is None:
        return "FAILURE: a faulty flash passes"
    # A flash too small for the file: refused before anything is written.
    played, state = matrix.play(work, ["device %s qspi=%d" % (device, size // 2)], out, "small")
    if played is None:
        return "FAILURE: a smaller flash passes"
    if any(b != 0xFF for data in support_matrix.flash_state(state).values() for b in data):
        return "FAILURE: a smaller flash was written"
    return "ok"


def run_case(runner, base, case):
    device, kind, args, output, expected = case
    work = tempfile.mkdtemp(dir=base)
    try:
        sof = os.path.join(runner.samples, device.lower() + ".sof")
        if kind == "configure":
            chain = os.path.join(work, "device.chain")
            with open(chain, "w") as f:
                f.write("cable USB-Fennick USB-0 features=0x2000\ndevice %s flash %s\nhub\nnode sfl\n"
                        % (device, support_matrix.CHAIN_FLASH))
            rc, text = runner.run(work, "brenmor_program", ["-c", "USB-Fennick", "-m", "JTAG", "-o", "P;" + sof],
                                  chain)
            cell = support_matrix.outcome(rc, text) or "ok"
        elif kind == "jic":
            cell, text = jic_case(runner, work, sof, args, output), ""
        else:
            full = [a.replace("{sof}", sof).replace("{out}", work) for a in args]
            out = os.path.join(work, output)
            rc, text = runner.run(work, "brenmor_convert", full)
            cell = support_matrix.outcome(rc, text, out)
            if cell is None:
                matrix = support_matrix.Matrix(runner, support_matrix.database(runner.build), {}, [], [], "all")
                matrix.shared_dir = work  # its shared conversions go with the case
                cell = matrix.read_back(work, out, device) if os.path.isfile(out) else "FAILURE: no output"
            # A refusal leaves no part of a split output either.
            left = sorted(n for n in os.listdir(work) if n.startswith(output.rsplit(".", 1)[0]))
            if cell != "ok" and left:
                cell = "FAILURE: left %s" % ", ".join(left)
        return case, cell, text
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    runner = support_matrix.Runner(sys.argv[1])
    base = tempfile.mkdtemp(prefix="device_roads.")
    failed = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for case, cell, text in pool.map(lambda c: run_case(runner, base, c), CASES):
                line = "%-12s %-9s %s" % (case[0], case[1], " ".join(case[2]))
                if case[1] == "jic":
                    line += " -> " + case[3]
                if cell != case[4]:
                    failed += 1
                    print("FAIL %s: %s, expected %s\n%s" % (line, cell, case[4], text))
                else:
                    print("ok   %s: %s" % (line, cell))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
