# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The basic real-firmware scenarios: the driver's start, the store and
restore cycle, the choice of partition, the file names, the free space and
the refusal at runtime."""
from .common import (FIRST_SLOT, GUID_A, GUID_B, NARROWED_DRIVERS, NARROWED_RUNTIME_CONVERTER_DRIVERS, SECOND_SLOT,
                     check_restore, check_stored_image, esp_partition)
from .scenario import EVERY_KIND, START_CHECKS, STORE_CHECKS, scenario


@scenario("boot-driver", "the driver loads and starts, the protocol is found, revision 0x1001, available",
          firmwares=EVERY_KIND)
def boot_driver(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "boot-driver"})
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS)


@scenario("across-reset", "store three capsules and a companion, cold reset, restore them, delete the file",
          firmwares=EVERY_KIND)
def across_reset(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "store-restore", "boot1-end": "reset"})
    run = context.boot([(disk, FIRST_SLOT)], boots=2)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS, end="reset")
    check_restore(context, run.boots[1], GUID_A)
    context.expect(context.capsule_files(disk) == [], "disk0: no capsule file is left on the partition")


@scenario("across-reset-inspected", "as across-reset, but the host inspects the disk and variables between boots")
def across_reset_inspected(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "store-restore", "boot1-end": "shutdown"})
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS)
    check_stored_image(context, disk)
    context.expect(context.capsule_files(disk) == ["BIOS.Cap"], "disk0: BIOS.Cap is the only capsule file")
    with open(context.machine.variables, "rb") as store:
        variables = store.read()
    for name in ("CapsuleUpdateDataHDD", "CapsuleUpdateData"):
        context.expect((name + "\0").encode("utf-16-le") in variables, "the variable store holds " + name)
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    check_restore(context, run.boots[0], GUID_A)
    context.expect(context.capsule_files(disk) == [], "disk0: no capsule file is left on the partition")


@scenario("recorded-partition", "two system partitions swap places between boots; the recorded one is restored")
def recorded_partition(context):
    config = {"scenario": "store-restore", "boot1-end": "shutdown"}
    disk_a = context.disk("diskA", GUID_A, config=config)
    disk_b = context.disk("diskB", GUID_B, config=config)
    run = context.boot([(disk_a, FIRST_SLOT), (disk_b, SECOND_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS)
    context.expect_value(run.boots[0], "esp-count", 2)
    context.expect(esp_partition(run.boots[0], 0) == GUID_A, "boot 1: diskA's partition is found first")
    context.expect(context.capsule_files(disk_a) == ["BIOS.Cap"], "diskA holds BIOS.Cap")
    context.expect(context.capsule_files(disk_b) == [], "diskB holds no capsule file")
    run = context.boot([(disk_b, FIRST_SLOT), (disk_a, SECOND_SLOT)], boots=1)
    context.expect_value(run.boots[0], "esp-count", 2)
    context.expect(esp_partition(run.boots[0], 0) == GUID_B, "boot 2: after the swap diskB's partition is found first")
    check_restore(context, run.boots[0], GUID_A)
    context.expect(context.capsule_files(disk_a) == [], "diskA: the restored file was deleted")
    context.expect(context.capsule_files(disk_b) == [], "diskB still holds no capsule file")


@scenario("mbr-never-used", "a system partition on an MBR disk is never chosen and nothing is written")
def mbr_never_used(context):
    disk = context.disk("mbrdisk", table="mbr", config={"scenario": "mbr"})
    before = disk.digest()
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    boot = run.boots[0]
    context.expect_checks(boot, START_CHECKS + ("control-0-enable", "control-3-prepare", "save-capsules"))
    context.expect(esp_partition(boot, 0) == "MBR", "the firmware reports the MBR system partition")
    context.expect(context.capsule_files(disk) == [], "mbrdisk: no capsule file was written")
    context.expect(disk.digest() == before, "mbrdisk: not one byte of the disk changed")


@scenario("fallback-names", "a read-only BIOS.Cap sends the image to IFWI.bin, and it restores from there")
def fallback_names(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "store-restore", "boot1-end": "shutdown"})
    old = b"an older capsule file that must stay as it is\n"
    disk.write_file("/BIOS.Cap", old)
    disk.set_read_only("/BIOS.Cap")
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS)
    check_stored_image(context, disk, "IFWI.bin")
    context.expect(disk.read_file("/BIOS.Cap") == old, "disk0: the read-only BIOS.Cap is unchanged")
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    check_restore(context, run.boots[0], GUID_A)
    context.expect(context.capsule_files(disk) == ["BIOS.Cap"], "disk0: IFWI.bin was deleted, BIOS.Cap kept")
    context.expect(disk.read_file("/BIOS.Cap") == old, "disk0: the read-only BIOS.Cap is still unchanged")


def store_on_the_second_disk(context, drivers):
    config = {"scenario": "store-restore", "boot1-end": "shutdown"}
    first = context.disk("disk0", GUID_A, config=config, driver=drivers[context.firmware])
    second = context.disk("disk1", GUID_B)
    attached = [(first, FIRST_SLOT), (second, SECOND_SLOT)]
    run = context.boot(attached, boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS)
    context.expect_value(run.boots[0], "esp-count", 2)
    context.expect(esp_partition(run.boots[0], 0) == GUID_A, "disk0's partition is found first")
    context.expect(context.capsule_files(first) == [], "disk0 (first, not below the path) holds no capsule file")
    check_stored_image(context, second)
    run = context.boot(attached, boots=1)
    check_restore(context, run.boots[0], GUID_B)
    context.expect(context.capsule_files(second) == [], "disk1: the restored file was deleted")


@scenario("narrowed-device-path", "a driver built with StorageDevicePathText for the second disk stores there",
          files=("HarnessApp",) + tuple(sorted(set(NARROWED_DRIVERS.values()))), firmwares=EVERY_KIND)
def narrowed_device_path(context):
    store_on_the_second_disk(context, NARROWED_DRIVERS)


@scenario("narrowed-device-path-runtime-converter",
          "the same with the runtime converter: the driver converts the text at start",
          files=("HarnessApp",) + tuple(sorted(set(NARROWED_RUNTIME_CONVERTER_DRIVERS.values()))),
          firmwares=EVERY_KIND)
def narrowed_device_path_runtime_converter(context):
    store_on_the_second_disk(context, NARROWED_RUNTIME_CONVERTER_DRIVERS)


@scenario("free-space", "GetFreeSpace reports the free bytes mtools reports for the partition")
def free_space(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "free-space"})
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    boot = run.boots[0]
    context.expect_checks(boot, START_CHECKS + ("control-3-prepare", "get-free-space"))
    context.expect_value(boot, "free-space", disk.free_bytes())


@scenario("runtime-refusal", "after ExitBootServices and SetVirtualAddressMap all six operations refuse")
def runtime_refusal(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "runtime"})
    run = context.boot([(disk, FIRST_SLOT)], boots=1)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS + (
        "exit-boot-services", "set-virtual-address-map", "runtime-control", "runtime-is-available",
        "runtime-get-free-space", "runtime-load-capsules", "runtime-save-capsules", "runtime-delete-file"))
