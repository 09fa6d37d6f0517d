#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The host side of the harness reads the application's lines by one table
of formats and its shared check names from one header: each line kind's
fields, the lines that are not the application's, the shutdown line that
ends a run on a firmware which does not power off, the boots of a console,
and the check groups with their "N" names and undefined members.

usage: HarnessLinesTests.py --harness HARNESS-DIR [unittest arguments]
"""
import argparse
import os
import sys
import tempfile
import unittest

ARGUMENTS = None

# (console line, kind, fields) or (console line, None) for no line.
LINES = (
    ("\x1b[0mBdsDxe: HARNESS-RESULT load-driver PASS EFI_SUCCESS", "HARNESS-RESULT",
     {"check": "load-driver", "verdict": "PASS", "details": "EFI_SUCCESS"}),
    ("HARNESS-RESULT revision FAIL 0x1000 (expected 0x1001)", "HARNESS-RESULT",
     {"check": "revision", "verdict": "FAIL", "details": "0x1000 (expected 0x1001)"}),
    ("HARNESS-VALUE esp-0 partition 11111111-2222-3333-4444-555555555555", "HARNESS-VALUE",
     {"name": "esp-0", "value": "partition 11111111-2222-3333-4444-555555555555"}),
    ("HARNESS-CAPSULE 3 3B8C8162-188C-46A4-AEC9-BE43F1D65697 300", "HARNESS-CAPSULE",
     {"index": "3", "guid": "3B8C8162-188C-46A4-AEC9-BE43F1D65697", "size": "300"}),
    ("HARNESS-END 2 shutdown", "HARNESS-END", {"number": "2", "end": "shutdown"}),
    ("HARNESS-CUT after-write", "HARNESS-CUT", {"moment": "after-write"}),
    ("HARNESS-SCENARIO", "HARNESS-SCENARIO", {"name": ""}),
    ("HARNESS-CAPSULE 0 C0FFEE00-1234-5678-9ABC-DEF011223344", None),  # no size
    ("HARNESS-END 1", None),  # no end
    ("HARNESS-BOOT", None),  # no number
    ("HARNESS-NOTE hello", None),  # not a kind the application prints
    ("Booting /efi\\boot\\bootx64.efi", None),
)

SHUTDOWN = (
    ("HARNESS-END 1 shutdown", True),
    ("U-Boot prints this HARNESS-END 3 shutdown", True),
    ("HARNESS-END 1 reset", False),
    ("HARNESS-END 1", False),
    ("HARNESS-RESULT shutdown PASS shutdown", False),
)

HEADER = """
constexpr char kCheckFirst[] = "first";
constexpr char kCheckBytes[] = "capsule-N-bytes";
constexpr const char *const kShortChecks[] = {kCheckFirst, kCheckBytes};
"""


class HarnessLines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, ARGUMENTS.harness)
        from harness import checks, console, qemu
        cls.checks, cls.console, cls.qemu = checks, console, qemu

    def test_each_line_reads_into_its_fields(self):
        for text, kind, *fields in LINES:
            with self.subTest(text=text):
                line = self.console.parse_line(self.console.clean(text))
                if kind is None:
                    self.assertIsNone(line)
                    continue
                self.assertEqual(line.kind, kind)
                self.assertEqual({name: getattr(line, name) for name in fields[0]}, fields[0])

    def test_only_the_shutdown_end_line_ends_a_run(self):
        for text, expected in SHUTDOWN:
            with self.subTest(text=text):
                self.assertIs(self.qemu.is_shutdown_line(text), expected)

    def test_boots_collect_their_lines(self):
        lines = [(1.0, "HARNESS-RESULT stray PASS before any boot"), (2.0, "HARNESS-BOOT 1"),
                 (3.0, "HARNESS-RESULT a PASS x"), (4.0, "HARNESS-CAPSULE 0 G1 10"), (5.0, "HARNESS-END 1 reset"),
                 (6.0, "HARNESS-BOOT 2"), (7.0, "HARNESS-RESULT b FAIL y z"), (9.0, "HARNESS-END 2 shutdown")]
        boots = self.console.parse(lines, 0.0)
        self.assertEqual([(boot.number, boot.end) for boot in boots], [(1, "reset"), (2, "shutdown")])
        self.assertEqual([(r.check, r.passed, r.details) for r in boots[0].results], [("a", True, "x")])
        self.assertEqual([(r.check, r.passed, r.details) for r in boots[1].results], [("b", False, "y z")])
        self.assertEqual(boots[0].capsules, [("G1", 10)])
        # Boot 2 starts when boot 1 ended (5 s) and ends at 9 s.
        self.assertEqual(boots[1].seconds, 4.0)

    def test_groups_expand_capsule_names_and_refuse_unknown_members(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "CheckNames.h")
            with open(path, "w") as header:
                header.write(HEADER)
            groups = self.checks.read_groups(path)
            self.assertEqual(groups, {"SHORT": ("first", "capsule-0-bytes", "capsule-1-bytes", "capsule-2-bytes",
                                                "capsule-3-bytes")})
            with open(path, "a") as header:
                header.write("constexpr const char *const kBadChecks[] = {kCheckFirst, kCheckMissing};\n")
            with self.assertRaises(ValueError):
                self.checks.read_groups(path)

    def test_the_application_header_gives_the_shared_groups(self):
        groups = self.checks.GROUPS
        self.assertEqual(sorted(groups), ["RESTORE", "START", "STORE", "VARIABLE"])
        self.assertEqual(groups["START"][0], "scenario-file")
        self.assertIn("capsule-3-bytes", groups["RESTORE"])
        self.assertEqual(groups["RESTORE"][:len(groups["VARIABLE"])], groups["VARIABLE"])


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--harness", required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
