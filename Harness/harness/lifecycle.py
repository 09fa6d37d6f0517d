# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenarios of a platform's life around the update flow (the application's
side is Harness/App/LifecycleScenarios.cpp):

- exit-boot-services-only: boot services end and no SetVirtualAddressMap
  follows; the old boot-services table, Dispatch and every volume's
  OpenVolume are traps that report on COM1; every operation must refuse.
- loaded-twice: the driver image is started a second time.
- repeated-load: forty loads of an 8 MiB restored image in a 256 MiB machine."""
from .scenario import START_CHECKS, STORE_CHECKS, scenario

GUID_A = "11111111-2222-3333-4444-555555555555"
SLOT = 0x4
MIB = 1 << 20
IMAGE_SIZE = 8 * MIB

EBS_CHECKS = ("exit-boot-services", "ebs-is-available", "ebs-control-0", "ebs-control-1", "ebs-control-2",
              "ebs-control-3", "ebs-control-8", "ebs-control-9", "ebs-get-free-space", "ebs-load-capsules",
              "ebs-save-capsules", "ebs-delete-file", "no-trap-fired")
RESTORE_START = ("install-enable-protocol", "control-0-enable", "control-1-restore")


def value(context, boot, name):
    text = boot.values.get(name)
    context.expect(text is not None and text.isdigit(), "boot %d reported %s" % (boot.number, name))
    return int(text)


@scenario("exit-boot-services-only", "after ExitBootServices without SetVirtualAddressMap every operation refuses "
          "and no boot service is called")
def exit_boot_services_only(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "exit-boot-services-only"})
    run = context.boot([(disk, SLOT)], boots=1)
    boot = run.boots[0]
    context.expect_checks(boot, START_CHECKS + STORE_CHECKS + EBS_CHECKS)
    context.expect(value(context, boot, "trapped-volumes") >= 1, "at least one volume's OpenVolume was a trap")
    context.expect(context.capsule_files(disk) == ["BIOS.Cap"], "disk0: the stored BIOS.Cap is still there")


@scenario("loaded-twice", "a second start of the driver image returns EFI_ALREADY_STARTED; one protocol instance")
def loaded_twice(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "loaded-twice"})
    run = context.boot([(disk, SLOT)], boots=1)
    boot = run.boots[0]
    context.expect_checks(boot, START_CHECKS + ("read-driver-image-again", "load-driver-again", "second-start",
                                                "one-protocol-instance") + STORE_CHECKS)
    before = value(context, boot, "free-before-second-load")
    after = value(context, boot, "free-after-second-start")
    context.reporter.note("free memory before the second load %d, after the second start %d" % (before, after))
    context.expect(after >= before, "the refused second copy left no memory taken (%d bytes before, %d after)"
                   % (before, after))
    context.expect(context.capsule_files(disk) == ["BIOS.Cap"], "disk0: one capsule file, written once")


@scenario("repeated-load", "forty loads of an 8 MiB restored image in 256 MiB hand out the same capsules")
def repeated_load(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "repeated-load"})
    run = context.boot([(disk, SLOT)], boots=2)
    context.expect_checks(run.boots[0], START_CHECKS + ("install-enable-protocol", "control-0-enable",
                                                       "control-3-prepare", "make-capsules", "save-capsules",
                                                       "control-9-commit"), end="reset")
    boot = run.boots[1]
    context.expect_checks(boot, START_CHECKS + RESTORE_START + ("repeated-load-bytes", "repeated-loads",
                                                                "repeated-load-bytes-after", "delete-file"))
    before = value(context, boot, "free-before-loads")
    first = value(context, boot, "free-after-first-load")
    last = value(context, boot, "free-after-last-load")
    context.reporter.note("free memory: %d before the loads, %d after the first, %d after the fortieth"
                          % (before, first, last))
    context.expect(first - last < MIB, "loads 2 to 40 took less than 1 MiB between them (%d bytes)" % (first - last))
    context.expect(context.capsule_files(disk) == [], "disk0: the restored file was deleted")
