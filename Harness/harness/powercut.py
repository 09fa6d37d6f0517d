# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenarios "power-cut-<moment>": QEMU is killed (SIGKILL to its own process
id) at a marked moment of the store or the restore, and the machine boots
again on the same disk and variable store. The application prints
"HARNESS-CUT <moment>" right at the moment and then waits, so the cut falls
at the same point on every run. After the cut the host runs fsck.vfat -n on
the partition and prints its verdict; the next boot must either restore the
update byte for byte or fail cleanly with nothing handed out (each moment
has the one outcome it must give), and a later update must store and restore.
The application's side is Harness/App/PowerCutScenario.cpp."""
from . import capsules
from .scenario import START_CHECKS, STORE_CHECKS, ScenarioFailure, scenario
from .common import FIRST_SLOT, GUID_A, check_restore, check_stored_image

# moment: (boot of the cut, outcome in the boot after it, capsule files the cut leaves or None: not checked)
MOMENTS = {
    "write": (1, "nothing", None),
    "after-write": (1, "nothing", None),
    "flush": (1, "nothing", ["BIOS.Cap"]),
    "commit-gap": (1, "restored", ["BIOS.Cap"]),
    "after-restore": (2, "nothing", ["BIOS.Cap"]),
    "delete": (2, "nothing", []),
}
SUMMARIES = {
    "write": "power cut halfway through the write of BIOS.Cap",
    "after-write": "power cut right after the write of BIOS.Cap, before its Flush",
    "flush": "power cut after the Flush of BIOS.Cap, before the driver learns of it",
    "commit-gap": "power cut between the record and the capsule variable of op 9",
    "after-restore": "power cut right after op 1 consumed the record",
    "delete": "power cut after the delete of the restored file, before the driver learns of it",
}
AFTER_CUT_CHECKS = ("install-enable-protocol", "control-0-enable", "cut-load-capsules", "cut-record-consumed",
                    "control-3-prepare", "make-capsules", "save-capsules", "control-9-commit")


def report_fsck(context, disk, when):
    clean, lines = disk.fsck()
    context.reporter.note("fsck.vfat -n %s (%s): %s" % (disk.label, when, "clean" if clean else "faults found"))
    for line in lines:
        context.reporter.write("        | " + line)
    return clean


def power_cut(moment):
    cut_boot, outcome, left = MOMENTS[moment]

    def run(context):
        disk = context.disk("disk0", GUID_A, config={"scenario": "power-cut", "cut": moment})
        attached = [(disk, FIRST_SLOT)]
        first = context.boot(attached, boots=cut_boot, cut=moment)
        if cut_boot == 2:
            context.expect_checks(first.boots[0], START_CHECKS + STORE_CHECKS, end="reset")
        report_fsck(context, disk, "after the cut")
        present = context.capsule_files(disk)
        sizes = ["%s (%d bytes)" % (name, len(disk.read_file("/" + name))) for name in present]
        context.reporter.note("capsule files after the cut: %s" % (", ".join(sizes) or "none"))
        if left is not None:
            context.expect(present == left, "disk0: the cut left exactly %s" % (", ".join(left) or "no capsule file"))
        if moment in ("flush", "commit-gap", "after-restore"):
            check_stored_image(context, disk)

        second = context.boot(attached, boots=2)
        after, last = second.boots
        context.expect_checks(after, START_CHECKS + AFTER_CUT_CHECKS, end="reset")
        context.expect_value(after, "cut-outcome", outcome)
        if outcome == "restored":
            context.expect_checks(after, ("cut-delete-file",), end="reset")
            expected = [(capsules.capsule_guid(index), capsules.SIZES[index]) for index in range(4)]
            restored = [(guid.upper(), size) for guid, size in after.capsules]
            if restored != expected:
                raise ScenarioFailure("boot %d restored %s, expected %s" % (after.number, restored, expected),
                                      second)
        described = "the update restored byte for byte" if outcome == "restored" else \
            "a clean failure, nothing handed out"
        context.reporter.note("outcome of the cut at %s: %s" % (moment, described))
        check_restore(context, last, GUID_A)
        context.expect(context.capsule_files(disk) == [], "disk0: the later update was restored and its file deleted")
        report_fsck(context, disk, "after the later update")

    return run


for _moment in MOMENTS:
    scenario("power-cut-" + _moment, SUMMARIES[_moment])(power_cut(_moment))
