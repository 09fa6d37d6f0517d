#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks the driver's firmware file and the OVMF image that carries it.

The .ffs is read field by field against layouts written out by hand (file
header, sections, dependency expression, name, version). Then UEFIExtract,
an independent parser, reads the built OVMF image and the .ffs placed in a
volume of its own: no parse message, the file by its GUID with its four
sections, inside the volume that holds the DXE core, and the rest of the
image's tree as in the original. Last, make-flash-image refuses what does not
fit, with a message, and writes nothing.

usage: FlashImageTests.py --uefiextract PATH --ffs FILE --driver EFI --original FD --image FD
                          --version TEXT --work-dir DIR [unittest arguments]
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "cmake"))
import FfsWriter  # noqa: E402

MAKE_FLASH_IMAGE = os.path.join(ROOT, "Harness", "make-flash-image")
ARGS = None

FILE_GUID = "8CFC5F60-5917-4691-A0BC-BA572C0064AF"
# The GUID as stored: Data1, Data2, Data3 little-endian, then Data4 as is.
FILE_GUID_BYTES = bytes.fromhex("605ffc8c17599146a0bcba572c0064af")
# PUSH EFI_VARIABLE_ARCH_PROTOCOL, PUSH EFI_VARIABLE_WRITE_ARCH_PROTOCOL, AND, END.
DEPEX = (b"\x02" + bytes.fromhex("e268561e 8184 d411 bcf10080c73c8881") +
         b"\x02" + bytes.fromhex("18f84164 6263 444e b5707dba31dd2453") + b"\x03\x08")
UI_BODY = "CapsuleStorage\0".encode("utf-16-le")
# The SEC volume sits behind the main volume in OVMF_CODE_4M.fd; it ends with
# the volume top file that UEFIExtract expects in a whole image.
SEC_VOLUME_OFFSET = 0x348000


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def sections_of(data):
    """(offset, type, body) of each section after the 24-byte file header."""
    found, position = [], 24
    while position < len(data):
        size = int.from_bytes(data[position:position + 3], "little")
        found.append((position, data[position + 3], data[position + 4:position + size]))
        position = (position + size + 3) // 4 * 4
    return found


class Report:
    """UEFIExtract's report: one entry per tree item, its depth from the dashes."""

    LINE = re.compile(r"^\s*(\S[^|]*?)\s*\|\s*([^|]*?)\s*\|[^|]*\|[^|]*\|[^|]*\|\s*(-+)\s+(.*?)\s*$")

    def __init__(self, text):
        self.items = []
        for line in text.splitlines()[1:]:
            found = self.LINE.match(line)
            if found:
                kind, subtype, dashes, name = found.groups()
                self.items.append((len(dashes), kind, subtype, name))

    def index_of_file(self, guid):
        hits = [i for i, item in enumerate(self.items) if item[1] == "File" and item[3].upper().startswith(guid)]
        return hits

    def children(self, index):
        depth, result = self.items[index][0], []
        for item in self.items[index + 1:]:
            if item[0] <= depth:
                break
            if item[0] == depth + 1:
                result.append(item)
        return result

    def parent(self, index):
        depth = self.items[index][0]
        for position in range(index - 1, -1, -1):
            if self.items[position][0] < depth:
                return position
        return None


