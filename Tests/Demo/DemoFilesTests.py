#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tools/run-demo runs any scenario with the build outputs listed in the
build's Harness/harness-files.txt: every scenario `run-scenario --list`
prints must find each output it needs there, as a file that exists, and
must carry a one-line description.

usage: DemoFilesTests.py --harness HARNESS-DIR --files-from harness-files.txt
"""
import argparse
import os
import subprocess
import sys
import unittest

ARGUMENTS = None


class DemoFiles(unittest.TestCase):
    def test_every_listed_scenario_finds_its_outputs(self):
        runner = os.path.join(ARGUMENTS.harness, "run-scenario")
        listing = subprocess.run([sys.executable, runner, "--list"], stdout=subprocess.PIPE, text=True, check=True)
        sys.path.insert(0, ARGUMENTS.harness)
        from harness import scenario, scenarios  # noqa: F401  (scenarios registers)
        with open(ARGUMENTS.files_from, encoding="utf-8") as listed:
            files = dict(line.strip().split("=", 1) for line in listed if line.strip())
        lines = listing.stdout.splitlines()
        self.assertTrue(lines)
        for line in lines:
            name, _, description = line.partition(" ")
            with self.subTest(scenario=name):
                self.assertIn(name, scenario.REGISTRY)
                self.assertEqual(description.strip(), scenario.REGISTRY[name].summary)
                self.assertTrue(description.strip())
                for needed in scenario.REGISTRY[name].files:
                    self.assertIn(needed, files)
                    self.assertTrue(os.path.isfile(files[needed]), files[needed])


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--harness", required=True)
    parser.add_argument("--files-from", required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
