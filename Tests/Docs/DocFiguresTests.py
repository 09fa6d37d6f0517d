#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The figures README.md and docs/Integration.md give, against the build:
the context record's size (compiled for the firmware target, where the
pointers and the protocol make it what the firmware allocates), the
pending-update record's size, the image's SizeOfImage in KiB, the
protocol revision and the most capsules one save takes. Each figure is read from the documents' own words, so a
document that drifts from the code fails here with both numbers.

usage: DocFiguresTests.py --source DIR --generated DIR --image X.efi --clang CLANG -- FIRMWARE-FLAGS...
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ARGUMENTS = None
FLAGS = []

# (document, pattern whose group is the figure, the build's figure it must equal)
FIGURES = [
    ("docs/Integration.md", r"the context record, with the protocol embedded[^|]* \| [^|]+ \| (\d+) bytes", "context"),
    ("docs/Integration.md", r"good is the image and the (\d+)-byte record", "context"),
    ("docs/Integration.md", r"\"CapsuleUpdateDataHDD\" \((\d+) bytes\)", "record"),
    ("README.md", r"Write or read the (\d+)-byte pending-update record", "record"),
    ("docs/Integration.md", r"\| (\d+) KiB \(`SizeOfImage` of release", "image-kib"),
    ("README.md", r"`Revision` is (0x[0-9A-Fa-f]+)", "revision"),
    ("docs/Integration.md", r"checks `Revision` \((0x[0-9A-Fa-f]+)\)", "revision"),
    ("README.md", r"SaveCapsules\(list, count\) +1 to (\d+) capsules", "capsules"),
    ("docs/Integration.md", r"1 to `CAPSULE_STORAGE_MAX_CAPSULES` \((\d+)\) capsules", "capsules"),
]

# Each build figure the probe asserts: the expression, compiled for the firmware.
PROBE = {
    "context": "sizeof(CAPSULE_STORAGE_PRIVATE)",
    "record": "sizeof(CAPSULE_STORAGE_PENDING_RECORD)",
    "revision": "CAPSULE_STORAGE_PROTOCOL_REVISION",
    "capsules": "CAPSULE_STORAGE_MAX_CAPSULES",
}


def size_of_image(path):
    with open(path, "rb") as image_file:
        image = image_file.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    return struct.unpack_from("<I", image, pe + 24 + 56)[0]


class DocFigures(unittest.TestCase):
    def figures(self):
        found = []
        for document, pattern, figure in FIGURES:
            with open(os.path.join(ARGUMENTS.source, document), encoding="utf-8") as text_file:
                match = re.search(pattern, text_file.read())
            self.assertIsNotNone(match, "%s no longer says %r" % (document, pattern))
            found.append((document, match.group(1), figure))
        return found

    def test_sizes_and_revision_match_the_firmware_build(self):
        lines = ["#include <CapsuleStorage/CapsuleStoragePrivate.h>",
                 "#include <CapsuleStorage/PendingRecordFormat.h>"]
        for document, text, figure in self.figures():
            if figure in PROBE:
                lines.append('static_assert(%s == %s, "%s gives %s for %s");' %
                             (PROBE[figure], text, document, text, PROBE[figure]))
        with tempfile.TemporaryDirectory() as folder:
            probe = os.path.join(folder, "DocFigures.cpp")
            with open(probe, "w", encoding="utf-8") as source:
                source.write("\n".join(lines) + "\n")
            command = [ARGUMENTS.clang] + FLAGS + ["-std=c++17", "-I" + ARGUMENTS.source,
                                                   "-I" + os.path.join(ARGUMENTS.source, "Include"),
                                                   "-I" + ARGUMENTS.generated, "-fsyntax-only", probe]
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_image_size_matches_the_built_image(self):
        kib = size_of_image(ARGUMENTS.image) // 1024
        for document, text, figure in self.figures():
            if figure == "image-kib":
                self.assertEqual(int(text), kib, "%s gives %s KiB, the image's SizeOfImage is %d KiB" %
                                 (document, text, kib))


def main():
    global ARGUMENTS, FLAGS
    arguments = sys.argv[1:]
    if "--" in arguments:
        FLAGS = arguments[arguments.index("--") + 1:]
        arguments = arguments[:arguments.index("--")]
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--source", "--generated", "--image", "--clang"):
        parser.add_argument(option, required=True)
    ARGUMENTS, rest = parser.parse_known_args(arguments)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