class FlashCase(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(ARGS.work_dir, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.ffs = read(ARGS.ffs)

    def extract(self, image, *arguments):
        """Runs UEFIExtract on a copy of image in the work folder; returns its
        messages (standard output) and the path of the copy."""
        copy = os.path.join(self.work, os.path.basename(image))
        if os.path.abspath(copy) != os.path.abspath(image):
            shutil.copyfile(image, copy)
        process = subprocess.run([ARGS.uefiextract, copy] + list(arguments), capture_output=True, text=True,
                                 cwd=self.work, timeout=120)
        return process.stdout.strip(), copy

    def report(self, image):
        messages, copy = self.extract(image, "report")
        with open(copy + ".report.txt", encoding="utf-8", errors="replace") as stream:
            return messages, Report(stream.read())

    def section_body(self, image, section_type):
        """The body of the driver file's section of section_type, dumped by UEFIExtract."""
        out = os.path.join(self.work, "section-%02x" % section_type)
        shutil.rmtree(out, ignore_errors=True)
        self.extract(image, FILE_GUID, "-o", out, "-m", "body", "-t", "%02X" % section_type)
        return read(os.path.join(out, "body.bin"))

    def assertDriverFile(self, report, index):
        self.assertEqual(report.items[index][2], "DXE driver")
        self.assertTrue(report.items[index][3].endswith("| CapsuleStorage"), report.items[index][3])
        self.assertEqual([item[2] for item in report.children(index)],
                         ["DXE dependency", "PE32 image", "UI", "Version"])


class FirmwareFileLayout(FlashCase):
    def test_header(self):
        header = self.ffs[:24]
        self.assertEqual(header[:16], FILE_GUID_BYTES)
        self.assertEqual(header[18], 0x07, "type EFI_FV_FILETYPE_DRIVER")
        self.assertEqual(header[19], 0x40, "attributes: FFS_ATTRIB_CHECKSUM only (no alignment, small header)")
        self.assertEqual(int.from_bytes(header[20:23], "little"), len(self.ffs))
        self.assertEqual(header[23], 0x07, "state: header construction, header valid, data valid")
        self.assertEqual((sum(header) - header[17] - header[23]) % 256, 0, "header checksum")
        self.assertEqual((sum(self.ffs[24:]) + header[17]) % 256, 0, "file checksum")

    def test_sections(self):
        found = sections_of(self.ffs)
        self.assertEqual([kind for _, kind, _ in found], [0x13, 0x10, 0x15, 0x14])
        for offset, kind, _ in found:
            self.assertEqual(offset % 4, 0, "section 0x%02x at offset %d" % (kind, offset))
        bodies = {kind: body for _, kind, body in found}
        self.assertEqual(bodies[0x13], DEPEX)
        self.assertEqual(len(DEPEX), 36)
        self.assertEqual(bodies[0x10], read(ARGS.driver))
        self.assertEqual(bodies[0x15], UI_BODY)
        self.assertEqual(bodies[0x14], b"\0\0" + (ARGS.version + "\0").encode("utf-16-le"))
        # The file ends with the last section: no padding behind it.
        last_offset, _, last_body = found[-1]
        self.assertEqual(last_offset + 4 + len(last_body), len(self.ffs))


class ImageRead(FlashCase):
    def test_image_has_the_original_size(self):
        self.assertEqual(os.path.getsize(ARGS.image), os.path.getsize(ARGS.original))

    def test_driver_file_inside_the_dxe_volume(self):
        messages, report = self.report(ARGS.image)
        self.assertEqual(messages, "", "UEFIExtract reported parse messages")
        hits = report.index_of_file(FILE_GUID)
        self.assertEqual(len(hits), 1, "the driver's file once in the image")
        self.assertDriverFile(report, hits[0])
        volume = report.parent(hits[0])
        self.assertEqual(report.items[volume][1], "Volume")
        self.assertIn("DXE core", [item[2] for item in report.children(volume)], "the enclosing volume is the DXE one")

    def test_rest_of_the_tree_as_in_the_original(self):
        """Types, subtypes and names of every item, the driver's file and its
        sections left out, match the original image's."""
        messages, original = self.report(ARGS.original)
        self.assertEqual(messages, "")
        _, carried = self.report(ARGS.image)
        index = carried.index_of_file(FILE_GUID)[0]
        skip = {index} | {index + 1 + i for i in range(len(carried.children(index)))}
        remaining = [item for i, item in enumerate(carried.items) if i not in skip]
        self.assertEqual(remaining, original.items)

    def test_sections_read_back_through_the_compression(self):
        self.assertEqual(self.section_body(ARGS.image, 0x13), DEPEX)
        self.assertEqual(self.section_body(ARGS.image, 0x10), read(ARGS.driver))
        self.assertEqual(self.section_body(ARGS.image, 0x15), UI_BODY)


class StandAloneFile(FlashCase):
    def test_ffs_in_a_volume(self):
        volume = FfsWriter.volume([FfsWriter.with_state(self.ffs, FfsWriter.stored_state(0x07, True))])
        image = os.path.join(self.work, "driver-volume.fd")
        with open(image, "wb") as out:
            out.write(volume + read(ARGS.original)[SEC_VOLUME_OFFSET:])
        messages, report = self.report(image)
        self.assertEqual(messages, "", "UEFIExtract reported parse messages")
        hits = report.index_of_file(FILE_GUID)
        self.assertEqual(len(hits), 1)
        self.assertDriverFile(report, hits[0])
        self.assertEqual(report.items[report.parent(hits[0])][1:3], ("Volume", "FFSv2"))
        self.assertEqual(self.section_body(image, 0x13), DEPEX)


class Refusals(FlashCase):
    def make(self, ffs):
        path = os.path.join(self.work, "big.ffs")
        with open(path, "wb") as out:
            out.write(ffs)
        output = os.path.join(self.work, "out.fd")
        process = subprocess.run([sys.executable, MAKE_FLASH_IMAGE, "--ffs", path, "--input", ARGS.original,
                                  "--output", output], capture_output=True, text=True, timeout=300)
        return process, output

    def random_driver(self, size):
        noise = random.Random(15).randbytes(size)
        return FfsWriter.driver_file(uuid.UUID(FILE_GUID), noise, "Noise", "0")

    def test_file_larger_than_the_dxe_free_space(self):
        process, output = self.make(self.random_driver(8 << 20))
        self.assertEqual(process.returncode, 1)
        self.assertIn("does not fit into the DXE volume", process.stderr)
        self.assertFalse(os.path.exists(output))

    def test_recompressed_volume_larger_than_its_room(self):
        # 5 MiB of noise fits into the DXE volume's free space but does not
        # compress: the enclosing file then outgrows the main volume.
        process, output = self.make(self.random_driver(5 << 20))
        self.assertEqual(process.returncode, 1)
        self.assertIn("no longer fits", process.stderr)
        self.assertFalse(os.path.exists(output))

    def test_output_must_not_be_the_input(self):
        copy = os.path.join(self.work, "copy.fd")
        shutil.copyfile(ARGS.original, copy)
        before = read(copy)
        process = subprocess.run([sys.executable, MAKE_FLASH_IMAGE, "--ffs", ARGS.ffs, "--input", copy,
                                  "--output", copy], capture_output=True, text=True, timeout=300)
        self.assertEqual(process.returncode, 1)
        self.assertEqual(read(copy), before)


def main():
    global ARGS
    parser = argparse.ArgumentParser(usage=__doc__)
    for name in ("--uefiextract", "--ffs", "--driver", "--original", "--image", "--version", "--work-dir"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
