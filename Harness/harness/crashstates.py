# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Crash states built on the host from one logged run (nbdlog): the disk and
the variable store as a power cut at a chosen moment of a command leaves
them, in the manner of crash-consistency checkers such as ALICE and
CrashMonkey. A disk write is on the medium for sure once a flush of the
disk followed it; one not yet flushed may or may not be there. The flash of
the variable store is written in place: each of its writes is there once
made. The moments are every flush of the disk and every write of a
variable (the tool's persistence points), and at each the disk writes not
yet flushed are kept all, none, each prefix of them (a cut inside the
kernel's own write-out) or all but one."""
import hashlib
import struct

SECTOR = 512
# The firmware's variable store: the firmware volume header, the store
# header, then variables with the authenticated header, 4-byte aligned.
VARIABLE_START_ID = 0x55AA
VARIABLE_HEADER = struct.Struct("<HBBIQ16sIII16s")
VAR_ADDED, VAR_ADDED_IN_TRANSITION = 0x3F, 0x3E


class Cut:
    """One crash state: the disk writes kept (indices into the window's
    events) and the variable writes made, with the moment in words."""

    def __init__(self, moment, disk_writes, variable_events):
        self.moment, self.disk_writes, self.variable_events = moment, disk_writes, variable_events
        self.key = None


class Window:
    """The events of one command, between its two marks, on top of the
    state everything before it left."""

    def __init__(self, name, base, events, vendor):
        """vendor: the GUID (bytes as stored) of the variables whose writes are moments."""
        self.name, self.base, self.events, self.vendor = name, base, events, vendor

    def cuts(self):
        """Every cut of the window, in the order of its moments."""
        cuts, durable, pending = [], [], []
        flushes = variable_writes = 0

        def at(moment):
            if not pending:
                cuts.append(Cut(moment, list(durable), variable_writes))
                return
            choices = [("writes not flushed kept", pending), ("writes not flushed lost", [])]
            for count in range(1, len(pending)):
                choices.append(("first %d of %d writes not flushed kept" % (count, len(pending)), pending[:count]))
            if len(pending) > 1:
                for dropped in range(len(pending)):
                    choices.append(("write %d of %d not flushed lost" % (dropped + 1, len(pending)),
                                    pending[:dropped] + pending[dropped + 1:]))
            for words, kept in choices:
                cuts.append(Cut("%s; %s" % (moment, words), durable + kept, variable_writes))

        at("before the command")
        store, seen = bytearray(self.base["vars"]), variables(self.base["vars"], self.vendor)
        for index, event in enumerate(self.events):
            if event.export == "disk" and event.kind == "write":
                pending.append(index)
            elif event.export == "disk" and event.kind == "flush":
                flushes += 1
                at("before disk flush %d" % flushes)
                durable, pending = durable + pending, []
                at("after disk flush %d" % flushes)
            elif event.export == "vars" and event.kind == "write":
                # a variable is written once the store shows it so (its state byte set)
                store[event.offset:event.offset + len(event.data)] = event.data
                now = variables(store, self.vendor)
                if now != seen:
                    changed = sorted(name for name in set(now) | set(seen) if now.get(name) != seen.get(name))
                    seen, variable_writes = now, index + 1
                    at("after the write of %s" % ", ".join(changed))
        at("when the command returned")
        return cuts

    def materialize(self, cut):
        """The disk and variable store images of cut."""
        disk = bytearray(self.base["disk"])
        variables = bytearray(self.base["vars"])
        for index in cut.disk_writes:
            event = self.events[index]
            disk[event.offset:event.offset + len(event.data)] = event.data
        for event in self.events[:cut.variable_events]:
            if event.export == "vars" and event.kind == "write":
                variables[event.offset:event.offset + len(event.data)] = event.data
        return bytes(disk), bytes(variables)

    def key(self, cut):
        """What tells two cuts apart: the content of every sector the window
        writes, and the variable store."""
        touched = sorted({offset for event in self.events if event.export == "disk" and event.kind == "write"
                          for offset in range(event.offset, event.offset + len(event.data), SECTOR)})
        disk, variables = self.materialize(cut)
        digest = hashlib.sha256(variables)
        for offset in touched:
            digest.update(disk[offset:offset + SECTOR])
        return digest.hexdigest()


def split_windows(server, vendor):
    """The log split at the marker disk's writes ("MARK <name>" in the first
    bytes): a window per "start NAME" ... "end NAME" pair."""
    images = {name: bytearray(image) for name, image in server.base.items()}
    windows, current, name = [], None, None
    for event in server.log:
        if event.export == "mark":
            if event.kind != "write":
                continue
            words = event.data.split(b"\0")[0].decode(errors="replace").split()
            if words[:2] == ["MARK", "start"]:
                name = words[2]
                current = (name, {key: bytes(value) for key, value in images.items()}, [])
            elif words[:2] == ["MARK", "end"] and current is not None:
                windows.append(Window(current[0], current[1], current[2], vendor))
                current = None
            continue
        if event.kind == "write":
            images[event.export][event.offset:event.offset + len(event.data)] = event.data
        if current is not None:
            current[2].append(event)
    return windows


def variables(store, vendor_guid_bytes):
    """The live variables of vendor in a variable store image: name -> (attributes, data)."""
    header_length, = struct.unpack_from("<H", store, 0x30)
    offset = header_length + 28
    found = {}
    while offset + VARIABLE_HEADER.size <= len(store):
        start, state, _, attributes, _, _, _, name_size, data_size, vendor = VARIABLE_HEADER.unpack_from(store, offset)
        if start != VARIABLE_START_ID:
            break
        name_at = offset + VARIABLE_HEADER.size
        data_at = name_at + name_size
        if state in (VAR_ADDED, VAR_ADDED_IN_TRANSITION) and vendor == vendor_guid_bytes:
            name = store[name_at:data_at].decode("utf-16-le").rstrip("\0")
            # a copy in transition counts only while no added copy follows it
            if state == VAR_ADDED or name not in found:
                found[name] = (attributes, bytes(store[data_at:data_at + data_size]))
        offset = (data_at + data_size + 3) & ~3
    return found


# fsck.vfat -n findings, by kind: what a cut may leave (the dirty bit, in
# the boot sector's flags byte at offset 65 that Linux sets while mounted and
# so in its difference from the backup; lost clusters; a stale free count)
# and the rest, which it must not.
ALLOWED_FINDINGS = (
    ("dirty bit", ("dirty bit is set", "differences between boot sector and its backup")),
    ("lost clusters", ("reclaimed", "unused clusters", "lost clusters")),
    ("stale free count", ("free cluster summary wrong", "free cluster count")),
)
# Lines that only frame a finding or say what -n leaves alone.
FRAMING = ("fsck.fat ", "this is mostly harmless", "not automatically fixing", "automatically removing dirty bit",
           "auto-correcting", "leaving filesystem unchanged", "65:01/00")


# Findings about one file's entry, which fsck prints under the file's path:
# the entry's chain cut short (an entry on free clusters, a size its chain
# does not hold), a chain a later write may land in. Never allowed.
CHAIN_WORDS = ("contains a free cluster", "file size is", "truncating file", "cluster chain length")
# The kernel writes both copies of the file allocation table after one
# another: a cut between them leaves the second behind the first, which
# fsck.vfat and the kernel read.
SECOND_FAT_BEHIND = "second FAT copy behind the first"


def classify_fsck(lines):
    """(allowed kinds found, lines of any other finding), from fsck.vfat -n's report lines."""
    kinds, other, path = [], [], None

    def found(kind):
        if kind not in kinds:
            kinds.append(kind)

    for line in lines:
        lowered = line.strip().lower()
        if not lowered or lowered.startswith(FRAMING) or (lowered.startswith("partition:") and "files," in lowered):
            continue
        if lowered.startswith("/"):
            path = line.strip()
            continue
        if any(word in lowered for word in CHAIN_WORDS):
            other.append("%s: %s" % (path, line.strip()))
            continue
        if "fats differ but appear to be intact" in lowered or lowered.startswith("using first fat"):
            found(SECOND_FAT_BEHIND)
            continue
        kind = next((name for name, words in ALLOWED_FINDINGS if any(word in lowered for word in words)), None)
        if kind is None:
            other.append(line.strip())
        else:
            found(kind)
    return kinds, other
