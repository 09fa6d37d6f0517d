# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenarios "fault-<name>": one failure under the driver in real firmware,
injected by the application's wrappers on the partition's file protocol and
on the runtime SetVariable (Harness/App/FaultScenarios.cpp), or set up on the
disk by the host, and the status each operation must then give. Scenarios
"clone-<name>": a second disk cloned from the first, with the same
partition GUID, first in the firmware's order after the reset; in
"clone-unread-<call>" one call on the original disk fails once while op 1
compares the two."""
import os
import shutil

from . import capsules, disks, oracle
from .scenario import RESTORE_CHECKS, START_CHECKS, STORE_CHECKS, VARIABLE_CHECKS, scenario
from .common import FIRST_SLOT, GUID_A, SECOND_SLOT, check_restore, check_stored_image, esp_partition

WRAPPED_STORE = ("install-fault-wrappers", "install-enable-protocol", "control-0-enable", "control-3-prepare",
                 "make-capsules", "save-capsules", "fault-fired", "control-2-file-open", "control-9-commit")


def older_file():
    """An older update as the driver would have stored it: test capsule 1
    alone (a single capsule is stored as it is), 200 bytes."""
    return capsules.capsule(1)


def older_same_size_image():
    """An older update of exactly the size of this one: the same container and capsule headers,
    every body byte inverted, as a platform's next firmware version of the same size looks."""
    image = bytearray(capsules.stored_image())
    offset = 16
    for index in range(4):
        size = capsules.SIZES[index]
        for at in range(offset + capsules.HEADER_SIZE, offset + size):
            image[at] ^= 0xFF
        offset += size
    return bytes(image)


def fault_disk(context, fault, boot1_end="shutdown"):
    return context.disk("disk0", GUID_A, config={"scenario": "fault", "fault": fault, "boot1-end": boot1_end})


@scenario("fault-flush-next-name", "Flush of BIOS.Cap fails: the image goes to IFWI.bin and restores from there")
def flush_next_name(context):
    disk = fault_disk(context, "flush-next-name")
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + WRAPPED_STORE)
    context.expect(context.capsule_files(disk) == ["IFWI.bin"], "disk0: BIOS.Cap was removed, IFWI.bin written")
    check_stored_image(context, disk, "IFWI.bin")
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    check_restore(context, run.boots[0], GUID_A)
    context.expect(context.capsule_files(disk) == [], "disk0: no capsule file is left on the partition")


@scenario("fault-flush-every-name", "every Flush fails: the save fails, no file stays, op 9 has nothing to commit")
def flush_every_name(context):
    disk = fault_disk(context, "flush-every-name")
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + (
        "install-fault-wrappers", "control-3-prepare", "save-capsules", "fault-fired", "control-2-file-open",
        "control-9-commit", "record-variable-absent", "capsule-variable-absent"))
    context.expect(context.capsule_files(disk) == [], "disk0: no capsule file is left after the failed save")


def stale_disk(context, fault):
    disk = fault_disk(context, fault)
    disk.write_file("/BIOS.Cap", older_file())
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + WRAPPED_STORE)
    context.expect(context.capsule_files(disk) == ["BIOS.Cap", "IFWI.bin"],
                   "disk0: the failed create sent the image to IFWI.bin beside the older BIOS.Cap")
    check_stored_image(context, disk, "IFWI.bin")
    return disk


@scenario("fault-stale-create",
          "creating BIOS.Cap fails over an older one: IFWI.bin is restored, the older file skipped")
def stale_create(context):
    disk = stale_disk(context, "stale-create")
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    check_restore(context, run.boots[0], GUID_A)
    context.expect(context.capsule_files(disk) == ["BIOS.Cap"], "disk0: IFWI.bin was deleted, the older BIOS.Cap kept")
    context.expect(disk.read_file("/BIOS.Cap") == older_file(), "disk0: the older BIOS.Cap is unchanged")


@scenario("fault-stale-no-match", "only an older BIOS.Cap of another size is left: the load refuses it, EFI_NOT_FOUND")
def stale_no_match(context):
    disk = stale_disk(context, "stale-no-match")
    disk.delete_file("/IFWI.bin")
    context.reporter.note("host: IFWI.bin removed; only the older BIOS.Cap (%d bytes) is left" % len(older_file()))
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    boot = run.boots[0]
    context.expect_checks(boot, START_CHECKS + ("record-variable-present", "control-1-restore", "load-capsules"))
    context.expect_value(boot, "record-image-size", len(capsules.stored_image()))
    context.expect(disk.read_file("/BIOS.Cap") == older_file(), "disk0: the older BIOS.Cap is unchanged")


