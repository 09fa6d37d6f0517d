#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The configure step's check of the text device path settings: it runs the
project's configure step in a scratch build directory with each malformed
setting and expects it to stop with the fault named, and with well-formed
settings expects it to pass."""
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


def configure(settings):
    """Runs the configure step with the given cache settings; returns (status, output)."""
    with tempfile.TemporaryDirectory(prefix="settings-check-") as build:
        command = [ARGUMENTS.cmake, "-S", ARGUMENTS.source, "-B", build, "-G", ARGUMENTS.generator,
                   "-DCMAKE_C_COMPILER=" + ARGUMENTS.c_compiler, "-DCMAKE_CXX_COMPILER=" + ARGUMENTS.cxx_compiler,
                   "-DCAPSULE_FIRMWARE=OFF"]
        command += ["-D%s=%s" % (name, value) for name, value in settings.items()]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        return result.returncode, result.stdout


def unwrapped(output):
    """CMake wraps error messages over lines; the words are checked on one line."""
    return " ".join(output.split())


class DevicePathSettingsTests(unittest.TestCase):
    def test_each_malformed_setting_stops_the_configure_step_with_its_fault(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda case: configure({case[0]: case[1]}), MALFORMED))
        for (name, text, words), (status, output) in zip(MALFORMED, results):
            with self.subTest(setting=name, text=text):
                self.assertNotEqual(status, 0, output)
                message = unwrapped(output)
                self.assertIn('%s "%s" is not a sound text device path' % (name, text), message)
                for word in words:
                    self.assertIn(word, message)

    def test_well_formed_settings_pass(self):
        status, output = configure({"StorageDevicePathText": "PciRoot(0x0)/Pci(0x5,0x0)",
                                    "ConnectDevicePathText": "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"})
        self.assertEqual(status, 0, output)
        self.assertNotIn("not a sound text device path", output)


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
