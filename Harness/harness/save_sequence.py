# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenarios in which what the record names follows from the saves and
restores before the commit (Harness/App/SaveSequenceScenarios.cpp):
"second-save-uncommitted" and "second-save-committed" (a second save in the
boot of a commit), "failed-restore-then-save" (a save and commit after an
op 1 that found no recorded partition), "lspc-single-capsule" (a lone
capsule whose GUID reads like the container's signature)."""
from . import capsules
from .scenario import START_CHECKS, STORE_CHECKS, VARIABLE_CHECKS, scenario
from .common import FIRST_SLOT, GUID_A, GUID_B, check_restore, check_stored_image, esp_partition

SECOND_SAVE_CHECKS = START_CHECKS + (
    "install-enable-protocol", "control-0-enable", "control-3-prepare", "make-capsules", "save-capsules",
    "control-9-commit", "make-second-update", "save-second-update", "control-2-file-open")
FAILED_RESTORE_CHECKS = START_CHECKS + (
    "install-enable-protocol", "control-0-enable", "control-3-prepare", "control-1-restore", "record-deleted",
    "load-after-failed-restore", "make-capsules", "save-capsules", "control-2-file-open",
    "control-9-commit") + VARIABLE_CHECKS


def second_save(context, commit):
    """Boot 1: save 1 (BIOS.Cap) and op 9, then save 2, committed when commit says so; the
    host reads both files; boot 2 restores the update the record names."""
    disk = context.disk("disk0", GUID_A, config={"scenario": "second-save", "commit-second": "yes" if commit else "no"})
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], SECOND_SAVE_CHECKS + (("control-9-commit-second",) if commit else ()))
    if commit:
        context.expect(context.capsule_files(disk) == ["IFWI.bin"],
                       "disk0: the second commit removed BIOS.Cap, the file of the record it replaced")
    else:
        context.expect(context.capsule_files(disk) == ["BIOS.Cap", "IFWI.bin"],
                       "disk0: the second save went to IFWI.bin beside the committed BIOS.Cap")
        check_stored_image(context, disk, "BIOS.Cap", capsules.FIRST)
    check_stored_image(context, disk, "IFWI.bin", capsules.SECOND)
    restored = capsules.SECOND if commit else capsules.FIRST
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_value(run.boots[0], "record-name-index", 1 if commit else 0)
    check_restore(context, run.boots[0], GUID_A, restored)
    if commit:
        context.expect(context.capsule_files(disk) == [], "disk0: the restored IFWI.bin was deleted, no file left")
    else:
        context.expect("BIOS.Cap" not in context.capsule_files(disk), "disk0: the restored BIOS.Cap was deleted")
        context.reporter.note("disk0 after the restore holds %s" % ", ".join(context.capsule_files(disk)))


# (name, whether save 2 is committed, summary)
SECOND_SAVES = (
    ("second-save-uncommitted", False,
     "after save 1 and op 9 a second save goes to IFWI.bin; not committed, the next boot restores update 1"),
    ("second-save-committed", True,
     "after save 1 and op 9 a second save goes to IFWI.bin; op 9 removes BIOS.Cap, the next boot restores update 2"),
)
for _name, _commit, _summary in SECOND_SAVES:
    scenario(_name, _summary)(lambda context, commit=_commit: second_save(context, commit))


@scenario("failed-restore-then-save",
          "op 3 picks diskX, op 1 fails on a record for absent diskY; a new save and op 9 record diskX, restored")
def failed_restore_then_save(context):
    config = {"scenario": "failed-restore"}
    disk_y = context.disk("diskY", GUID_B, config=config)
    disk_x = context.disk("diskX", GUID_A, config=config)
    run = context.boot([(disk_y, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS)
    check_stored_image(context, disk_y)
    context.reporter.note("host: diskY (partition %s) holds the committed update; it is left out of the next run"
                          % GUID_B)
    run = context.boot([(disk_x, FIRST_SLOT)], boots=2)
    failed, restored = run.boots
    context.expect_checks(failed, FAILED_RESTORE_CHECKS, end="reset")
    context.expect_value(failed, "esp-count", 1)
    context.expect(esp_partition(failed, 0) == GUID_A, "boot 2: diskX's partition is the only one")
    context.expect_value(failed, "record-partition-guid", GUID_A)
    context.expect(True, "boot 2: op 9 recorded diskX's partition, not the one the consumed record named")
    check_restore(context, restored, GUID_A, capsules.SECOND)
    context.expect(context.capsule_files(disk_x) == [], "diskX: the restored file was deleted")


@scenario("lspc-single-capsule",
          "one capsule whose GUID begins with LSPC is stored behind a one-capsule header and restored alone")
def lspc_single_capsule(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "lspc-capsule"})
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS)
    stored = disk.read_file("/BIOS.Cap") or b""
    context.expect(stored[:20] == b"LSPC\x01\x01" + bytes(10) + b"LSPC",
                   "disk0: BIOS.Cap starts with the one-capsule header (LSPC, 1, 1, ten zeros), then the capsule")
    check_stored_image(context, disk, "BIOS.Cap", capsules.LSPC)
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    check_restore(context, run.boots[0], GUID_A, capsules.LSPC)
    context.expect(context.capsule_files(disk) == [], "disk0: no capsule file is left on the partition")