@scenario("fault-half-commit", "the second SetVariable of op 9 fails: op 9 fails, no record stays, nothing restored")
def half_commit(context):
    disk = fault_disk(context, "half-commit", boot1_end="reset")
    run = context.boot([(disk, FIRST_SLOT)], boots=2)
    first, second = run.boots
    context.expect_checks(first, START_CHECKS + (
        "install-fault-wrappers", "control-3-prepare", "save-capsules", "control-9-commit", "fault-fired",
        "record-variable-absent", "capsule-variable-absent"), end="reset")
    context.expect_checks(second, START_CHECKS + ("control-0-enable", "control-1-restore", "load-capsules"))


@scenario("fault-record-deletion", "op 1 cannot delete the record: it returns the failure and hands nothing on")
def record_deletion(context):
    disk = fault_disk(context, "record-deletion", boot1_end="reset")
    run = context.boot([(disk, FIRST_SLOT)], boots=2)
    first, second = run.boots
    context.expect_checks(first, START_CHECKS + STORE_CHECKS, end="reset")
    context.expect_checks(second, START_CHECKS + (
        "install-fault-wrappers", "control-0-enable", "control-1-restore", "fault-fired", "load-capsules"))
    context.expect(context.capsule_files(disk) == ["BIOS.Cap"], "disk0: the stored file is still there")


@scenario("fault-delete-warning", "Delete keeps the file (EFI_WARN_DELETE_FAILURE): DeleteFile is EFI_DEVICE_ERROR")
def delete_warning(context):
    disk = fault_disk(context, "delete-warning", boot1_end="reset")
    run = context.boot([(disk, FIRST_SLOT)], boots=2)
    first, second = run.boots
    context.expect_checks(first, START_CHECKS + STORE_CHECKS, end="reset")
    context.expect_checks(second, START_CHECKS + (
        "install-fault-wrappers", "control-1-restore", "load-capsules", "delete-file", "fault-fired",
        "control-2-file-open", "delete-file-again"))
    check_stored_image(context, disk)


@scenario("fault-directory-name", "a directory named BIOS.Cap is skipped and kept; the image goes to IFWI.bin")
def directory_name(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "store-restore", "boot1-end": "shutdown"})
    disk.mkdir("/BIOS.Cap")
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS)
    context.expect("BIOS.Cap" in disk.root_files(directories=True), "disk0: the directory BIOS.Cap is still there")
    check_stored_image(context, disk, "IFWI.bin")
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    check_restore(context, run.boots[0], GUID_A)
    context.expect("BIOS.Cap" in disk.root_files(directories=True), "disk0: the directory BIOS.Cap is kept")
    context.expect(context.capsule_files(disk) == [], "disk0: IFWI.bin was deleted, no capsule file is left")


@scenario("fault-stale-same-size",
          "creating BIOS.Cap fails over an older one of the same size: IFWI.bin is restored byte for byte")
def stale_same_size(context):
    disk = fault_disk(context, "stale-create")
    disk.write_file("/BIOS.Cap", older_same_size_image())
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + WRAPPED_STORE)
    context.expect(context.capsule_files(disk) == ["BIOS.Cap", "IFWI.bin"],
                   "disk0: the failed open sent the image to IFWI.bin beside the older BIOS.Cap of the same size")
    check_stored_image(context, disk, "IFWI.bin")
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_value(run.boots[0], "record-name-index", 1)
    check_restore(context, run.boots[0], GUID_A)
    context.expect(disk.read_file("/BIOS.Cap") == older_same_size_image(), "disk0: the older BIOS.Cap is unchanged")


def stored_and_cloned(context, clone_file, config=None):
    """Boot 1 stores on disk0 alone; the host then clones disk0 byte for byte (the same partition
    GUID, the harness on it too) and gives the clone clone_file as BIOS.Cap (None: no capsule file)."""
    config = dict({"scenario": "store-restore", "boot1-end": "shutdown"}, **(config or {}))
    disk = context.disk("disk0", GUID_A, config=config)
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS)
    check_stored_image(context, disk)
    clone = disks.Disk(os.path.join(os.path.dirname(disk.path), "clone.img"), GUID_A)
    shutil.copyfile(disk.path, clone.path)
    clone.first_sector, clone.sectors, clone.label = disk.first_sector, disk.sectors, "clone"
    clone.delete_file("/BIOS.Cap")
    if clone_file is not None:
        clone.write_file("/BIOS.Cap", clone_file)
    context.reporter.note("host: clone of disk0 (partition %s), BIOS.Cap %s" %
                          (GUID_A, "absent" if clone_file is None else "an older image of the same size"))
    return disk, clone


