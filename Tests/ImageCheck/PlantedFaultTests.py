#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Plants one fault at a time in a copy of the built driver image and runs
the image check on it: each fault must make the check fail with exactly its
own message, and the untouched copy, a relocation ending on the last byte
of the image and a certificate table after the sections must pass.

The driver image carries no base relocations; the faults in relocation
blocks are planted in a second image that has some (the build with the
runtime converter).

The header fields are located here from the PE layout itself, not through
the check's own reader, so that a misread in the check cannot hide a fault.

usage: PlantedFaultTests.py --check CheckPeImage.py --image X.efi --map X.map
                            --relocated-image Y.efi --relocated-map Y.map --entry SYMBOL --subsystem NAME
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ARGUMENTS = None


class Layout:
    """Offsets of the fields the faults change, from the PE32+ layout."""

    def __init__(self, image):
        self.pe = struct.unpack_from("<I", image, 0x3C)[0]
        self.file_characteristics = self.pe + 22
        self.optional = self.pe + 24
        self.section_alignment = self.optional + 32
        self.size_of_image = struct.unpack_from("<I", image, self.optional + 56)[0]
        self.dll_characteristics = self.optional + 70
        self.directories = self.optional + 112
        count = struct.unpack_from("<H", image, self.pe + 6)[0]
        table = self.optional + struct.unpack_from("<H", image, self.pe + 20)[0]
        self.sections = {}
        for index in range(count):
            entry = table + 40 * index
            name = image[entry:entry + 8].rstrip(b"\0").decode()
            virtual_address, raw_size, raw_pointer = struct.unpack_from("<III", image, entry + 12)
            self.sections[name] = {"entry": entry, "virtual_address": virtual_address, "raw_pointer": raw_pointer,
                                   "characteristics": entry + 36}

    def directory(self, index):
        return self.directories + 8 * index

    def relocation_table(self, image):
        """The file offset of the first relocation block (the .reloc section holds the table)."""
        rva = struct.unpack_from("<I", image, self.directory(5))[0]
        section = self.sections[".reloc"]
        return section["raw_pointer"] + rva - section["virtual_address"]


def put32(image, offset, value):
    struct.pack_into("<I", image, offset, value)


def make_writable_executable(image, layout):
    characteristics = layout.sections[".data"]["characteristics"]
    put32(image, characteristics, struct.unpack_from("<I", image, characteristics)[0] | 0x20000000)
    return ["section .data is both writable and executable"]


def clear_nx_compat(image, layout):
    value = struct.unpack_from("<H", image, layout.dll_characteristics)[0] & ~0x0100
    struct.pack_into("<H", image, layout.dll_characteristics, value)
    return ["NX_COMPAT is not set (DllCharacteristics 0x%04X)" % value]


def align_sections_to_512(image, layout):
    put32(image, layout.section_alignment, 512)
    return ["section alignment is 512, not 4096"]


def first_relocation_at(image, layout, page, offset):
    """Points the first relocation block at page and makes its first entry a DIR64 at offset."""
    block = layout.relocation_table(image)
    put32(image, block, page)
    struct.pack_into("<H", image, block + 8, (10 << 12) | offset)


def set_relocs_stripped(image, layout):
    value = struct.unpack_from("<H", image, layout.file_characteristics)[0] | 0x0001
    struct.pack_into("<H", image, layout.file_characteristics, value)
    return ["IMAGE_FILE_RELOCS_STRIPPED is set (Characteristics 0x%04X): a loader would not place the image "
            "away from its preferred address" % value]


def relocate_past_the_end(image, layout):
    # The last page of the image, eight bytes patched from 0xFFC: four past SizeOfImage.
    first_relocation_at(image, layout, layout.size_of_image - 0x1000, 0xFFC)
    return ["relocation at RVA 0x%X is outside the image (SizeOfImage 0x%X)" %
            (layout.size_of_image - 4, layout.size_of_image)]


def relocate_last_eight_bytes(image, layout):
    first_relocation_at(image, layout, layout.size_of_image - 0x1000, 0xFF8)
    return []


def append_sixteen_bytes(image, layout):
    length = len(image)
    image.extend(b"\xA5" * 16)
    return ["16 bytes after the last section (file is %d bytes, sections end at %d)" % (length + 16, length)]


def append_certificate_table(image, layout):
    # What a signer does: the table after the sections, named by the security directory.
    length = len(image)
    image.extend(b"\0" * 16)
    struct.pack_into("<II", image, layout.directory(4), length, 16)
    return []


def add_import(image, layout):
    struct.pack_into("<II", image, layout.directory(1), layout.sections[".data"]["virtual_address"], 40)
    return ["the image imports from a library; a firmware image must not"]


def add_delay_import(image, layout):
    struct.pack_into("<II", image, layout.directory(13), layout.sections[".data"]["virtual_address"], 32)
    return ["the image has delay-load imports; a firmware image must not"]


# (name, image, plant): plant changes a copy of the image ("plain": the
# driver, without relocations; "relocated": the one with them) and returns
# the failure lines the check must print.
CASES = [
    ("untouched", "plain", lambda image, layout: []),
    ("untouched-relocated", "relocated", lambda image, layout: []),
    ("writable-executable", "plain", make_writable_executable),
    ("nx-compat-missing", "plain", clear_nx_compat),
    ("alignment-512", "plain", align_sections_to_512),
    ("relocs-stripped-without-relocations", "plain", set_relocs_stripped),
    ("relocs-stripped-with-relocations", "relocated", set_relocs_stripped),
    ("relocation-past-end", "relocated", relocate_past_the_end),
    ("relocation-on-last-bytes", "relocated", relocate_last_eight_bytes),
    ("bytes-after-last-section", "plain", append_sixteen_bytes),
    ("certificate-table-after-sections", "plain", append_certificate_table),
    ("import", "plain", add_import),
    ("delay-import", "plain", add_delay_import),
]


class PlantedFaults(unittest.TestCase):
    def test_each_fault_fires_alone(self):
        images = {"plain": (ARGUMENTS.image, ARGUMENTS.map),
                  "relocated": (ARGUMENTS.relocated_image, ARGUMENTS.relocated_map)}
        originals = {}
        for kind, (path, _) in images.items():
            with open(path, "rb") as source:
                originals[kind] = source.read()
        # The premise of the split: only the second image has a relocation table.
        self.assertNotIn(".reloc", Layout(originals["plain"]).sections)
        self.assertIn(".reloc", Layout(originals["relocated"]).sections)
        with tempfile.TemporaryDirectory() as folder:
            for name, kind, plant in CASES:
                with self.subTest(fault=name):
                    original = originals[kind]
                    image = bytearray(original)
                    expected = plant(image, Layout(original))
                    copy = os.path.join(folder, name + ".efi")
                    with open(copy, "wb") as target:
                        target.write(image)
                    result = subprocess.run(
                        [sys.executable, ARGUMENTS.check, "--image", copy, "--map", images[kind][1],
                         "--entry", ARGUMENTS.entry, "--subsystem", ARGUMENTS.subsystem],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                    lines = result.stdout.splitlines()
                    if expected:
                        self.assertEqual(result.returncode, 1, result.stdout)
                        self.assertEqual(lines, ["%s: %s" % (copy, line) for line in expected])
                    else:
                        self.assertEqual(result.returncode, 0, result.stdout)
                        self.assertEqual(len(lines), 1, result.stdout)
                        self.assertTrue(lines[0].startswith(copy + ": PE32+ x64"), result.stdout)


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--check", "--image", "--map", "--relocated-image", "--relocated-map", "--entry", "--subsystem"):
        parser.add_argument(option, required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
