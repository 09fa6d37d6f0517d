#!/usr/bin/env python3
"""Runs the built capsule-tool binary: each command's main path and its
refusals. Expected bytes and listings are written out by hand from the
formats (capsule header, "LSPC" container, the 160-byte record, efivarfs
files, device path nodes), never taken from the tool's own output.

usage: CapsuleToolTests.py --tool PATH [unittest arguments]
"""

import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

TOOL = None

DISPLAY_GUID = "3B8C8162-188C-46A4-AEC9-BE43F1D65697"
SECOND_COMPANION_GUID = "E17FA25D-236E-4804-8C46-ED18E9FA17CC"
GUID_A = "12345678-9ABC-DEF0-1122-334455667788"
GUID_A_BYTES = bytes.fromhex("78563412bc9af0de1122334455667788")
GUID_B = "AABBCCDD-EEFF-0011-2233-445566778899"
PARTITION = "11111111-2222-3333-4444-555555555555"
ESP_TYPE = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
VENDOR = "711c703f-c285-4b10-a3b0-36ecbd3c8be2"
RECORD_FILE = "CapsuleUpdateDataHDD-" + VENDOR
DATA_FILE = "CapsuleUpdateData-" + VENDOR


def capsule(guid, size, flags=0, header_size=28, image_size=None, fill=0xA5):
    """A capsule: EFI_CAPSULE_HEADER (GUID, HeaderSize, Flags, CapsuleImageSize) then payload."""
    header = uuid.UUID(guid).bytes_le + struct.pack(
        "<III", header_size, flags, size if image_size is None else image_size)
    payload = bytes((fill + i) & 0xFF for i in range(size - 28))
    return header + payload


def run(*args, env=None):
    return subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, text=True, env=env)


def run_bytes(*args):
    return subprocess.run([TOOL] + [str(a) for a in args], capture_output=True)


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="capsule-tool-")

    def tearDown(self):
        subprocess.run(["chattr", "-R", "-i", self.work], capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.work, *names)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as stream:
            stream.write(data)
        return path

    def read(self, *names):
        with open(self.path(*names), "rb") as stream:
            return stream.read()

    def assertRefused(self, result, *words):
        """Non-zero exit, nothing on stdout, one line on stderr naming the fault."""
        self.assertNotEqual(result.returncode, 0, result.stdout)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        for word in words:
            self.assertIn(word, lines[0])

    def assertFolderHolds(self, folder, names):
        self.assertEqual(sorted(os.listdir(folder)), sorted(names))


