#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The image check's refusal of vector and floating-point code: one
instruction of each kind planted over the first bytes of the entry function
of a copy of the built driver makes the check fail and name it; the same
bytes planted in the read-only data (not code, though the linker may merge
it into another section) and the image as built pass.

usage: VectorCheckTests.py --image EFI --map MAP --objdump PATH --work-dir DIR [unittest arguments]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "cmake", "CheckPeImage.py")
ENTRY = "ImageEntry"

# (what, bytes, text the check must name). Encodings by hand from the
# instruction tables: 0F 57 /r with ModRM C0 (register form, both xmm0);
# VEX2 C5, then R=1 vvvv=1111 (xmm0, inverted) L=0 pp=00 is F8, then 57 C0;
# D9 E8 is FLD1; 0F AE /3 is STMXCSR, ModRM 5C (disp8, SIB) with SIB 24
# ((%rsp)) and disp8 08.
PLANTED = (
    ("SSE", bytes([0x0F, 0x57, 0xC0]), "xorps %xmm0, %xmm0"),
    ("AVX", bytes([0xC5, 0xF8, 0x57, 0xC0]), "vxorps %xmm0, %xmm0, %xmm0"),
    ("x87", bytes([0xD9, 0xE8]), "fld1"),
    ("MXCSR store", bytes([0x0F, 0xAE, 0x5C, 0x24, 0x08]), "stmxcsr 8(%rsp)"),
)

ARGUMENTS = None


def map_rva(map_text, predicate):
    """The RVA of the first map line predicate accepts: "Publics" lines
    carry the address as base + RVA, the segment table as section:offset."""
    base = None
    for line in map_text.splitlines():
        fields = line.split()
        if line.strip().startswith("Preferred load address is"):
            base = int(fields[-1], 16)
        elif predicate(fields):
            return int(fields[2], 16) - base
    raise ValueError("not in the map")


def file_offset(image, rva):
    pe_offset = struct.unpack_from("<I", image, 0x3C)[0]
    count = struct.unpack_from("<H", image, pe_offset + 6)[0]
    table = pe_offset + 24 + struct.unpack_from("<H", image, pe_offset + 20)[0]
    for index in range(count):
        size, address, _, raw = struct.unpack_from("<IIII", image, table + 40 * index + 8)
        if address <= rva < address + size:
            return raw + rva - address
    raise ValueError("RVA 0x%X in no section" % rva)


def section_rva(image, number):
    """The RVA of section number (counted from 1, as in the map)."""
    pe_offset = struct.unpack_from("<I", image, 0x3C)[0]
    table = pe_offset + 24 + struct.unpack_from("<H", image, pe_offset + 20)[0]
    return struct.unpack_from("<I", image, table + 40 * (number - 1) + 12)[0]


class VectorCheckTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARGUMENTS.image, "rb") as stream:
            cls.image = stream.read()
        with open(ARGUMENTS.map, encoding="utf-8", errors="replace") as stream:
            cls.map_text = stream.read()
        cls.entry = map_rva(cls.map_text, lambda fields: len(fields) >= 3 and fields[1] == ENTRY)
        os.makedirs(ARGUMENTS.work_dir, exist_ok=True)

    def check(self, name, image):
        path = os.path.join(ARGUMENTS.work_dir, name + ".efi")
        with open(path, "wb") as stream:
            stream.write(image)
        map_path = os.path.join(ARGUMENTS.work_dir, name + ".map")
        shutil.copyfile(ARGUMENTS.map, map_path)
        process = subprocess.run([sys.executable, CHECK, "--image", path, "--map", map_path, "--entry", ENTRY,
                                  "--subsystem", "efi_runtime_driver", "--objdump", ARGUMENTS.objdump],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        return process.returncode, process.stdout

    def planted(self, rva, code):
        image = bytearray(self.image)
        offset = file_offset(self.image, rva)
        image[offset:offset + len(code)] = code
        return bytes(image)

    def test_planted_instruction_is_named(self):
        for what, code, text in PLANTED:
            with self.subTest(what):
                status, output = self.check("planted-" + what.replace(" ", "-"), self.planted(self.entry, code))
                self.assertEqual(status, 1, output)
                self.assertIn("RVA 0x%X: %s" % (self.entry, text), output)

    def test_image_as_built_passes(self):
        status, output = self.check("as-built", self.image)
        self.assertEqual(status, 0, output)

    def test_same_bytes_in_read_only_data_pass(self):
        # The map's segment table names the read-only data as section:offset.
        rdata = None
        for line in self.map_text.splitlines():
            fields = line.split()
            if len(fields) == 4 and fields[2] == ".rdata":
                section, offset = fields[0].split(":")
                rdata = section_rva(self.image, int(section, 16)) + int(offset, 16)
        self.assertIsNotNone(rdata, "no .rdata in the map")
        status, output = self.check("planted-in-data", self.planted(rdata, PLANTED[0][1]))
        self.assertEqual(status, 0, output)


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--image", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--work-dir", required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
