# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenario "os-staged": an update staged from a running operating system.
The host runs capsule-tool stage on two of the harness's test capsules into
a staging folder and an efivars folder, copies BIOS.Cap and the two variable
files onto the disk's system partition; boot 1 sets the variables from those
files with SetVariable (as efivarfs would) and resets; boot 2 restores the
two capsules, compares them byte for byte and writes the variables back into
those files as it leaves them (a file deleted with its variable).
capsule-tool status reads the disk's root folder before the reboot (staged
and consistent) and after it (nothing staged)."""
import json
import os
import struct
import subprocess
import uuid

from . import capsules, oracle
from .scenario import APP, DRIVER, START_CHECKS, VARIABLE_CHECKS, ScenarioFailure, scenario

TOOL = "capsule-tool"
PARTITION_GUID = "11111111-2222-3333-4444-555555555555"
SLOT = 0x4
VENDOR = "711c703f-c285-4b10-a3b0-36ecbd3c8be2"
RECORD_FILE = "CapsuleUpdateDataHDD-" + VENDOR
DATA_FILE = "CapsuleUpdateData-" + VENDOR
OUTCOME_FILE = "CapsuleStorageOutcome-b478d75e-ae8c-4781-a8c1-12233407d377"
STAGED = (0, 1)  # the test capsules staged, in order

BOOT1_CHECKS = START_CHECKS + ("set-record-variable", "set-capsule-variable")
BOOT2_CHECKS = START_CHECKS + VARIABLE_CHECKS + (
    "install-enable-protocol", "control-0-enable", "control-1-restore", "load-capsules", "capsule-count",
    "capsule-0-bytes", "capsule-1-bytes", "delete-file", "mirror-record-variable", "mirror-capsule-variable")


def expected_image():
    """Two capsules: an LSPC container, version 1, count 2, ten zero bytes, the capsules back to back."""
    return b"LSPC" + bytes([1, 2]) + bytes(10) + b"".join(capsules.capsule(index) for index in STAGED)


def expected_record_file(image):
    """efivarfs form: attributes 7, then the 160-byte record (zeros, ImageSize at 12, the GUID at 16,
    from 34 the identity block: "CSID", major version 1, minor version 0, name 0 (BIOS.Cap), the
    64-bit size, the XXH64 of the image, which xxhsum computes)."""
    digest = int(oracle.xxh64(image), 16)
    identity = b"CSID" + struct.pack("<BBHQQ", 1, 0, 0, len(image), digest)
    return (struct.pack("<I", 7) + bytes(12) + struct.pack("<I", len(image)) + uuid.UUID(PARTITION_GUID).bytes_le
            + bytes(2) + identity + bytes(160 - 58))


def no_disks(context):
    """The environment for capsule-tool: a system root without disks, so that the staging
    folders are nobody's partition, whatever disk holds the work folder."""
    root = os.path.join(context.work_dir, "no-disks")
    os.makedirs(root, exist_ok=True)
    return dict(os.environ, CAPSULE_TOOL_SYSTEM_ROOT=root)


def status_of_disk(context, disk, folder):
    """capsule-tool status --json on a copy of the disk's root folder, which holds the capsule
    file and the variable files alike."""
    os.makedirs(folder)
    for name in disk.root_files():
        with open(os.path.join(folder, name), "wb") as stream:
            stream.write(disk.read_file(name))
    result = subprocess.run([context.files[TOOL], "status", "--json", "--esp", folder, "--efivars", folder],
                            capture_output=True, text=True, env=no_disks(context))
    if result.stderr or not result.stdout:
        raise ScenarioFailure("capsule-tool status failed (exit %d): %s" % (result.returncode, result.stderr.strip()))
    report = json.loads(result.stdout)
    context.reporter.note("capsule-tool status: %s (exit %d)" % (report["state"], result.returncode))
    return result.returncode, report


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


@scenario("os-staged", "capsule-tool stage on the host, variables set by boot 1, both capsules restored in boot 2",
          files=(APP, DRIVER, TOOL))
