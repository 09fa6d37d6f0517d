# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The console of one QEMU run, cleaned of terminal codes, and the result
lines the harness application prints in it."""
import re

# CSI sequences (ESC [ ... final byte), charset selections, and lone escapes.
_ESCAPES = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[@-Z\\-_]")


def clean(text):
    text = _ESCAPES.sub("", text)
    return "".join(ch for ch in text if ch == "\n" or ch == "\t" or " " <= ch <= "~")


class Result:
    def __init__(self, check, passed, details):
        self.check, self.passed, self.details = check, passed, details


class Boot:
    """What one boot of the machine reported."""

    def __init__(self, number, start):
        self.number = number
        self.start = start
        self.end_time = None
        self.end = None  # "reset" or "shutdown" once HARNESS-END was seen
        self.scenario = None
        self.results = []
        self.values = {}
        self.capsules = []
        self.steps = []
        self.cut = None  # the moment named by a HARNESS-CUT line

    @property
    def seconds(self):
        return None if self.end_time is None else self.end_time - self.start

    def result(self, check):
        for result in self.results:
            if result.check == check:
                return result
        return None


def parse(lines, start_time):
    """lines: (time, text) pairs of the cleaned console. Returns the boots."""
    boots = []
    boot_start = start_time
    for when, text in lines:
        position = text.find("HARNESS-")
        if position < 0:
            continue
        words = text[position:].split()
        kind, rest = words[0], words[1:]
        if kind == "HARNESS-BOOT" and rest:
            boots.append(Boot(int(rest[0]) if rest[0].isdigit() else 0, boot_start))
            continue
        if not boots:
            continue
        boot = boots[-1]
        if kind == "HARNESS-RESULT" and len(rest) >= 2:
            boot.results.append(Result(rest[0], rest[1] == "PASS", " ".join(rest[2:])))
        elif kind == "HARNESS-VALUE" and rest:
            boot.values[rest[0]] = " ".join(rest[1:])
        elif kind == "HARNESS-CAPSULE" and len(rest) >= 3:
            boot.capsules.append((rest[1], int(rest[2]) if rest[2].isdigit() else None))
        elif kind == "HARNESS-SCENARIO":
            boot.scenario = " ".join(rest)
        elif kind == "HARNESS-CUT":
            boot.cut = " ".join(rest)
        elif kind == "HARNESS-STEP":
            boot.steps.append(" ".join(rest))
        elif kind == "HARNESS-END" and len(rest) >= 2:
            boot.end = rest[1]
            boot.end_time = when
            boot_start = when
    return boots
