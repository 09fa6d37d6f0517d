#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Runs the built capsule-tool binary: each command's main path and its
refusals. Expected bytes and listings are written out by hand from the
formats (capsule header, "LSPC" container, the 160-byte record, efivarfs
files, device path nodes), never taken from the tool's own output.

usage: CapsuleToolTests.py --tool PATH [unittest arguments]
"""

import json
import os
import pty
import re
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

TOOL = None
# Unless a test says otherwise, the tool sees a system root without disks: the work folders are
# then nobody's partition, whatever disk the machine keeps its temporary files on.
NO_DISKS = None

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
OUTCOME_GUID = "b478d75e-ae8c-4781-a8c1-12233407d377"
OUTCOME_FILE = "CapsuleStorageOutcome-" + OUTCOME_GUID


def capsule(guid, size, flags=0, header_size=28, image_size=None, fill=0xA5):
    """A capsule: EFI_CAPSULE_HEADER (GUID, HeaderSize, Flags, CapsuleImageSize) then payload."""
    header = uuid.UUID(guid).bytes_le + struct.pack(
        "<III", header_size, flags, size if image_size is None else image_size)
    payload = bytes((fill + i) & 0xFF for i in range(size - 28))
    return header + payload


def run(*args, env=None):
    return subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, text=True, env=env or NO_DISKS)


def run_bytes(*args, stdin=None, cwd=None):
    return subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, input=stdin, cwd=cwd, env=NO_DISKS)


def project_version():
    """The VERSION of project() in the top-level CMakeLists.txt."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top) as stream:
        return re.search(r"project\(\S+ VERSION (\S+)", stream.read()).group(1)


def efivarfs_file(data):
    """A variable file as efivarfs shows it: attributes 7 (NV, BS, RT), then the data."""
    return bytes([7, 0, 0, 0]) + data


def record(image_size, partition=PARTITION):
    """The 160-byte record: Reserved0, Reserved1 zero, ImageSize at 12, the GUID at 16, zeros."""
    return bytes(12) + struct.pack("<I", image_size) + uuid.UUID(partition).bytes_le + bytes(128)


def xxhsum_line(path, cwd=None):
    """The line `xxhsum -H1 PATH` prints (Debian's xxhash, the independent XXH64 of seed 0): sixteen
    lower-case hex digits, two spaces, the name as given."""
    if shutil.which("xxhsum") is None:
        raise unittest.SkipTest("xxhsum is not installed (Debian's xxhash package)")
    result = subprocess.run(["xxhsum", "-H1", path], capture_output=True, text=True, cwd=cwd, check=True)
    line = result.stdout.rstrip("\n")
    if not re.fullmatch(r"[0-9a-f]{16}  .+", line):
        raise AssertionError("xxhsum printed %r" % result.stdout)
    return line


def xxh64(data):
    """The XXH64 (seed 0) of data, as xxhsum computes it."""
    with tempfile.NamedTemporaryFile(prefix="capsule-tool-xxh64-") as stream:
        stream.write(data)
        stream.flush()
        return int(xxhsum_line(stream.name)[:16], 16)


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="capsule-tool-")
        # a cleanup, so that those a test adds later (unmounting, detaching) run before it
        self.addCleanup(self.remove_work)

    def remove_work(self):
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

    def machine_env(self):
        """For a test that needs the machine's own disks or variables: a scratch system root whose sys, dev
        and proc are links to the machine's, and whose var/lib is its own, so that the tool reads the real
        devices and keeps its state here, never in the machine's /var/lib."""
        # apart from the work folder, whose removal clears immutable flags recursively
        if getattr(self, "machine_root", None) is None:
            self.machine_root = tempfile.mkdtemp(prefix="capsule-tool-machine-")
            self.addCleanup(shutil.rmtree, self.machine_root, ignore_errors=True)
            for name in ("sys", "dev", "proc"):
                os.symlink("/" + name, os.path.join(self.machine_root, name))
        return dict(os.environ, CAPSULE_TOOL_SYSTEM_ROOT=self.machine_root)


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
                        ["record", "encode"], ["stage"], ["status"], ["clear"]):
            result = run(*command, "--help")
            self.assertEqual(result.returncode, 0, command)
            self.assertIn("usage: capsule-tool " + command[0], result.stdout)
            self.assertEqual(result.stderr, "")

    def test_help_command_is_the_command_help(self):
        for command in (["devpath"], ["pack"], ["list"], ["extract"], ["record"], ["record", "decode"],
                        ["stage"], ["status"], ["clear"]):
            with self.subTest(command=command):
                own = run(*command, "--help")
                through_help = run("help", *command)
                self.assertEqual(through_help.returncode, 0, through_help.stderr)
                self.assertEqual(through_help.stdout, own.stdout)
                self.assertNotEqual(through_help.stdout, run("--help").stdout)

    def test_bash_completion_offers_every_command_and_option(self):
        if shutil.which("bash") is None:
            self.skipTest("bash is not installed")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tools", "CapsuleTool",
                              "Manual", "capsule-tool.bash-completion")

        def offered(*words):
            line = "source %s; COMP_WORDS=(capsule-tool %s); COMP_CWORD=%d; _capsule_tool; echo ${COMPREPLY[@]}" % (
                script, " ".join(words), len(words))
            return set(subprocess.run(["bash", "-c", line], capture_output=True, text=True).stdout.split())

        commands = {"devpath", "pack", "list", "extract", "record", "stage", "status", "clear"}
        self.assertLessEqual(commands, offered(""))
        # record's help covers decode and encode together
        for command, completed in ((["devpath"], [["devpath"]]), (["pack"], [["pack"]]), (["list"], [["list"]]),
                                   (["extract"], [["extract"]]),
                                   (["record"], [["record", "decode"], ["record", "encode"]]),
                                   (["stage"], [["stage"]]), (["status"], [["status"]]), (["clear"], [["clear"]])):
            with self.subTest(command=command):
                usage = run(*command, "--help").stdout.splitlines()
                options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", " ".join(
                    line for line in usage if line.startswith(("usage:", "       capsule-tool", "  -")))))
                self.assertLessEqual(options, set().union(*(offered(*words, "-") for words in completed)))

    def test_manual_page_sections(self):
        page = os.path.join(os.path.dirname(TOOL), "capsule-tool.1")
        if not os.path.exists(page):
            self.skipTest("no manual page beside the tool (help2man not installed)")
        with open(page) as stream:
            text = stream.read()
        sections = [line[4:].strip('"') for line in text.splitlines() if line.startswith(".SH ")]
        self.assertEqual(sections, ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "JSON OUTPUT", "EXIT STATUS",
                                    "LIMITS", "PROGRESS AND VERBOSITY", "POWER CUTS", "ENVIRONMENT", "FILES",
                                    "EXAMPLES", "SEE ALSO"])
        commands = re.findall(r"^\.SS (\S+)$", text, re.MULTILINE)
        self.assertEqual(commands, ["devpath", "pack", "list", "extract", "record", "stage", "status", "results",
                                    "clear"])
        exit_status = text.split('.SH "EXIT STATUS"')[1].split(".SH ")[0]
        self.assertEqual(re.findall(r"^\.B (\d)$", exit_status, re.MULTILINE), ["0", "1", "2", "3"])

    def test_version(self):
        result = run("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[0], "capsule-tool " + project_version())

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


LSPC_GUID = "4350534C-1111-2222-3333-444455556666"  # Data1 0x4350534C: its first four bytes read "LSPC"


class LoneLspcCapsuleTests(ToolCase):
    """A lone capsule whose GUID begins with the bytes "LSPC" would read back as a container: pack and
    stage put it behind a list header of one ("LSPC", version 1, count 1, ten zeros), as the driver
    stores it; list reads that back as the one capsule, and status says the driver restores it."""

    def setUp(self):
        super().setUp()
        self.lspc = capsule(LSPC_GUID, 45)
        self.assertEqual(self.lspc[:4], b"LSPC")
        self.image = b"LSPC" + bytes([1, 1]) + bytes(10) + self.lspc  # 16 + 45 = 61 bytes
        self.capsule_path = self.write("lspc.cap", self.lspc)

    def test_pack_list_and_extract(self):
        packed = run("pack", "--json", "-o", self.path("image"), self.capsule_path)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        self.assertEqual(json.loads(packed.stdout)["size"], 61)
        self.assertEqual(self.read("image"), self.image)
        listed = run("list", self.path("image"))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        lines = listed.stdout.splitlines()
        self.assertEqual(lines[0], "form: container, 1 capsule, 61 bytes")
        self.assertEqual([line.split() for line in lines[2:]], [["0", "16", LSPC_GUID, "28", "0x00000000", "45"]])
        listing = json.loads(run("list", "--json", self.path("image")).stdout)
        self.assertEqual((listing["form"], listing["count"], listing["trailing"]), ("container", 1, 0))
        extracted = run("extract", self.path("image"), self.path("out"))
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        self.assertEqual(self.read("out", "capsule-00.cap"), self.lspc)

    def test_stage_and_status(self):
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        staged = run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"), "--partition", PARTITION,
                     self.capsule_path)
        self.assertEqual(staged.returncode, 0, staged.stderr)
        self.assertIn("(61 bytes, 1 capsule)", staged.stdout)
        self.assertEqual(self.read("esp", "BIOS.Cap"), self.image)
        self.assertEqual(self.read("efivars", RECORD_FILE), efivarfs_file(record_with_identity(self.image, 0)))
        text = run("status", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        self.assertEqual(text.returncode, 0, text.stdout)
        self.assertEqual(text.stdout.splitlines()[0], "staged and consistent: after the next reboot the driver "
                         "restores 1 capsule from " + self.path("esp", "BIOS.Cap"))
        report = json.loads(run("status", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars")).stdout)
        self.assertEqual(report["state"], "staged")
        self.assertEqual([(c["index"], c["offset"], c["guid"], c["imageSize"]) for c in report["file"]["capsules"]],
                         [(0, 16, LSPC_GUID, 45)])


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


class SpecialFile:
    """Makes a special file at path: a pipe, or (as root) a character device like /dev/null."""

    @staticmethod
    def make(case, path, kind):
        if kind == "pipe":
            os.mkfifo(path)
        else:
            try:
                os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
            except PermissionError:
                case.skipTest("cannot make a character device here (not root)")
        return path


class OutputTests(ToolCase):
    """-o and the files extract writes: a new file renamed into place only over a regular file or
    nothing; a symlink followed to its target; special files refused and left as they were."""

    def setUp(self):
        super().setUp()
        self.a = capsule(GUID_A, 40)
        self.capsule_path = self.write("a.cap", self.a)

    def assertSpecialUntouched(self, path, kind):
        mode = os.lstat(path).st_mode
        self.assertTrue(stat.S_ISFIFO(mode) if kind == "pipe" else stat.S_ISCHR(mode), oct(mode))

    def test_special_files_are_refused(self):
        for kind, words in (("pipe", ["pipe", "not a regular file"]),
                            ("device", ["character device", "not a regular file"])):
            with self.subTest(kind):
                target = SpecialFile.make(self, self.path(kind), kind)
                self.assertRefused(run("pack", "-o", target, self.capsule_path), target, *words)
                self.assertSpecialUntouched(target, kind)
                # reached through a symlink, the same
                os.symlink(kind, self.path(kind + "-link"))
                self.assertRefused(run("pack", "-o", self.path(kind + "-link"), self.capsule_path), *words)
                self.assertTrue(os.path.islink(self.path(kind + "-link")))
                self.assertSpecialUntouched(target, kind)
        os.mkdir(self.path("folder"))
        self.assertRefused(run("record", "encode", "--image-size", "1", "--partition", PARTITION,
                               "-o", self.path("folder")), "folder")
        self.assertFolderHolds(self.work, ["a.cap", "pipe", "pipe-link", "device", "device-link", "folder"])
        self.assertFolderHolds(self.path("folder"), [])

    def test_standard_output_by_its_device_name(self):
        # stdout is the pipe subprocess reads; a link made here as /dev/stdout is made, so that a
        # tool that clobbers it replaces this link and not the machine's
        os.symlink("/proc/self/fd/1", self.path("stdout"))
        result = run_bytes("pack", "-o", self.path("stdout"), self.capsule_path)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"pipe, not a regular file", result.stderr)
        self.assertEqual(os.readlink(self.path("stdout")), "/proc/self/fd/1")

    def test_symlink_is_written_through(self):
        self.write("target", b"old")
        os.symlink("target", self.path("link"))
        os.mkdir(self.path("sub"))
        os.symlink("../missing-yet", self.path("sub", "dangling"))
        for link, target in (("link", "target"), (os.path.join("sub", "dangling"), "missing-yet")):
            with self.subTest(link):
                result = run("pack", "--force", "-o", self.path(link), self.capsule_path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.path.islink(self.path(link)))
                self.assertEqual(self.read(target), self.a)
        self.assertFolderHolds(self.work, ["a.cap", "target", "link", "sub", "missing-yet"])

    def test_dash_is_standard_output(self):
        result = run_bytes("pack", "-o", "-", self.capsule_path, self.write("b.cap", capsule(GUID_B, 30)),
                           cwd=self.work)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"LSPC" + bytes([1, 2]) + bytes(10) + self.a + capsule(GUID_B, 30))
        result = run_bytes("record", "encode", "--image-size", "4096", "--partition", GUID_A, "--efivarfs", "-o", "-",
                           cwd=self.work)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, efivarfs_file(record(4096, GUID_A)))
        self.assertFalse(os.path.exists(self.path("-")))

    def test_dash_is_standard_input(self):
        image = b"LSPC" + bytes([1, 2]) + bytes(10) + self.a + capsule(DISPLAY_GUID, 33)
        # a pipe, as from another command, and a regular file redirected
        listed = run_bytes("list", "--json", "-", stdin=image)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual([(c["offset"], c["guid"]) for c in json.loads(listed.stdout)["capsules"]],
                         [(16, GUID_A), (56, DISPLAY_GUID)])
        with open(self.write("image", image), "rb") as stream:
            listed = subprocess.run([TOOL, "list", "-"], stdin=stream, capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.splitlines()[0], "form: container, 2 capsules, 89 bytes")
        extracted = run_bytes("extract", "-", self.path("out"), stdin=image)
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        self.assertEqual(self.read("out", "capsule-01.cap"), capsule(DISPLAY_GUID, 33))
        decoded = run_bytes("record", "decode", "-", stdin=efivarfs_file(record(4096, GUID_A)))
        self.assertEqual(decoded.returncode, 0, decoded.stderr)
        self.assertIn(b"restores from partition " + GUID_A.encode(), decoded.stdout)

    def test_extract_writes_all_files_or_none(self):
        image = self.write("image", b"LSPC" + bytes([1, 3]) + bytes(10) + self.a + capsule(GUID_B, 29)
                           + capsule(DISPLAY_GUID, 31))
        os.mkdir(self.path("out"))
        with open(self.path("out", "capsule-00.cap"), "wb") as stream:
            stream.write(b"older")
        SpecialFile.make(self, self.path("out", "capsule-02.cap"), "pipe")
        self.assertRefused(run("extract", "--force", image, self.path("out")), "capsule-02.cap", "pipe")
        self.assertFolderHolds(self.path("out"), ["capsule-00.cap", "capsule-02.cap"])
        self.assertEqual(self.read("out", "capsule-00.cap"), b"older")

    def test_extract_removes_the_folder_it_made_when_a_write_fails(self):
        # 4 KiB and 64 KiB capsules do not both fit in 16 KiB: the second write fails.
        image = self.write("image", b"LSPC" + bytes([1, 2]) + bytes(10) + capsule(GUID_A, 4096)
                           + capsule(GUID_B, 64 * 1024))
        with SmallFolder(self.path("small")) as small:
            if small is None:
                self.skipTest("cannot mount a small tmpfs here")
            self.assertRefused(run("extract", image, os.path.join(small, "out")), "cannot write")
            self.assertFolderHolds(small, [])


