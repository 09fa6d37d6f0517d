# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenario "benchmark": SaveCapsules and LoadCapsules in real firmware,
timed against one plain Write or Read of the same bytes through the same
file protocol on the same partition (Harness/App/BenchmarkScenario.cpp), and
against the floor: that plain Write or Read plus one pass of 64-bit loads
over the bytes, the least a write or read the driver vouches for by a digest
can cost. One QEMU process, 1 + repetitions boots: 20 x 1 MiB and 1 x 32 MiB
saved and loaded, then after each cold reset the 32 MiB image loaded again
(one repetition a boot). The application checks the bytes; this side turns
its time stamp counts into medians and ratios and prints them, with the
bounds on the driver / floor ratios and whether each is met. Only
run-benchmark acts on a bound; the scenario (a CTest test) prints them."""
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
# Each boot after a reset; all but the last save and commit the image again for the next.
RESTORE_BOOT_CHECKS = START_CHECKS + (
    "install-enable-protocol", "control-0-enable", "control-1-restore", "make-1x32MiB", "load-after-reset-1x32MiB",
    "delete-file")
AGAIN_CHECKS = ("save-again-1x32MiB", "control-9-commit")
LAST_CHECKS = ("delete-plain-file",)
AFTER_RESET = "load-after-reset-1x32MiB"
# The bounds on driver / floor, medians of the repetitions, on the controllers named:
# (case, most driver / floor).
BOUNDS = (
    ("save-1x32MiB", 1.05),
    ("save-20x1MiB", 1.35),
    (AFTER_RESET, 1.05),
)
BOUNDED_CONTROLLERS = ("virtio", "sata")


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
    """The times of one side of a case in the repetitions of one boot, in seconds; repetitions
    is a range of repetition numbers."""
    rate = int(boot.values.get("tsc-hz", "0"))
    if rate <= 0:
        raise ScenarioFailure("boot %d reported no time stamp rate" % boot.number, context.last_run)
    times = []
    for repetition in repetitions:
        name = "time-%s-%s-%d" % (case, side, repetition)
        ticks = boot.values.get(name)
        if ticks is None or not ticks.isdigit():
            raise ScenarioFailure("boot %d reported no %s" % (boot.number, name), context.last_run)
        times.append(int(ticks) / rate)
    return times


def samples(context, boots, case, side, repetitions):
    """The times of one side of a case, one per repetition: from boot 1, or for the load after a
    reset one from each later boot (boot n + 1 holds repetition n)."""
    if case == AFTER_RESET:
        return [seconds(context, boot, case, side, (boot.number - 1,))[0] for boot in boots[1:]]
    return seconds(context, boots[0], case, side, range(1, repetitions + 1))


def measure(context, controller="virtio", repetitions=DEFAULT_REPETITIONS, accel=None):
    """Runs the benchmark on one controller; accel None is QEMU's default
    (emulation, as for every scenario). Returns {case: (driver median, plain
    median, floor median)}, {PIECES_ROW[0]: (pieces median, plain median)} and
    {pool row: (allocate, copy, free medians)}, in seconds. The floor of a
    repetition is its plain time plus its load pass."""
    context.repetitions = repetitions
    context.machine = qemu.Machine(context.work_dir, memory_mib=MEMORY_MIB, controller=controller, accel=accel,
                                   firmware=context.firmware)
    disk = make_disk(context)
    run = context.boot([(disk, SLOT)], boots=1 + repetitions)
    context.expect_checks(run.boots[0], BOOT1_CHECKS, end="reset")
    for boot in run.boots[1:]:
        last = boot is run.boots[-1]
        context.expect_checks(boot, RESTORE_BOOT_CHECKS + (LAST_CHECKS if last else AGAIN_CHECKS),
                              end="shutdown" if last else "reset")
    figures = {}
    for case, _ in CASES:
        driver = samples(context, run.boots, case, "driver", repetitions)
        plain = samples(context, run.boots, case, "raw", repetitions)
        floor = [raw + load_pass for raw, load_pass in zip(plain, samples(context, run.boots, case, "pass",
                                                                          repetitions))]
        # Within one boot only the first load reads the file: the later ones
        # list the copy already handed out again, without a read.
        in_boot_load = case.startswith("load") and case != AFTER_RESET
        figures[case] = (driver[0] if in_boot_load else statistics.median(driver), statistics.median(plain),
                         statistics.median(floor))
    figures[PIECES_ROW[0]] = tuple(statistics.median(seconds(context, run.boots[0], "save-20x1MiB", side,
                                                             range(1, repetitions + 1)))
                                   for side in ("pieces", "raw"))
    for row, _ in POOL_ROWS:
        figures[row] = tuple(statistics.median(seconds(context, run.boots[0], row, part, range(1, repetitions + 1)))
                             for part in POOL_PARTS)
    left = [name for name in disk.root_files() if name.upper() in ("BIOS.CAP", "IFWI.BIN", "IFWICAP.BIN", RAW_FILE)]
    context.expect(left == [], "disk0: the capsule file and the plain file were deleted")
    return figures


def bound_of(case, controller):
    """The most driver / floor a case may take on a controller, or None."""
    if controller not in BOUNDED_CONTROLLERS:
        return None
    return dict(BOUNDS).get(case)


def unmet_bounds(figures):
    """[(controller, case, ratio, bound)] for every bound the figures do not meet."""
    unmet = []
    for controller, cases in figures.items():
        for case, _ in CASES:
            bound = bound_of(case, controller)
            driver, _, floor = cases[case]
            if bound is not None and driver / floor > bound:
                unmet.append((controller, case, driver / floor, bound))
    return unmet


def table(figures, accel, repetitions):
    """figures: {controller: measure()'s figures}. The text of the table: per
    case and controller the ratio and both medians in milliseconds, then the
    medians of the staging parts in milliseconds, then each case against its
    floor with its bound."""
    controllers = list(figures)
    width = 26
    lines = ["medians of %d repetitions (%s; a load's driver side in boot 1: its first repetition, the one that "
             "reads the file; after a reset: the first load of each boot); each cell: driver / plain = ratio "
             "(driver ms, plain ms)" % (repetitions, accel),
             "%-36s" % "" + "".join("%-*s" % (width, name) for name in controllers)]
    for case, label in CASES + (PIECES_ROW,):
        cells = []
        for name in controllers:
            driver, plain = figures[name][case][:2]
            cells.append("%-*s" % (width, "%.2f (%.1f, %.1f)" % (driver / plain, driver * 1e3, plain * 1e3)))
        lines.append("%-36s" % label + "".join(cells))
    for row, label in POOL_ROWS:
        cells = ["%-*s" % (width, " + ".join("%.1f" % (part * 1e3) for part in figures[name][row]))
                 for name in controllers]
        lines.append("%-36s" % label + "".join(cells))
    lines.append("floor: the plain Write or Read plus one pass of 64-bit loads over the bytes; each cell: "
                 "driver / floor = ratio (driver ms, floor ms), then the bound and whether it is met")
    width = 36
    for case, label in CASES:
        cells = []
        for name in controllers:
            driver, _, floor = figures[name][case]
            ratio = driver / floor
            bound = bound_of(case, name)
            verdict = "" if bound is None else " <=%.2f %s" % (bound, "met" if ratio <= bound else "NOT MET")
            cells.append("%-*s" % (width, "%.3f (%.1f, %.1f)%s" % (ratio, driver * 1e3, floor * 1e3, verdict)))
        lines.append("%-36s" % (label.split(" / ")[0] + " / floor") + "".join(cells))
    return "\n".join(line.rstrip() for line in lines)


@scenario("benchmark", "save and load of 1 x 32 MiB and 20 x 1 MiB against plain Write and Read and their floor "
          "(times and bounds printed, not judged)", files=(APP, DRIVER))
def benchmark(context):
    figures = measure(context, "virtio", DEFAULT_REPETITIONS)
    for line in table({"virtio": figures}, "tcg", DEFAULT_REPETITIONS).splitlines():
        context.reporter.write(line)
