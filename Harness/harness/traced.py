# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The driver built with CapsuleStorageTrace: the store, reset and restore
cycle as in across-reset, with the driver's own trace lines on the console.
The scenario shows them and checks the decisions they name."""
from . import capsules
from .scenario import START_CHECKS, STORE_CHECKS, ScenarioFailure, scenario
from .common import FIRST_SLOT, GUID_A, check_restore, expected_capsules

TRACED_DRIVER = "CapsuleStorageTraced"
PREFIX = "CapsuleStorage:"


def trace_lines(run, boot):
    """The driver's trace lines printed during the given boot of run."""
    lines = [text[text.find(PREFIX):] for when, text in run.lines
             if PREFIX in text and boot.start <= when <= (boot.end_time or when)]
    return lines


@scenario("traced", "a driver built with trace lines stores and restores, and says what it decided",
          files=("HarnessApp", TRACED_DRIVER))
def traced(context):
    disk = context.disk("disk0", GUID_A, config={"scenario": "store-restore", "boot1-end": "reset"},
                        driver=TRACED_DRIVER)
    run = context.boot([(disk, FIRST_SLOT)], boots=2)
    context.expect_checks(run.boots[0], START_CHECKS + STORE_CHECKS, end="reset")
    check_restore(context, run.boots[1], GUID_A)
    count = len(expected_capsules())
    size = len(capsules.stored_image())
    boot1 = ("connect every controller", "partition %s chosen" % GUID_A, 'file "BIOS.Cap" taken',
             "save 0x%x capsules, image size 0x%x EFI_SUCCESS" % (count, size),
             "record written: image size 0x%x partition %s" % (size, GUID_A), "control 0x9 EFI_SUCCESS")
    boot2 = ("record judged sound: image size 0x%x partition %s" % (size, GUID_A), "record consumed EFI_SUCCESS",
             "partition %s chosen" % GUID_A, 'file "BIOS.Cap" taken 0x%x' % size,
             "load 0x%x capsules EFI_SUCCESS" % count, "delete EFI_SUCCESS")
    for boot, expected in ((run.boots[0], boot1), (run.boots[1], boot2)):
        lines = trace_lines(run, boot)
        for line in lines:
            context.reporter.note("boot %d trace: %s" % (boot.number, line))
        for text in expected:
            if not any(text.upper() in line.upper() for line in lines):
                raise ScenarioFailure("boot %d: no trace line says %r" % (boot.number, text), run)
            context.expect(True, "boot %d: a trace line says %r" % (boot.number, text))