class StageUndoTests(ToolCase):
    """stage failing at the file, the record or the capsule variable: the partition and the
    variables stay as they were, and the error says what was undone. The failures come from
    immutable files and folders (root, on a file system with inode flags)."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        os.mkdir(self.path("locked"))
        self.capsule_path = self.write("a.cap", capsule(GUID_A, 40))

    def lock(self, path):
        if subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
            self.skipTest("cannot make files immutable here (chattr +i needs root and inode flags)")

    def snapshot(self):
        state = {}
        for folder in ("esp", "efivars", "locked"):
            for name in os.listdir(self.path(folder)):
                path = self.path(folder, name)
                state[(folder, name)] = ("link", os.readlink(path)) if os.path.islink(path) else self.read(folder, name)
        return state

    def stage(self):
        return run("stage", "--replace", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                   "--partition", PARTITION, self.capsule_path)

    def test_failing_file_step(self):
        self.write(os.path.join("esp", "BIOS.Cap"), b"older image")
        self.write(os.path.join("efivars", RECORD_FILE), efivarfs_file(record(11, GUID_B)))
        # the new file goes beside the live BIOS.Cap: a folder that takes no new file fails that step
        self.lock(self.path("esp"))
        self.addCleanup(subprocess.run, ["chattr", "-i", self.path("esp")], capture_output=True)
        before = self.snapshot()
        self.assertRefused(self.stage(), "cannot write into the system partition", "nothing was written")
        self.assertEqual(self.snapshot(), before)

    def test_failing_record_step(self):
        # the record file is a symlink into a locked folder: the new record cannot be made there; the
        # older update is whole (a capsule of the recorded size), so the new file goes beside it
        self.write(os.path.join("esp", "BIOS.Cap"), capsule(GUID_B, 40))
        self.write(os.path.join("locked", "record"), efivarfs_file(record(40, GUID_B)))
        os.symlink(self.path("locked", "record"), self.path("efivars", RECORD_FILE))
        self.lock(self.path("locked"))
        before = self.snapshot()
        # the new image went to IFWI.bin beside the live BIOS.Cap, and goes again; BIOS.Cap was never touched
        self.assertRefused(self.stage(), "locked", "undone", DATA_FILE + " deleted", "IFWI.bin removed")
        self.assertEqual(self.snapshot(), before)

    def test_failing_capsule_variable_step(self):
        self.write(os.path.join("efivars", RECORD_FILE), efivarfs_file(record(11, GUID_B)))
        self.write(os.path.join("locked", "data"), efivarfs_file(bytes(8)))
        os.symlink(self.path("locked", "data"), self.path("efivars", DATA_FILE))
        self.lock(self.path("locked"))
        before = self.snapshot()
        result = self.stage()
        # the capsule variable is written before the record: the record was never touched
        self.assertRefused(result, "locked", "undone: " + self.path("esp", "BIOS.Cap") + " removed")
        self.assertNotIn(RECORD_FILE, result.stderr)
        self.assertEqual(self.snapshot(), before)

    def test_failing_steps_without_earlier_variables(self):
        self.write(os.path.join("locked", "data"), b"\x07\x00\x00\x00unrelated")
        os.symlink(self.path("locked", "data"), self.path("efivars", DATA_FILE))
        self.lock(self.path("locked"))
        before = self.snapshot()
        self.assertRefused(self.stage(), "undone: " + self.path("esp", "BIOS.Cap") + " removed")
        self.assertEqual(self.snapshot(), before)


# A shim preloaded into capsule-tool: a medium that does not hold what was written (a byte of the
# file flipped on the disk when its cached pages are dropped, so that only a read from the disk sees
# it), and a medium that cannot be read (read and pread of one file fail with EIO).
MEDIUM_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int Named(int fd, const char *variable) {
  const char *want = getenv(variable);
  char link[64], path[4096];
  if (want == NULL) return 0;
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof(path) - 1);
  if (n < 0) return 0;
  path[n] = 0;
  return strstr(path, want) != NULL;
}

int posix_fadvise(int fd, off_t offset, off_t len, int advice) {
  static int (*real)(int, off_t, off_t, int);
  if (!real) real = dlsym(RTLD_NEXT, "posix_fadvise");
  if (advice == POSIX_FADV_DONTNEED && Named(fd, "SHIM_FLIP")) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    int out = open(link, O_RDWR);
    unsigned char byte;
    if (out >= 0 && pread(out, &byte, 1, 20) == 1) {
      byte ^= 0xFF;
      pwrite(out, &byte, 1, 20);
    }
    if (out >= 0) close(out);
  }
  return real(fd, offset, len, advice);
}

ssize_t read(int fd, void *data, size_t size) {
  static ssize_t (*real)(int, void *, size_t);
  if (!real) real = dlsym(RTLD_NEXT, "read");
  if (Named(fd, "SHIM_EIO")) { errno = EIO; return -1; }
  return real(fd, data, size);
}

static ssize_t FailingPread(int fd, void *data, size_t size, off_t offset, const char *name) {
  ssize_t (*real)(int, void *, size_t, off_t) = dlsym(RTLD_NEXT, name);
  if (Named(fd, "SHIM_EIO")) { errno = EIO; return -1; }
  return real(fd, data, size, offset);
}
ssize_t pread(int fd, void *data, size_t size, off_t offset) { return FailingPread(fd, data, size, offset, "pread"); }
ssize_t pread64(int fd, void *data, size_t size, off_t offset) {
  return FailingPread(fd, data, size, offset, "pread64");
}
"""


class MediumTests(ToolCase):
    """What the medium holds is what counts: stage reads the new file back from the disk before it
    writes the record, and a read error is reported with its file and the fix, never a crash."""

    def setUp(self):
        super().setUp()
        compiler = shutil.which("cc") or shutil.which("clang")
        if compiler is None:
            self.skipTest("no C compiler for the medium shim")
        source = self.write("shim.c", MEDIUM_SHIM.encode())
        self.shim = self.path("shim.so")
        subprocess.run([compiler, "-shared", "-fPIC", "-o", self.shim, source, "-ldl"], check=True)
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.older = self.write("older.cap", capsule(GUID_A, 60))
        self.newer = self.write("newer.cap", capsule(GUID_B, 70, fill=0x22))

    def tool(self, *args, **shim):
        env = dict(NO_DISKS, LD_PRELOAD=self.shim, **shim)
        return run(*args, "--esp", self.path("esp"), "--efivars", self.path("efivars"), env=env)

    def stage(self, *args, **shim):
        return self.tool("stage", "--partition", PARTITION, *args, **shim)

    def state(self):
        return {(folder, name): self.read(folder, name) for folder in ("esp", "efivars")
                for name in os.listdir(self.path(folder))}

    def test_read_back_finds_a_file_changed_on_the_medium(self):
        # (what is staged before, the new file's name); the earlier state stays in either case
        for name, earlier, target in (("nothing staged", False, "BIOS.Cap"), ("a replace", True, "IFWI.bin")):
            with self.subTest(name):
                for folder in ("esp", "efivars"):
                    for entry in os.listdir(self.path(folder)):
                        os.remove(self.path(folder, entry))
                if earlier:
                    self.assertEqual(self.stage(self.older).returncode, 0)
                before = self.state()
                result = self.stage("--replace", self.newer, SHIM_FLIP="/esp/" + target)
                self.assertRefused(result, self.path("esp", target) + " as read back from the disk has XXH64",
                                   "the disk did not keep the bytes written", "the record was not written",
                                   target + " removed")
                self.assertEqual(self.state(), before)

    def test_read_error_names_the_file_and_the_fix(self):
        self.assertEqual(self.stage(self.older).returncode, 0)
        status = self.tool("status", "--json", SHIM_EIO="/esp/BIOS.Cap")
        self.assertEqual(status.returncode, 3, status.stderr)
        report = json.loads(status.stdout)
        self.assertEqual(report["state"], "inconsistent")
        self.assertIn("cannot read " + self.path("esp", "BIOS.Cap"), report["problems"][0])
        self.assertIn("Input/output error", report["problems"][0])
        self.assertIn("run fsck.vfat on it", report["problems"][0])
        staged = self.stage("--replace", self.newer, SHIM_EIO="newer.cap")
        self.assertRefused(staged, "cannot read " + self.newer + ": Input/output error", "run fsck.vfat on it")
        self.assertEqual(self.read("esp", "BIOS.Cap"), capsule(GUID_A, 60))

    def test_clear_on_a_read_only_partition_removes_nothing(self):
        self.assertEqual(self.stage(self.older).returncode, 0)
        before = self.state()
        bound = subprocess.run(["mount", "--bind", "-o", "ro", self.path("esp"), self.path("esp")],
                               capture_output=True)
        if bound.returncode != 0:
            self.skipTest("cannot bind-mount a folder read-only here (needs root)")
        self.addCleanup(subprocess.run, ["umount", self.path("esp")], capture_output=True)
        if not os.statvfs(self.path("esp")).f_flag & os.ST_RDONLY:
            self.skipTest("the bind mount is not read-only here")
        cleared = self.tool("clear")
        self.assertRefused(cleared, "the system partition " + self.path("esp") + " is mounted read-only",
                           "nothing was removed")
        self.assertEqual(self.state(), before)
        status = self.tool("status")
        self.assertIn(self.path("esp") + " is mounted read-only: stage and clear cannot write there", status.stdout)


class LoopDiskTests(ToolCase):
    """A GPT disk image attached as a loop device, its EFI system partition and a Linux partition
    mounted (needs root, loop devices and vfat): stage --partition is checked against the disk."""

    def setUp(self):
        super().setUp()
        for program in ("sgdisk", "losetup", "mkfs.vfat", "mount"):
            if shutil.which(program) is None:
                self.skipTest(program + " is not installed")
        image = self.path("disk.img")
        with open(image, "wb") as stream:
            stream.truncate(16 * 1024 * 1024)
        subprocess.run(["sgdisk", "-o", "-n", "1:2048:16383", "-t", "1:EF00", "-u", "1:" + PARTITION,
                        "-n", "2:16384:30719", "-t", "2:8300", "-u", "2:" + GUID_B, image],
                       check=True, capture_output=True)
        attached = subprocess.run(["losetup", "--find", "--show", "--partscan", image], capture_output=True, text=True)
        if attached.returncode != 0:
            self.skipTest("cannot attach a loop device here: " + attached.stderr.strip())
        self.loop = attached.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "--detach", self.loop], capture_output=True)
        self.mounts = {}
        name = os.path.basename(self.loop)
        for number in (1, 2):
            # the kernel's partition of the loop device; its node made here when nothing else makes it
            sysfs = "/sys/block/%s/%sp%d" % (name, name, number)
            for _ in range(20):
                if os.path.exists(sysfs):
                    break
                subprocess.run(["sleep", "0.1"])
            if not os.path.exists(sysfs):
                self.skipTest("the kernel shows no partitions of the loop device here (no GPT partition support?)")
            device = "%sp%d" % (self.loop, number)
            if not os.path.exists(device):
                with open(sysfs + "/dev") as stream:
                    major, minor = (int(n) for n in stream.read().split(":"))
                device = self.path("part%d.dev" % number)
                os.mknod(device, stat.S_IFBLK | 0o600, os.makedev(major, minor))
            folder = self.path("part%d" % number)
            os.mkdir(folder)
            made = subprocess.run(["mkfs.vfat", device], capture_output=True, text=True)
            mounted = made.returncode == 0 and subprocess.run(["mount", "-t", "vfat", device, folder],
                                                              capture_output=True).returncode == 0
            if not mounted:
                self.skipTest("cannot format and mount the loop partition %s here: %s" % (device, made.stderr.strip()))
            self.addCleanup(subprocess.run, ["umount", folder], capture_output=True)
            self.mounts[number] = folder
        os.mkdir(self.path("efivars"))
        self.capsule_path = self.write("a.cap", capsule(GUID_A, 40))

    def stage(self, number, *extra):
        return run("stage", "--esp", self.mounts[number], "--efivars", self.path("efivars"), *extra, self.capsule_path,
                   env=self.machine_env())

    def test_partition_guid_is_checked_against_the_disk(self):
        self.assertRefused(self.stage(1, "--partition", GUID_B), GUID_B, "is not the partition mounted", PARTITION)
        self.assertRefused(self.stage(2, "--partition", GUID_B), "not an EFI system partition")
        self.assertFolderHolds(self.mounts[1], [])
        self.assertFolderHolds(self.mounts[2], [])
        self.assertFolderHolds(self.path("efivars"), [])
        staged = self.stage(1, "--partition", PARTITION.lower())
        self.assertEqual(staged.returncode, 0, staged.stderr)
        self.assertNotIn("not checked", staged.stdout)
        status = run("status", "--json", "--esp", self.mounts[1], "--efivars", self.path("efivars"),
                     env=self.machine_env())
        report = json.loads(status.stdout)
        self.assertEqual((status.returncode, report["state"], report["mountedPartitionGuid"]),
                         (0, "staged", PARTITION))


