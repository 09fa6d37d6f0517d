# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenario "tool-power-cut-sweep": capsule-tool's stage, stage --replace and
clear cut off by the power at each of their persistence points, on Debian's
kernel with vfat on a virtio disk and efivarfs on OVMF's variable store.

One Linux boot runs the three commands once, its disk, variable store and a
marker disk served by a logging NBD server (nbdlog): every write and flush
of all three in one order, the marker disk's writes bracketing each
command. From that log the host builds the crash states (crashstates): at
every disk flush and every variable write of a command, the disk writes not
yet flushed kept, lost, cut after each of them or lost one at a time; the
identical ones are dropped by the bytes they hold. fsck.vfat -n runs on each
and may find the dirty bit, lost clusters or a stale free count, nothing
else. States that differ in what any reader sees (the variables, the
files' names and bytes, fsck's findings) then each go through:

1. the firmware: the harness application restores what the driver finds
   ("expect=any") and reports it: the update the record names, or nothing
   when there is none, never the other one and never a mix;
2. Linux: status (nothing left for the driver, no problem), a new stage,
   status (staged), and the power cut right after it;
3. the firmware again: the new update restored.

CAPSULE_SWEEP_TOOL names another capsule-tool build to sweep instead of the
one built (an older one, to see the cuts it fails)."""
import concurrent.futures
import hashlib
import json
import os
import re
import struct
import subprocess
import time
import uuid

from . import capsules, crashstates, disks, nbdlog, oracle, qemu
from .flash_scenarios import FLASH_IMAGE
from .linuxguest import (GUEST_CHECK, GUEST_START, LINUX_SECONDS, POWER_OFF_MARKER, GuestRun, LinuxMachine,
                         build_initramfs, find_kernel)
from .scenario import APP, DRIVER, ScenarioFailure, scenario

TOOL = "capsule-tool"
PARTITION_GUID = "11111111-2222-3333-4444-555555555555"
VENDOR_GUID = "711c703f-c285-4b10-a3b0-36ecbd3c8be2"
SLOT, MARK_SLOT = 0x4, 0x5
FIRMWARE_SECONDS = 90
WORKERS = 2
# The three updates: staged first, staged over it with --replace (and then
# cleared), and staged by the check after each cut.
UPDATES = {
    "old": [capsules.capsule(index, capsules.SECOND) for index in (1, 2)],
    "new": [capsules.capsule(0, capsules.LSPC)],
    "after": [capsules.capsule(index, capsules.FIRST) for index in (1, 2)],
}
COMMANDS = {"stage": "stage $OLD", "replace": "stage --replace $NEW", "clear": "clear"}

INIT = GUEST_START + r"""mount -t efivarfs efivarfs /sys/firmware/efi/efivars
OLD="/capsules/old-0.cap /capsules/old-1.cap"
NEW="/capsules/new-0.cap"
AFTER="/capsules/after-0.cap /capsules/after-1.cap"
""" + GUEST_CHECK + r"""# a page of the marker disk (the block device's page cache writes whole pages), on the disk before the next step
MARKS=0
mark() {
  printf 'MARK %s' "$*" | dd of=/dev/vdb bs=4096 count=1 seek=$MARKS conv=sync,notrunc,fsync 2>&1 | grep -v records | sed 's/^/GUEST-VALUE mark-error /'
  MARKS=$((MARKS + 1))
}
step=$(sed -n 's/.*capsule\.step=\([a-z]*\).*/\1/p' /proc/cmdline)
echo "GUEST-STEP $step"
if [ "$step" = record ]; then
COMMANDS
fi
if [ "$step" = check ]; then
  check status-before $T status --json
  check stage $T stage --replace $AFTER
  check status-after $T status --json
