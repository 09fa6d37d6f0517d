#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The configure step's check and conversion of the build-time settings: it
runs the project's configure step in a scratch build directory with each
malformed setting and expects it to stop with the fault named; with
well-formed settings it expects a pass, each text printed with the bytes it
converts to, and the texts and those bytes compiled into the generated
settings file (with the runtime converter: the texts and the converter, no
bytes); a storage path that holds a media node passes with a warning."""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

ARGUMENTS = None

MALFORMED = [
    # (setting, text, words the message must hold)
    ("StorageDevicePathText", "PciRoot(0x0)/Pci(0x5,0x0", ['unbalanced parentheses in node "Pci(0x5,0x0"']),
    ("StorageDevicePathText", "PciRoot(0x0)\\Pci(0x5,0x0)", ['text left over after node', '"\\Pci(0x5,0x0)"']),
    ("StorageDevicePathText", "pciroot(0x0)", ['unknown keyword "pciroot"', 'did you mean "PciRoot"']),
    ("StorageDevicePathText", "SATA(0,0,0)", ['unknown keyword "SATA"', 'did you mean "Sata"']),
    ("StorageDevicePathText", "PciRoot(0x0)/Pci(0x100,0x0)", ['value "0x100"', 'does not fit its 1-byte field']),
    ("StorageDevicePathText", "/", ["converts to the empty device path"]),
    ("ConnectDevicePathText", "PciRoot(0x0)/Pci(0x1F,0x2", ['unbalanced parentheses in node "Pci(0x1F,0x2"']),
]


# A boolean setting takes CMake's boolean words only; CMake itself reads any other word as TRUE.
BOOLEAN_WORDS = [("banana", None), ("2", None), ("enabled", None), ("Yes", "TRUE"), ("off", "FALSE")]

# Worked out from the node layouts: ACPI PNP0A03 UID 0 (02 01 0c00, d041030a, 00000000),
# PCI function then device (01 01 0600, ff dd), SATA port, multiplier, LUN
# (03 12 0a00, 0000 ffff 0000), end (7f ff 0400).
STORAGE_TEXT = "PciRoot(0x0)/Pci(0x5,0x0)"
STORAGE_BYTES = "02010c00d041030a" "00000000" "010106000005" "7fff0400"
CONNECT_TEXT = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"
CONNECT_BYTES = "02010c00d041030a" "00000000" "01010600021f" "03120a000000ffff0000" "7fff0400"
MEDIA_NODE = "HD(1,GPT,11111111-2222-3333-4444-555555555555,0x800,0x10000)"

# A backslash separates the folders of a file path; between nodes it is a
# typo for '/'. (text, the node and the text left over that the refusal
# quotes, or None and the bytes the text converts to). A file path node is
# 04 04, its length (4 + 2 bytes per character with the NUL), the UCS-2 text
# and 0000.
BACKSLASHES = [
    ("PciRoot(0x0)\\Pci(0x5,0x0)", ("PciRoot(0x0)", "\\Pci(0x5,0x0)"), None),
    ("PciRoot(0x0)/Pci(0x1F,0x2)\\Sata(0x0,0xFFFF,0x0)", ("Pci(0x1F,0x2)", "\\Sata(0x0,0xFFFF,0x0)"), None),
    ("PciRoot(0x0)/Pci(0x5,0x0)\\", ("Pci(0x5,0x0)", "\\"), None),
    # \EFI\BOOT: 9 characters, length 4 + 20 = 0x18.
    ("PciRoot(0x0)/Pci(0x5,0x0)/\\EFI\\BOOT", None,
     STORAGE_BYTES[:-8] + "04041800" "5c00450046004900" "5c0042004f004f005400" "0000" "7fff0400"),
    # A file path that begins with '\\' is one whatever it holds: 25 characters, length 4 + 52 = 0x38.
    ("\\EFI\\Vendor (x86)\\App.efi", None,
     "04043800" "5c00450046004900" "5c00560065006e0064006f0072002000" "28007800380036002900"
     "5c004100700070002e00650066006900" "0000" "7fff0400"),
]


def compiled_bytes(hex_bytes):
    """The C++ initializer of the bytes hex_bytes names, as the generated settings hold it."""
    return "{%s}" % ", ".join("0x" + hex_bytes[index:index + 2] for index in range(0, len(hex_bytes), 2))


def configure(settings):
    """Runs the configure step with the given cache settings; returns (status, output, generated
    settings file or None)."""
    with tempfile.TemporaryDirectory(prefix="settings-check-") as build:
        command = [ARGUMENTS.cmake, "-S", ARGUMENTS.source, "-B", build, "-G", ARGUMENTS.generator,
                   "-DCMAKE_C_COMPILER=" + ARGUMENTS.c_compiler, "-DCMAKE_CXX_COMPILER=" + ARGUMENTS.cxx_compiler,
                   "-DCAPSULE_FIRMWARE=OFF"]
        command += ["-D%s=%s" % (name, value) for name, value in settings.items()]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        generated = os.path.join(build, "Generated", "CapsuleStorageSettings.cpp")
        text = None
        if os.path.exists(generated):
            with open(generated, encoding="utf-8") as source:
                text = source.read()
        return result.returncode, result.stdout, text


def unwrapped(output):
    """CMake wraps error messages over lines; the words are checked on one line."""
    return " ".join(output.split())


class DevicePathSettingsTests(unittest.TestCase):
    def test_each_malformed_setting_stops_the_configure_step_with_its_fault(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda case: configure({case[0]: case[1]}), MALFORMED))
        for (name, text, words), (status, output, _) in zip(MALFORMED, results):
            with self.subTest(setting=name, text=text):
                self.assertNotEqual(status, 0, output)
                message = unwrapped(output)
                self.assertIn('%s "%s" is not a sound text device path' % (name, text), message)
                for word in words:
                    self.assertIn(word, message)

    def test_well_formed_settings_pass_and_are_printed_with_their_bytes(self):
        status, output, generated = configure({"StorageDevicePathText": STORAGE_TEXT,
                                               "ConnectDevicePathText": CONNECT_TEXT})
        self.assertEqual(status, 0, output)
        self.assertNotIn("not a sound text device path", output)
        self.assertNotIn("media node", output)
        self.assertIn('-- StorageDevicePathText "%s" converts to %s\n' % (STORAGE_TEXT, STORAGE_BYTES), output)
        self.assertIn('-- ConnectDevicePathText "%s" converts to %s\n' % (CONNECT_TEXT, CONNECT_BYTES), output)
        self.assertIn("-- ConnectRecursively OFF\n", output)
        self.assertIn("-- CapsuleStorageRuntimeConverter OFF\n", output)
        self.assertIn('StorageDevicePathText = u"%s";' % STORAGE_TEXT, generated)
        self.assertIn('ConnectDevicePathText = u"%s";' % CONNECT_TEXT, generated)
        # The image takes the bytes, and carries no converter.
        self.assertIn("static const UINT8 mStorageDevicePath[] = %s;" % compiled_bytes(STORAGE_BYTES), generated)
        self.assertIn("static const UINT8 mConnectDevicePath[] = %s;" % compiled_bytes(CONNECT_BYTES), generated)
        self.assertIn("const UINT8 *StorageDevicePathBytes = mStorageDevicePath;", generated)
        self.assertIn("const UINT8 *ConnectDevicePathBytes = mConnectDevicePath;", generated)
        self.assertIn("SETTING_TEXT_CONVERTER SettingTextConverter = nullptr;", generated)

    def test_without_settings_nothing_is_converted_or_compiled_in(self):
        status, output, generated = configure({})
        self.assertEqual(status, 0, output)
        self.assertNotIn("converts to", output)
        # Each setting is printed, an empty text with what that means.
        self.assertIn("-- StorageDevicePathText is empty: any GPT EFI system partition\n", output)
        self.assertIn("-- ConnectDevicePathText is empty: every controller is connected\n", output)
        self.assertIn("-- ConnectRecursively OFF\n", output)
        self.assertIn("const CHAR16 *StorageDevicePathText = nullptr;", generated)
        self.assertIn("const UINT8 *StorageDevicePathBytes = nullptr;", generated)
        self.assertIn("const UINT8 *ConnectDevicePathBytes = nullptr;", generated)
        self.assertNotIn("static const UINT8", generated)

    def test_the_runtime_converter_build_checks_the_texts_and_compiles_in_the_converter(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            sound, malformed, not_boolean = pool.map(configure, [
                {"CapsuleStorageRuntimeConverter": "ON", "StorageDevicePathText": STORAGE_TEXT,
                 "ConnectDevicePathText": CONNECT_TEXT},
                {"CapsuleStorageRuntimeConverter": "ON", "StorageDevicePathText": MALFORMED[0][1]},
                {"CapsuleStorageRuntimeConverter": "banana"}])
        status, output, generated = sound
        self.assertEqual(status, 0, output)
        self.assertIn("-- CapsuleStorageRuntimeConverter ON\n", output)
        self.assertIn('-- StorageDevicePathText "%s" converts to %s\n' % (STORAGE_TEXT, STORAGE_BYTES), output)
        self.assertIn('StorageDevicePathText = u"%s";' % STORAGE_TEXT, generated)
        self.assertIn("const UINT8 *StorageDevicePathBytes = nullptr;", generated)
        self.assertIn("const UINT8 *ConnectDevicePathBytes = nullptr;", generated)
        self.assertNotIn("static const UINT8", generated)
        self.assertIn("SETTING_TEXT_CONVERTER SettingTextConverter = ConvertTextToDevicePath;", generated)
        status, output, _ = malformed
        self.assertNotEqual(status, 0, output)
        self.assertIn(MALFORMED[0][2][0], unwrapped(output))
        status, output, _ = not_boolean
        self.assertNotEqual(status, 0, output)
        self.assertIn('CapsuleStorageRuntimeConverter is "banana"; it takes a boolean', unwrapped(output))

    def test_connect_recursively_takes_only_boolean_words(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda case: configure({"ConnectRecursively": case[0]}), BOOLEAN_WORDS))
        for (word, compiled), (status, output, generated) in zip(BOOLEAN_WORDS, results):
            with self.subTest(word=word):
                if compiled is None:
                    self.assertNotEqual(status, 0, output)
                    self.assertIn('ConnectRecursively is "%s"; it takes a boolean' % word, unwrapped(output))
                else:
                    self.assertEqual(status, 0, output)
                    self.assertIn("-- ConnectRecursively %s\n" % word, output)
                    self.assertIn("BOOLEAN ConnectRecursively = %s;" % compiled, generated)

    def test_a_backslash_is_read_as_the_firmware_reads_it(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda case: configure({"StorageDevicePathText": case[0]}), BACKSLASHES))
        for (text, refused, hex_bytes), (status, output, generated) in zip(BACKSLASHES, results):
            with self.subTest(text=text):
                message = unwrapped(output)
                if refused:
                    self.assertNotEqual(status, 0, output)
                    self.assertIn('text left over after node "%s": "%s"' % refused, message)
                    self.assertIn("'\\' separates the folders of a file path", message)
                else:
                    self.assertEqual(status, 0, output)
                    self.assertIn('-- StorageDevicePathText "%s" converts to %s\n' % (text, hex_bytes), output)
                    self.assertIn('StorageDevicePathText = u"%s";' % text.replace("\\", "\\\\"), generated)
                    self.assertIn("mStorageDevicePath[] = %s;" % compiled_bytes(hex_bytes), generated)

    def test_a_media_node_in_the_storage_path_warns(self):
        text = STORAGE_TEXT + "/" + MEDIA_NODE
        status, output, generated = configure({"StorageDevicePathText": text})
        self.assertEqual(status, 0, output)
        message = unwrapped(output)
        self.assertIn("CMake Warning", output)
        self.assertIn('StorageDevicePathText "%s" holds the media node %s: only the one partition it names can match'
                      % (text, MEDIA_NODE), message)
        # HD: 04 01 2a00, partition 1, start 0x800, size 0x10000, the GUID as stored, GPT (02), GUID signature (02).
        hard_drive = ("04012a00" "01000000" "0008000000000000" "0000010000000000"
                      "11111111222233334444555555555555" "0202")
        self.assertIn(STORAGE_BYTES[:-8] + hard_drive + "7fff0400", message)
        self.assertIn('StorageDevicePathText = u"%s";' % text, generated)
        self.assertIn("mStorageDevicePath[] = %s;" % compiled_bytes(STORAGE_BYTES[:-8] + hard_drive + "7fff0400"),
                      generated)


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--c-compiler", required=True)
    parser.add_argument("--cxx-compiler", required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