class StagingFolders(ToolCase):
    """A system partition folder and an efivars folder, filled by hand, and status run on them."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.a, self.b = capsule(GUID_A, 33), capsule(DISPLAY_GUID, 40)
        self.image = b"LSPC" + bytes([1, 2]) + bytes(10) + self.a + self.b  # 89 bytes

    def put(self, esp=None, record_file=None, data_file=efivarfs_file(bytes(8)), name="BIOS.Cap"):
        if esp is not None:
            self.write(os.path.join("esp", name), esp)
        if record_file is not None:
            self.write(os.path.join("efivars", RECORD_FILE), record_file)
        if data_file is not None:
            self.write(os.path.join("efivars", DATA_FILE), data_file)

    def status(self, *extra):
        text = run("status", "--esp", self.path("esp"), "--efivars", self.path("efivars"), *extra)
        listing = run("status", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars"), *extra)
        self.assertEqual(text.stderr + listing.stderr, "")
        self.assertEqual(text.returncode, listing.returncode)
        report = json.loads(listing.stdout)
        self.assertEqual(report["schemaVersion"], 1)
        return text, report


class StatusTests(StagingFolders):
    """status on prepared folders: each of its four states, from bytes written by hand."""

    def test_nothing_staged(self):
        for name, data_file in (("empty", None), ("capsule variable left after a restore", efivarfs_file(bytes(8)))):
            with self.subTest(name):
                self.put(data_file=data_file)
                text, report = self.status()
                self.assertEqual(text.returncode, 0)
                self.assertEqual(text.stdout.splitlines()[0], "nothing staged")
                self.assertEqual((report["state"], report["record"], report["file"]), ("nothing-staged", None, None))

    def test_staged_and_consistent(self):
        self.put(esp=self.image, record_file=efivarfs_file(record(89)))
        text, report = self.status()
        self.assertEqual(text.returncode, 0, text.stdout)
        self.assertTrue(text.stdout.startswith("staged and consistent"), text.stdout)
        self.assertEqual(report["state"], "staged")
        self.assertEqual(report["record"],
                         {"accepted": True, "imageSize": 89, "partitionGuid": PARTITION, "identity": None})
        self.assertEqual(report["file"]["size"], 89)
        self.assertEqual([(c["index"], c["offset"], c["guid"], c["imageSize"]) for c in report["file"]["capsules"]],
                         [(0, 16, GUID_A, 33), (1, 49, DISPLAY_GUID, 40)])
        self.assertEqual(report["problems"], [])

    def test_inconsistent(self):
        refused = bytearray(record(89))
        refused[0] = 1  # Reserved0 not zero
        cases = [
            ("no capsule file", None, efivarfs_file(record(89)), efivarfs_file(bytes(8)), "no capsule file"),
            ("sizes disagree", self.image, efivarfs_file(record(100)), efivarfs_file(bytes(8)), "100"),
            ("record refused", self.image, efivarfs_file(bytes(refused)), efivarfs_file(bytes(8)),
             "refuses the record"),
            ("damaged file", self.image[:60], efivarfs_file(record(60)), efivarfs_file(bytes(8)), "offset 49"),
            ("no capsule variable", self.image, efivarfs_file(record(89)), None, "CapsuleUpdateData"),
        ]
        for name, esp, record_file, data_file, word in cases:
            with self.subTest(name):
                for folder in ("esp", "efivars"):
                    for entry in os.listdir(self.path(folder)):
                        os.remove(self.path(folder, entry))
                self.put(esp=esp, record_file=record_file, data_file=data_file)
                text, report = self.status()
                self.assertEqual(text.returncode, 3)
                self.assertTrue(text.stdout.startswith("inconsistent"), text.stdout)
                self.assertEqual(report["state"], "inconsistent")
                self.assertEqual(len(report["problems"]), 1, report["problems"])
                self.assertIn(word, report["problems"][0])
                self.assertIn("problem: " + report["problems"][0], text.stdout)

    def test_folder_under_a_capsule_file_name(self):
        # the driver cannot read a folder named BIOS.Cap and passes over it: status says so of that name
        os.mkdir(self.path("esp", "BIOS.Cap"))
        folder = self.path("esp", "BIOS.Cap")
        self.put(record_file=efivarfs_file(record(89)))
        text, report = self.status()
        self.assertEqual(text.returncode, 3, text.stdout)
        self.assertTrue(text.stdout.startswith("inconsistent"), text.stdout)
        self.assertEqual((report["state"], report["file"]), ("inconsistent", None))
        self.assertEqual(len(report["problems"]), 1, report["problems"])
        self.assertIn("no capsule file holds the recorded image (" + folder + " is not a regular file",
                      report["problems"][0])
        # the image under the next name is taken past it
        self.put(esp=self.image, name="IFWI.bin")
        text, report = self.status()
        self.assertEqual(text.returncode, 0, text.stdout)
        self.assertEqual((report["state"], report["file"]["path"]), ("staged", self.path("esp", "IFWI.bin")))
        self.assertIn(folder + " is not a regular file (the driver cannot read it); the driver passes over it",
                      report["notes"])

    def test_capsule_file_that_cannot_be_read_through(self):
        # a sysfs attribute: a regular file of 4096 bytes by its size, which ends after a few; a read
        # error the driver would meet is reported (the file is read, never mapped) and passed over
        short = "/sys/kernel/uevent_seqnum"
        if not os.path.isfile(short) or os.path.getsize(short) <= 16:
            self.skipTest("no sysfs attribute %s here" % short)
        os.symlink(short, self.path("esp", "BIOS.Cap"))
        self.put(record_file=efivarfs_file(record(89)))
        text, report = self.status()
        self.assertEqual((text.returncode, report["state"], report["file"]), (3, "inconsistent", None))
        self.assertRegex(report["problems"][0], r"^no capsule file holds the recorded image \(cannot read "
                         + re.escape(self.path("esp", "BIOS.Cap")) + r" at offset \d+: it got shorter "
                         r"\(the driver cannot read it\)\)")
        self.put(esp=self.image, name="IFWI.bin")
        text, report = self.status()
        self.assertEqual((text.returncode, report["state"]), (0, "staged"), text.stdout)
        self.assertTrue(report["file"]["path"].endswith("/IFWI.bin"))
        self.assertIn("the driver passes over it", " ".join(report["notes"]))

    def test_capsule_file_without_record(self):
        for name in ("BIOS.Cap", "IFWIcap.bin"):
            with self.subTest(name):
                for entry in os.listdir(self.path("esp")):
                    os.remove(self.path("esp", entry))
                self.put(esp=self.image, name=name)
                text, report = self.status()
                self.assertEqual(text.returncode, 3)
                self.assertIn("without a record", text.stdout.splitlines()[0])
                self.assertEqual(report["state"], "file-without-record")
                self.assertTrue(report["file"]["path"].endswith("/" + name))
                self.assertIn("the next stage removes it first", text.stdout)
                # and so it does, without --replace: no update is staged while no record is set
                staged = run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                             "--partition", PARTITION, self.write("a.cap", self.a))
                self.assertEqual(staged.returncode, 0, staged.stderr)
                self.assertIn("note: removed %s, which the driver ignores" % self.path("esp", name), staged.stdout)
                self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])
                self.assertEqual(self.read("esp", "BIOS.Cap"), self.a)
                for entry in os.listdir(self.path("efivars")):
                    os.remove(self.path("efivars", entry))

    def test_clear_after_stage(self):
        paths = [self.write("a.cap", self.a), self.write("b.cap", capsule(GUID_B, 40))]
        self.put(esp=b"older", name="IFWI.bin", data_file=None)
        staged = run("stage", "--replace", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                     "--partition", PARTITION, "--companion", self.write("ux.cap", self.b), *paths)
        self.assertEqual(staged.returncode, 0, staged.stderr)
        self.assertEqual(staged.stdout.splitlines()[-1], "the update is staged for the next reboot")
        # without a record the driver ignores IFWI.bin: it goes first, before the new file is written
        self.assertIn("note: removed " + self.path("esp", "IFWI.bin") + ", which the driver ignores", staged.stdout)
        self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])
        # 16 + 33 + 40 + 40: the companion behind the last capsule
        self.assertEqual(self.read("esp", "BIOS.Cap"),
                         b"LSPC" + bytes([1, 3]) + bytes(10) + self.a + capsule(GUID_B, 40) + self.b)
        text, report = self.status()
        self.assertEqual((text.returncode, report["state"]), (0, "staged"), text.stdout)
        self.assertEqual(len(report["file"]["capsules"]), 3)
        cleared = run("clear", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        self.assertEqual(cleared.returncode, 0, cleared.stderr)
        # two variables, the capsule file, and the notes of the staged capsules and of the update
        removed = sorted(line.split("/")[-1].split()[-1] for line in cleared.stdout.splitlines())
        self.assertEqual(removed, sorted([RECORD_FILE, DATA_FILE, "BIOS.Cap", "last-staged", OUTCOME_FILE]))
        self.assertFolderHolds(self.path("esp"), [])
        # stage's note of this update goes with it
        self.assertFolderHolds(self.path("efivars"), [])
        text, report = self.status()
        self.assertEqual((text.returncode, report["state"]), (0, "nothing-staged"))
        again = run("clear", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        self.assertEqual((again.returncode, again.stdout), (0, "nothing staged; nothing removed\n"))

    def test_clear_keeps_the_update_whole_when_the_record_stays(self):
        # the record cannot be removed (its folder immutable): clear finds so before it removes anything
        self.put(esp=self.image, record_file=efivarfs_file(record(89)))
        if subprocess.run(["chattr", "+i", self.path("efivars")], capture_output=True).returncode != 0:
            self.skipTest("cannot make folders immutable here (chattr +i needs root and inode flags)")
        self.addCleanup(subprocess.run, ["chattr", "-i", self.path("efivars")], capture_output=True)
        for extra in ([], ["--json"]):
            with self.subTest(extra=extra):
                cleared = run("clear", *extra, "--esp", self.path("esp"), "--efivars", self.path("efivars"))
                self.assertEqual(cleared.returncode, 1)
                self.assertIn("cannot write into the variable folder " + self.path("efivars"), cleared.stderr)
                self.assertIn("nothing was removed", cleared.stderr)
                if extra:
                    report = json.loads(cleared.stdout)
                    self.assertEqual((report.get("removed", []), report["exitStatus"]), ([], 1))
                else:
                    self.assertEqual(cleared.stdout, "")
                self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])
                self.assertFolderHolds(self.path("efivars"), [RECORD_FILE, DATA_FILE])

    def test_clear_removes_what_it_cannot_read(self):
        self.put(esp=b"x", record_file=b"\x07\x00")
        cleared = run("clear", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        self.assertEqual(cleared.returncode, 0, cleared.stderr)
        self.assertIn("could not be read", cleared.stdout)
        self.assertFolderHolds(self.path("efivars"), [])
        self.assertFolderHolds(self.path("esp"), [])


def identity_record(size, digest, name_index=0, partition=PARTITION):
    """The record as the driver writes it: the 24-byte identity block at 34 ("CSID", major version 1,
    minor 0, the name index, the 64-bit size, the XXH64 of the image), zeros behind it."""
    base = record(size, partition)
    return base[:34] + b"CSID" + struct.pack("<BBHQQ", 1, 0, name_index, size, digest) + base[58:]


def record_with_identity(image, name_index, digest=None, partition=PARTITION):
    """The record of image, its digest by default as xxhsum has it."""
    return identity_record(len(image), xxh64(image) if digest is None else digest, name_index, partition)


class StatusByTheDriversRulesTests(StatusTests):
    """status says which file the driver's load takes, by the rules of the driver's own module."""

    def clear(self):
        for folder in ("esp", "efivars"):
            for entry in os.listdir(self.path(folder)):
                os.remove(self.path(folder, entry))

    def test_cases(self):
        older = b"LSPC" + bytes([1, 2]) + bytes(10) + capsule(GUID_A, 33, fill=0x11) + self.b
        other_size = capsule(GUID_B, 50)
        cases = [
            # (name, {file name: bytes}, record, state, file taken or None, word in the problem or note)
            ("another size first, the image second", {"BIOS.Cap": other_size, "IFWI.bin": self.image},
             record(89), "staged", "IFWI.bin", "50 bytes, not the 89"),
            ("the image with a tail", {"BIOS.Cap": self.image + bytes(7)}, record(89), "staged", "BIOS.Cap", None),
            ("identity names IFWI.bin, the image in BIOS.Cap", {"BIOS.Cap": self.image},
             record_with_identity(self.image, 1), "inconsistent", None, "under the recorded name"),
            ("identity, an older image of the same size", {"BIOS.Cap": older},
             record_with_identity(self.image, 0), "inconsistent", None, "another XXH64"),
            ("identity, the image under its name", {"BIOS.Cap": other_size, "IFWIcap.bin": self.image},
             record_with_identity(self.image, 2), "staged", "IFWIcap.bin", None),
            ("no identity, a corrupt first name", {"BIOS.Cap": self.image[:60], "IFWI.bin": self.image},
             record(89), "staged", "IFWI.bin", "offset 49"),
        ]
        self.assertEqual(len(older), len(self.image))
        for name, files, stored, state, taken, word in cases:
            with self.subTest(name):
                self.clear()
                for file_name, data in files.items():
                    self.put(esp=data, name=file_name, record_file=efivarfs_file(stored))
                text, report = self.status()
                self.assertEqual(report["state"], state, report)
                if taken is None:
                    self.assertEqual(len(report["problems"]), 1, report["problems"])
                else:
                    self.assertTrue(report["file"]["path"].endswith("/" + taken), report["file"])
                    self.assertEqual(report["problems"], [])
                if word is not None:
                    self.assertIn(word, " ".join(report["problems"] + report["notes"]))

    def test_identity_in_the_report(self):
        self.put(esp=self.image, record_file=efivarfs_file(record_with_identity(self.image, 0)))
        text, report = self.status()
        self.assertEqual(report["state"], "staged")
        digest = "%016x" % xxh64(self.image)
        self.assertEqual(report["record"]["identity"], {"nameIndex": 0, "imageSize": 89, "xxh64": digest})
        lines = text.stdout.splitlines()
        self.assertIn("  record identity: BIOS.Cap, image size 89, XXH64 " + digest, lines)
        # the very line xxhsum prints for the file, the path as status names it
        self.assertIn("  record XXH64 as xxhsum -H1 prints it for the file: "
                      + xxhsum_line(self.path("esp", "BIOS.Cap")), lines)


class RecordIdentityTests(ToolCase):
    def test_encode_and_decode_the_identity(self):
        # the digest in the forms xxhsum prints it; sixteen decimal digits are hex digits too
        for given, little_endian in (("0123456789abcdef", "efcdab8967452301"),
                                     ("0X0123456789ABCDEF", "efcdab8967452301"),
                                     ("1234567890123456", "5634129078563412")):
            with self.subTest(given):
                result = run("record", "encode", "--image-size", "89", "--partition", GUID_A, "--name-index", "1",
                             "--image-digest", given, "-o", self.path("raw"))
                self.assertEqual(result.returncode, 0, result.stderr)
                raw = self.read("raw")
                self.assertEqual(len(raw), 160)
                # "CSID", major 1, minor 0, name index 1, the size in 8 bytes, the digest in 8, then zeros
                self.assertEqual(raw[34:], b"CSID" + bytes([1, 0, 1, 0]) + bytes([89]) + bytes(7)
                                 + bytes.fromhex(little_endian) + bytes(102))
        digest = "0123456789abcdef"
        run("record", "encode", "--image-size", "89", "--partition", GUID_A, "--name-index", "1",
            "--image-digest", digest, "-o", self.path("raw"))
        decoded = run("record", "decode", "--json", self.path("raw"))
        self.assertEqual(json.loads(decoded.stdout)["identity"],
                         {"nameIndex": 1, "name": "IFWI.bin", "imageSize": 89, "xxh64": digest})
        lines = run("record", "decode", self.path("raw")).stdout.splitlines()
        self.assertIn("Identity: IFWI.bin (name 1), image size 89, XXH64 " + digest, lines)
        self.assertIn(digest + "  IFWI.bin", lines)

    def test_encode_refuses_a_digest_not_as_xxhsum_prints_it(self):
        for given in ("123", "0123456789abcdef0", "0123456789abcdeg", "0x123", "", "-123456789abcdef"):
            with self.subTest(given=given):
                self.assertRefused(run("record", "encode", "--image-size", "1", "--partition", GUID_A,
                                       "--name-index", "0", "--image-digest", given, "-o", self.path("out")),
                                   "sixteen hexadecimal digits")
                self.assertFalse(os.path.exists(self.path("out")))

    def test_a_block_the_driver_cannot_follow_is_refused(self):
        for name, index in (("name past the third", 3),):
            with self.subTest(name):
                data = record_with_identity(bytes(89), 0, digest=0)
                data = data[:40] + bytes([index, 0]) + data[42:]
                result = run("record", "decode", self.write("bad", data))
                self.assertEqual(result.returncode, 1)
                self.assertIn("EFI_UNSUPPORTED", result.stdout)
        for half in (["--name-index", "0"], ["--image-digest", "0123456789abcdef"]):
            with self.subTest(half=half):
                self.assertRefused(run("record", "encode", "--image-size", "1", "--partition", GUID_A, *half,
                                       "-o", self.path("out")), "go together")


class RecordJsonTests(ToolCase):
    def test_decode_json(self):
        result = run("record", "decode", "--json", self.write("var", efivarfs_file(record(4096, GUID_A))))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), {
            "schemaVersion": 2, "form": "efivarfs", "attributes": 7, "size": 160, "reserved0": "0x0000000000000000",
            "imageSize": 4096, "partitionGuid": GUID_A, "reserved2": 0, "identity": None, "accepted": True,
            "verdictStatus": "EFI_SUCCESS", "restoresFrom": GUID_A, "warnings": []})
        short = run("record", "decode", "--json", self.write("short", bytes(12)))
        self.assertEqual(short.returncode, 0, short.stderr)
        self.assertEqual(json.loads(short.stdout)["imageSize"], None)
        self.assertEqual(json.loads(short.stdout)["restoresFrom"], None)

    def test_list_json_carries_the_schema_version(self):
        result = run("list", "--json", self.write("image", capsule(GUID_A, 40)))
        self.assertEqual(json.loads(result.stdout)["schemaVersion"], 1)


class BigImageTests(ToolCase):
    """pack and list of a sparse capsule of 4 GiB less one page: peak resident memory stays below
    64 MiB (measured by the kernel for the tool's process alone)."""

    LIMIT_KIB = 64 * 1024
    SIZE = 4 * 1024 * 1024 * 1024 - 4096

    def peak_kib(self, *args):
        process = subprocess.Popen([TOOL] + [str(a) for a in args], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(process.returncode, 0, process.stderr.read())
        process.stderr.close()
        return usage.ru_maxrss  # KiB on Linux

    def test_memory_of_pack_and_list(self):
        path = self.path("big.cap")
        with open(path, "wb") as stream:
            stream.write(uuid.UUID(GUID_A).bytes_le + struct.pack("<III", 28, 0, self.SIZE))
            stream.truncate(self.SIZE)
        if os.stat(path).st_blocks * 512 > 1024 * 1024:
            self.skipTest("the temporary folder holds no sparse files")
        companion = self.write("ux.cap", capsule(DISPLAY_GUID, 64))
        pack = self.peak_kib("pack", "-o", self.path("image"), "--companion", companion, path)
        self.assertLess(pack, self.LIMIT_KIB)
        self.assertEqual(os.path.getsize(self.path("image")), 16 + self.SIZE + 64)
        with open(self.path("image"), "rb") as stream:
            self.assertEqual(stream.read(16 + 28), b"LSPC" + bytes([1, 2]) + bytes(10) + capsule(GUID_A, 28)[:24]
                             + struct.pack("<I", self.SIZE))
            stream.seek(16 + self.SIZE)
            self.assertEqual(stream.read(), capsule(DISPLAY_GUID, 64))
        listing = self.peak_kib("list", self.path("image"))
        self.assertLess(listing, self.LIMIT_KIB)


def tool_is_sanitized():
    """Whether the tool carries AddressSanitizer, whose shadow memory needs terabytes of address space."""
    with open(TOOL, "rb") as stream:
        return b"__asan_init" in stream.read()


class BigStatusTests(ToolCase):
    """status judges a sparse capsule file of a little over 1 GiB whole (the XXH64 of every byte) with
    its address space bounded to 256 MiB, which could not hold the file, and a peak resident memory
    below 64 MiB (both measured by the kernel for the tool's process alone; a tool built with
    AddressSanitizer runs without the bound on its address space)."""

    ADDRESS_SPACE = 256 * 1024 * 1024
    LIMIT_KIB = 64 * 1024
    SIZE = 1024 * 1024 * 1024 + 4099  # not a whole number of 1 MiB pieces

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.file = self.path("esp", "BIOS.Cap")
        with open(self.file, "wb") as stream:
            stream.write(uuid.UUID(GUID_A).bytes_le + struct.pack("<III", 28, 0, self.SIZE))
            stream.seek(self.SIZE - 4)
            stream.write(b"last")
        if os.stat(self.file).st_blocks * 512 > 1024 * 1024:
            self.skipTest("the temporary folder holds no sparse files")
        digest = int(xxhsum_line(self.file)[:16], 16)
        self.write(os.path.join("efivars", RECORD_FILE), efivarfs_file(identity_record(self.SIZE, digest)))
        self.write(os.path.join("efivars", DATA_FILE), efivarfs_file(bytes(8)))

    def bounded_status(self):
        """status --json run in the bounds: its report, exit status and peak resident memory (KiB)."""
        def bound():
            resource.setrlimit(resource.RLIMIT_AS, (self.ADDRESS_SPACE, self.ADDRESS_SPACE))

        with open(self.path("out"), "w+") as out, open(self.path("err"), "w+") as err:
            process = subprocess.Popen([TOOL, "status", "--json", "--esp", self.path("esp"), "--efivars",
                                        self.path("efivars")], stdout=out, stderr=err, env=NO_DISKS,
                                       preexec_fn=None if tool_is_sanitized() else bound)
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            self.assertEqual(err.read(), "")
            out.seek(0)
            return json.loads(out.read()), process.returncode, usage.ru_maxrss

    def test_status_streams_the_capsule_file(self):
        report, status, peak = self.bounded_status()
        self.assertEqual((status, report["state"]), (0, "staged"), report)
        self.assertEqual(report["file"]["size"], self.SIZE)
        self.assertTrue(report["file"]["intact"])
        self.assertEqual([(c["index"], c["offset"], c["guid"], c["imageSize"]) for c in report["file"]["capsules"]],
                         [(0, 0, GUID_A, self.SIZE)])
        self.assertLess(peak, self.LIMIT_KIB)
        # one byte in the middle of the hole changed: the digest is taken over every byte
        with open(self.file, "r+b") as stream:
            stream.seek(self.SIZE // 2)
            stream.write(b"\x01")
        report, status, peak = self.bounded_status()
        self.assertEqual((status, report["state"], report["file"]), (3, "inconsistent", None), report)
        self.assertIn("with another XXH64 than the %d bytes recorded" % self.SIZE, report["problems"][0])
        self.assertLess(peak, self.LIMIT_KIB)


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

    def expected_record(self, image, partition_bytes):
        """With the identity block at 34: "CSID", version 1.0, name 0 (BIOS.Cap), the 64-bit size, the
        XXH64 of the image (as xxhsum has it), zeros after it."""
        identity = b"CSID" + struct.pack("<BBHQQ", 1, 0, 0, len(image), xxh64(image))
        return (bytes([7, 0, 0, 0]) + bytes(12) + struct.pack("<I", len(image)) + partition_bytes + bytes(2) +
                identity + bytes(102))

    def test_stage_two_capsules(self):
        result = self.stage("--partition", PARTITION, *self.paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("esp", "BIOS.Cap"), b"LSPC" + bytes([1, 2]) + bytes(10) + self.a + self.b)
        self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])
        self.assertFolderHolds(self.path("efivars"), [RECORD_FILE, DATA_FILE, OUTCOME_FILE])
        # 16 + 33 + 40 = 89 bytes; 11111111-2222-3333-4444-555555555555 in EFI_GUID layout
        self.assertEqual(self.read("efivars", RECORD_FILE),
                         self.expected_record(b"LSPC" + bytes([1, 2]) + bytes(10) + self.a + self.b,
                                              bytes.fromhex("11111111222233334444555555555555")))
        self.assertEqual(self.read("efivars", DATA_FILE), bytes([7, 0, 0, 0]) + bytes(8))

    def test_record_digest_is_the_line_xxhsum_prints(self):
        result = self.stage("--partition", PARTITION, *self.paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        line = xxhsum_line("BIOS.Cap", cwd=self.path("esp"))
        decoded = run("record", "decode", self.path("efivars", RECORD_FILE))
        self.assertEqual(decoded.returncode, 0, decoded.stderr)
        self.assertIn(line, decoded.stdout.splitlines())
        listing = json.loads(run("record", "decode", "--json", self.path("efivars", RECORD_FILE)).stdout)
        self.assertEqual(listing["identity"]["xxh64"], line[:16])
        # the line as it stands is one xxhsum -c checks in the partition's root
        self.write("sums", (line + "\n").encode())
        checked = subprocess.run(["xxhsum", "-c", self.path("sums")], capture_output=True, text=True,
                                 cwd=self.path("esp"))
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_existing_files_are_replaced_whole(self):
        with open(self.path("esp", "BIOS.Cap"), "wb") as stream:
            stream.write(b"\xEE" * 5000)
        with open(self.path("efivars", RECORD_FILE), "wb") as stream:
            stream.write(b"\x07\x00\x00\x00" + b"\xEE" * 300)
        immutable = subprocess.run(["chattr", "+i", self.path("efivars", RECORD_FILE)], capture_output=True)
        refused = self.stage("--partition", PARTITION, self.paths[1])
        self.assertRefused(refused, "staged already", RECORD_FILE, "--replace")
        self.assertEqual(self.read("esp", "BIOS.Cap"), b"\xEE" * 5000)
        result = self.stage("--replace", "--partition", PARTITION, self.paths[1])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("replaced the update staged earlier", result.stdout)
        self.assertEqual(self.read("esp", "BIOS.Cap"), self.b)
        self.assertEqual(self.read("efivars", RECORD_FILE),
                         self.expected_record(self.b, bytes.fromhex("11111111222233334444555555555555")))
        self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])
        self.assertFolderHolds(self.path("efivars"), [RECORD_FILE, DATA_FILE, OUTCOME_FILE])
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