fi
echo "POWER_OFF_MARKER"
sleep 600
""".replace("POWER_OFF_MARKER", POWER_OFF_MARKER)


def record_script():
    lines = []
    for name, command in COMMANDS.items():
        lines += ["  sync", "  mark start %s" % name, "  check %s $T %s" % (name, command), "  mark end %s" % name]
    return "\n".join(lines)


def stored_image(parts):
    """The image capsule-tool stores for parts: a container ("LSPC", version 1, the count, ten zeros);
    a lone capsule whose GUID reads "LSPC" is stored in a container of one too."""
    return b"LSPC" + bytes([1, len(parts)]) + bytes(10) + b"".join(parts)


def guid_text(part):
    data = part[:16]
    return "%08X-%04X-%04X-%s-%s" % (int.from_bytes(data[0:4], "little"), int.from_bytes(data[4:6], "little"),
                                     int.from_bytes(data[6:8], "little"), data[8:10].hex().upper(),
                                     data[10:16].hex().upper())


def write_sparse(path, data, chunk=1 << 16):
    """data written to path with its all-zero chunks left as holes: a state's 64 MiB disk is mostly
    unused."""
    zeros = bytes(chunk)
    with open(path, "wb") as stream:
        for offset in range(0, len(data), chunk):
            piece = data[offset:offset + chunk]
            if piece == zeros[:len(piece)]:
                stream.seek(len(piece), os.SEEK_CUR)
            else:
                stream.write(piece)
        stream.truncate(len(data))


class AddressedDisk(disks.Disk):
    """A disk image at path (or an NBD address) laid out as the recording disk."""

    def __init__(self, path, like):
        super().__init__(path, PARTITION_GUID)
        self.first_sector, self.sectors, self.label = like.first_sector, like.sectors, os.path.basename(path)


class Sweep:
    def __init__(self, context):
        self.context = context
        self.disk_layout, self.said = None, {}  # set by run_and_record
        self.tool = os.environ.get("CAPSULE_SWEEP_TOOL") or context.files[TOOL]
        self.kernel, modules_folder = find_kernel()
        files = {"%s-%d.cap" % (name, index): part for name, parts in UPDATES.items()
                 for index, part in enumerate(parts)}
        init = INIT.replace("COMMANDS", record_script())
        self.initrd = build_initramfs(context, modules_folder, 0, init=init, capsule_files=files, tool=self.tool)
        self.sets = {name: [(guid_text(part), len(part)) for part in parts] for name, parts in UPDATES.items()}
        self.digests = {oracle.xxh64(stored_image(parts)): name for name, parts in UPDATES.items()}
        self.vendor = uuid.UUID(VENDOR_GUID).bytes_le

    def machine(self, folder, variables, kernel_step=None):
        machine = LinuxMachine(folder, self.kernel, self.initrd)
        machine.code = self.context.files[FLASH_IMAGE]
        machine.variables = variables
        if kernel_step is not None:
            machine.kernel_arguments = "console=ttyS0 quiet loglevel=1 panic=-1 capsule.step=" + kernel_step
        return machine

    # The recording run -------------------------------------------------

    def run_and_record(self):
        context = self.context
        disk = context.disk("disk0", PARTITION_GUID, config={"scenario": "os-staged", "variables": "nvram",
                                                            "driver": "running", "expect": "any"})
        disks.run_tool(["mdel", "-i", disk.mtools_image, "::/EFI/BOOT/CapsuleStorage.efi"])
        self.disk_layout = disk
        with open(disk.path, "rb") as stream:
            disk_bytes = stream.read()
        with open(context.machine.variables, "rb") as stream:
            variable_bytes = stream.read()
        socket_path = os.path.join(context.work_dir, "nbd.sock")
        server = nbdlog.LoggingServer(socket_path, {"disk": disk_bytes, "vars": variable_bytes,
                                                    "mark": bytes(1 << 20)})
        try:
            machine = self.machine(context.work_dir, server.url("vars"), "record")
            attached = [(AddressedDisk(server.url("disk"), disk), SLOT), (AddressedDisk(server.url("mark"), disk),
                                                                          MARK_SLOT)]
            started = time.monotonic()
            run = machine.boot(attached, LINUX_SECONDS, cut_marker=POWER_OFF_MARKER)
            context.last_run = run
        finally:
            server.close()
        if run.cut is None:
            raise ScenarioFailure("the recording run never reached its end", run)
        guest = GuestRun(run)
        for name in COMMANDS:
            code, out, err = guest.command(name)
            self.said[name] = out
            context.reporter.note("recorded %s (exit %s): %s %s" % (name, code, " / ".join(out), err))
            if code != 0:
                raise ScenarioFailure("%s failed in the recording run (exit %s): %s" % (name, code, err), run)
        writes = sum(1 for event in server.log if event.kind == "write")
        context.reporter.note("recording run: %.1f s, %d writes and %d flushes logged"
                              % (time.monotonic() - started, writes, len(server.log) - writes))
        return crashstates.split_windows(server, self.vendor)

    # The states ---------------------------------------------------------

    def states(self, windows):
        """Every distinct crash state, written out, with its fsck findings and what a reader sees."""
        distinct, seen = [], {}
        for window in windows:
            cuts = window.cuts()
            kept = 0
            for cut in cuts:
                cut.key = window.key(cut)
                if cut.key in seen:
                    seen[cut.key].moments.append("%s: %s" % (window.name, cut.moment))
                    continue
                kept += 1
                state = State(self, window, cut, len(distinct))
                seen[cut.key] = state
                distinct.append(state)
            self.context.reporter.note("%s: %d cuts, %d distinct states" % (window.name, len(cuts), kept))
        return distinct

    def record(self, store):
        """The update the record in store names (by the XXH64 its identity block carries, at 50), or
        "nothing"."""
        record = crashstates.variables(store, self.vendor).get("CapsuleUpdateDataHDD")
        if record is None:
            return "nothing"
        digest = record[1][50:58][::-1].hex().upper()
        return self.digests.get(digest, "an unknown update (XXH64 %s)" % digest)

    # The checks of one state ---------------------------------------------

    def kept_its_word(self, state):
        """At a cut right after a command returned, every file it said it removed is gone."""
        returned = [moment.split(":")[0] for moment in state.moments if ": when the command returned" in moment]
        problems = []
        for window in returned:
            for line in self.said[window]:
                for path in re.findall(r"removed /boot/efi/([^ ,]+)", line):
                    if path.lower() in (name.lower() for name in state.files):
                        problems.append("%s said it removed %s, which a cut right after it leaves" % (window, path))
        return problems

    def will_do(self, state):
        """capsule-tool status on the cut state before the firmware sees it, from copies of its files and
        variables: staged, with the capsules of the update the record names, exactly when the firmware
        will restore one."""
        esp, efivars = os.path.join(state.folder, "esp"), os.path.join(state.folder, "efivars")
        for folder in (esp, efivars, os.path.join(state.folder, "no-disks")):
            os.makedirs(folder, exist_ok=True)
        for name, data in state.files.items():
            with open(os.path.join(esp, name), "wb") as stream:
                stream.write(data or b"")
        for name, (attributes, data) in crashstates.variables(state.variables, self.vendor).items():
            with open(os.path.join(efivars, "%s-%s" % (name, VENDOR_GUID)), "wb") as stream:
                stream.write(struct.pack("<I", attributes) + data)
        environment = dict(os.environ, CAPSULE_TOOL_SYSTEM_ROOT=os.path.join(state.folder, "no-disks"))
        result = subprocess.run([self.tool, "status", "--json", "--esp", esp, "--efivars", efivars],
                                capture_output=True, text=True, env=environment)
        try:
            report = json.loads(result.stdout)
        except ValueError:
            return "status printed no report (exit %d): %s" % (result.returncode, result.stderr.strip())
        listed = [(capsule["guid"], capsule["imageSize"]) for capsule in (report["file"] or {}).get("capsules", [])]
        if state.expected in self.sets:
            if report["state"] != "staged" or listed != self.sets[state.expected]:
                return "before the reboot status says %s (%s), the firmware will restore %s" % (
                    report["state"], "; ".join(report["problems"]), state.expected)
        elif report["state"] not in ("nothing-staged", "file-without-record"):
            return "before the reboot status says %s, the firmware will restore nothing" % report["state"]
        return None

    def restore(self, state, label):
        machine = self.machine(state.folder, state.variables_path)
        machine.runs = {"first": 0, "again": 10}[label]
        run = machine.boot([(state.disk, SLOT)], FIRMWARE_SECONDS)
        if run.timed_out or not run.boots:
            return "no restore boot (timed out)", run
        handed = [(guid.upper(), size) for guid, size in run.boots[0].capsules]
        name = next((name for name, expected in self.sets.items() if expected == handed), None)
        if not handed:
            name = "nothing"
        return name or "a mix %s" % handed, run

    def linux_check(self, state):
        machine = self.machine(state.folder, state.variables_path, "check")
        machine.runs = 5
        run = machine.boot([(state.disk, SLOT)], LINUX_SECONDS, cut_marker=POWER_OFF_MARKER)
        return GuestRun(run)

    def check(self, state):
        problems = []
        outcome, _ = self.restore(state, "first")
        state.outcome = outcome
        if outcome != state.expected:
            problems.append("the firmware handed out %s where the record names %s" % (outcome, state.expected))
        guest = self.linux_check(state)
        try:
            code, before = guest.json("status-before")
            state.status = "%s (exit %d)" % (before["state"], code)
            if before["state"] not in ("nothing-staged", "file-without-record") or before["problems"]:
                problems.append("status after the restore: %s, problems %s" % (before["state"], before["problems"]))
            code, out, err = guest.command("stage")
            if code != 0 or out[-1:] != ["the update is staged for the next reboot"]:
                problems.append("the next stage failed (exit %s): %s" % (code, err or " / ".join(out)))
            code, after = guest.json("status-after")
            if (code, after["state"]) != (0, "staged"):
                problems.append("status after the next stage: %s (exit %d)" % (after["state"], code))
        except ScenarioFailure as failure:
            problems.append("Linux: %s" % failure)
        # the next stage's file shares no chain with what the cut left
        _, lines = state.disk.fsck()
        state.later_findings, other = crashstates.classify_fsck(lines)
        problems += ["fsck.vfat -n after the next stage: %s" % line for line in other]
        again, _ = self.restore(state, "again")
        if again != "after":
            problems.append("after the next stage the firmware handed out %s, not that update" % again)
        state.run_problems = problems
        return state


class State:
    """One distinct crash state: its files, fsck's findings, what the record names."""

    def __init__(self, sweep, window, cut, number):
        self.window, self.cut, self.moments = window, cut, ["%s: %s" % (window.name, cut.moment)]
        self.folder = os.path.join(sweep.context.work_dir, "state-%03d" % number)
        os.makedirs(self.folder)
        disk_bytes, self.variables = window.materialize(cut)
        self.disk = AddressedDisk(os.path.join(self.folder, "disk.img"), sweep.disk_layout)
        write_sparse(self.disk.path, disk_bytes)
        # not vars.fd: each machine made in the folder copies a fresh store there
        self.variables_path = os.path.join(self.folder, "cut-vars.fd")
        with open(self.variables_path, "wb") as stream:
            stream.write(self.variables)
        self.expected = sweep.record(self.variables)
        _, lines = self.disk.fsck()
        self.findings, self.other = crashstates.classify_fsck(lines)
        self.problems = ["fsck.vfat -n: %s" % line for line in self.other]
        self.outcome = self.status = None
        self.later_findings, self.run_problems = [], []
        listing, self.files = [], {}
        for name in sorted(self.disk.root_files()):
            data = self.disk.read_file("/" + name)
            self.files[name] = data
            listing.append((name, None if data is None else hashlib.sha256(data).hexdigest()))
        self.seen = (tuple(listing), self.expected, tuple(self.findings), tuple(self.other),
                     hashlib.sha256(repr(sorted(crashstates.variables(self.variables, sweep.vendor).items()))
                                    .encode()).hexdigest())


