#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The power-cut sweep's crash states, from a log written here by hand: the
cuts of a window (at each flush, before and after it, at each variable write
the store shows, and when the command returned; the unflushed writes kept,
lost, each prefix, all but one), the images they make, the variables read
from a store laid out by hand, the windows the marker writes bracket, and
fsck.vfat's findings sorted into the allowed kinds and the rest. The logging
NBD server itself is spoken to with qemu-io (skipped without it).

usage: CrashStatesTests.py --harness HARNESS-DIR [unittest arguments]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

ARGUMENTS = None
VENDOR = uuid.UUID("711c703f-c285-4b10-a3b0-36ecbd3c8be2").bytes_le
HEADER_LENGTH = 0x48


def store(*variables):
    """A variable store: HeaderLength at 0x30, the 28-byte store header after it, then each
    (name, state, data) in the authenticated layout (StartId 0x55AA, State, attributes 7, the
    monotonic count, time stamp and key index, the name and data sizes, the vendor GUID), each
    4-byte aligned; 0xFF (erased flash) behind them."""
    image = bytearray(b"\xFF" * 4096)
    image[0x30:0x32] = struct.pack("<H", HEADER_LENGTH)
    offset = HEADER_LENGTH + 28
    for name, state, data in variables:
        encoded = (name + "\0").encode("utf-16-le")
        header = struct.pack("<HBBIQ16sIII16s", 0x55AA, state, 0, 7, 0, bytes(16), 0, len(encoded), len(data), VENDOR)
        entry = header + encoded + data
        image[offset:offset + len(entry)] = entry
        offset = (offset + len(entry) + 3) & ~3
    return bytes(image)