def restore_behind_clone(context, disk, clone, clone_file, checks):
    run = context.boot([(clone, FIRST_SLOT), (disk, SECOND_SLOT)], boots=1)
    boot = run.boots[0]
    context.expect_checks(boot, START_CHECKS + checks)
    context.expect_value(boot, "record-image-size", len(capsules.stored_image()))
    context.expect_value(boot, "record-image-digest", oracle.xxh64(capsules.stored_image()))
    restored = [(guid.upper(), size) for guid, size in boot.capsules]
    context.expect(restored == [(capsules.capsule_guid(i).upper(), capsules.SIZES[i]) for i in range(4)],
                   "boot 2: the four capsules of this update restored")
    context.expect(context.capsule_files(disk) == [], "disk0: the restored file was deleted")
    context.expect(clone.read_file("/BIOS.Cap") == clone_file, "clone: left as it was")


@scenario("clone-same-size-first", "a clone with an older same-size image comes first: disk0's update is restored")
def clone_same_size_first(context):
    disk, clone = stored_and_cloned(context, older_same_size_image())
    restore_behind_clone(context, disk, clone, older_same_size_image(), RESTORE_CHECKS)


@scenario("clone-without-file-first", "a clone with no capsule file comes first: disk0's update is restored")
def clone_without_file_first(context):
    disk, clone = stored_and_cloned(context, None)
    restore_behind_clone(context, disk, clone, None, RESTORE_CHECKS)


@scenario("clone-op3-before-op1", "op 3 then op 1 with the same-size clone first: disk0's update is restored")
def clone_op3_before_op1(context):
    disk, clone = stored_and_cloned(context, older_same_size_image(), {"restore-op3-first": "yes"})
    checks = tuple(check for check in RESTORE_CHECKS if check != "control-1-restore")
    at = checks.index("record-deleted")
    checks = checks[:at] + ("control-3-prepare", "control-1-restore") + checks[at:]
    restore_behind_clone(context, disk, clone, older_same_size_image(), checks)


# The restore boot of "clone-unread-<call>": the pending variables, the wrappers on the original
# disk's partition, op 1 with the one failure, then the load as in any restore.
UNREAD_CHECKS = VARIABLE_CHECKS + (
    "install-fault-wrappers", "install-enable-protocol", "control-0-enable", "control-1-restore", "fault-fired",
    "record-deleted", "load-capsules", "capsule-count") + tuple(
        check for check in RESTORE_CHECKS if check.startswith("capsule-") and check.endswith("-bytes")) + (
    "delete-file",)


def clone_unread(context, call):
    """As clone-same-size-first, and in the restore boot call (once) fails on the original disk's
    partition while op 1 reads what each clone holds: the candidate it could not read wins over the
    clone whose image does not match, and the load reads the update from it."""
    config = {"scenario": "fault", "fault": "clone-unread", "fault-call": call, "fault-pci": str(SECOND_SLOT)}
    disk, clone = stored_and_cloned(context, older_same_size_image(), config)
    restore_behind_clone(context, disk, clone, older_same_size_image(), UNREAD_CHECKS)
    boot = context.last_run.boots[0]
    context.expect(esp_partition(boot, 0) == GUID_A and "pci 0x%x" % FIRST_SLOT in boot.values.get("esp-0", ""),
                   "boot 2: the clone's partition (PCI device 0x%x) comes first in the firmware's order" % FIRST_SLOT)
    context.expect(boot.result("install-fault-wrappers").details.endswith("PCI device 0x%x" % SECOND_SLOT),
                   "boot 2: the fault sat on the original disk's partition (PCI device 0x%x)" % SECOND_SLOT)


# (call the fault fails once, what it is in the driver's comparison)
UNREAD_CALLS = (
    ("open", "Open of BIOS.Cap"),
    ("read", "Read of BIOS.Cap"),
    ("get-info", "GetInfo of BIOS.Cap"),
    ("open-volume", "OpenVolume of the partition"),
)
for _call, _what in UNREAD_CALLS:
    scenario("clone-unread-" + _call,
             "clone with an older same-size image first; %s on the original fails once in op 1: restored from it"
             % _what)(lambda context, call=_call: clone_unread(context, call))
