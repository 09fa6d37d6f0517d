# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenario "benchmark": SaveCapsules and LoadCapsules in real firmware,
timed against one plain Write or Read of the same bytes through the same
file protocol on the same partition (Harness/App/BenchmarkScenario.cpp).
One QEMU process, two boots: 20 x 1 MiB and 1 x 32 MiB saved and loaded,
then a cold reset and the 32 MiB image loaded again. The application checks
the bytes; this side turns its time stamp counts into medians and ratios and
prints them. No time is judged: a benchmark, not a timed test."""
import os
import statistics

from . import disks, qemu
from .scenario import APP, DRIVER, START_CHECKS, ScenarioFailure, scenario

PARTITION_GUID = "11111111-2222-3333-4444-555555555555"
SLOT = 0x4
DISK_MIB = 256  # room for both 32 MiB files and the harness
MEMORY_MIB = 2048  # the driver keeps every buffer a load hands out: 20 loads of 32 MiB and 20 of 20 MiB
DEFAULT_REPETITIONS = 5
RAW_FILE = "BENCHRAW.BIN"

# (value prefix, row label): the driver side over the plain side.
CASES = (
    ("save-1x32MiB", "save 1 x 32 MiB / raw write"),
    ("save-20x1MiB", "save 20 x 1 MiB / raw write"),
    ("load-1x32MiB", "load 1 x 32 MiB / raw read"),
    ("load-20x1MiB", "load 20 x 1 MiB / raw read"),
    ("load-after-reset-1x32MiB", "load 32 MiB after reset / raw read"),
)
# The 20 x 1 MiB list written by the plain side in 21 Writes (the list
# header, then each capsule) over the single Write.
PIECES_ROW = ("pieces-20x1MiB", "plain 21 Writes / 1 Write, 20 MiB")
# What a staging copy of the image costs, timed apart by the application:
# (value prefix, row label); cells AllocatePool + copy + FreePool.
POOL_ROWS = (
    ("pool-1x32MiB", "32 MiB pool: alloc + copy + free ms"),
    ("pool-20x1MiB", "20 MiB pool: alloc + copy + free ms"),
)
POOL_PARTS = ("allocate", "copy", "free")
BOOT1_CHECKS = START_CHECKS + (
    "install-enable-protocol", "control-0-enable", "control-3-prepare", "make-20x1MiB", "pool-20x1MiB",
    "save-20x1MiB", "load-20x1MiB", "make-1x32MiB", "pool-1x32MiB", "save-1x32MiB", "load-1x32MiB",
    "control-9-commit")
BOOT2_CHECKS = START_CHECKS + (
    "install-enable-protocol", "control-0-enable", "control-1-restore", "make-1x32MiB", "load-after-reset-1x32MiB",
    "delete-file", "delete-plain-file")


def make_disk(context):
    disk = disks.Disk(os.path.join(context.work_dir, "disk0.img"), PARTITION_GUID, size_mib=DISK_MIB).create()
    disk.label = "disk0"
    disk.mkdir("/EFI")
    disk.mkdir("/EFI/BOOT")
    disk.mkdir("/HARNESS")
    disk.copy_in(context.files[APP], "/EFI/BOOT/BOOTX64.EFI")
    disk.copy_in(context.files[DRIVER], "/EFI/BOOT/CapsuleStorage.efi")
    disk.write_file("/HARNESS/SCENARIO.TXT", b"scenario=benchmark\nrepetitions=%d\n" % context.repetitions)
    return disk


def seconds(context, boot, case, side, repetitions):
    """The repetitions' times of one side of a case, in seconds."""
    rate = int(boot.values.get("tsc-hz", "0"))
    if rate <= 0:
        raise ScenarioFailure("boot %d reported no time stamp rate" % boot.number, context.last_run)
    times = []
    for repetition in range(1, repetitions + 1):
        name = "time-%s-%s-%d" % (case, side, repetition)
        ticks = boot.values.get(name)
        if ticks is None or not ticks.isdigit():
            raise ScenarioFailure("boot %d reported no %s" % (boot.number, name), context.last_run)
        times.append(int(ticks) / rate)
    return times


def measure(context, controller="virtio", repetitions=DEFAULT_REPETITIONS, accel=None):
    """Runs the benchmark on one controller; accel None is QEMU's default
    (emulation, as for every scenario). Returns {case: (driver median, plain
    median)}, {PIECES_ROW[0]: (pieces median, plain median)} and {pool row: (allocate, copy, free medians)}, in seconds."""
    context.repetitions = repetitions
    context.machine = qemu.Machine(context.work_dir, memory_mib=MEMORY_MIB, controller=controller, accel=accel,
                                   firmware=context.firmware)
    disk = make_disk(context)
    run = context.boot([(disk, SLOT)], boots=2)
    before, after = run.boots
    context.expect_checks(before, BOOT1_CHECKS, end="reset")
    context.expect_checks(after, BOOT2_CHECKS)
    figures = {}
    for case, _ in CASES:
        boot = after if case.startswith("load-after-reset") else before
        driver = seconds(context, boot, case, "driver", repetitions)
        # Only the first load reads the file: the later ones list the copy
        # already handed out again, without a read.
        figures[case] = (driver[0] if case.startswith("load") else statistics.median(driver),
                         statistics.median(seconds(context, boot, case, "raw", repetitions)))
    figures[PIECES_ROW[0]] = tuple(statistics.median(seconds(context, before, "save-20x1MiB", side, repetitions))
                                   for side in ("pieces", "raw"))
    for row, _ in POOL_ROWS:
        figures[row] = tuple(statistics.median(seconds(context, before, row, part, repetitions))
                             for part in POOL_PARTS)
    left = [name for name in disk.root_files() if name.upper() in ("BIOS.CAP", "IFWI.BIN", "IFWICAP.BIN", RAW_FILE)]
    context.expect(left == [], "disk0: the capsule file and the plain file were deleted")
    return figures


def table(figures, accel, repetitions):
    """figures: {controller: measure()'s figures}. The text of the table: per
    case and controller the ratio and both medians in milliseconds, then the
    medians of the staging parts in milliseconds."""
    controllers = list(figures)
    width = 26
    lines = ["medians of %d repetitions (%s; a load's driver side: its first repetition, the one that "
             "reads the file); each cell: driver / plain = ratio (driver ms, plain ms)" % (repetitions, accel),
             "%-36s" % "" + "".join("%-*s" % (width, name) for name in controllers)]
    for case, label in CASES + (PIECES_ROW,):
        cells = []
        for name in controllers:
            driver, plain = figures[name][case]
            cells.append("%-*s" % (width, "%.2f (%.1f, %.1f)" % (driver / plain, driver * 1e3, plain * 1e3)))
        lines.append("%-36s" % label + "".join(cells))
    for row, label in POOL_ROWS:
        cells = ["%-*s" % (width, " + ".join("%.1f" % (part * 1e3) for part in figures[name][row]))
                 for name in controllers]
        lines.append("%-36s" % label + "".join(cells))
    return "\n".join(line.rstrip() for line in lines)


@scenario("benchmark", "save and load of 1 x 32 MiB and 20 x 1 MiB against plain Write and Read (times printed)",
          files=(APP, DRIVER))
def benchmark(context):
    figures = measure(context, "virtio", DEFAULT_REPETITIONS)
    for line in table({"virtio": figures}, "tcg", DEFAULT_REPETITIONS).splitlines():
        context.reporter.write(line)