class FakeDiskCase(ToolCase):
    """A system root whose sysfs says the folder's device is partition N of a disk, and whose /dev
    holds that disk as an image made by sgdisk."""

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


class StagePartitionProbeTests(FakeDiskCase):
    """The partition GUID found from the folder's device."""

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

    def test_given_partition_is_checked_against_the_table(self):
        env = self.fake_partition(1, 2048)
        result = run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"), "--partition", GUID_B,
                     self.capsule_path, env=env)
        self.assertRefused(result, "is not the partition mounted", GUID_B, PARTITION)
        self.assertFolderHolds(self.path("esp"), [])
        self.assertFolderHolds(self.path("efivars"), [])
        env = self.fake_partition(2, 4096)
        result = run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"), "--partition", GUID_B,
                     self.capsule_path, env=env)
        self.assertRefused(result, "not an EFI system partition")

    def test_status_compares_the_record_with_the_mounted_partition(self):
        env = self.fake_partition(1, 2048)
        self.write(os.path.join("esp", "BIOS.Cap"), capsule(GUID_A, 40))
        self.write(os.path.join("efivars", DATA_FILE), efivarfs_file(bytes(8)))
        for partition, state in ((GUID_B, "inconsistent"), (PARTITION, "staged")):
            with self.subTest(partition):
                self.write(os.path.join("efivars", RECORD_FILE), efivarfs_file(record(40, partition)))
                result = run("status", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars"), env=env)
                report = json.loads(result.stdout)
                self.assertEqual((report["state"], report["mountedPartitionGuid"]), (state, PARTITION))
                if state == "inconsistent":
                    self.assertEqual(result.returncode, 3)
                    self.assertIn(GUID_B, report["problems"][0])
                    self.assertIn("looks for that partition", report["problems"][0])

    def test_unreadable_disk_is_named(self):
        # A user who is not root cannot open the disk: that cause, not "no system partition", is said.
        if os.geteuid() != 0:
            self.skipTest("needs root to run the tool as another user")
        usual = self.path("root", "boot", "efi")
        os.makedirs(usual)
        env = self.fake_partition(1, 2048, mount_point=usual)
        os.chmod(self.path("root", "dev", "fakedisk"), 0o600)
        for folder, _, _ in os.walk(self.work):
            os.chmod(folder, 0o755)

        def as_nobody():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        for arguments in (["status"], ["stage", self.capsule_path], ["clear"]):
            with self.subTest(arguments=arguments):
                result = subprocess.run([TOOL] + arguments + ["--efivars", self.path("efivars")], capture_output=True,
                                        text=True, env=env, preexec_fn=as_nobody)
                self.assertRefused(result, "permission denied on " + self.path("root", "dev", "fakedisk"),
                                   "run as root, or give --esp")
                self.assertNotIn("no EFI system partition", result.stderr)
        self.assertFolderHolds(usual, [])

    def test_system_partition_found_at_the_usual_mount_points(self):
        usual = self.path("root", "boot", "efi")
        os.makedirs(usual)
        os.makedirs(self.path("root", "boot", "other"))
        env = self.fake_partition(1, 2048, mount_point=usual)
        staged = run("stage", "--efivars", self.path("efivars"), self.capsule_path, env=env)
        self.assertEqual(staged.returncode, 0, staged.stderr)
        self.assertFolderHolds(usual, ["BIOS.Cap"])
        result = run("status", "--json", "--efivars", self.path("efivars"), env=env)
        self.assertEqual(json.loads(result.stdout)["esp"], usual)
        cleared = run("clear", "--efivars", self.path("efivars"), env=env)
        self.assertEqual(cleared.returncode, 0, cleared.stderr)
        self.assertFolderHolds(usual, [])
        # nothing mounted at the usual places
        env = self.fake_partition(1, 2048)
        self.assertRefused(run("status", "--efivars", self.path("efivars"), env=env), "no EFI system partition",
                           "--esp")


class CapsuleCauseTests(ToolCase):
    """A file whose header is no capsule's is named so, before its sizes are compared."""

    def test_not_a_uefi_capsule(self):
        text = b"The quick brown fox jumps over the lazy dog; this is a note, not a capsule.\n" * 4
        cases = [
            ("text", text, "not a UEFI capsule"),
            ("header size below the header", capsule(GUID_A, 40, header_size=20), "HeaderSize 20"),
            ("header size past the capsule", capsule(GUID_A, 40, header_size=64), "HeaderSize 64"),
            ("flag bit 19", capsule(GUID_A, 40, flags=0x00080000), "Flags 0x00080000"),
            ("shorter than a header", capsule(GUID_A, 40)[:20], "not a UEFI capsule"),
        ]
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        for name, data, word in cases:
            with self.subTest(name):
                path = self.write("input.cap", data)
                self.assertRefused(run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                                       "--partition", PARTITION, path), "input.cap", "not a UEFI capsule", word)
                self.assertRefused(run("pack", "-o", self.path("out"), path), "not a UEFI capsule")
                self.assertFolderHolds(self.path("esp"), [])
                self.assertFolderHolds(self.path("efivars"), [])

    def test_flags_a_capsule_may_carry(self):
        # persist across reset, populate system table, initiate reset, and GUID-specific low bits
        path = self.write("a.cap", capsule(GUID_A, 40, flags=0x0007FFFF))
        result = run("pack", "-o", self.path("out"), path)
        self.assertEqual(result.returncode, 0, result.stderr)


