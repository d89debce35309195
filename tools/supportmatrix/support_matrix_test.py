#!/usr/bin/env python3
"""Unit tests of the support matrix tool: its lists of rules and gaps, the
classification of cells, the legend, and the read-back helpers."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support_matrix as sm  # noqa: E402


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Lists(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.rules = sm.read_rules(write(self.dir.name, "rules.txt",
                                         "# comment\n210125 discontinued  the device is discontinued\n"
                                         "19516 generator-family  imggen's families only\n"
                                         "210009 | die-class | KRD2* | POF (PS) | not a converter target\n"
                                         "210009 | die-class | * | POF KRD2* | not a converter target\n"))
        self.gaps = sm.read_gaps(write(self.dir.name, "gaps.txt",
                                       "data | 210009 | UNL36,MRD* | * | support_cpf missing\n"
                                       "writer | failure | FSK66 | STAPL play,JBC play | no configuration\n"
                                       "data | 210125 | KRN58 | POF KRD* | a gap before the rule\n"))

    def tearDown(self):
        self.dir.cleanup()

    def test_classification(self):
        cases = [
            # cell, row, road -> shown, unlisted
            ("ok", "ORB140", "RBF", "ok", False),
            (sm.NO_INPUT, "ORB140", "RPD", sm.NO_INPUT, False),
            ("refused 210125", "ORB140", "RBF", "rule: discontinued (210125)", False),
            ("(refused 210125)", "ORB140", "POF KRDQ16", "rule: discontinued (210125)", False),
            ("refused 210009", "UNL36", "SVF", "gap: data (210009)", False),
            ("refused 210009", "MRD22", "JTAG configure", "gap: data (210009)", False),
            # The gap comes before the rule of the same id.
            ("refused 210125", "KRN58", "POF KRD2P20", "gap: data (210125)", False),
            ("refused 210125", "KRN58", "RBF", "rule: discontinued (210125)", False),
            ("FAILURE: play leaves another state", "FSK66", "JBC play",
             "gap: writer (play leaves another state)", False),
            # A rule of some cells only.
            ("refused 210009", "KRD2S16", "POF (PS)", "rule: die-class (210009)", False),
            ("refused 210009", "ORB140", "POF KRD2S16", "rule: die-class (210009)", False),
            ("refused 210009", "KRD2S16", "SVF", "UNLISTED refused 210009", True),
            # Neither a rule nor listed: the test fails.
            ("refused 210009", "ORB140", "SVF", "UNLISTED refused 210009", True),
            ("refused 213002", "UNL36X", "JTAG configure", "UNLISTED refused 213002", True),
            ("FAILURE: internal error", "FSK66", "SVF", "FAILURE: internal error", True),
        ]
        for cell, row, road, shown, unlisted in cases:
            with self.subTest(cell=cell, row=row, road=road):
                self.assertEqual(sm.classify(cell, row, road, self.rules, self.gaps), (shown, unlisted))

    def test_relabel_finds_the_run_cell(self):
        for cell, row, road, _, _ in [("refused 210125", "ORB140", "RBF", 0, 0), ("refused 210009", "UNL36", "SVF", 0, 0),
                                      ("refused 213002", "X", "Y", 0, 0), ("ok", "X", "Y", 0, 0),
                                      ("FAILURE: play leaves another state", "FSK66", "JBC play", 0, 0)]:
            shown, _ = sm.classify(cell, row, road, self.rules, self.gaps)
            self.assertEqual(sm.raw_cell(shown), cell)

    def test_legend_names_every_rule_and_gap(self):
        text = "\n".join(sm.legend(self.rules, self.gaps))
        self.assertIn("| rule: discontinued (210125) | the device is discontinued |", text)
        self.assertIn("| rule: generator-family (19516) |", text)
        self.assertIn("| rule: die-class (210009) | not a converter target (KRD2* / POF (PS)) |", text)
        self.assertIn("| gap: data (210009) | UNL36, MRD* / * | support_cpf missing |", text)
        self.assertIn("| gap: writer (failure) | FSK66 / STAPL play, JBC play | no configuration |", text)
        # Rules in message-id order.
        self.assertLess(text.index("19516"), text.index("210125"))

    def test_bad_lists_are_refused(self):
        for name, text, reader in [
                ("r1.txt", "discontinued 210125 text\n", sm.read_rules),
                ("r2.txt", "210125 a text\n210125 b text\n", sm.read_rules),
                ("r3.txt", "210125 lonely\n", sm.read_rules),
                ("r4.txt", "210125 a text\n210125 | b | X | * | text\n", sm.read_rules),
                ("r5.txt", "210125 | b | X | * \n", sm.read_rules),
                ("g1.txt", "data | 210009 | UNL36 | *\n", sm.read_gaps),
                ("g2.txt", "weather | 210009 | UNL36 | * | why\n", sm.read_gaps),
                ("g3.txt", "data | refused | UNL36 | * | why\n", sm.read_gaps)]:
            with self.subTest(name=name):
                with self.assertRaises(ValueError):
                    reader(write(self.dir.name, name, text))

    def test_shipped_lists_read(self):
        rules = sm.read_rules(sm.RULES_FILE)
        gaps = sm.read_gaps(sm.EXPECTED_FILE)
        self.assertTrue(rules)
        # No message id is a rule and a gap everywhere at once.
        for gap in gaps:
            self.assertFalse(gap.key in rules and any(not r.scoped() for r in rules[gap.key]) and
                             gap.rows == ["*"] and gap.roads == ["*"], gap.key)

    def test_shipped_rules_tell_the_cards_roads_apart(self):
        # One message id, several rules: the cards' roads take their own
        # before the rule of the same id that covers the other rows.
        rules = sm.read_rules(sm.RULES_FILE)
        cases = [
            ("refused 19516", "SDMMC_8GB", "imggen POF", "rule: cfg-device-family (19516)"),
            ("refused 19516", "SDMMC_32GB", "helper image", "rule: helper-family (19516)"),
            ("refused 19516", "ORB140", "imggen JIC", "rule: generator-family (19516)"),
            ("refused 213035", "SDMMC_8GB", "examine", "rule: flash-image-limit (213035)"),
            ("refused 213035", "SDMMC_8GB", "POF", "rule: cfg-device-list (213035)"),
            ("refused 213035", "GLM196", "POF SDMMC_8GB", "rule: cfg-device-list (213035)"),
        ]
        for cell, row, road, shown in cases:
            with self.subTest(row=row, road=road):
                self.assertEqual(sm.classify(cell, row, road, rules, []), (shown, False))
        # A refusal of these ids on another road is no rule.
        self.assertTrue(sm.classify("refused 213035", "ORB140", "RBF", rules, [])[1])
        self.assertTrue(sm.classify("refused 19516", "ORB140", "RBF", rules, [])[1])


class Outcomes(unittest.TestCase):
    def test_outcome(self):
        cases = [
            (0, "Info: done", None),
            (1, "Error (210009): Device UNL36 is not supported", "refused 210009"),
            (1, "no message at all", "FAILURE: no error message"),
            (1, "Error (24107): Operation failed", "FAILURE: no error message"),
            (3, "Error (1): x", "FAILURE: exit 3 (1)"),
            (-11, "", "FAILURE: signal 11"),
            (None, "", "FAILURE: timed out"),
            (0, "x.cpp:1: runtime error: shift", "FAILURE: sanitizer report"),
            (1, "Internal Error: iter == end()", "FAILURE: internal error"),
        ]
        for rc, out, cell in cases:
            with self.subTest(out=out):
                self.assertEqual(sm.outcome(rc, out), cell)

    def test_class_of_families(self):
        cases = {"2": "fpga", "50": "fpga", "72": "kld", "43": "cpld", "68": "cpld", "25": "prom", "69": "prom",
                 "10": "flash", "40": "flash", "55": "flash", "56": "other", "73": "other"}
        for family, klass in cases.items():
            self.assertEqual(sm.class_of(family), klass, family)


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def test_actions(self):
        cases = [
            ("a.jam", b'NOTE "CREATOR" "x";\nACTION PROGRAM = DO_CONFIGURE;\n', True),
            ("b.jam", b'ACTION CHECK_IDCODE = DO_IDCODE;\nACTION READ_IDCODE = R;\n', False),
            ("c.jbc", b"JBC\0\0CHECK_IDCODE\0PROGRAM\0xx", True),
            ("d.jbc", b"JBC\0\0CHECK_IDCODE\0READ_IDCODE\0", False),
        ]
        for name, data, carries in cases:
            path = os.path.join(self.dir.name, name)
            with open(path, "wb") as f:
                f.write(data)
            self.assertEqual(sm.carries_action(path), carries, name)

    def test_damaged_svf_copies(self):
        svf = write(self.dir.name, "a.svf", "SIR 10 TDI (002);\nSDR 8 TDI (FF);\nSDR 12 TDI (0ABC) TDO (000);\n"
                                            "RUNTEST 10 TCK;\n")
        self.assertEqual(sm.longest_sdr(svf), 12)
        flipped = os.path.join(self.dir.name, "f.svf")
        self.assertTrue(sm.damage_svf(svf, flipped))
        text, original = read(flipped), read(svf)
        self.assertNotEqual(text, original)
        self.assertEqual(len(text), len(original))
        self.assertIn("SDR 8 TDI (FF);", text)
        sm.check_svf(flipped)
        cut = os.path.join(self.dir.name, "c.svf")
        self.assertTrue(sm.cut_svf(svf, cut))
        self.assertEqual(sm.longest_sdr(cut), 11)
        self.assertIn("SDR 11 TDI (2BC);", read(cut))
        sm.check_svf(cut)
        empty = write(self.dir.name, "e.svf", "SIR 10 TDI (002);\n")
        self.assertFalse(sm.damage_svf(empty, flipped))

    def test_table_round_trip(self):
        rows = {k: [] for k, _ in sm.CLASSES}
        rows["fpga"] = ["ORB140"]
        rows["other"] = ["GENERIC"]
        layout = sm.grids(rows, ["KRDQ16"], ["KRDQ16"], ["ORB140"])
        cells = {("fpga", "ORB140", "RBF"): "ok", ("other", "GENERIC", "record"): "no road: a placeholder record",
                 ("pof", "KRDQ16", "ORB140"): "rule: discontinued (210125)",
                 ("damaged", "ORB140", "SVF damaged"): "ok"}
        text = sm.table(cells, layout, ["| cell | the program's rule |"])
        read = sm.read_cells(text, [g[0] for g in layout])
        for key, value in cells.items():
            self.assertEqual(read[key], value, key)


class LeakChecks(unittest.TestCase):
    def test_first_device_of_each_family_keeps_them(self):
        with tempfile.TemporaryDirectory() as samples:
            # FPGAs A1 (no sample), A2 and B1; CPLDs C1 (no sample) and C2; PROMs P1 and P2 of one family.
            for name in ("a2.sof", "b1.sof", "c2.pof"):
                write(samples, name, "")
            runner = type("R", (), {"samples": samples})()
            db = {"A1": "1", "A2": "1", "B1": "2", "C1": "41", "C2": "41", "P1": "25", "P2": "25"}
            rows = {"fpga": ["A1", "A2", "B1"], "cpld": ["C1", "C2"], "prom": ["P1", "P2"]}
            matrix = sm.Matrix(runner, db, rows, ["P1", "P2"], [], "all")
            for arguments, checked in [(("A1",), False), (("A2",), True), (("B1",), True),
                                       (("cpld", "C1"), False), (("cpld", "C2"), True),
                                       (("P1",), True), (("P2",), False),
                                       (("A2", "pof", "P1"), True), (("A2", "pof", "P2"), False)]:
                self.assertEqual(matrix.leak_checked(arguments), checked, arguments)

    def test_options_without_leak_checks(self):
        self.assertEqual(sm.without_leak_checks("detect_leaks=1:malloc_context_size=10"),
                         "malloc_context_size=10:detect_leaks=0")
        self.assertEqual(sm.without_leak_checks(""), "detect_leaks=0")


if __name__ == "__main__":
    unittest.main()
