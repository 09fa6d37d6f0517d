# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What the runners print while a scenario runs: each application line as it
arrives, as a step a reader can follow, and the host's own notes."""
import sys

from . import console

# How each kind of line is shown; fields by the names in console.LINE_FORMATS.
SHOWN = {
    "HARNESS-BOOT": "{stamp} boot {number}: the harness application runs",
    "HARNESS-RESULT": "{stamp}   {verdict:<4} {check:<26} {details}",
    "HARNESS-CAPSULE": "{stamp}        restored capsule {index}: {guid}, {size} bytes",
    "HARNESS-VALUE": "{stamp}        {name} = {value}",
    "HARNESS-SCENARIO": "{stamp}        application scenario: {name}",
    "HARNESS-STEP": "{stamp}        {text}",
    "HARNESS-CUT": "{stamp}   power cut at {moment}: QEMU is killed",
    "HARNESS-END": "{stamp} boot {number} ends: {end}",
}


class Reporter:
    """kinds: the kinds of application lines to show (None: all)."""

    def __init__(self, stream=sys.stdout, kinds=None):
        self.stream = stream
        self.kinds = kinds

    def note(self, text):
        self.write("  - " + text)

    def write(self, text):
        self.stream.write(text + "\n")
        self.stream.flush()

    def line(self, seconds, text):
        stamp = "[%6.1fs]" % seconds
        parsed = console.parse_line(text)
        if parsed is None:
            if self.kinds is None:
                self.write("%s   %s" % (stamp, text))
            return
        if self.kinds is None or parsed.kind in self.kinds:
            self.write(SHOWN[parsed.kind].format(stamp=stamp, **vars(parsed)).rstrip())