class EfivarfsTests(ToolCase):
    """Without --efivars the variable folder must be efivarfs: a bare folder in its place (efivarfs not
    mounted) or no /sys/firmware/efi at all stops stage, status and clear, which then touch nothing."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        self.root = self.path("root")
        os.makedirs(self.path("root", "sys", "firmware", "efi", "efivars"))
        self.env = dict(os.environ, CAPSULE_TOOL_SYSTEM_ROOT=self.root)
        self.capsule_path = self.write("a.cap", capsule(GUID_A, 40))

    def commands(self):
        esp = ["--esp", self.path("esp")]
        return [("stage", ["stage"] + esp + ["--partition", PARTITION, self.capsule_path]),
                ("status", ["status"] + esp), ("clear", ["clear"] + esp), ("results", ["results"] + esp)]

    def test_efivarfs_not_mounted(self):
        self.write(os.path.join("esp", "BIOS.Cap"), capsule(GUID_A, 40))
        efivars = self.path("root", "sys", "firmware", "efi", "efivars")
        for name, arguments in self.commands():
            with self.subTest(name):
                result = run(*arguments, env=self.env)
                self.assertEqual(result.returncode, 1)
                self.assertRefused(result, "efivarfs is not mounted at " + efivars,
                                   "mount -t efivarfs efivarfs " + efivars)
                self.assertEqual(result.stdout, "")
                self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])
                self.assertFolderHolds(efivars, [])

    def test_no_uefi_firmware(self):
        shutil.rmtree(self.path("root", "sys"))
        for name, arguments in self.commands():
            with self.subTest(name):
                self.assertRefused(run(*arguments, env=self.env), "not started by UEFI firmware", "--efivars")

    def test_efivarfs_itself_is_taken(self):
        if not os.path.isdir("/sys/firmware/efi/efivars"):
            self.skipTest("this machine has no efivars folder")
        probe = subprocess.run(["stat", "-f", "-c", "%t", "/sys/firmware/efi/efivars"], capture_output=True, text=True)
        if probe.stdout.strip() != "de5e81e4":
            self.skipTest("efivarfs is not mounted on this machine")
        env = self.machine_env()
        result = run("status", "--json", "--esp", self.path("esp"), env=env)
        self.assertEqual(json.loads(result.stdout)["efivars"],
                         env["CAPSULE_TOOL_SYSTEM_ROOT"] + "/sys/firmware/efi/efivars")


class StageChecksTests(ToolCase):
    """Every check before the first write: the same capsule twice, a read-only variable folder,
    an update staged already; --dry-run runs them all and writes nothing."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.a = capsule(GUID_A, 33)
        self.paths = [self.write("a.cap", self.a), self.write("b.cap", capsule(GUID_B, 40, fill=0x11))]

    def stage(self, *extra, efivars=None):
        return run("stage", "--esp", self.path("esp"), "--efivars", efivars or self.path("efivars"),
                   "--partition", PARTITION, *extra)

    def snapshot(self, *folders):
        return {(folder, name): self.read(folder, name) for folder in folders for name in os.listdir(self.path(folder))}

    def test_same_capsule_twice(self):
        copy = self.write("copy-of-a.cap", self.a)
        cases = [("the same file", [self.paths[0], self.paths[1], self.paths[0]], "the same file"),
                 ("the same bytes", [self.paths[0], copy], "the same bytes")]
        for name, paths, word in cases:
            with self.subTest(name):
                self.assertRefused(self.stage(*paths), "the same capsule as " + self.paths[0], word)
                self.assertFolderHolds(self.path("esp"), [])
                self.assertFolderHolds(self.path("efivars"), [])

    def test_read_only_variable_folder(self):
        with SmallFolder(self.path("ro")) as folder:
            if folder is None:
                self.skipTest("cannot mount a small tmpfs here")
            if subprocess.run(["mount", "-o", "remount,ro", folder], capture_output=True).returncode != 0:
                self.skipTest("cannot make the tmpfs read-only")
            self.assertRefused(self.stage(*self.paths, efivars=folder), folder, "read-only", "nothing was written")
            self.assertFolderHolds(self.path("esp"), [])

    def test_permission_denied_says_run_as_root(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the tool as another user")
        for folder, _, _ in os.walk(self.work):
            os.chmod(folder, 0o755)  # readable and searchable by all, writable by root only

        def as_nobody():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        result = subprocess.run([TOOL, "stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                                 "--partition", PARTITION] + self.paths, capture_output=True, text=True, env=NO_DISKS,
                                preexec_fn=as_nobody)
        self.assertRefused(result, "cannot write into the system partition " + self.path("esp"),
                           "Permission denied (run as root)", "nothing was written")
        self.assertFolderHolds(self.path("esp"), [])
        self.assertFolderHolds(self.path("efivars"), [])

    def test_dry_run_leaves_every_folder_as_it_was(self):
        # an update staged already, its record immutable, and a leftover of a stage cut short
        self.write(os.path.join("esp", "BIOS.Cap"), b"\xEE" * 300)
        self.write(os.path.join("esp", "BIOS.Cap.old-41"), b"older")
        self.write(os.path.join("efivars", RECORD_FILE), efivarfs_file(record(300, GUID_B)))
        subprocess.run(["chattr", "+i", self.path("efivars", RECORD_FILE)], capture_output=True)
        before = self.snapshot("esp", "efivars")
        flags = subprocess.run(["lsattr", self.path("efivars", RECORD_FILE)], capture_output=True, text=True).stdout
        for extra in (["--dry-run", "--replace"], ["--dry-run", "--replace", "--json"]):
            with self.subTest(extra=extra):
                result = self.stage(*extra, *self.paths)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.snapshot("esp", "efivars"), before)
                self.assertEqual(subprocess.run(["lsattr", self.path("efivars", RECORD_FILE)], capture_output=True,
                                                text=True).stdout, flags)
        text = self.stage("--dry-run", "--replace", *self.paths)
        self.assertIn("would write " + self.path("esp", "BIOS.Cap") + " (89 bytes, 2 capsules)", text.stdout)
        self.assertIn("it would replace the update staged earlier", text.stdout)
        self.assertEqual(text.stdout.splitlines()[-1], "every check passed; nothing written (--dry-run)")
        report = json.loads(self.stage("--dry-run", "--replace", "--json", *self.paths).stdout)
        self.assertEqual((report["dryRun"], report["size"], report["partitionGuid"]), (True, 89, PARTITION))
        self.assertEqual([(c["guid"], c["imageSize"]) for c in report["capsules"]], [(GUID_A, 33), (GUID_B, 40)])
        # without --replace the dry run is refused like the real one
        self.assertRefused(self.stage("--dry-run", *self.paths), "staged already", "--replace")
        self.assertEqual(self.snapshot("esp", "efivars"), before)

    def test_dry_run_of_a_refused_stage_is_refused(self):
        with SmallFolder(self.path("small")) as small:
            if small is None:
                self.skipTest("cannot mount a small tmpfs here")
            big = self.write("big.cap", capsule(GUID_A, 64 * 1024))
            result = run("stage", "--dry-run", "--esp", small, "--efivars", self.path("efivars"),
                         "--partition", PARTITION, big)
            self.assertRefused(result, "not enough free space")
            self.assertFolderHolds(small, [])

    def test_leftovers_are_reported_and_removed(self):
        for name in ("BIOS.Cap.old-1234", "BIOS.Cap.tmp-AbC123"):
            self.write(os.path.join("esp", name), b"cut short")
        status = run("status", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        report = json.loads(status.stdout)
        self.assertEqual(status.returncode, 3)
        self.assertEqual((report["state"], report["leftovers"]),
                         ("nothing-staged", [self.path("esp", "BIOS.Cap.old-1234"),
                                             self.path("esp", "BIOS.Cap.tmp-AbC123")]))
        text = run("status", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        self.assertIn("leftover: " + self.path("esp", "BIOS.Cap.old-1234"), text.stdout)
        cleared = run("clear", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        self.assertEqual(cleared.returncode, 0, cleared.stderr)
        self.assertIn("removed " + self.path("esp", "BIOS.Cap.tmp-AbC123"), cleared.stdout)
        self.assertFolderHolds(self.path("esp"), [])
        # a stage removes those an earlier one left
        self.write(os.path.join("esp", "BIOS.Cap.old-77"), b"cut short")
        staged = self.stage(*self.paths)
        self.assertEqual(staged.returncode, 0, staged.stderr)
        self.assertIn("removed " + self.path("esp", "BIOS.Cap.old-77"), staged.stdout)
        self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])

    def test_replace_leaves_no_set_aside_file(self):
        self.assertEqual(self.stage(*self.paths).returncode, 0)
        replaced = self.stage("--replace", self.paths[1])
        self.assertEqual(replaced.returncode, 0, replaced.stderr)
        # the new update under the name the old record did not use; the old file gone after the switch
        self.assertFolderHolds(self.path("esp"), ["IFWI.bin"])
        self.assertEqual(self.read("esp", "IFWI.bin"), capsule(GUID_B, 40, fill=0x11))
        self.assertIn("note: removed " + self.path("esp", "BIOS.Cap") + " of the replaced update", replaced.stdout)


class ScriptingTests(ToolCase):
    """Exit statuses 0, 1, 2 and 3, -V, and the JSON error object of every command asked for JSON."""

    def test_version_short_option(self):
        self.assertEqual(run("-V").stdout, run("--version").stdout)
        self.assertEqual(run("-V").returncode, 0)

    def test_json_error_object(self):
        missing = self.path("missing")
        cases = [
            ("devpath", ["devpath", "--json", "--strict", "SATA(0x0,0xFFFF,0x0)"], 1, "unknown keyword"),
            ("pack", ["pack", "--json", "-o", self.path("out"), missing], 1, "missing"),
            ("list", ["list", "--json", missing], 1, "missing"),
            ("extract", ["extract", "--json", missing, self.path("out")], 1, "missing"),
            ("record", ["record", "decode", "--json", missing], 1, "missing"),
            ("stage", ["stage", "--json", "--esp", missing, missing], 1, "cannot open"),
            ("status", ["status", "--json", "--esp", missing], 1, "does not exist"),
            ("results", ["results", "--json", "--efivars", missing], 1, "does not exist"),
            ("clear", ["clear", "--json", "--esp", missing], 1, "does not exist"),
            ("status", ["status", "--json", "--bogus"], 2, "unknown option --bogus"),
            ("pack", ["pack", "--json", "-o", "-", missing], 2, "standard output"),
        ]
        for command, arguments, status, word in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                report = json.loads(result.stdout)
                self.assertEqual(set(report), {"schemaVersion", "command", "error", "exitStatus"})
                self.assertEqual((report["schemaVersion"], report["command"], report["exitStatus"]),
                                 (1, command, status))
                self.assertIn(word, report["error"])
                self.assertEqual(result.stderr.strip(), "capsule-tool %s: %s" % (command, report["error"]))

    def test_without_json_errors_stay_off_standard_output(self):
        result = run("list", self.path("missing"))
        self.assertEqual((result.returncode, result.stdout), (1, ""))

    def test_json_of_the_writing_commands(self):
        a = self.write("a.cap", capsule(GUID_A, 33))
        packed = json.loads(run("pack", "--json", "-o", self.path("image"), a).stdout)
        self.assertEqual((packed["size"], packed["capsules"][0]["guid"]), (33, GUID_A))
        extracted = json.loads(run("extract", "--json", self.path("image"), self.path("out")).stdout)
        self.assertEqual(extracted["files"], [{"index": 0, "path": self.path("out", "capsule-00.cap"), "guid": GUID_A,
                                                "imageSize": 33}])
        encoded = json.loads(run("record", "encode", "--json", "--image-size", "5", "--partition", PARTITION,
                                 "--efivarfs", "-o", self.path("var")).stdout)
        self.assertEqual((encoded["form"], encoded["size"]), ("efivarfs", 164))
        path = json.loads(run("devpath", "--json", "PciRoot(0x1)").stdout)
        self.assertEqual(path["hex"], "02010c00d041030a01000000" "7fff0400")
        self.assertEqual([(n["offset"], n["type"], n["subtype"], n["length"]) for n in path["nodes"]],
                         [(0, 2, 1, 12), (12, 0x7F, 0xFF, 4)])
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        staged = run("stage", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                     "--partition", PARTITION, a)
        report = json.loads(staged.stdout)
        self.assertEqual((report["dryRun"], report["size"], report["replaced"]), (False, 33, None))
        cleared = json.loads(run("clear", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars")).stdout)
        self.assertIn(self.path("esp", "BIOS.Cap"), cleared["removed"])
        self.assertEqual((cleared["error"], cleared["exitStatus"]), (None, 0))


REPORT_GUID = "39b68c46-f7fb-441b-b6ec-16b0f69821f3"
FMP_GUID = "6DCBD5ED-E82D-4C44-BDA1-7194199AD92A"
IMAGE_TYPE = "0C1A0B2C-3D4E-5F60-7182-93A4B5C6D7E8"


def efi_time(year, month, day, hour, minute, second, nanosecond=0, zone=0x07FF, daylight=0):
    """EFI_TIME: Year UINT16, Month .. Second UINT8, Pad1, Nanosecond UINT32, TimeZone INT16, Daylight, Pad2."""
    return struct.pack("<HBBBBBBIhBB", year, month, day, hour, minute, second, 0, nanosecond, zone, daylight, 0)


def capsule_result(guid, time, status, fmp=b""):
    """EFI_CAPSULE_RESULT_VARIABLE_HEADER: VariableTotalSize, Reserved, CapsuleGuid, CapsuleProcessed,
    CapsuleStatus (UINT64); then the FMP part, if any."""
    body = uuid.UUID(guid).bytes_le + time + struct.pack("<Q", status)
    return struct.pack("<II", 8 + len(body) + len(fmp), 0) + body + fmp


def fmp_part(image_type, file_name, target):
    """EFI_CAPSULE_RESULT_VARIABLE_FMP: Version 1, PayloadIndex 0, UpdateImageIndex 1, UpdateImageTypeId,
    then CapsuleFileName and CapsuleTarget as NUL-terminated UCS-2."""
    return (struct.pack("<HBB", 1, 0, 1) + uuid.UUID(image_type).bytes_le +
            (file_name + "\0").encode("utf-16-le") + (target + "\0").encode("utf-16-le"))


def outcome(flags, restore=0, load=0, delete=0, count=0, finding=0, writer=1, size=89, digest=0x1122334455667788,
            name=0, time=None, major=1):
    """CapsuleStorageOutcome, 88 bytes: "CSOC", major, minor 0, Writer, Flags, ImageSize, ImageDigest (UINT64),
    PartitionGuid, NameIndex (UINT16), LoadFinding, Reserved, CapsuleCount (UINT32), EFI_TIME, then the
    statuses of op 1, the load and the delete (UINT64 each)."""
    if time is None:
        time = efi_time(2027, 1, 2, 3, 4, 5)
    return (b"CSOC" + struct.pack("<BBBBQQ", major, 0, writer, flags, size, digest) + uuid.UUID(PARTITION).bytes_le +
            struct.pack("<HBBI", name, finding, 0, count) + time + struct.pack("<QQQ", restore, load, delete))


NOT_FOUND = (1 << 63) | 14
DEVICE_ERROR = (1 << 63) | 7


class OutcomeTests(StagingFolders):
    """The driver's outcome variable as status, results and clear show it, and stage's note in it."""

    def put_outcome(self, data):
        self.write(os.path.join("efivars", OUTCOME_FILE), efivarfs_file(data))

    def test_status_says_what_became_of_the_last_update(self):
        when = "2027-01-02 03:04:05"
        cases = [
            ("restored", outcome(0x77, count=2), 0, "restored",
             "restored on %s: 2 capsules handed to the platform, file removed" % when),
            ("restored, delete failed", outcome(0x77, count=1, delete=DEVICE_ERROR), 0, "restored",
             "restored on %s: 1 capsule handed to the platform, the file could not be removed (EFI_DEVICE_ERROR)"
             % when),
            ("changed file", outcome(0x77, load=NOT_FOUND, finding=2, name=1), 3, "refused",
             "refused at restore on %s: the file on the partition does not match its record (IFWI.bin holds "
             "another size or other bytes)" % when),
            ("missing file", outcome(0x77, load=NOT_FOUND, finding=1), 3, "refused",
             "refused at restore on %s: BIOS.Cap was not found on the partition" % when),
            ("corrupt file", outcome(0x77, load=(1 << 63) | 10, finding=3), 3, "refused",
             "refused at restore on %s: BIOS.Cap on the partition is corrupt" % when),
            ("partition missing", outcome(0x17, restore=NOT_FOUND), 3, "not-restored",
             "not restored on %s: the recorded partition was not found" % when),
            ("malformed record, no clock", outcome(0x10, restore=(1 << 63) | 3, size=0), 3, "not-restored",
             "not restored at an unknown time (the firmware clock failed): the record is malformed or of a "
             "newer format; the driver left it in place"),
            ("never loaded", outcome(0x17), 3, "incomplete",
             "the partition was found on %s, but the platform did not load the capsules" % when),
            ("UTC", outcome(0x77, count=2, time=efi_time(2027, 1, 2, 3, 4, 5, zone=0)), 0, "restored",
             "restored on %s UTC: 2 capsules handed to the platform, file removed" % when),
            ("newer major version", outcome(0x77, major=2), 0, "unreadable",
             "the outcome of the last restore cannot be read: the outcome has major version 2, which this "
             "capsule-tool does not know"),
            ("too short", outcome(0x77)[:60], 0, "unreadable",
             "the outcome of the last restore cannot be read: the variable holds 60 bytes, fewer than the 88 of "
             "an outcome"),
        ]
        for name, data, exit_status, state, summary in cases:
            with self.subTest(name):
                self.put_outcome(data)
                text, report = self.status()
                self.assertEqual(text.returncode, exit_status, text.stdout)
                self.assertEqual(text.stdout.splitlines()[0], "nothing staged")
                self.assertIn("  last update: " + summary + "\n", text.stdout)
                self.assertEqual((report["lastUpdate"]["state"], report["lastUpdate"]["summary"]), (state, summary))

    def test_outcome_json(self):
        self.put_outcome(outcome(0x77, load=NOT_FOUND, finding=2))
        _, report = self.status()
        self.maxDiff = None
        self.assertEqual(report["lastUpdate"], {
            "state": "refused", "needsAttention": True, "writer": "driver",
            "summary": report["lastUpdate"]["summary"], "time": "2027-01-02T03:04:05", "timeZone": None,
            "partitionGuid": PARTITION, "imageSize": 89, "file": "BIOS.Cap", "xxh64": "1122334455667788",
            "restoreStatus": {"value": "0x0000000000000000", "name": "EFI_SUCCESS"},
            "loadStatus": {"value": "0x800000000000000e", "name": "EFI_NOT_FOUND"},
            "capsulesHandedOut": 0, "loadFinding": "other-image",
            "deleteStatus": {"value": "0x0000000000000000", "name": "EFI_SUCCESS"}})
        self.put_outcome(outcome(0x10, restore=(1 << 63) | 3, size=0))
        _, report = self.status()
        self.assertEqual((report["lastUpdate"]["time"], report["lastUpdate"]["partitionGuid"],
                          report["lastUpdate"]["loadStatus"], report["lastUpdate"]["deleteStatus"]),
                         (None, None, None, None))

    def test_stage_notes_the_update_and_clear_takes_the_note_back(self):
        staged = run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"), "--partition", PARTITION,
                     self.write("a.cap", self.a))
        self.assertEqual(staged.returncode, 0, staged.stderr)
        image = self.read("esp", "BIOS.Cap")
        note = self.read("efivars", OUTCOME_FILE)
        self.assertEqual(len(note), 4 + 88)
        # attributes 7; "CSOC" 1.0, written by stage, with identity, partition and time
        self.assertEqual(note[:12], bytes([7, 0, 0, 0]) + b"CSOC" + bytes([1, 0, 2, 0x07]))
        self.assertEqual(struct.unpack_from("<QQ", note, 12), (len(image), xxh64(image)))
        self.assertEqual(note[28:44], uuid.UUID(PARTITION).bytes_le)
        self.assertEqual(struct.unpack_from("<H", note, 44)[0], 0)
        self.assertEqual(note[4 + 64:], bytes(24))  # no status of any step
        text, report = self.status()
        self.assertEqual(text.returncode, 0, text.stdout)
        self.assertRegex(text.stdout, r"  last update: staged from the OS on \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC, "
                         r"not yet restored\n")
        self.assertEqual(report["lastUpdate"]["writer"], "stage")
        # the record consumed without the driver noting a restore: nobody restored it
        os.remove(self.path("efivars", RECORD_FILE))
        text, report = self.status()
        self.assertEqual(text.returncode, 3)
        self.assertIn("its record is gone with no restore noted", report["lastUpdate"]["summary"])
        self.put(record_file=efivarfs_file(record_with_identity(image, 0)))
        cleared = run("clear", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        self.assertEqual(cleared.returncode, 0, cleared.stderr)
        self.assertIn("removed the variable " + OUTCOME_FILE + "\n", cleared.stdout)
        self.assertFolderHolds(self.path("efivars"), [])

    def test_clear_leaves_the_drivers_outcome_unless_asked(self):
        self.put(esp=self.image, record_file=efivarfs_file(record(89)))
        self.put_outcome(outcome(0x77, count=2))
        cleared = run("clear", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        self.assertEqual(cleared.returncode, 0, cleared.stderr)
        self.assertFolderHolds(self.path("efivars"), [OUTCOME_FILE])
        cleared = run("clear", "--outcome", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        self.assertEqual((cleared.returncode, cleared.stdout), (0, "removed the variable " + OUTCOME_FILE + "\n"))
        self.assertFolderHolds(self.path("efivars"), [])

    def test_results_shows_the_outcome_beside_the_firmware(self):
        self.put_outcome(outcome(0x77, load=NOT_FOUND, finding=1))
        # no ESRT: the scratch system root has no /sys/firmware/efi/esrt
        text = run("results", "--esp", self.path("esp"), "--efivars", self.path("efivars"), GUID_A)
        listing = run("results", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars"), GUID_A)
        self.assertEqual((text.returncode, listing.returncode), (3, 3), text.stderr)
        self.assertEqual(text.stdout.splitlines()[0],
                         "driver: refused at restore on 2027-01-02 03:04:05: BIOS.Cap was not found on the partition")
        self.assertEqual(json.loads(listing.stdout)["lastUpdate"]["loadFinding"], "no-file")


class ResultsCase(ToolCase):
    """A sample ESRT folder and capsule result variables written by hand."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.esrt = self.path("esrt")
        self.entry("entry0", GUID_A, fw_type=1, version=5, lowest=1, flags="0x8010", attempt_version=5, status=0)
        self.entry("entry1", IMAGE_TYPE, fw_type=2, version=3, lowest=2, flags="0x0", attempt_version=4, status=4)

    def entry(self, name, fw_class, fw_type, version, lowest, flags, attempt_version, status):
        folder = os.path.join(self.esrt, "entries", name)
        os.makedirs(folder)
        for file, value in (("fw_class", fw_class.lower()), ("fw_type", fw_type), ("fw_version", version),
                            ("lowest_supported_fw_version", lowest), ("capsule_flags", flags),
                            ("last_attempt_version", attempt_version), ("last_attempt_status", status)):
            with open(os.path.join(folder, file), "w") as stream:
                stream.write("%s\n" % value)

    def variable(self, name, data):
        self.write(os.path.join("efivars", name + "-" + REPORT_GUID), efivarfs_file(data))

    def results(self, *guids):
        text = run("results", "--esp", self.path("esp"), "--efivars", self.path("efivars"), "--esrt", self.esrt, *guids)
        listing = run("results", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                      "--esrt", self.esrt, *guids)
        self.assertEqual(text.returncode, listing.returncode, listing.stderr)
        return text, json.loads(listing.stdout)


class ResultsTests(ResultsCase):
    """results: the newest result and the ESRT entry of each capsule."""

    def test_newest_result_and_esrt_entry_for_each_guid(self):
        security_violation = (1 << 63) | 26
        # the ring: CapsuleLast is Capsule0001, so Capsule0003 (written before the ring wrapped) is older
        self.variable("CapsuleMax", "Capsule0003".encode("utf-16-le"))
        self.variable("CapsuleLast", "Capsule0001".encode("utf-16-le"))
        self.variable("Capsule0000", capsule_result(GUID_B, efi_time(2026, 12, 20, 9, 0, 0), 0))
        self.variable("Capsule0001", capsule_result(GUID_A, efi_time(2026, 12, 25, 8, 30, 15, zone=-60),
                                                    security_violation))
        self.variable("Capsule0002", capsule_result(FMP_GUID, efi_time(2026, 12, 18, 1, 2, 3), 0,
                                                    fmp_part(IMAGE_TYPE, "fw.cap", "SystemFirmware")))
        self.variable("Capsule0003", capsule_result(GUID_B, efi_time(2026, 12, 24, 23, 59, 59), (1 << 63) | 7))
        text, report = self.results(GUID_A, GUID_B, FMP_GUID, DISPLAY_GUID)
        self.assertEqual(text.returncode, 3)  # GUID_A failed
        self.assertEqual((report["capsuleMax"], report["capsuleLast"], report["esrt"]),
                         ("Capsule0003", "Capsule0001", self.esrt))
        by_guid = {item["guid"]: item for item in report["capsules"]}
        a = by_guid[GUID_A]
        self.assertEqual(a["esrtEntry"], {
            "entry": "entry0", "fwClass": GUID_A, "fwType": 1, "fwTypeName": "system firmware", "fwVersion": 5,
            "lowestSupportedFwVersion": 1, "capsuleFlags": 0x8010, "lastAttemptVersion": 5, "lastAttemptStatus": 0,
            "lastAttemptStatusName": "success"})
        self.assertEqual(a["result"], {
            "variable": "Capsule0001", "capsuleGuid": GUID_A, "processed": "2026-12-25T08:30:15", "nanosecond": 0,
            "timeZone": -60, "daylight": 0, "status": "0x%016x" % security_violation,
            "statusName": "EFI_SECURITY_VIOLATION",
            "fmp": None})
        self.assertTrue(a["failed"])
        b = by_guid[GUID_B]
        self.assertEqual((b["result"]["variable"], b["result"]["statusName"], b["result"]["timeZone"], b["esrtEntry"]),
                         ("Capsule0000", "EFI_SUCCESS", None, None))
        self.assertFalse(b["failed"])
        fmp = by_guid[FMP_GUID]
        self.assertEqual(fmp["result"]["fmp"], {"version": 1, "payloadIndex": 0, "updateImageIndex": 1,
                                                "updateImageTypeId": IMAGE_TYPE, "capsuleFileName": "fw.cap",
                                                "capsuleTarget": "SystemFirmware"})
        # its ESRT entry is that of the image it updated, which reports an invalid format
        self.assertEqual((fmp["esrtEntry"]["entry"], fmp["esrtEntry"]["lastAttemptStatusName"], fmp["failed"]),
                         ("entry1", "invalid format", True))
        self.assertEqual((by_guid[DISPLAY_GUID]["result"], by_guid[DISPLAY_GUID]["esrtEntry"]), (None, None))
        self.assertIn("result Capsule0001: EFI_SECURITY_VIOLATION, processed 2026-12-25T08:30:15 (time zone -60 min)",
                      text.stdout)
        self.assertIn("ESRT entry0: system firmware, version 5 (lowest supported 1), capsule flags 0x00008010, "
                      "last attempt version 5, status 0 (success)", text.stdout)
        self.assertIn('image type %s, image index 1, payload 0, file "fw.cap", target "SystemFirmware"' % IMAGE_TYPE,
                      text.stdout)

    def test_newest_by_time_without_capsule_last(self):
        self.variable("Capsule0000", capsule_result(GUID_A, efi_time(2026, 12, 25, 8, 0, 0), (1 << 63) | 7))
        self.variable("Capsule0001", capsule_result(GUID_A, efi_time(2026, 12, 24, 8, 0, 0), 0))
        text, report = self.results(GUID_A)
        self.assertEqual(report["capsules"][0]["result"]["variable"], "Capsule0000")
        self.assertEqual(report["capsules"][0]["result"]["statusName"], "EFI_DEVICE_ERROR")

    def test_damaged_result_variables_are_named(self):
        cases = [("short", bytes(20), "fewer than a capsule result header"),
                 ("total size too large", struct.pack("<II", 200, 0) + bytes(40), "VariableTotalSize 200")]
        for name, data, word in cases:
            with self.subTest(name):
                self.variable("Capsule0000", data)
                text, report = self.results(GUID_A)
                self.assertEqual(report["capsules"][0]["result"], None)
                self.assertEqual(len(report["problems"]), 1)
                self.assertIn(word, report["problems"][0])

    def test_staged_and_last_staged_capsules_are_looked_up(self):
        a = self.write("a.cap", capsule(GUID_A, 33))
        staged = run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"), "--partition", PARTITION, a)
        self.assertEqual(staged.returncode, 0, staged.stderr)
        _, report = self.results()
        self.assertEqual([(item["guid"], item["source"]) for item in report["capsules"]], [(GUID_A, "staged")])
        status = json.loads(run("status", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                                "--esrt", self.esrt).stdout)
        self.assertEqual([(item["guid"], item["esrtEntry"]["entry"]) for item in status["results"]],
                         [(GUID_A, "entry0")])
        # after the reboot the driver has taken the file and the record: the note names the capsule
        os.remove(self.path("esp", "BIOS.Cap"))
        os.remove(self.path("efivars", RECORD_FILE))
        _, report = self.results()
        self.assertEqual([(item["guid"], item["source"]) for item in report["capsules"]], [(GUID_A, "last-staged")])

    def test_last_staged_without_a_system_partition(self):
        # after the reboot the note alone names the capsules; the partition not found is a note
        root = self.path("root")
        os.makedirs(os.path.join(root, "var", "lib", "capsule-tool"))
        with open(os.path.join(root, "var", "lib", "capsule-tool", "last-staged"), "w") as stream:
            stream.write("%s 33\n%s 40\n" % (GUID_A, GUID_B))
        env = dict(os.environ, CAPSULE_TOOL_SYSTEM_ROOT=root)
        result = run("results", "--json", "--efivars", self.path("efivars"), "--esrt", self.esrt, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertEqual([(item["guid"], item["source"]) for item in report["capsules"]],
                         [(GUID_A, "last-staged"), (GUID_B, "last-staged")])
        self.assertEqual(report["esp"], None)
        self.assertIn("no EFI system partition is mounted", report["problems"][0])

    def test_no_esrt(self):
        # the system root has no /sys/firmware/efi/esrt: the firmware publishes none
        text = run("results", "--efivars", self.path("efivars"), GUID_A)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("ESRT: no entry (the firmware publishes no ESRT)", text.stdout)
        self.assertIn("result: no capsule result variable", text.stdout)


def sparse_capsule(case, name, guid, size):
    """A capsule file of size bytes whose body is a hole (skips the test where files cannot be sparse)."""
    path = case.path(name)
    with open(path, "wb") as stream:
        stream.write(uuid.UUID(guid).bytes_le + struct.pack("<III", 28, 0, size))
        stream.truncate(size)
    if os.stat(path).st_blocks * 512 > 1024 * 1024:
        case.skipTest("the temporary folder holds no sparse files")
    return path


def sparse_image(case, name, sizes, guids):
    """An "LSPC" container of capsules of these sizes, their bodies holes: only the headers written."""
    path = case.path(name)
    with open(path, "wb") as stream:
        stream.write(b"LSPC" + bytes([1, len(sizes)]) + bytes(10))
        offset = 16
        for size, guid in zip(sizes, guids):
            stream.seek(offset)
            stream.write(uuid.UUID(guid).bytes_le + struct.pack("<III", 28, 0, size))
            offset += size
        stream.truncate(offset)
    if os.stat(path).st_blocks * 512 > 1024 * 1024:
        case.skipTest("the temporary folder holds no sparse files")
    return path


def usage_commands(text):
    """The commands of the top-level help and the options each shows: {("record", "decode"): {"--json": False,
    "--partition": True, ...}}, True for an option shown with a value (an upper-case word behind it)."""
    commands = {}
    current = None
    for line in text.split("Commands:\n", 1)[1].splitlines():
        start = re.match(r"  ([a-z]+(?: (?:decode|encode))?)\b", line)
        if start:
            current = tuple(start.group(1).split())
            commands[current] = {}
        elif not line.startswith("      ") or current is None:
            current = None
            continue
        options = line.split("  ", 2)[1] if start else line
        for option, value in re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)(?: ([A-Z]+))?", options):
            commands[current][option] = bool(value)
    return commands


class AdvertisedOptionTests(ToolCase):
    """Every option the top-level help and the manual page's synopsis show for a command is one the command
    takes: each given (with a value where one is shown) before --help, which the command then answers."""

    def assertTaken(self, commands, where):
        for words, options in commands.items():
            for option, takes_value in options.items():
                with self.subTest(where=where, command=words, option=option):
                    result = run(*words, option, *(["VALUE"] if takes_value else []), "--help")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn("usage: capsule-tool " + words[0], result.stdout)

    def test_top_level_help(self):
        commands = usage_commands(run("--help").stdout)
        self.assertEqual(len(commands), 10)  # record decode and encode apart
        self.assertIn("--esrt", commands[("results",)])
        self.assertAdvertisedByCommand(commands)
        self.assertTaken(commands, "--help")

    def assertAdvertisedByCommand(self, commands):
        # and each command's own help shows what the top-level help shows for it
        for words, options in commands.items():
            own = run(*words, "--help").stdout
            for option in options:
                with self.subTest(command=words, option=option):
                    self.assertRegex(own, r"(?<![\w-])%s(?![\w-])" % re.escape(option))

    def test_manual_page_synopsis(self):
        page = os.path.join(os.path.dirname(TOOL), "capsule-tool.1")
        if not os.path.exists(page):
            self.skipTest("no manual page beside the tool (help2man not installed)")
        with open(page) as stream:
            text = stream.read()
        synopsis = text.split(".SH SYNOPSIS", 1)[1].split("\n.SH ", 1)[0]
        plain = re.sub(r"\\f[BIRP]", "", synopsis).replace("\\-", "-")
        commands = {}
        for entry in plain.split(".br"):
            words = re.match(r"\s*\.B capsule-tool ([a-z]+)\n(.*)", entry, re.DOTALL)
            if words:
                commands[(words.group(1),)] = {
                    option: bool(value)
                    for option, value in re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)(?: ([A-Z]+))?", words.group(2))}
        self.assertEqual(sorted(commands), [("clear",), ("results",), ("stage",), ("status",)])
        self.assertTaken(commands, "synopsis")


class StandardInputTests(ToolCase):
    """A FILE of - is standard input wherever a command reads a file: stage's capsules and companion, pack's
    inputs; once at most, since it can be read once; extract's DIR - is refused, not made a folder."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.a = capsule(GUID_A, 40)
        self.b = capsule(GUID_B, 33, fill=0x11)
        self.ux = capsule(DISPLAY_GUID, 30)
        self.write("a.cap", self.a)
        self.write("b.cap", self.b)
        self.write("ux.cap", self.ux)

    def test_inputs_from_standard_input(self):
        stage = ["stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"), "--partition", PARTITION]
        two = b"LSPC" + bytes([1, 2]) + bytes(10)
        cases = [
            ("stage a capsule", stage + ["-"], self.a, ("esp", "BIOS.Cap"), self.a),
            ("stage the companion", stage + ["--companion", "-", "a.cap"], self.ux, ("esp", "BIOS.Cap"),
             two + self.a + self.ux),
            ("pack an input", ["pack", "-o", "out", "b.cap", "-"], self.a, ("out",), two + self.b + self.a),
            ("pack the companion", ["pack", "-o", "out", "--companion", "-", "a.cap"], self.ux, ("out",),
             two + self.a + self.ux),
        ]
        for name, arguments, stdin, output, expected in cases:
            with self.subTest(name):
                result = run_bytes(*arguments, stdin=stdin, cwd=self.work)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(*output), expected)
                os.remove(self.path(*output))
                for variable in os.listdir(self.path("efivars")):
                    os.remove(self.path("efivars", variable))

    def test_standard_input_once_and_not_as_a_folder(self):
        cases = [
            (["pack", "-o", "out", "-", "-"], "given 2 times"),
            (["pack", "-o", "out", "--companion", "-", "-"], "given 2 times"),
            (["stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"), "--partition", PARTITION,
              "-", "a.cap", "-"], "given 2 times"),
            (["extract", "a.cap", "-"], "DIR - "),
        ]
        for arguments, word in cases:
            with self.subTest(arguments=arguments):
                result = run_bytes(*arguments, stdin=self.a, cwd=self.work)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(word.encode(), result.stderr)
                self.assertFolderHolds(self.work, ["a.cap", "b.cap", "ux.cap", "esp", "efivars"])
                self.assertFolderHolds(self.path("esp"), [])
                self.assertFolderHolds(self.path("efivars"), [])


MACHINE_STATE = "/var/lib/capsule-tool"


def machine_state_snapshot():
    """What the machine's state folder holds: each path below it with its bytes and modification time."""
    found = {}
    for folder, _, files in os.walk(MACHINE_STATE):
        found[folder] = None
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as stream:
                found[path] = (stream.read(), os.stat(path).st_mtime_ns)
    return found


class MachineStateTests(ToolCase):
    """A tool pointed at scratch folders (--esp DIR --efivars DIR, no system root set) leaves the machine's
    state folder alone. Run in a mount namespace of its own whose /var/lib is a fresh tmpfs, with a note of
    an earlier stage planted there: the machine's real /var/lib is never reached, whatever the tool does."""

    SCRIPT = r'''
set -e
mount -t tmpfs tmpfs /var/lib
mkdir /var/lib/capsule-tool
printf '%s 40\n' "$NOTE_GUID" > /var/lib/capsule-tool/last-staged
scratch="--esp $WORK/esp --efivars $WORK/efivars"
"$TOOL" stage $scratch --partition "$PARTITION" "$WORK/a.cap" > "$WORK/stage.out"
"$TOOL" status --json $scratch > "$WORK/status.json" || true
"$TOOL" clear $scratch > "$WORK/clear.out"
"$TOOL" results --json $scratch > "$WORK/results.json"
find /var/lib -mindepth 1 | sort > "$WORK/found"
cat /var/lib/capsule-tool/last-staged > "$WORK/note"
'''

    def test_scratch_folders_leave_the_machine_state_alone(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare for a mount namespace of its own")
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot make a mount namespace here: " + probe.stderr.decode().strip())
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.write("a.cap", capsule(GUID_A, 40))
        env = {key: value for key, value in os.environ.items() if key != "CAPSULE_TOOL_SYSTEM_ROOT"}
        env.update(TOOL=TOOL, WORK=self.work, PARTITION=PARTITION, NOTE_GUID=GUID_B)
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", self.SCRIPT],
                                capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("status.json")) as stream:
            self.assertEqual(json.load(stream)["state"], "staged")
        with open(self.path("results.json")) as stream:
            # nothing staged any more, and the machine's note of GUID_B is not the scratch update's
            self.assertEqual(json.load(stream)["capsules"], [])
        with open(self.path("found")) as stream:
            self.assertEqual(stream.read().split(), ["/var/lib/capsule-tool", "/var/lib/capsule-tool/last-staged"])
        with open(self.path("note")) as stream:
            self.assertEqual(stream.read(), GUID_B + " 40\n")


class DriverLimitsTests(ToolCase):
    """One set of limits, the driver's, for every command: an image below 4 GiB, at most 20 capsules, each
    once, a partition GUID that is not zero. pack and stage refuse what breaks them; list, extract and the
    record commands go on with a warning."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))

    def test_pack_refuses_what_stage_and_the_driver_refuse(self):
        a = self.write("a.cap", capsule(GUID_A, 40))
        copy = self.write("copy.cap", capsule(GUID_A, 40))
        cases = [("the same file twice", lambda: [a, a], "the same capsule"),
                 ("the same bytes twice", lambda: [a, copy], "the same capsule"),
                 # 16 + 2 x 2 GiB: 4 GiB and 16 bytes
                 ("an image of 4 GiB or more", lambda: [sparse_capsule(self, "big1.cap", GUID_A, 1 << 31),
                                                        sparse_capsule(self, "big2.cap", GUID_B, 1 << 31)],
                  "below 4 GiB")]
        for name, inputs, word in cases:
            with self.subTest(name):
                files = inputs()
                self.assertRefused(run("pack", "-o", self.path("image"), *files), word)
                self.assertFalse(os.path.exists(self.path("image")))
                self.assertRefused(run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                                       "--partition", PARTITION, *files), word)
                self.assertFolderHolds(self.path("esp"), [])

    def test_largest_image_packs_and_lists_without_a_warning(self):
        # 16 + 0x7FFFFFEF + 0x80000000 = 0xFFFFFFFF bytes, the largest the record names
        first = sparse_capsule(self, "first.cap", GUID_A, 0x7FFFFFEF)
        second = sparse_capsule(self, "second.cap", GUID_B, 0x80000000)
        packed = run("pack", "-o", self.path("image"), first, second)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        self.assertEqual(os.path.getsize(self.path("image")), 0xFFFFFFFF)
        listed = run("list", "--json", self.path("image"))
        self.assertEqual((listed.returncode, listed.stderr, json.loads(listed.stdout)["warnings"]), (0, "", []))

    def test_list_warns_of_what_the_driver_would_not_have_saved(self):
        a = capsule(GUID_A, 40)
        twenty_one = b"LSPC" + bytes([1, 21]) + bytes(10) + b"".join(
            capsule("%08X-0000-0000-0000-000000000000" % index, 28) for index in range(21))
        cases = [
            ("4 GiB and 16 bytes", lambda: sparse_image(self, "big", [1 << 31, 1 << 31], [GUID_A, GUID_B]),
             "the image is 4294967312 bytes; the driver stores images below 4 GiB"),
            ("21 capsules", lambda: self.write("many", twenty_one), "holds 21 capsules; the driver stores at most 20"),
            ("a capsule twice", lambda: self.write("twice", b"LSPC" + bytes([1, 3]) + bytes(10) + a
                                                   + capsule(GUID_B, 30) + a),
             "capsule 2 is the same capsule as capsule 0"),
        ]
        for name, make, words in cases:
            with self.subTest(name):
                image = make()
                text = run("list", image)
                self.assertEqual(text.returncode, 0, text.stderr)
                self.assertEqual(text.stderr, "capsule-tool list: warning: %s\n" % json.loads(
                    run("list", "--json", image).stdout)["warnings"][0])
                self.assertIn(words, text.stderr)
        # an image the driver saved: no warning
        clean = run("list", "--json", self.write("clean", b"LSPC" + bytes([1, 2]) + bytes(10) + a
                                                 + capsule(GUID_B, 30)))
        self.assertEqual((clean.stderr, json.loads(clean.stdout)["warnings"]), ("", []))

    def test_zero_partition_guid(self):
        zero = "00000000-0000-0000-0000-000000000000"
        a = self.write("a.cap", capsule(GUID_A, 40))
        # stage refuses it (a command line it cannot use), writing nothing
        staged = run("stage", "--esp", self.path("esp"), "--efivars", self.path("efivars"), "--partition", zero, a)
        self.assertEqual(staged.returncode, 2, staged.stderr)
        self.assertIn("any system partition", staged.stderr)
        self.assertFolderHolds(self.path("esp"), [])
        self.assertFolderHolds(self.path("efivars"), [])
        # record encode writes it, warning; decode warns and says what the driver makes of it
        encoded = run("record", "encode", "--json", "--image-size", "40", "--partition", zero, "--efivarfs",
                      "-o", self.path("efivars", RECORD_FILE))
        self.assertEqual(encoded.returncode, 0, encoded.stderr)
        self.assertIn("warning: --partition %s is a zero partition GUID" % zero, encoded.stderr)
        self.assertEqual(len(json.loads(encoded.stdout)["warnings"]), 1)
        self.assertEqual(self.read("efivars", RECORD_FILE), efivarfs_file(record(40, zero)))
        decoded = run("record", "decode", self.path("efivars", RECORD_FILE))
        self.assertEqual(decoded.returncode, 0, decoded.stderr)
        self.assertIn("verdict: accepted, restores from any system partition", decoded.stdout)
        self.assertIn("warning: the record holds a zero partition GUID", decoded.stderr)
        # status: not "consistent", though the file and the capsule variable are as they should be
        self.write(os.path.join("esp", "BIOS.Cap"), capsule(GUID_A, 40))
        self.write(os.path.join("efivars", DATA_FILE), efivarfs_file(bytes(8)))
        status = run("status", "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars"))
        report = json.loads(status.stdout)
        self.assertEqual((status.returncode, report["state"]), (3, "inconsistent"))
        self.assertEqual(len(report["problems"]), 1)
        self.assertIn("any system partition", report["problems"][0])


def numbers_in(value):
    """Every number in a parsed JSON value."""
    if isinstance(value, dict):
        return [n for item in value.values() for n in numbers_in(item)]
    if isinstance(value, list):
        return [n for item in value for n in numbers_in(item)]
    return [value] if isinstance(value, (int, float)) and not isinstance(value, bool) else []


class JsonNumberTests(ResultsCase):
    """64-bit statuses and reserved words in --json are strings ("0x" and sixteen hex digits) beside their
    names: jq and JavaScript read a number above 2^53 rounded. Every number left is below 2^53. jq, where it
    is installed, reads the strings back as written. record decode, whose Reserved0 a release printed as a
    number, is at schema version 2."""

    LOAD_ERROR = (1 << 63) | 1

    def jq(self, text, path):
        if shutil.which("jq") is None:
            return None
        return subprocess.run(["jq", "-r", path], input=text, capture_output=True, text=True, check=True).stdout

    def assertExactForJavaScript(self, parsed):
        for number in numbers_in(parsed):
            self.assertLess(abs(number), 1 << 53, parsed)

    def test_status_of_a_capsule_result(self):
        self.variable("Capsule0000", capsule_result(GUID_A, efi_time(2026, 12, 25, 8, 0, 0), self.LOAD_ERROR))
        for command in ("results", "status"):
            with self.subTest(command):
                result = run(command, "--json", "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                             "--esrt", self.esrt, *([GUID_A] if command == "results" else []))
                report = json.loads(result.stdout)
                self.assertExactForJavaScript(report)
                if command == "results":
                    item = report["capsules"][0]["result"]
                    self.assertEqual((item["status"], item["statusName"]), ("0x8000000000000001", "EFI_LOAD_ERROR"))
                    read = self.jq(result.stdout, ".capsules[0].result.status")
                    self.assertIn(read, (None, "0x8000000000000001\n"))

    def test_reserved_word_of_a_record(self):
        data = struct.pack("<Q", self.LOAD_ERROR) + record(40)[8:]
        result = run("record", "decode", "--json", self.write("record", data))
        self.assertEqual(result.returncode, 1)  # the driver refuses a record whose Reserved0 is not zero
        report = json.loads(result.stdout)
        self.assertEqual((report["schemaVersion"], report["reserved0"]), (2, "0x8000000000000001"))
        self.assertExactForJavaScript(report)
        self.assertIn(self.jq(result.stdout, ".reserved0"), (None, "0x8000000000000001\n"))

    def test_missing_esrt_folder_is_refused(self):
        for command in ("results", "status"):
            with self.subTest(command):
                result = run(command, "--esp", self.path("esp"), "--efivars", self.path("efivars"),
                             "--esrt", self.path("none"), *([GUID_A] if command == "results" else []))
                self.assertEqual(result.returncode, 1)
                self.assertRefused(result, "--esrt %s does not exist" % self.path("none"))


class ProgressTests(ToolCase):
    """Progress of long work on standard error when it is a terminal (a pseudo-terminal here), redrawn at
    each whole percentage: stage's digest and write, status's check of the file; none when standard error
    is a pipe, none with --json or -q."""

    SIZE = 64 << 20  # 64 MiB, read in 1 MiB pieces: 1 MiB is 1.5625 %

    def setUp(self):
        super().setUp()
        self.capsule_path = sparse_capsule(self, "big.cap", GUID_A, self.SIZE)

    def stage(self, name, *extra, terminal=True):
        """stage into fresh folders, standard error a pseudo-terminal (or a pipe): exit status, stdout, stderr."""
        esp, efivars = self.path(name + "-esp"), self.path(name + "-efivars")
        os.mkdir(esp)
        os.mkdir(efivars)
        arguments = [TOOL, "stage", "--esp", esp, "--efivars", efivars, "--partition", PARTITION, *extra,
                     self.capsule_path]
        if not terminal:
            result = subprocess.run(arguments, capture_output=True, text=True, env=NO_DISKS)
            return result.returncode, result.stdout, result.stderr, esp
        return self.on_terminal(arguments) + (esp,)

    def on_terminal(self, arguments):
        """Runs the tool with standard error a pseudo-terminal: exit status, stdout, what it drew."""
        master, slave = pty.openpty()
        process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=slave, env=NO_DISKS)
        os.close(slave)
        drawn = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the tool closed its end
                break
            if not chunk:
                break
            drawn += chunk
        os.close(master)
        out = process.stdout.read().decode()
        process.stdout.close()
        return process.wait(), out, drawn.decode().replace("\r\n", "\n")

    def progress_lines(self, drawn, label, command="stage"):
        """The percentages drawn for label, in order, and whether the last one ended its line."""
        prefix = "\rcapsule-tool %s: %s " % (command, label)
        pattern = re.escape(prefix) + r"([ \d]{3})% \((\d+) of (\d+) MiB\)(\n?)"
        found = re.findall(pattern, drawn)
        return [int(percent) for percent, _, _, _ in found], [int(done) for _, done, _, _ in found], \
            found[-1][3] == "\n" if found else False

    def test_progress_on_a_terminal(self):
        status, out, drawn, esp = self.stage("terminal")
        self.assertEqual(status, 0, drawn)
        self.assertIn("the update is staged", out)
        # the digest reads 64 pieces of 1 MiB: 0 %, then the whole percentage after each piece
        percents, mebibytes, ended = self.progress_lines(drawn, "XXH64 of the image")
        self.assertEqual(percents, [0] + [piece * 100 // 64 for piece in range(1, 65)])
        self.assertEqual(mebibytes, list(range(0, 65)))
        self.assertTrue(ended)
        # the write skips holes: fewer redraws, but from 0 to 100 %, rising, the line ended
        percents, _, ended = self.progress_lines(drawn, "writing %s/BIOS.Cap" % esp)
        self.assertEqual((percents[0], percents[-1], ended), (0, 100, True))
        self.assertEqual(percents, sorted(set(percents)))
        self.assertNotIn("%", out)
        # status judges the file it staged, reading it a piece at a time
        checked = self.on_terminal([TOOL, "status", "--esp", esp, "--efivars", self.path("terminal-efivars")])
        self.assertEqual(checked[0], 0, checked[2])
        percents, _, ended = self.progress_lines(checked[2], "checking %s/BIOS.Cap" % esp, "status")
        self.assertEqual((percents[0], percents[-1], ended), (0, 100, True))
        self.assertEqual(percents, sorted(set(percents)))

    def test_no_progress_in_a_pipe_with_json_or_quiet(self):
        cases = [("pipe", [], False), ("json", ["--json"], True), ("quiet", ["-q"], True)]
        for name, extra, terminal in cases:
            with self.subTest(name):
                status, out, drawn, esp = self.stage(name, *extra, terminal=terminal)
                self.assertEqual(status, 0, drawn)
                self.assertEqual(drawn, "")
                self.assertEqual(os.path.getsize(os.path.join(esp, "BIOS.Cap")), self.SIZE)
                if name == "json":
                    self.assertEqual(json.loads(out)["size"], self.SIZE)
                if name == "quiet":
                    self.assertEqual(out, "")


class VerbosityTests(ToolCase):
    """-q and -v, before or after the command as fwupdmgr and efibootmgr take them."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("esp"))
        os.mkdir(self.path("efivars"))
        self.capsule_path = self.write("a.cap", capsule(GUID_A, 40))
        self.scratch = ["--esp", self.path("esp"), "--efivars", self.path("efivars")]

    def test_verbose_says_each_step(self):
        for where in ("after", "before"):
            with self.subTest(where):
                # each from empty folders: a replace would write the new image beside the old one
                for folder in ("esp", "efivars"):
                    for entry in os.listdir(self.path(folder)):
                        os.remove(self.path(folder, entry))
                arguments = ["stage", *self.scratch, "--partition", PARTITION, "--replace", self.capsule_path]
                result = run(*(arguments + ["-v"] if where == "after" else ["--verbose"] + arguments))
                self.assertEqual(result.returncode, 0, result.stderr)
                digest = xxhsum_line(self.path("esp", "BIOS.Cap"))[:16]
                steps = [line for line in result.stderr.splitlines()]
                for expected in ("capsule-tool stage: capsule %s: %s, 40 bytes" % (self.capsule_path, GUID_A),
                                 "capsule-tool stage: system partition: " + self.path("esp"),
                                 "capsule-tool stage: variable folder: %s (a plain folder)" % self.path("efivars"),
                                 "capsule-tool stage: the image: 40 bytes, 1 capsule",
                                 "capsule-tool stage: XXH64 of the image: " + digest,
                                 "capsule-tool stage: wrote %s (40 bytes)" % self.path("esp", "BIOS.Cap"),
                                 "capsule-tool stage: wrote %s (164 bytes)" % self.path("efivars", RECORD_FILE)):
                    self.assertIn(expected, steps)
                self.assertIn("the update is staged", result.stdout)

    def test_quiet_leaves_standard_output_empty(self):
        staged = run("-q", "stage", *self.scratch, "--partition", PARTITION, self.capsule_path)
        self.assertEqual((staged.returncode, staged.stdout, staged.stderr), (0, "", ""))
        self.assertFolderHolds(self.path("esp"), ["BIOS.Cap"])
        os.remove(self.path("efivars", DATA_FILE))
        # the exit status tells: 3, inconsistent
        status = run("status", "--quiet", *self.scratch)
        self.assertEqual((status.returncode, status.stdout, status.stderr), (3, "", ""))
        # an output asked for stays: --json's object, and -o -
        self.assertEqual(json.loads(run("status", "-q", "--json", *self.scratch).stdout)["state"], "inconsistent")
        packed = run_bytes("pack", "-q", "-o", "-", self.capsule_path)
        self.assertEqual((packed.returncode, packed.stdout), (0, capsule(GUID_A, 40)))
        # errors still say why
        self.assertRefused(run("list", "-q", self.path("missing")), "missing")
        both = run("status", "-q", "-v", *self.scratch)
        self.assertEqual(both.returncode, 2)
        self.assertIn("-q and -v", both.stderr)


class SmallerFixesTests(FakeDiskCase):
    """--esp, --efivars and --esrt that do not exist or are no folder; an option where a value should be;
    pack -o over an existing file and extract over an earlier extract only with --force; hints that name
    only options that would help."""

    def test_folders_that_do_not_exist_or_are_files(self):
        self.write("file", b"not a folder")
        for option in ("--esp", "--efivars"):
            for command in ("stage", "status", "clear", "results"):
                for given, said in (("missing", "does not exist"), ("file", "is not a folder")):
                    with self.subTest(option=option, command=command, given=given):
                        arguments = {"--esp": self.path("esp"), "--efivars": self.path("efivars")}
                        arguments[option] = self.path(given)
                        flat = [word for pair in arguments.items() for word in pair]
                        extra = ["--partition", PARTITION, self.capsule_path] if command == "stage" else []
                        self.assertRefused(run(command, *flat, *extra), "%s %s %s" % (option, self.path(given), said))
        self.assertFolderHolds(self.path("esp"), [])
        self.assertFolderHolds(self.path("efivars"), [])

    def test_option_where_a_value_should_be(self):
        result = run("stage", "--esp", "--partition", PARTITION, "--efivars", self.path("efivars"), self.capsule_path)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("option --esp needs a value, not the option --partition", result.stderr)
        self.assertFolderHolds(self.work, ["esp", "efivars", "a.cap", "root"])
        self.assertFolderHolds(self.path("efivars"), [])

    def test_pack_replaces_a_file_only_with_force(self):
        old = self.write("image", b"old image")
        self.assertRefused(run("pack", "-o", old, self.capsule_path), old + " exists", "--force")
        self.assertEqual(self.read("image"), b"old image")
        forced = run("pack", "--force", "-o", old, self.capsule_path)
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertEqual(self.read("image"), capsule(GUID_A, 40))

    def test_extract_over_an_earlier_extract(self):
        three = self.write("three", b"LSPC" + bytes([1, 3]) + bytes(10) + capsule(GUID_A, 30) + capsule(GUID_B, 31)
                           + capsule(DISPLAY_GUID, 32))
        two = self.write("two", b"LSPC" + bytes([1, 2]) + bytes(10) + capsule(GUID_B, 40) + capsule(GUID_A, 41))
        self.write("other", b"kept")
        first = run("extract", three, self.path("esp"))
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertRefused(run("extract", two, self.path("esp")), "capsule-00.cap", "earlier extract", "--force")
        self.assertEqual(self.read("esp", "capsule-02.cap"), capsule(DISPLAY_GUID, 32))
        forced = run("extract", "--force", two, self.path("esp"))
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertFolderHolds(self.path("esp"), ["capsule-00.cap", "capsule-01.cap"])
        self.assertEqual((self.read("esp", "capsule-00.cap"), self.read("esp", "capsule-01.cap")),
                         (capsule(GUID_B, 40), capsule(GUID_A, 41)))
        self.assertIn("removed %s of the earlier extract" % self.path("esp", "capsule-02.cap"), forced.stdout)
        # the same in JSON
        self.assertEqual(run("extract", "--force", three, self.path("esp")).returncode, 0)
        report = json.loads(run("extract", "--json", "--force", two, self.path("esp")).stdout)
        self.assertEqual((report["removed"], report["warnings"]), ([self.path("esp", "capsule-02.cap")], []))

    def test_hints_name_only_options_that_help(self):
        def whole_disk():
            env = self.fake_partition(1, 2048)
            os.remove(self.path("root", "sys", "devices", "fakedisk", "fakedisk1", "partition"))
            return env, "a whole disk"

        def no_partition():
            env = self.fake_partition(1, 2048)
            shutil.rmtree(self.path("root", "sys", "dev"))
            return env, "is not on a disk partition"

        for name, make in (("whole disk", whole_disk), ("tmpfs", no_partition)):
            with self.subTest(name):
                env, fact = make()
                scratch = ["--esp", self.path("esp"), "--efivars", self.path("efivars")]
                refused = run("stage", *scratch, self.capsule_path, env=env)
                self.assertRefused(refused, fact, "give --partition GUID")
                staged = run("stage", *scratch, "--partition", PARTITION, self.capsule_path, env=env)
                self.assertEqual(staged.returncode, 0, staged.stderr)
                self.assertIn("partition GUID not checked", staged.stdout)
                self.assertIn(fact, staged.stdout)
                self.assertNotIn("--partition", staged.stdout)
                status = json.loads(run("status", "--json", *scratch, env=env).stdout)
                self.assertIn(fact, " ".join(status["notes"]))
                self.assertNotIn("--partition", " ".join(status["notes"]))
                self.assertEqual(run("clear", *scratch, env=env).returncode, 0)


def main():
    global TOOL
    arguments = sys.argv[1:]
    if len(arguments) < 2 or arguments[0] != "--tool":
        sys.exit(__doc__)
    TOOL = os.path.abspath(arguments[1])
    global NO_DISKS
    empty_root = tempfile.mkdtemp(prefix="capsule-tool-root-")
    NO_DISKS = dict(os.environ, CAPSULE_TOOL_SYSTEM_ROOT=empty_root)
    # The suite never touches the machine's state folder: checked over the whole run.
    state_before = machine_state_snapshot()
    try:
        program = unittest.main(argv=[sys.argv[0]] + arguments[2:], verbosity=2, exit=False)
    finally:
        shutil.rmtree(empty_root, ignore_errors=True)
    if machine_state_snapshot() != state_before:
        sys.exit("the tests changed the machine's state folder " + MACHINE_STATE)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
