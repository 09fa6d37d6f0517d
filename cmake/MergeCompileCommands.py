#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Adds the firmware objects' compile commands (fragments written by the
configure step) to the compilation database CMake writes for the host
targets. An entry is known by its output file: entries already there for a
fragment's outputs are replaced, so running it again changes nothing, and
the file is rewritten only when its contents change."""
import argparse
import json
import os
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--database", required=True)
    parser.add_argument("fragments", nargs="+")
    arguments = parser.parse_args()
    entries = []
    if os.path.exists(arguments.database):
        with open(arguments.database, encoding="utf-8") as database:
            entries = json.load(database)
    firmware = []
    for fragment in arguments.fragments:
        with open(fragment, encoding="utf-8") as source:
            firmware.extend(json.load(source))
    outputs = {entry["output"] for entry in firmware}
    merged = [entry for entry in entries if entry.get("output") not in outputs] + firmware
    text = json.dumps(merged, indent=2) + "\n"
    if os.path.exists(arguments.database):
        with open(arguments.database, encoding="utf-8") as database:
            if database.read() == text:
                return 0
    with open(arguments.database + ".new", "w", encoding="utf-8") as database:
        database.write(text)
    os.replace(arguments.database + ".new", arguments.database)
    return 0


if __name__ == "__main__":
    sys.exit(main())
