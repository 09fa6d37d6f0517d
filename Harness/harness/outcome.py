# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenario "linux-outcome": what an administrator learns after the reboot.
OVMF with the driver in its DXE volume; a real Linux guest stages with
capsule-tool and the firmware restores (the harness application's
"restore-outcome": op 1, the load and DeleteFile as a platform calls them,
their statuses printed, the boot's SetVariable calls counted). Three rounds
on one disk and one variable store:

1. stage; the firmware restores both capsules; back in Linux, status says
   when and how many were handed to the platform, and that the file went;
2. stage again, then one byte of the staged file changed from Linux (the
   same size); the firmware refuses it; status names the cause;
3. stage again, then the staged file removed; the firmware finds nothing;
   status says it was not found.

Each answer of status comes from "CapsuleStorageOutcome" as the driver wrote
it in the firmware's store, read back through Linux's efivarfs. Each restore
boot writes the outcome three times (op 1, the load, the delete) and deletes
the record: four SetVariable calls."""
import datetime

from . import capsules, disks
from .flash_scenarios import FLASH_IMAGE
from .linuxguest import (INIT, LINUX_SECONDS, STAGED, TOOL, LinuxMachine, GuestRun, build_initramfs, find_kernel,
                         SLOT)
from .scenario import APP, DRIVER, ScenarioFailure, scenario

PARTITION_GUID = "11111111-2222-3333-4444-555555555555"
FIRMWARE_SECONDS = 120
NOT_FOUND = (1 << 63) | 14
UNSUPPORTED = (1 << 63) | 3

# The common start of the guest's /init, then these steps.
STEPS = r"""
if [ -n "$step" ]; then
  mount -t efivarfs efivarfs /sys/firmware/efi/efivars
fi
# the update staged, and status read at once
stage() {
  check stage $T stage --replace $CAPSULES
  check staged-status $T status --json
}
if [ "$step" = first ]; then
  stage
fi
if [ "$step" = second ]; then
  check status $T status --json
  check status-text $T status
  check results $T results
  stage
  # one byte inside the first capsule of the staged file (whichever name stage took), its size unchanged
  for name in BIOS.Cap IFWI.bin IFWIcap.bin; do
    [ -f /boot/efi/$name ] && printf 'Z' | dd of=/boot/efi/$name bs=1 seek=200 conv=notrunc 2>/dev/null
  done
fi
if [ "$step" = third ]; then
  check status $T status --json
  check status-text $T status
  stage
  rm -f /boot/efi/BIOS.Cap /boot/efi/IFWI.bin /boot/efi/IFWIcap.bin
fi
if [ "$step" = last ]; then
  check status $T status --json
  check status-text $T status
fi
sync
poweroff -f
"""


def guest_init():
    """INIT up to its own steps, then STEPS."""
    start = INIT.index('if [ "$step" = stage ]; then')
    return INIT[:start] + STEPS


def boot_linux(context, disk, step):
    machine = context.machine
    machine.kernel_arguments = "console=ttyS0 quiet loglevel=1 panic=-1 capsule.step=" + step
    context.reporter.note("QEMU run %d: Linux, step %s" % (machine.runs + 1, step))
    run = machine.boot([(disk, SLOT)], LINUX_SECONDS)
    machine.kernel_arguments = None
    context.last_run = run
    if run.timed_out:
        raise ScenarioFailure("the Linux guest (step %s) did not finish within %d s" % (step, LINUX_SECONDS), run)
    return GuestRun(run)


def restore_boot(context, disk, restore, load, delete, count):
    """The firmware's restore boot: op 1, the load and the delete answer as given; four SetVariable
    calls, three of them on the outcome."""
    run = context.machine.boot([(disk, SLOT)], FIRMWARE_SECONDS, context.reporter.line)
    context.last_run = run
    if run.timed_out or not run.boots:
        raise ScenarioFailure("the restore boot did not run the harness application", run)
    boot = run.boots[0]
    context.expect_checks(boot, ("restore-outcome-boot",))
    for name, value in (("restore-status", restore), ("load-status", load), ("delete-status", delete),
                        ("capsule-count", count), ("driver-variable-writes", 4), ("outcome-writes", 3)):
        context.expect_value(boot, name, value)
    context.reporter.note("restore boot: op 1 %#x, load %#x, delete %#x; 4 SetVariable calls, 3 on the outcome"
                          % (restore, load, delete))


def staged_note(context, guest):
    code, out, err = guest.command("stage")
    context.expect(code == 0 and out[-1:] == ["the update is staged for the next reboot"], "stage from Linux: exit 0")
    code, report = guest.json("staged-status")
    last = report["lastUpdate"]
    context.expect(code == 0 and last["writer"] == "stage" and last["summary"].endswith(", not yet restored"),
                   "status right after stage: %s" % last["summary"])


def last_update(context, guest, exit_status, state):
    code, report = guest.json("status")
    last = report["lastUpdate"]
    context.expect((code, last["state"], last["writer"]) == (exit_status, state, "driver"),
                   "status after the reboot: exit %d, %s: %s" % (code, last["state"], last["summary"]))
    code, lines, _ = guest.command("status-text")
    context.expect(any(line.strip() == "last update: " + last["summary"] for line in lines),
                   "the text of status says the same")
    # the firmware's clock (QEMU's RTC in UTC) names today, give or take the turn of a day
    days = {(datetime.datetime.utcnow() + datetime.timedelta(days=delta)).strftime("%Y-%m-%d") for delta in (-1, 0)}
    context.expect(last["time"] is not None and last["time"][:10] in days, "the restore's time: %s" % last["time"])
    return last


@scenario("linux-outcome", "stage from Linux, restore, refuse a changed file and a missing one; Linux status tells "
          "each from the driver's outcome variable", files=(APP, DRIVER, FLASH_IMAGE, TOOL))
def linux_outcome(context):
    kernel, modules_folder = find_kernel()
    image_size = 16 + sum(capsules.SIZES[index] for index in STAGED)
    initrd = build_initramfs(context, modules_folder, image_size, init=guest_init())
    context.machine = LinuxMachine(context.work_dir, kernel, initrd)
    context.machine.code = context.files[FLASH_IMAGE]
    disk = context.disk("disk0", PARTITION_GUID, config={"scenario": "restore-outcome", "variables": "nvram",
                                                        "driver": "running"})
    disks.run_tool(["mdel", "-i", disk.mtools_image, "::/EFI/BOOT/CapsuleStorage.efi"])

    staged_note(context, boot_linux(context, disk, "first"))
    restore_boot(context, disk, 0, 0, 0, len(STAGED))
    guest = boot_linux(context, disk, "second")
    last = last_update(context, guest, 0, "restored")
    context.expect(last["summary"].endswith(": 2 capsules handed to the platform, file removed")
                   and last["capsulesHandedOut"] == 2,
                   "restored: 2 capsules handed to the platform, file removed")
    code, lines, _ = guest.command("results")
    context.expect(lines[:1] == ["driver: " + last["summary"]], "results shows the driver's outcome first")
    staged_note(context, guest)

    restore_boot(context, disk, 0, NOT_FOUND, UNSUPPORTED, 0)
    guest = boot_linux(context, disk, "third")
    last = last_update(context, guest, 3, "refused")
    context.expect("the file on the partition does not match its record" in last["summary"]
                   and last["loadFinding"] == "other-image", "refused: the changed file does not match its record")
    staged_note(context, guest)

    restore_boot(context, disk, 0, NOT_FOUND, UNSUPPORTED, 0)
    guest = boot_linux(context, disk, "last")
    last = last_update(context, guest, 3, "refused")
    context.expect(last["summary"].endswith("%s was not found on the partition" % last["file"])
                   and last["loadFinding"] == "no-file", "refused: the removed file (%s) was not found" % last["file"])
