# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What the scenario modules share: the partition GUIDs and PCI slots of the
disks, the narrowed driver images, and the checks of a store and of a
restore."""
from . import capsules, checks, oracle
from .scenario import RESTORE_CHECKS, START_CHECKS, ScenarioFailure

# The driver image built with the storage path of the second disk, per
# firmware kind: paths are the platform's own (see Harness/CMakeLists.txt).
# On OVMF the same path is its connect path too. The images carry the bytes
# the configure step converted the paths to; the RuntimeConverter ones carry
# the converter and convert the texts at start instead.
NARROWED_DRIVERS = {"ovmf": "CapsuleStorageNarrowed", "ovmf-secboot": "CapsuleStorageNarrowed",
                    "u-boot": "CapsuleStorageNarrowedUBoot"}
NARROWED_RUNTIME_CONVERTER_DRIVERS = {kind: name + "RuntimeConverter" for kind, name in NARROWED_DRIVERS.items()}
GUID_A = "11111111-2222-3333-4444-555555555555"
GUID_B = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"
# The PCI device numbers the disks sit at; the narrowed driver image is
# built with StorageDevicePathText "PciRoot(0x0)/Pci(0x5,0x0)".
FIRST_SLOT, SECOND_SLOT = 0x4, 0x5


def expected_capsules(update=capsules.FIRST):
    return [(capsules.capsule_guid(index, update), size) for index, size in enumerate(capsules.sizes(update))]


def restore_checks(count):
    """RESTORE_CHECKS for a restore of count capsules: capsule-N-bytes for N below count only."""
    beyond = {"capsule-%d-bytes" % index for index in range(count, checks.CAPSULE_COUNT)}
    return tuple(check for check in RESTORE_CHECKS if check not in beyond)


def check_restore(context, boot, partition_guid, update=capsules.FIRST):
    """The boot restored update from partition_guid: its checks, the record's size, partition and
    XXH64 (xxhsum's), and the capsules handed out (each compared byte for byte by the application)."""
    image = capsules.stored_image(update)
    context.expect_checks(boot, START_CHECKS + restore_checks(len(capsules.sizes(update))))
    context.expect_value(boot, "record-image-size", len(image))
    context.expect_value(boot, "record-partition-guid", partition_guid)
    context.expect_value(boot, "record-image-digest", oracle.xxh64(image))
    restored = [(guid.upper(), size) for guid, size in boot.capsules]
    if restored != expected_capsules(update):
        raise ScenarioFailure("boot %d restored %s, expected %s" % (boot.number, restored, expected_capsules(update)),
                              context.last_run)


def check_stored_image(context, disk, name="BIOS.Cap", update=capsules.FIRST):
    data = disk.read_file("/" + name)
    expected = capsules.stored_image(update)
    if data is None:
        raise ScenarioFailure("%s: no %s on the partition after the store" % (disk.label, name), context.last_run)
    if data != expected:
        first = next((i for i in range(min(len(data), len(expected))) if data[i] != expected[i]),
                     min(len(data), len(expected)))
        raise ScenarioFailure("%s: %s holds %d bytes, expected %d; first difference at offset %d"
                              % (disk.label, name, len(data), len(expected), first), context.last_run)
    context.expect(True, "%s: %s holds exactly the expected %d-byte LSPC container" % (disk.label, name, len(data)))


def esp_partition(boot, index):
    """The partition GUID (or "mbr") of the index-th system partition handle."""
    words = boot.values.get("esp-%d" % index, "").split()
    return words[words.index("partition") + 1].upper() if "partition" in words else None