class SmallFolder:
    """A 16 KiB tmpfs mounted for one test (needs root); None when it cannot be mounted."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        os.mkdir(self.path)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", self.path], capture_output=True)
        return self.path if mounted.returncode == 0 else None

    def __exit__(self, *exception):
        subprocess.run(["umount", self.path], capture_output=True)


class HelpTests(ToolCase):
    def test_every_command_has_help(self):
        for command in (["devpath"], ["pack"], ["list"], ["extract"], ["record", "decode"],
                        ["record", "encode"], ["stage"]):
            result = run(*command, "--help")
            self.assertEqual(result.returncode, 0, command)
            self.assertIn("usage: capsule-tool " + command[0], result.stdout)
            self.assertEqual(result.stderr, "")

    def test_unknown_command_and_option_are_refused(self):
        self.assertRefused(run("frobnicate"), "unknown command")
        self.assertRefused(run("list", "--bogus", "x"), "unknown option --bogus")


class DevicePathTests(ToolCase):
    # Node bytes worked out from the node layouts: PciRoot is ACPI 02/01, length 12, HID
    # 0x0A0341D0 (PNP0A03), UID; Pci is 01/01, length 6, function then device; HD is
    # 04/01, length 42: partition, start, size, signature, format, signature type; a text
    # without keyword is a file path 04/04 of UCS-2 characters with their NUL.
    HEX_CASES = [
        ("PciRoot(0x0)/Pci(0x1C,0x2)",
         "02010c00d041030a00000000" "01010600" "021c" "7fff0400"),
        ("PciRoot(0x1)",
         "02010c00d041030a01000000" "7fff0400"),
        ("Pci(0,0),Pci(1,0)",
         "010106000000" "7f010400" "010106000001" "7fff0400"),
        ("HD(1,GPT," + GUID_A + ",0x800,0x1F800)",
         "04012a00" "01000000" "0008000000000000" "00f8010000000000"
         + GUID_A_BYTES.hex() + "02" "02" "7fff0400"),
        ("\\EFI\\BOOT",
         "04041800" "5c004500460049005c0042004f004f0054000000" "7fff0400"),
    ]

    def test_hex_of_device_paths(self):
        for text, expected in self.HEX_CASES:
            with self.subTest(text=text):
                result = run("devpath", "--hex", text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected + "\n")

    def test_node_table(self):
        result = run("devpath", "PciRoot(0x0)/Pci(0x1C,0x2)")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split() for line in result.stdout.splitlines()[1:]]
        # offset, type, subtype, length, then the kind in words, then the bytes
        self.assertEqual([row[:4] for row in rows],
                         [["0", "0x02", "0x01", "12"], ["12", "0x01", "0x01", "6"],
                          ["18", "0x7f", "0xff", "4"]])
        self.assertEqual([row[-1] for row in rows], ["02010c00d041030a00000000", "01010600021c", "7fff0400"])
        self.assertIn("ACPI", result.stdout.splitlines()[1])
        self.assertIn("PCI", result.stdout.splitlines()[2])
        self.assertIn("End", result.stdout.splitlines()[3])

    def test_text_that_converts_to_nothing(self):
        for text in ("", "///"):
            with self.subTest(text=text):
                result = run("devpath", "--hex", text)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.strip().splitlines()), 1)

    def test_strict_refuses_text_the_lenient_conversion_accepts(self):
        cases = [
            ("PciRoot(0x0)/Pci(0x5,0x0", "unbalanced parentheses"),
            ("PciRoot(0x0)\\Pci(0x5,0x0)", "text left over after node"),
            ("SATA(0,0,0)", 'did you mean "Sata"'),
            ("Pci(0x100,0x0)", "does not fit its 1-byte field"),
        ]
        for text, words in cases:
            with self.subTest(text=text):
                self.assertEqual(run("devpath", "--hex", text).returncode, 0)
                result = run("devpath", "--strict", "--hex", text)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.strip().splitlines()), 1)
                self.assertIn(words, result.stderr)

    def test_strict_converts_sound_text_as_without_it(self):
        result = run("devpath", "--strict", "--hex", "PciRoot(0x0)/Pci(0x1C,0x2)")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "02010c00d041030a00000000" "01010600021c" "7fff0400\n")


class PackTests(ToolCase):
    def test_one_capsule_is_stored_as_it_is(self):
        a = capsule(GUID_A, 40)
        result = run("pack", "-o", self.path("image"), self.write("a.cap", a))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("image"), a)

    def test_two_capsules_make_a_container(self):
        a, b = capsule(GUID_A, 33), capsule(GUID_B, 40, fill=0x11)
        result = run("pack", "-o", self.path("image"), self.write("a.cap", a), self.write("b.cap", b))
        self.assertEqual(result.returncode, 0, result.stderr)
        header = b"LSPC" + bytes([1, 2]) + bytes(10)
        self.assertEqual(self.read("image"), header + a + b)
        self.assertFolderHolds(self.work, ["a.cap", "b.cap", "image"])

    def test_companion_is_placed_behind_the_last_capsule(self):
        a, b = capsule(GUID_A, 37), capsule(GUID_B, 32)
        display = capsule(DISPLAY_GUID, 50, fill=0x33)
        result = run("pack", "-o", self.path("image"), "--companion", self.write("ux.cap", display),
                     self.write("a.cap", a), self.write("b.cap", b))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("image"), b"LSPC" + bytes([1, 3]) + bytes(10) + a + b + display)

    def test_companion_behind_a_single_capsule(self):
        a, second = capsule(GUID_A, 40), capsule(SECOND_COMPANION_GUID, 28)
        result = run("pack", "-o", self.path("image"), "--companion", self.write("c.cap", second),
                     self.write("a.cap", a))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("image"), b"LSPC" + bytes([1, 2]) + bytes(10) + a + second)

    def test_companion_passed_in_the_list_is_stored_as_passed(self):
        display, a = capsule(DISPLAY_GUID, 32), capsule(GUID_A, 40)
        result = run("pack", "-o", self.path("image"), self.write("ux.cap", display), self.write("a.cap", a))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("image"), b"LSPC" + bytes([1, 2]) + bytes(10) + display + a)

    def test_twenty_capsules_are_the_limit(self):
        paths = [self.write("c%02d.cap" % i, capsule(GUID_A, 29 + i)) for i in range(21)]
        result = run("pack", "-o", self.path("image20"), *paths[:20])
        self.assertEqual(result.returncode, 0, result.stderr)
        image = self.read("image20")
        self.assertEqual(image[:6], b"LSPC" + bytes([1, 20]))
        self.assertEqual(len(image), 16 + sum(29 + i for i in range(20)))
        self.assertRefused(run("pack", "-o", self.path("image21"), *paths), "20")
        display = self.write("ux.cap", capsule(DISPLAY_GUID, 28))
        self.assertRefused(run("pack", "-o", self.path("image21"), "--companion", display, *paths[:20]), "20")
        self.assertFalse(os.path.exists(self.path("image21")))

    def test_failed_write_leaves_no_partial_file(self):
        # 64 KiB do not fit in 16 KiB: the write fails midway and its temporary file goes.
        big = self.write("big.cap", capsule(GUID_A, 64 * 1024))
        with SmallFolder(self.path("small")) as small:
            if small is None:
                self.skipTest("cannot mount a small tmpfs here")
            self.assertRefused(run("pack", "-o", os.path.join(small, "image"), big), "cannot write")
            self.assertFolderHolds(small, [])

    def test_refusals_write_nothing(self):
        good = self.write("good.cap", capsule(GUID_A, 40))
        self.write("long.cap", capsule(GUID_A, 40, image_size=41))
        self.write("short.cap", capsule(GUID_A, 40)[:20])
        self.write("not-ux.cap", capsule(GUID_B, 28))
        self.write("ux.cap", capsule(DISPLAY_GUID, 28))
        old = self.write("image", b"old image")
        cases = [
            (["long.cap"], ["long.cap", "40 bytes", "CapsuleImageSize is 41"]),
            (["short.cap"], ["short.cap", "20 bytes"]),
            (["missing.cap"], ["missing.cap"]),
            (["--companion", "not-ux.cap", "good.cap"], ["not-ux.cap", GUID_B]),
            (["--companion", "ux.cap", "ux.cap"], ["itself a companion"]),
            ([], ["no capsule"]),
        ]
        for arguments, words in cases:
            with self.subTest(arguments=arguments):
                arguments = [self.path(a) if a.endswith(".cap") else a for a in arguments]
                self.assertRefused(run("pack", "-o", old, *arguments), *words)
                self.assertEqual(self.read("image"), b"old image")
        self.assertRefused(run("pack", good), "-o")
        self.assertFolderHolds(self.work, ["good.cap", "long.cap", "short.cap", "not-ux.cap", "ux.cap", "image"])


class ListTests(ToolCase):
    def container(self):
        a = capsule(GUID_A, 40, flags=0x00050000, header_size=32)
        b = capsule(DISPLAY_GUID, 33)
        return self.write("image", b"LSPC" + bytes([1, 2]) + bytes(10) + a + b)

    def test_container_listing(self):
        result = run("list", self.container())
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "form: container, 2 capsules, 89 bytes")
        self.assertEqual([line.split() for line in lines[2:]],
                         [["0", "16", GUID_A, "32", "0x00050000", "40"],
                          ["1", "56", DISPLAY_GUID, "28", "0x00000000", "33"]])

    def test_single_capsule_listing(self):
        path = self.write("image", capsule(GUID_B, 64, flags=1))
        result = run("list", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "form: one capsule, 64 bytes")
        self.assertEqual([line.split() for line in lines[2:]], [["0", "0", GUID_B, "28", "0x00000001", "64"]])

    def test_json_parses_back(self):
        result = run("list", "--json", self.container())
        self.assertEqual(result.returncode, 0, result.stderr)
        listing = json.loads(result.stdout)
        self.assertEqual(listing["form"], "container")
        self.assertEqual(listing["size"], 89)
        self.assertEqual(listing["count"], 2)
        self.assertEqual(listing["capsules"], [
            {"index": 0, "offset": 16, "guid": GUID_A, "headerSize": 32, "flags": 0x50000, "imageSize": 40},
            {"index": 1, "offset": 56, "guid": DISPLAY_GUID, "headerSize": 28, "flags": 0, "imageSize": 33}])

    def test_bytes_behind_the_last_capsule_are_reported(self):
        path = self.write("image", capsule(GUID_A, 40) + b"tail of an older file")
        result = run("list", "--json", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        listing = json.loads(result.stdout)
        self.assertEqual((listing["form"], listing["count"], listing["trailing"]), ("capsule", 1, 21))

    def test_images_the_driver_refuses(self):
        a = capsule(GUID_A, 40)
        cases = [
            # a count of three with two capsules: the third would start at 16 + 40 + 33
            ("missing third", b"LSPC" + bytes([1, 3]) + bytes(10) + a + capsule(GUID_B, 33), "offset 89"),
            # the second capsule claims 100 bytes, 33 are there
            ("second runs past", b"LSPC" + bytes([1, 2]) + bytes(10) + a + capsule(GUID_B, 33, image_size=100),
             "offset 56"),
            ("single runs past", capsule(GUID_A, 40, image_size=48), "offset 0"),
            ("header cut short", b"LSPC" + bytes([1, 2, 0]), "offset 0"),
        ]
        for name, data, where in cases:
            with self.subTest(name):
                result = run("list", self.write("bad", data))
                self.assertEqual(result.returncode, 1)
                self.assertRefused(result, where)

    def test_missing_file(self):
        self.assertRefused(run("list", self.path("nothing")), "nothing")


class ExtractTests(ToolCase):
    def test_each_capsule_to_its_own_file(self):
        a, b, c = capsule(GUID_A, 40), capsule(GUID_B, 29), capsule(DISPLAY_GUID, 31)
        image = self.write("image", b"LSPC" + bytes([1, 3]) + bytes(10) + a + b + c)
        result = run("extract", image, self.path("out"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFolderHolds(self.path("out"), ["capsule-00.cap", "capsule-01.cap", "capsule-02.cap"])
        self.assertEqual([self.read("out", "capsule-%02d.cap" % i) for i in range(3)], [a, b, c])

    def test_refused_image_writes_nothing(self):
        image = self.write("image", b"LSPC" + bytes([1, 2]) + bytes(10) + capsule(GUID_A, 40))
        os.mkdir(self.path("out"))
        self.assertRefused(run("extract", image, self.path("out")), "offset 56")
        self.assertFolderHolds(self.path("out"), [])


class RecordTests(ToolCase):
    # Reserved0 (8) 0, Reserved1 (4) 0, ImageSize (4), PartitionGuid (16), Reserved2 (2) 0, Reserved3 (126) 0
    RECORD = bytes(12) + bytes.fromhex("00100000") + GUID_A_BYTES + bytes(128)

    def test_encode_raw_and_efivarfs(self):
        result = run("record", "encode", "--image-size", "4096", "--partition", GUID_A, "-o", self.path("raw"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("raw"), self.RECORD)
        result = run("record", "encode", "--image-size", "0x1000", "--partition", GUID_A.lower(), "--efivarfs",
                     "-o", self.path("var"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("var"), bytes([7, 0, 0, 0]) + self.RECORD)

    def test_decode_both_forms(self):
        for name, data, form in (("raw", self.RECORD, "form: raw"),
                                 ("var", bytes([7, 0, 0, 0]) + self.RECORD, "form: efivarfs, attributes 0x00000007")):
            with self.subTest(name):
                result = run("record", "decode", self.write(name, data))
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(lines[0], form)
                self.assertIn("size: 160 bytes", lines)
                self.assertIn("ImageSize: 4096", lines)
                self.assertIn("PartitionGuid: " + GUID_A, lines)
                self.assertIn("restores from partition " + GUID_A, lines[-1])

    def test_decode_judges_as_the_driver(self):
        bad_reserved0 = bytearray(self.RECORD)
        bad_reserved0[3] = 1
        bad_reserved2 = bytearray(self.RECORD)
        bad_reserved2[32] = 1
        refused = [("Reserved0", bytes(bad_reserved0)), ("Reserved2", bytes(bad_reserved2)),
                   ("efivarfs Reserved2", bytes([7, 0, 0, 0]) + bytes(bad_reserved2))]
        for name, data in refused:
            with self.subTest(name):
                result = run("record", "decode", self.write("bad", data))
                self.assertEqual(result.returncode, 1)
                self.assertIn("verdict: refused", result.stdout)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1)
        # a 40-byte record whose first eight bytes are zero is accepted, without a GUID
        result = run("record", "decode", self.write("short", self.RECORD[:40]))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("no partition GUID taken", result.stdout)

    def test_encode_refusals_write_nothing(self):
        cases = [
            (["--image-size", "4096", "--partition", "12345678-9ABC-DEF0-1122-33445566778"], "GUID"),
            (["--image-size", "4096", "--partition", "{" + GUID_A + "}"], "GUID"),
            (["--image-size", "4096", "--partition", "12345678-9ABC-DEF0-11223-34455667788"], "GUID"),
            (["--image-size", "4096", "--partition", "12345678-9ABC-DEF0-1122-33445566778G"], "GUID"),
            (["--image-size", "4294967296", "--partition", GUID_A], "too large"),
            (["--image-size", "12k", "--partition", GUID_A], "not a number"),
            (["--partition", GUID_A], "--image-size"),
        ]
        for arguments, word in cases:
            with self.subTest(arguments=arguments):
                self.assertRefused(run("record", "encode", *arguments, "-o", self.path("out")), word)
                self.assertFalse(os.path.exists(self.path("out")))


class StageTests(ToolCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.a = capsule(GUID_A, 33)
        self.b = capsule(GUID_B, 40, fill=0x11)
        self.paths = [self.write("a.cap", self.a), self.write("b.cap", self.b)]

    def stage(self, *extra, esp=None, efivars=None, env=None):
        return run("stage", "--esp", esp or self.path("esp"), "--efivars", efivars or self.path("efivars"),
                   *extra, env=env)

    def expected_record(self, image_size, partition_bytes):
        return bytes([7, 0, 0, 0]) + bytes(12) + struct.pack("<I", image_size) + partition_bytes + bytes(128)

    def test_stage_two_capsules(self):
        result = self.stage("--partition", PARTITION, *self.paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("esp", "BIOS.Cap"), b"LSPC" + bytes([1, 2]) + bytes(10) + self.a + self.b)
        self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])
        self.assertFolderHolds(self.path("efivars"), [RECORD_FILE, DATA_FILE])
        # 16 + 33 + 40 = 89 bytes; 11111111-2222-3333-4444-555555555555 in EFI_GUID layout
        self.assertEqual(self.read("efivars", RECORD_FILE),
                         self.expected_record(89, bytes.fromhex("11111111222233334444555555555555")))
        self.assertEqual(self.read("efivars", DATA_FILE), bytes([7, 0, 0, 0]) + bytes(8))

    def test_existing_files_are_replaced_whole(self):
        with open(self.path("esp", "BIOS.Cap"), "wb") as stream:
            stream.write(b"\xEE" * 5000)
        with open(self.path("efivars", RECORD_FILE), "wb") as stream:
            stream.write(b"\x07\x00\x00\x00" + b"\xEE" * 300)
        immutable = subprocess.run(["chattr", "+i", self.path("efivars", RECORD_FILE)], capture_output=True)
        result = self.stage("--partition", PARTITION, self.paths[1])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("esp", "BIOS.Cap"), self.b)
        self.assertEqual(self.read("efivars", RECORD_FILE),
                         self.expected_record(40, bytes.fromhex("11111111222233334444555555555555")))
        self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])
        self.assertFolderHolds(self.path("efivars"), [RECORD_FILE, DATA_FILE])
        if immutable.returncode == 0:
            flags = subprocess.run(["lsattr", "-d", self.path("efivars", RECORD_FILE)], capture_output=True, text=True)
            self.assertNotIn("i", flags.stdout.split()[0])

    def test_refusals_write_nothing(self):
        self.write("long.cap", capsule(GUID_A, 40, image_size=44))
        cases = [
            (["--partition", "not-a-guid"] + self.paths, {}, ["not-a-guid"]),
            (["--partition", PARTITION, self.path("long.cap")], {}, ["long.cap", "CapsuleImageSize is 44"]),
            (["--partition", PARTITION, self.path("missing.cap")], {}, ["missing.cap"]),
            (["--partition", PARTITION], {}, ["no capsule"]),
            (["--partition", PARTITION] + self.paths, {"efivars": self.path("no-efivars")}, ["no-efivars"]),
            (["--partition", PARTITION] + self.paths, {"esp": self.path("no-esp")}, ["no-esp"]),
        ]
        for arguments, folders, words in cases:
            with self.subTest(arguments=arguments, folders=folders):
                self.assertRefused(self.stage(*arguments, **folders), *words)
                self.assertFolderHolds(self.path("esp"), [])
                self.assertFolderHolds(self.path("efivars"), [])

    def test_folder_not_on_a_partition_is_refused(self):
        # A temporary folder lies on the machine's own file system, which is not a GPT
        # EFI system partition here (and with an empty system root, no block device at all).
        empty_root = self.path("no-system")
        os.mkdir(empty_root)
        env = dict(os.environ, CAPSULE_TOOL_SYSTEM_ROOT=empty_root)
        self.assertRefused(self.stage(*self.paths, env=env), "not on a disk partition", "--partition")
        self.assertFolderHolds(self.path("esp"), [])
        self.assertFolderHolds(self.path("efivars"), [])

    def test_not_enough_free_space(self):
        with SmallFolder(self.path("small")) as small:
            if small is None:
                self.skipTest("cannot mount a small tmpfs here")
            big = self.write("big.cap", capsule(GUID_A, 64 * 1024))
            result = self.stage("--partition", PARTITION, big, esp=small)
            self.assertRefused(result, "free space", str(64 * 1024))
            self.assertFolderHolds(small, [])
            self.assertFolderHolds(self.path("efivars"), [])


class StagePartitionProbeTests(ToolCase):
    """The partition GUID found from the folder's device: a system root whose sysfs says the
    folder's device is partition N of a disk, and whose /dev holds that disk as an image made
    by sgdisk."""

    def setUp(self):
        super().setUp()
        if shutil.which("sgdisk") is None:
            self.skipTest("sgdisk is not installed")
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.capsule_path = self.write("a.cap", capsule(GUID_A, 40))
        self.root = self.path("root")
        disk = self.path("root", "dev", "fakedisk")
        os.makedirs(os.path.dirname(disk))
        with open(disk, "wb") as stream:
            stream.truncate(4 * 1024 * 1024)
        subprocess.run(["sgdisk", "-o", "-n", "1:2048:4095", "-t", "1:EF00", "-u", "1:" + PARTITION,
                        "-n", "2:4096:6143", "-t", "2:8300", "-u", "2:" + GUID_B, disk],
                       check=True, capture_output=True)

    def fake_partition(self, number, start, mount_point=None, mount_root="/"):
        """Says: the work folder's device is partition number of fakedisk, starting at sector start,
        mounted (its folder mount_root) at mount_point, by default the esp folder."""
        for folder in ("proc", "sys"):
            shutil.rmtree(self.path("root", folder), ignore_errors=True)
        device = os.stat(self.work).st_dev
        os.makedirs(self.path("root", "proc", "self"))
        with open(self.path("root", "proc", "self", "mountinfo"), "w") as stream:
            stream.write("22 28 0:21 / /proc rw,relatime - proc proc rw\n")
            stream.write("40 28 %d:%d %s %s rw,relatime - vfat /dev/fakedisk%d rw\n"
                         % (os.major(device), os.minor(device), mount_root,
                            (mount_point or self.path("esp")).replace(" ", "\\040"), number))
        disk_folder = self.path("root", "sys", "devices", "fakedisk")
        partition_folder = os.path.join(disk_folder, "fakedisk%d" % number)
        os.makedirs(partition_folder)
        os.makedirs(os.path.join(disk_folder, "queue"))
        with open(os.path.join(disk_folder, "uevent"), "w") as stream:
            stream.write("MAJOR=259\nMINOR=0\nDEVNAME=fakedisk\nDEVTYPE=disk\n")
        with open(os.path.join(disk_folder, "queue", "logical_block_size"), "w") as stream:
            stream.write("512\n")
        with open(os.path.join(partition_folder, "partition"), "w") as stream:
            stream.write("%d\n" % number)
        with open(os.path.join(partition_folder, "start"), "w") as stream:
            stream.write("%d\n" % start)
        links = self.path("root", "sys", "dev", "block")
        os.makedirs(links)
        os.symlink(partition_folder, os.path.join(links, "%d:%d" % (os.major(device), os.minor(device))))
        return dict(os.environ, CAPSULE_TOOL_SYSTEM_ROOT=self.root)

    def stage(self, env):
        return run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"), self.capsule_path, env=env)

    def test_guid_of_the_system_partition_is_recorded(self):
        result = self.stage(self.fake_partition(1, 2048))
        self.assertEqual(result.returncode, 0, result.stderr)
        record = self.read("efivars", RECORD_FILE)
        self.assertEqual(record[4 + 16:4 + 32], bytes.fromhex("11111111222233334444555555555555"))

    def test_other_partition_type_is_refused(self):
        result = self.stage(self.fake_partition(2, 4096))
        self.assertRefused(result, "not an EFI system partition", ESP_TYPE)
        self.assertFolderHolds(self.path("esp"), [])
        self.assertFolderHolds(self.path("efivars"), [])

    def test_partition_that_disagrees_with_the_table_is_refused(self):
        self.assertRefused(self.stage(self.fake_partition(1, 2049)), "does not start")

    def test_mbr_disk_is_refused(self):
        env = self.fake_partition(1, 2048)
        with open(self.path("root", "dev", "fakedisk"), "r+b") as stream:
            stream.seek(512)
            stream.write(bytes(512))  # the GPT header gone, only the protective MBR left
        self.assertRefused(self.stage(env), "no GPT")

    def test_folder_below_the_mount_point_is_refused(self):
        # The partition is mounted at the folder above: BIOS.Cap would not be in its root.
        self.assertRefused(self.stage(self.fake_partition(1, 2048, mount_point=self.work)), "not where")
        self.assertRefused(self.stage(self.fake_partition(1, 2048, mount_root="/EFI")), "bind mount", "/EFI")
        self.assertFolderHolds(self.path("esp"), [])
        self.assertFolderHolds(self.path("efivars"), [])

    def test_mount_point_with_a_space(self):
        # mountinfo writes the space as \040
        os.mkdir(self.path("e s p"))
        env = self.fake_partition(1, 2048, mount_point=self.path("e s p"))
        result = run("stage", "--esp", self.path("e s p"), "--efivars", self.path("efivars"), self.capsule_path,
                     env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFolderHolds(self.path("e s p"), ["BIOS.Cap"])

    def test_whole_disk_is_refused(self):
        env = self.fake_partition(1, 2048)
        os.remove(self.path("root", "sys", "devices", "fakedisk", "fakedisk1", "partition"))
        self.assertRefused(self.stage(env), "whole disk")


def main():
    global TOOL
    arguments = sys.argv[1:]
    if len(arguments) < 2 or arguments[0] != "--tool":
        sys.exit(__doc__)
    TOOL = os.path.abspath(arguments[1])
    unittest.main(argv=[sys.argv[0]] + arguments[2:], verbosity=2)


if __name__ == "__main__":
    main()
