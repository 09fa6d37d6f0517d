# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The console of one QEMU run, cleaned of terminal codes, and the lines the
harness application prints in it: their format is written here once, and
every reader (the boots of a run, the runners' reports, the end of a run)
goes through parse_line."""
import re

# CSI sequences (ESC [ ... final byte), charset selections, and lone escapes.
_ESCAPES = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[@-Z\\-_]")


def clean(text):
    text = _ESCAPES.sub("", text)
    return "".join(ch for ch in text if ch == "\n" or ch == "\t" or " " <= ch <= "~")


# Each line the application prints: its kind, then its fields, the last one
# marked "*" taking the rest of the line (the application writes them with
# LineStart in Harness/App/Console.cpp and its callers).
LINE_FORMATS = {
    "HARNESS-BOOT": ("number",),
    "HARNESS-RESULT": ("check", "verdict", "*details"),
    "HARNESS-VALUE": ("name", "*value"),
    "HARNESS-CAPSULE": ("index", "guid", "size"),
    "HARNESS-SCENARIO": ("*name",),
    "HARNESS-STEP": ("*text",),
    "HARNESS-CUT": ("*moment",),
    "HARNESS-END": ("number", "end"),
}
PREFIX = "HARNESS-"


class Line:
    """One application line: kind, and each field of its format by name."""

    def __init__(self, kind, fields):
        self.kind = kind
        self.__dict__.update(fields)


def harness_text(text):
    """The application's part of a console line (the firmware may print
    before it on the same line), or None."""
    position = text.find(PREFIX)
    return None if position < 0 else text[position:]


def parse_line(text):
    """The Line in a console line, or None when it holds none or its kind
    is unknown or has too few fields."""
    own = harness_text(text)
    if own is None:
        return None
    words = own.split()
    names = LINE_FORMATS.get(words[0])
    if names is None:
        return None
    fields = {}
    rest = words[1:]
    for index, name in enumerate(names):
        if name.startswith("*"):
            fields[name[1:]] = " ".join(rest[index:])
        elif index < len(rest):
            fields[name] = rest[index]
        else:
            return None
    return Line(words[0], fields)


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
        line = parse_line(text)
        if line is None:
            continue
        if line.kind == "HARNESS-BOOT":
            boots.append(Boot(int(line.number) if line.number.isdigit() else 0, boot_start))
            continue
        if not boots:
            continue
        boot = boots[-1]
        if line.kind == "HARNESS-RESULT":
            boot.results.append(Result(line.check, line.verdict == "PASS", line.details))
        elif line.kind == "HARNESS-VALUE":
            boot.values[line.name] = line.value
        elif line.kind == "HARNESS-CAPSULE":
            boot.capsules.append((line.guid, int(line.size) if line.size.isdigit() else None))
        elif line.kind == "HARNESS-SCENARIO":
            boot.scenario = line.name
        elif line.kind == "HARNESS-CUT":
            boot.cut = line.moment
        elif line.kind == "HARNESS-STEP":
            boot.steps.append(line.text)
        elif line.kind == "HARNESS-END":
            boot.end = line.end
            boot.end_time = when
            boot_start = when
    return boots