@scenario("tool-power-cut-sweep", "capsule-tool's stage, stage --replace and clear cut at every persistence point "
          "on a Linux guest's vfat; each state restored by the firmware, checked and staged again",
          files=(APP, DRIVER, FLASH_IMAGE, TOOL))
def tool_power_cut_sweep(context):
    started = time.monotonic()
    sweep = Sweep(context)
    windows = sweep.run_and_record()
    if [window.name for window in windows] != list(COMMANDS):
        raise ScenarioFailure("the log holds the windows %s, not %s" % ([w.name for w in windows], list(COMMANDS)))
    states = sweep.states(windows)
    for state in states:
        state.problems += [problem for problem in [sweep.will_do(state)] if problem] + sweep.kept_its_word(state)
    # the QEMU checks once per state a reader can tell apart
    groups = {}
    for state in states:
        groups.setdefault(state.seen, []).append(state)
    context.reporter.note("%d distinct states, %d that a reader can tell apart; built in %.1f s"
                          % (len(states), len(groups), time.monotonic() - started))
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        checked = list(pool.map(sweep.check, [members[0] for members in groups.values()]))
    for representative, members in zip(checked, groups.values()):
        for state in members:
            state.outcome, state.status = representative.outcome, representative.status
            state.later_findings = representative.later_findings
            state.problems += representative.run_problems
    failed = 0
    for state in states:
        findings = ", ".join(state.findings) or "clean"
        verdict = "ok" if not state.problems else "FAILED: " + "; ".join(state.problems)
        context.reporter.note("%s | fsck: %s | record names %s | firmware: %s | status: %s | fsck after the next "
                              "stage: %s | %s"
                              % (" / ".join(state.moments[:3]) + (" (+%d)" % (len(state.moments) - 3)
                                                                  if len(state.moments) > 3 else ""),
                                 findings, state.expected, state.outcome, state.status,
                                 ", ".join(state.later_findings) or "clean", verdict))
        failed += bool(state.problems)
    context.reporter.note("sweep: %d states, %d failed, %.1f s" % (len(states), failed, time.monotonic() - started))
    if failed:
        raise ScenarioFailure("%d of %d crash states failed (see the lines above)" % (failed, len(states)))