def os_staged(context):
    staging = os.path.join(context.work_dir, "staging")
    esp, efivars = os.path.join(staging, "esp"), os.path.join(staging, "efivars")
    os.makedirs(esp)
    os.makedirs(efivars)
    paths = []
    for index in STAGED:
        path = os.path.join(staging, "capsule-%d.cap" % index)
        with open(path, "wb") as stream:
            stream.write(capsules.capsule(index))
        paths.append(path)
    stage = subprocess.run([context.files[TOOL], "stage", "--esp", esp, "--efivars", efivars,
                            "--partition", PARTITION_GUID] + paths, capture_output=True, text=True,
                           env=no_disks(context))
    if stage.returncode != 0:
        raise ScenarioFailure("capsule-tool stage failed (exit %d): %s" % (stage.returncode, stage.stderr.strip()))
    context.reporter.note("capsule-tool: " + stage.stdout.strip())

    image = expected_image()
    context.expect(sorted(os.listdir(esp)) == ["BIOS.Cap"], "staging: BIOS.Cap is the only file in the ESP folder")
    context.expect(read(os.path.join(esp, "BIOS.Cap")) == image,
                   "staging: BIOS.Cap is the %d-byte LSPC container of capsules 0 and 1" % len(image))
    context.expect(sorted(os.listdir(efivars)) == sorted([RECORD_FILE, DATA_FILE, OUTCOME_FILE]),
                   "staging: the efivars folder holds the two variable files and stage's note in the outcome")
    context.expect(read(os.path.join(efivars, OUTCOME_FILE))[:12] == struct.pack("<I", 7) + b"CSOC" + bytes([1, 0, 2, 7]),
                   "staging: the note is attributes 7, \"CSOC\" 1.0, written by stage, with identity, partition, time")
    context.expect(read(os.path.join(efivars, RECORD_FILE)) == expected_record_file(image),
                   "staging: the record file is attributes 7 and the 160-byte record")
    context.expect(read(os.path.join(efivars, DATA_FILE)) == struct.pack("<I", 7) + bytes(8),
                   "staging: the CapsuleUpdateData file is attributes 7 and eight zero bytes")

    disk = context.disk("disk0", PARTITION_GUID, config={"scenario": "os-staged"})
    disk.copy_in(os.path.join(esp, "BIOS.Cap"), "/BIOS.Cap")
    for name in (RECORD_FILE, DATA_FILE):
        disk.copy_in(os.path.join(efivars, name), "/" + name)

    code, report = status_of_disk(context, disk, os.path.join(context.work_dir, "before-reboot"))
    context.expect((code, report["state"], report["problems"]) == (0, "staged", []),
                   "before the reboot: status says staged and consistent")
    context.expect([(c["guid"], c["imageSize"]) for c in report["file"]["capsules"]]
                   == [(capsules.capsule_guid(index), capsules.SIZES[index]) for index in STAGED],
                   "before the reboot: status lists capsules 0 and 1")

    run = context.boot([(disk, SLOT)], boots=2)
    context.expect_checks(run.boots[0], BOOT1_CHECKS, end="reset")
    boot = run.boots[1]
    context.expect_checks(boot, BOOT2_CHECKS)
    context.expect_value(boot, "record-image-size", len(image))
    context.expect_value(boot, "record-partition-guid", PARTITION_GUID)
    context.expect_value(boot, "record-image-digest", oracle.xxh64(image))
    restored = [(guid.upper(), size) for guid, size in boot.capsules]
    expected = [(capsules.capsule_guid(index), capsules.SIZES[index]) for index in STAGED]
    if restored != expected:
        raise ScenarioFailure("boot 2 restored %s, expected %s" % (restored, expected), run)
    context.expect(context.capsule_files(disk) == [], "disk0: the restored BIOS.Cap was deleted")
    code, report = status_of_disk(context, disk, os.path.join(context.work_dir, "after-restore"))
    context.expect((code, report["state"]) == (0, "nothing-staged"),
                   "after the restore boot: status on the same disk says nothing staged")
