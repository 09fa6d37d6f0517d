# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The frame every scenario runs in: its disks, its machine, the checks it
expects, and a failure that says which check, which status, and what the
console showed last."""
import os
import shutil

from . import disks
from . import qemu

APP = "HarnessApp"
DRIVER = "CapsuleStorage"

# Reported by the application on every boot before its scenario runs.
START_CHECKS = ("scenario-file", "read-driver-image", "load-driver", "start-driver", "locate-protocol", "revision",
                "is-available")
STORE_CHECKS = ("install-enable-protocol", "control-0-enable", "control-3-prepare", "make-capsules", "save-capsules",
                "control-2-file-open", "control-9-commit")
VARIABLE_CHECKS = ("record-variable-present", "record-variable-layout", "capsule-variable-present",
                   "capsule-variable-value")
RESTORE_CHECKS = VARIABLE_CHECKS + (
    "install-enable-protocol", "control-0-enable", "control-1-restore", "record-deleted", "load-capsules",
    "capsule-count", "capsule-0-bytes", "capsule-1-bytes", "capsule-2-bytes", "capsule-3-bytes", "delete-file")
CAPSULE_FILE_NAMES = ("BIOS.Cap", "IFWI.bin", "IFWIcap.bin")

SECONDS_PER_BOOT = 90


class ScenarioFailure(Exception):
    def __init__(self, message, run=None):
        super().__init__(message)
        self.run = run


# The firmware kinds (harness/firmware.py) a scenario runs on unless it names its own.
OVMF_KINDS = ("ovmf", "ovmf-secboot")
EVERY_KIND = OVMF_KINDS + ("u-boot",)


class Scenario:
    def __init__(self, name, summary, function, files, firmwares):
        self.name, self.summary, self.function, self.files = name, summary, function, files
        self.firmwares = firmwares


REGISTRY = {}


def scenario(name, summary, files=(APP, DRIVER), firmwares=OVMF_KINDS):
    """Registers a scenario function(context); files names the build outputs
    it needs, firmwares the kinds it runs on."""

    def register(function):
        REGISTRY[name] = Scenario(name, summary, function, files, firmwares)
        return function

    return register


class Context:
    def __init__(self, scenario, files, work_dir, reporter, firmware="ovmf", controller="virtio"):
        """firmware: the kind to boot; controller: how the scenario's disks are attached."""
        self.scenario = scenario
        self.files = files
        self.work_dir = work_dir
        self.reporter = reporter
        self.firmware = firmware
        if firmware not in scenario.firmwares:
            raise qemu.SetupError("scenario %s does not run on %s (only on %s)"
                                  % (scenario.name, firmware, ", ".join(scenario.firmwares)))
        for name in scenario.files:
            path = files.get(name)
            if path is None or not os.path.exists(path):
                raise qemu.SetupError("%s is not built (%s); build the project first" % (name, path))
        if os.path.isdir(work_dir):
            shutil.rmtree(work_dir)
        os.makedirs(work_dir)
        self.machine = qemu.Machine(work_dir, controller=controller, firmware=firmware)
        self.last_run = None

    # Disks -------------------------------------------------------------

    def disk(self, label, partition_guid=None, table="gpt", config=None, driver=DRIVER):
        """A disk with one system partition. With config (the scenario file's
        "key": "value" pairs) the harness application, the driver image
        (driver names the build output) and \\HARNESS\\SCENARIO.TXT are put on it."""
        disk = disks.Disk(os.path.join(self.work_dir, label + ".img"), partition_guid, table).create()
        disk.label = label
        if config is not None:
            disk.mkdir("/EFI")
            disk.mkdir("/EFI/BOOT")
            disk.mkdir("/HARNESS")
            disk.copy_in(self.files[APP], "/EFI/BOOT/BOOTX64.EFI")
            disk.copy_in(self.files[driver], "/EFI/BOOT/CapsuleStorage.efi")
            text = "".join("%s=%s\n" % item for item in config.items())
            disk.write_file("/HARNESS/SCENARIO.TXT", text.encode("ascii"))
        return disk

    # Boots -------------------------------------------------------------

    def boot(self, attached, boots, cut=None):
        """Runs one QEMU process on attached, (disk, PCI device) pairs, the
        first one booted, and expects it to go through boots boots. With cut
        (a moment name), the last boot must print "HARNESS-CUT <cut>", and
        QEMU is killed right there."""
        where = ", ".join("%s at Pci(0x%x,0x0)" % (disk.label, address) for disk, address in attached)
        self.reporter.note("QEMU run %d: %s" % (self.machine.runs + 1, where))
        # Every run watches for the cut line: one that comes unasked ends the run at once.
        run = self.machine.boot(attached, SECONDS_PER_BOOT * boots, self.reporter.line, cut_marker="HARNESS-CUT")
        self.last_run = run
        for boot in run.boots:
            if boot.seconds is not None:
                self.reporter.note("boot %d took %.1f s (wall)" % (boot.number, boot.seconds))
        if cut is None and run.cut is not None:
            raise ScenarioFailure("the application cut the power at %s, which this run did not ask for" % run.cut, run)
        if cut is not None and run.cut != cut:
            raise ScenarioFailure("expected the power cut at %s, saw %s" % (cut, run.cut or "no HARNESS-CUT line"),
                                  run)
        if run.timed_out:
            why = "the firmware found no bootable file system and started its shell" if run.fell_into_shell else \
                "the machine did not shut down" if self.machine.firmware.powers_off else \
                "the application printed no shutdown line"
            raise ScenarioFailure("timed out after %d s: %s" % (SECONDS_PER_BOOT * boots, why), run)
        if cut is not None:
            self.reporter.note("power cut at %s: QEMU process %d killed (exit status %d)"
                               % (cut, run.killed_pid, run.returncode))
        elif run.returncode != 0 and not run.ended_by_host:
            raise ScenarioFailure("QEMU exited with status %d" % run.returncode, run)
        if not run.boots:
            raise ScenarioFailure("the harness application never started (no HARNESS-BOOT line)", run)
        failed = [(boot, result) for boot in run.boots for result in boot.results if not result.passed]
        if failed:
            boot, result = failed[0]
            raise ScenarioFailure("boot %d: check %s failed: %s" % (boot.number, result.check, result.details), run)
        if len(run.boots) != boots:
            raise ScenarioFailure("expected %d boot(s) in this run, saw %d" % (boots, len(run.boots)), run)
        return run

    def expect_checks(self, boot, checks, end="shutdown"):
        """Every named check passed in boot, and the boot ended as expected."""
        for check in checks:
            if boot.result(check) is None:
                raise ScenarioFailure("boot %d: check %s was never reported (the boot stopped before it)"
                                      % (boot.number, check), self.last_run)
        if boot.end != end:
            raise ScenarioFailure("boot %d ended with %s, expected %s" % (boot.number, boot.end or "no HARNESS-END",
                                                                          end), self.last_run)

    def expect_value(self, boot, name, expected):
        actual = boot.values.get(name)
        if actual is None or actual.upper() != str(expected).upper():
            raise ScenarioFailure("boot %d: %s is %s, expected %s" % (boot.number, name, actual, expected),
                                  self.last_run)

    def expect(self, condition, message):
        if not condition:
            raise ScenarioFailure(message, self.last_run)
        self.reporter.note("host check: " + message + ": yes")

    def capsule_files(self, disk):
        """The capsule file names present in the root of the disk's partition."""
        present = {name.lower() for name in disk.root_files()}
        return [name for name in CAPSULE_FILE_NAMES if name.lower() in present]
