#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The statuses docs/Integration.md gives for a control operation, against
the protocol header: the operation's row in the guide's call table names
every status the header's comment lists for that operation (the EFI_...
names, and the passed-on status of the record's deletion for op 1).

usage: DocStatusesTests.py --source DIR
"""
import argparse
import os
import re
import sys
import unittest

ARGUMENTS = None

# (op number, the op's macro as the guide's row calls it, words for a status the header gives without a name)
OPERATIONS = [
    (0, "CAPSULE_STORAGE_OP_ENABLE", []),
    (1, "CAPSULE_STORAGE_OP_RESTORE_STORAGE", ["status of the record's deletion"]),
    (3, "CAPSULE_STORAGE_OP_PREPARE_STORAGE", []),
]


def read(relative):
    with open(os.path.join(ARGUMENTS.source, relative), encoding="utf-8") as text_file:
        return text_file.read()


def header_block(header, op):
    """The header's comment lines of one op: from "Op N," to the next op's line."""
    match = re.search(r"^\s+Op %d, .*?(?=^\s+(?:Op [0-9]|Other codes))" % op, header, re.MULTILINE | re.DOTALL)
    return " ".join(match.group(0).split()) if match else None


class DocStatuses(unittest.TestCase):
    def test_each_row_names_every_status_the_header_gives(self):
        header, guide = read("Include/CapsuleStorageProtocol.h"), read("docs/Integration.md")
        for op, macro, unnamed in OPERATIONS:
            with self.subTest(op=op):
                block = header_block(header, op)
                self.assertIsNotNone(block, "the header has no comment for op %d" % op)
                rows = [line for line in guide.splitlines() if line.startswith("|") and "`Control(This, %s," % macro in line]
                # The first row of the op: a later one ("as before") repeats it in the next boot.
                self.assertTrue(rows, "the guide's call table has no row for %s" % macro)
                statuses = sorted(set(re.findall(r"EFI_[A-Z_]+", block)))
                self.assertIn("EFI_SUCCESS", statuses)
                missing = [status for status in statuses if status not in rows[0]]
                self.assertEqual(missing, [], "the guide's row for op %d lacks %s, which the header lists" % (op, missing))
                for words in unnamed:
                    self.assertIn(words, block.replace("\u2019", "'"), "the header no longer says %r" % words)
                    self.assertIn(words, rows[0], "the guide's row for op %d does not give the %s" % (op, words))


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
