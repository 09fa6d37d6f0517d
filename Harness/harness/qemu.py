# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots a firmware kind (harness/firmware.py) under QEMU on a set of disks,
bounded by timeout(1), and collects the cleaned console with the time each
line arrived."""
import os
import select
import shutil
import signal
import subprocess
import time

from . import console
from . import firmware as firmwares
from .firmware import CONTROLLERS, SetupError  # noqa: F401  (the runners name them through this module)


def disk_devices(controller, index, address, boot):
    """The -device arguments for drive d<index> through controller at PCI
    device address; the disk itself, or its controller, sits at that address."""
    suffix = ",bootindex=1" if boot else ""
    if controller == "virtio":
        return ["-device", "virtio-blk-pci,drive=d%d,addr=0x%x%s" % (index, address, suffix)]
    if controller == "nvme":
        return ["-device", "nvme,drive=d%d,serial=disk%d,addr=0x%x%s" % (index, index, address, suffix)]
    host, disk = {"sata": ("ich9-ahci", "ide-hd"), "usb": ("qemu-xhci", "usb-storage"),
                  "ehci": ("usb-ehci", "usb-storage"), "scsi": ("virtio-scsi-pci", "scsi-hd")}[controller]
    return ["-device", "%s,id=c%d,addr=0x%x" % (host, index, address),
            "-device", "%s,drive=d%d,bus=c%d.0%s" % (disk, index, index, suffix)]


class Run:
    """One QEMU process: possibly several boots joined by cold resets."""

    def __init__(self, command, log_path):
        self.command = command
        self.log_path = log_path
        self.lines = []
        self.boots = []
        self.timed_out = False
        self.returncode = None
        self.seconds = 0.0
        self.cut = None  # the moment of the HARNESS-CUT line at which QEMU was killed
        self.killed_pid = None
        self.ended_by_host = False  # QEMU ended by the host at the application's shutdown line

    def tail(self, count=30):
        texts = [text for _, text in self.lines if text.strip()]
        return texts[-count:]

    @property
    def fell_into_shell(self):
        return any("Shell>" in text for _, text in self.lines)


class Machine:
    """A machine of one firmware kind with its own copy of the variable
    store (where the firmware keeps one outside the disks), so that every
    run of a scenario starts from clean variables and later boots of the
    same scenario keep what earlier ones wrote."""

    def __init__(self, work_dir, memory_mib=256, controller="virtio", accel=None, firmware="ovmf"):
        """controller: how the disks are attached (CONTROLLERS, among those
        the firmware boots from); accel: "kvm" or "tcg", or None for QEMU's
        default; firmware: a name in harness/firmware.py's table."""
        self.firmware = firmwares.find(firmware)
        if controller not in self.firmware.controllers:
            raise SetupError("disk controller %r is not one %s boots from (%s)"
                             % (controller, self.firmware.name, ", ".join(self.firmware.controllers)))
        if shutil.which("qemu-system-x86_64") is None:
            raise SetupError("qemu-system-x86_64 not found (install the Debian package qemu-system-x86)")
        self.code = self.firmware.code[0]
        self.variables = self.firmware.private_variables(work_dir)
        self.work_dir = work_dir
        self.memory_mib = max(memory_mib, self.firmware.memory_mib or 0)
        self.controller = controller
        self.accel = accel
        self.runs = 0

    def become(self, firmware, code=None):
        """Switches to another firmware kind before the first boot, on a
        fresh copy of its variable store; code, when given, is a build of
        that kind's image made for the scenario."""
        self.firmware = firmwares.find(firmware)
        self.code = code or self.firmware.code[0]
        self.variables = self.firmware.private_variables(self.work_dir)

    def command(self, disks, pidfile=None):
        command = ["qemu-system-x86_64"] + self.firmware.arguments(self.code, self.variables) + [
            "-m", str(self.memory_mib), "-display", "none", "-vga", "none", "-net", "none", "-monitor", "none",
            "-serial", "stdio"]
        if pidfile is not None:
            command += ["-pidfile", pidfile]
        if self.accel is not None:
            command += ["-accel", self.accel]
        for index, (disk, address) in enumerate(disks):
            command += ["-drive", "file=%s,format=raw,if=none,id=d%d" % (disk.path, index)]
            command += disk_devices(self.controller, index, address, boot=index == 0)
        return command

    def boot(self, disks, timeout_seconds, on_line=None, cut_marker=None):
        """disks: (Disk, PCI device number) pairs; the first one is booted.
        on_line(seconds, text) is called for each harness line as it comes.
        With cut_marker, the first console line holding it has QEMU killed
        (SIGKILL, by the process id QEMU wrote itself): a power cut."""
        self.runs += 1
        log_path = os.path.join(self.work_dir, "console-%d.log" % self.runs)
        pidfile = os.path.join(self.work_dir, "qemu-%d.pid" % self.runs)
        if os.path.exists(pidfile):
            os.remove(pidfile)
        command = self.command(disks, pidfile)
        run = Run(command, log_path)
        bounded = ["timeout", "--kill-after=5", str(timeout_seconds)] + command
        start = time.monotonic()
        process = subprocess.Popen(bounded, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        pending = b""
        with open(log_path, "wb") as log:
            while True:
                ready, _, _ = select.select([process.stdout], [], [], 1.0)
                if not ready:
                    if process.poll() is not None:
                        break
                    continue
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    break
                log.write(chunk)
                pending += chunk
                *complete, pending = pending.split(b"\n")
                now = time.monotonic() - start
                for raw in complete:
                    text = console.clean(raw.decode("latin-1"))
                    run.lines.append((now, text))
                    if on_line is not None and "HARNESS-" in text:
                        on_line(now, text[text.find("HARNESS-"):])
                    if cut_marker is not None and run.cut is None and cut_marker in text:
                        run.cut = text[text.find(cut_marker) + len(cut_marker):].strip()
                        run.killed_pid = self._kill(pidfile)
                    elif not self.firmware.powers_off and not run.ended_by_host and is_shutdown_line(text):
                        # This firmware's shutdown returns or spins: the
                        # application has said its last word, so end QEMU here.
                        self._kill(pidfile, signal.SIGTERM)
                        run.ended_by_host = True
        if pending:
            run.lines.append((time.monotonic() - start, console.clean(pending.decode("latin-1"))))
        run.returncode = process.wait()
        run.seconds = time.monotonic() - start
        # timeout(1) exits with 124 when it had to stop QEMU (137 after KILL,
        # also when the cut killed QEMU).
        run.timed_out = run.cut is None and not run.ended_by_host and run.returncode in (124, 137)
        run.boots = console.parse(run.lines, 0.0)
        return run

    @staticmethod
    def _kill(pidfile, how=signal.SIGKILL):
        """Sends how (at once: SIGKILL) to the QEMU process named in pidfile; returns its id."""
        with open(pidfile) as stream:
            pid = int(stream.read().split()[0])
        os.kill(pid, how)
        return pid


def is_shutdown_line(text):
    """Whether a console line is the application's "HARNESS-END <n> shutdown"."""
    position = text.find("HARNESS-END ")
    return position >= 0 and text[position:].split()[2:3] == ["shutdown"]
