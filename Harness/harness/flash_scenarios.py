# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenarios in which the firmware starts the driver before the harness
application runs: "flash-dispatch" and "flash-and-disk" boot the OVMF image
whose DXE volume carries CapsuleStorage.ffs (made by make-flash-image at
build time), "driver-option" boots stock OVMF with a Driver#### load option
that boot 1 writes. The application's side is Harness/App/FlashScenarios.cpp."""
from . import capsules, disks, oracle
from .scenario import APP, DRIVER, RESTORE_CHECKS, STORE_CHECKS, ScenarioFailure, scenario
from .common import FIRST_SLOT, GUID_A, expected_capsules

FLASH_IMAGE = "FlashImage"
# Every boot that finds the running driver reports these before its part.
FOUND_CHECKS = ("scenario-file", "list-loaded-images", "driver-image", "protocol-instances", "locate-protocol",
                "revision", "is-available")
LOADED_BY_APPLICATION = ("read-driver-image", "load-driver", "start-driver")
SECOND_COPY_CHECKS = LOADED_BY_APPLICATION + ("flash-copy-located",)


def check_found_restore(context, boot, extra=(), partition_guid=GUID_A):
    """As check_restore, for a boot in which the application loaded no driver;
    partition_guid: the GUID of the partition the record must name."""
    context.expect_checks(boot, FOUND_CHECKS + extra + RESTORE_CHECKS)
    context.expect_value(boot, "record-image-size", len(capsules.stored_image()))
    context.expect_value(boot, "record-partition-guid", partition_guid)
    context.expect_value(boot, "record-image-digest", oracle.xxh64(capsules.stored_image()))
    restored = [(guid.upper(), size) for guid, size in boot.capsules]
    if restored != expected_capsules():
        raise ScenarioFailure("boot %d restored %s, expected %s" % (boot.number, restored, expected_capsules()),
                              context.last_run)


def expect_not_loaded_by_application(context, boot):
    for check in LOADED_BY_APPLICATION:
        context.expect(boot.result(check) is None, "boot %d: the application did not load the driver (no %s)"
                       % (boot.number, check))


def flash_machine(context):
    context.machine.code = context.files[FLASH_IMAGE]
    context.reporter.note("firmware: " + context.machine.code)


# The flash image is built from the plain OVMF code image: these run on plain OVMF alone.
@scenario("flash-dispatch", "OVMF with the driver in its DXE volume: the dispatcher starts it, the cycle works",
          files=(APP, FLASH_IMAGE), firmwares=("ovmf",))
def flash_dispatch(context):
    flash_machine(context)
    disk = context.disk("disk0", GUID_A, config={"scenario": "flash-dispatch", "driver": "running"})
    # No driver image on the partition: it can only come from flash.
    disks.run_tool(["mdel", "-i", disk.mtools_image, "::/EFI/BOOT/CapsuleStorage.efi"])
    run = context.boot([(disk, FIRST_SLOT)], boots=2)
    context.expect_checks(run.boots[0], FOUND_CHECKS + STORE_CHECKS, end="reset")
    check_found_restore(context, run.boots[1])
    for boot in run.boots:
        expect_not_loaded_by_application(context, boot)
    context.expect(context.capsule_files(disk) == [], "disk0: no capsule file is left on the partition")


@scenario("flash-and-disk", "the flash copy runs; a second copy from the partition refuses; the cycle works",
          files=(APP, DRIVER, FLASH_IMAGE), firmwares=("ovmf",))
def flash_and_disk(context):
    flash_machine(context)
    disk = context.disk("disk0", GUID_A, config={"scenario": "flash-and-disk", "driver": "running"})
    run = context.boot([(disk, FIRST_SLOT)], boots=2)
    context.expect_checks(run.boots[0], FOUND_CHECKS + SECOND_COPY_CHECKS + STORE_CHECKS, end="reset")
    check_found_restore(context, run.boots[1], SECOND_COPY_CHECKS)
    context.expect(context.capsule_files(disk) == [], "disk0: no capsule file is left on the partition")


@scenario("driver-option", "stock OVMF: a Driver#### option makes the boot manager load the driver; the cycle works")
def driver_option(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "driver-option", "driver": "running"})
    run = context.boot([(disk, FIRST_SLOT)], boots=3)
    context.expect_checks(run.boots[0], ("scenario-file", "protocol-absent", "write-driver-option"), end="reset")
    context.expect_checks(run.boots[1], FOUND_CHECKS + STORE_CHECKS, end="reset")
    check_found_restore(context, run.boots[2])
    for boot in run.boots:
        expect_not_loaded_by_application(context, boot)
    with open(context.machine.variables, "rb") as store:
        variables = store.read()
    for name in ("Driver0000", "DriverOrder"):
        context.expect((name + "\0").encode("utf-16-le") in variables, "the variable store holds " + name)
    context.expect(context.capsule_files(disk) == [], "disk0: no capsule file is left on the partition")