class CrashStates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, ARGUMENTS.harness)
        from harness import crashstates, nbdlog
        cls.crashstates, cls.nbdlog = crashstates, nbdlog

    def event(self, kind, export, offset=0, data=b""):
        return self.nbdlog.Event(kind, export, offset, data)

    def window(self):
        """Two disk writes, a flush, the record variable written (its whole entry in one flash
        write), a third disk write never flushed."""
        base = {"disk": bytes(2048), "vars": store()}
        written = store(("R", 0x3F, b"xyz"))
        events = [self.event("write", "disk", 0, b"A" * 512), self.event("write", "disk", 512, b"B" * 512),
                  self.event("flush", "disk"), self.event("write", "vars", 0, written),
                  self.event("write", "disk", 1024, b"C" * 512)]
        return self.crashstates.Window("stage", base, events, VENDOR)

    def test_cuts_of_a_window(self):
        cuts = [(cut.moment, cut.disk_writes, cut.variable_events) for cut in self.window().cuts()]
        self.assertEqual(cuts, [
            ("before the command", [], 0),
            ("before disk flush 1; writes not flushed kept", [0, 1], 0),
            ("before disk flush 1; writes not flushed lost", [], 0),
            ("before disk flush 1; first 1 of 2 writes not flushed kept", [0], 0),
            ("before disk flush 1; write 1 of 2 not flushed lost", [1], 0),
            ("before disk flush 1; write 2 of 2 not flushed lost", [0], 0),
            ("after disk flush 1", [0, 1], 0),
            ("after the write of R", [0, 1], 4),
            ("when the command returned; writes not flushed kept", [0, 1, 4], 4),
            ("when the command returned; writes not flushed lost", [0, 1], 4),
        ])

    def test_images_and_keys(self):
        window = self.window()
        cuts = window.cuts()
        disk, variables = window.materialize(cuts[4])  # the first write lost, the second kept
        self.assertEqual(disk[:1536], bytes(512) + b"B" * 512 + bytes(512))
        self.assertEqual(self.crashstates.variables(variables, VENDOR), {})
        disk, variables = window.materialize(cuts[8])
        self.assertEqual(disk[:1536], b"A" * 512 + b"B" * 512 + b"C" * 512)
        self.assertEqual(self.crashstates.variables(variables, VENDOR), {"R": (7, b"xyz")})
        # the same bytes, the same key: the first prefix and the second write lost
        self.assertEqual(window.key(cuts[3]), window.key(cuts[5]))
        self.assertNotEqual(window.key(cuts[1]), window.key(cuts[3]))

    def test_variables_by_state(self):
        # a copy in transition counts until an added copy follows; a deleted one never
        cases = [
            ("added", [("R", 0x3F, b"1")], {"R": (7, b"1")}),
            ("deleted", [("R", 0x3C, b"1")], {}),
            ("header only", [("R", 0x7F, b"1")], {}),
            ("in transition, then added", [("R", 0x3E, b"1"), ("R", 0x3F, b"22")], {"R": (7, b"22")}),
            ("in transition alone", [("R", 0x3E, b"1")], {"R": (7, b"1")}),
        ]
        for name, entries, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.crashstates.variables(store(*entries), VENDOR), expected)

    def test_windows_between_marks(self):
        class Server:
            pass
        server = Server()
        server.base = {"disk": bytes(1024), "vars": store(), "mark": bytes(8192)}
        mark = lambda text, page: self.event("write", "mark", page * 4096, text.encode().ljust(4096, b"\0"))
        server.log = [self.event("write", "disk", 0, b"X" * 512), mark("MARK start clear", 0),
                      self.event("write", "disk", 512, b"Y" * 512), self.event("flush", "disk"),
                      mark("MARK end clear", 1), self.event("write", "disk", 0, b"Z" * 512)]
        windows = self.crashstates.split_windows(server, VENDOR)
        self.assertEqual([window.name for window in windows], ["clear"])
        self.assertEqual(windows[0].base["disk"][:1024], b"X" * 512 + bytes(512))
        self.assertEqual([event.kind for event in windows[0].events], ["write", "flush"])

    def test_fsck_findings(self):
        allowed = ["fsck.fat 4.2 (2021-01-31)", "There are differences between boot sector and its backup.",
                   "This is mostly harmless. Differences: (offset:original/backup)", "  65:01/00",
                   "  Not automatically fixing this.",
                   "Dirty bit is set. Fs was not properly unmounted and some data may be corrupt.",
                   " Automatically removing dirty bit.", "FATs differ but appear to be intact. Using first FAT.",
                   "Reclaimed 3 unused clusters (12288 bytes) in 1 chain.",
                   "Free cluster summary wrong (126877 vs. really 126876)", "  Auto-correcting.",
                   "Leaving filesystem unchanged.", "partition: 7 files, 97/126973 clusters"]
        kinds, other = self.crashstates.classify_fsck(allowed)
        self.assertEqual(kinds, ["dirty bit", self.crashstates.SECOND_FAT_BEHIND, "lost clusters",
                                 "stale free count"])
        self.assertEqual(other, [])
        broken = ["/BIOS.Cap.tmp-mOTIMy", "  Contains a free cluster (120). Assuming EOF.",
                  "There are differences between boot sector and its backup.", "  3:00/01"]
        kinds, other = self.crashstates.classify_fsck(broken)
        self.assertEqual(other, ["/BIOS.Cap.tmp-mOTIMy: Contains a free cluster (120). Assuming EOF.", "3:00/01"])

    def test_server_logs_writes_and_flushes(self):
        if shutil.which("qemu-io") is None:
            self.skipTest("qemu-io is not installed")
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        server = self.nbdlog.LoggingServer(os.path.join(folder, "nbd.sock"), {"disk": bytes(1 << 16)})
        self.addCleanup(server.close)
        result = subprocess.run(["timeout", "30", "qemu-io", "-f", "raw", "-t", "writeback", server.url("disk"),
                                 "-c", "write -P 0xab 512 1024", "-c", "flush", "-c", "read -P 0xab 512 1024"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Pattern verification failed", result.stdout)
        logged = [(event.kind, event.offset, len(event.data)) for event in server.log]
        self.assertEqual(logged[:2], [("write", 512, 1024), ("flush", 0, 0)])
        self.assertEqual(bytes(server.images["disk"][512:1536]), b"\xab" * 1024)
        self.assertEqual(server.base["disk"], bytes(1 << 16))


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--harness", required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
