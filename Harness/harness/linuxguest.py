# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Scenario "linux-staged": capsule-tool in a real Linux guest. OVMF with
the driver in its DXE volume boots Debian's kernel through QEMU's -kernel and
-initrd; the initramfs (built here, in the work folder) holds busybox,
capsule-tool with its libraries, the kernel modules for virtio disks, vfat
and efivarfs, and the two test capsules to stage. One disk and one variable
store serve all three QEMU runs:

1. Linux: the refusals first, each leaving nothing behind (efivarfs not
   mounted, a user who is not root, the system partition one cluster short,
   efivarfs or the partition read-only, a wrong --partition), a dry run,
   then the real stage, a second one refused, and one with --replace (the
   first file set aside and removed); QEMU is killed the moment it returns,
   without a sync: the power goes.
2. The firmware alone: the harness application (scenario "os-staged", the
   variables in the firmware's store) restores both capsules and compares
   them byte for byte.
3. Linux again: status says nothing is staged, results finds the capsules'
   reports (none: OVMF processes no capsule), clear removes the capsule
   variable the driver leaves and nothing else.

The guest prints GUEST-EXIT/GUEST-OUT/GUEST-ERR lines for each command it
runs and GUEST-VALUE lines; the host judges them."""
import glob
import json
import os
import shutil
import subprocess

from . import capsules, disks, oracle, qemu
from .flash_scenarios import FLASH_IMAGE, FOUND_CHECKS
from .scenario import APP, DRIVER, VARIABLE_CHECKS, ScenarioFailure, scenario

TOOL = "capsule-tool"
PARTITION_GUID = "11111111-2222-3333-4444-555555555555"
SLOT = 0x4
STAGED = (0, 1)
LINUX_SECONDS = 240
FIRMWARE_SECONDS = 120
POWER_OFF_MARKER = "GUEST-POWER-OFF"
MODULES = ("virtio_pci", "virtio_blk", "vfat", "nls_cp437", "nls_ascii", "efivarfs")
RESTORE_CHECKS = FOUND_CHECKS + VARIABLE_CHECKS + (
    "install-enable-protocol", "control-0-enable", "control-1-restore", "load-capsules", "capsule-count",
    "capsule-0-bytes", "capsule-1-bytes", "delete-file")

# The start of every guest's /init: the file systems, the modules, the
# system partition mounted at /boot/efi.
GUEST_START = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules.order); do insmod "/modules/$module"; done
for i in $(seq 100); do [ -b /dev/vda1 ] && break; sleep 0.1; done
mkdir -p /boot/efi /tmp /var/lib
mount -t vfat /dev/vda1 /boot/efi || echo "GUEST-VALUE mount-failed /dev/vda1"
T=/bin/capsule-tool
"""
# check NAME COMMAND...: runs it, prints its exit status and each line of its output.
GUEST_CHECK = r"""check() {
  name=$1; shift
  "$@" >/tmp/out 2>/tmp/err
  echo "GUEST-EXIT $name $?"
  sed "s/^/GUEST-OUT $name /" /tmp/out
  sed "s/^/GUEST-ERR $name /" /tmp/err
}
"""
# The guest's /init: the common start, then the step named on the kernel command line.
INIT = GUEST_START + r"""CAPSULES="/capsules/capsule-0.cap /capsules/capsule-1.cap"
""" + GUEST_CHECK + r"""listing() {
  echo "GUEST-VALUE $1 $(ls -a /boot/efi | grep -v '^\.' | tr '\n' ' ')"
  echo "GUEST-VALUE $1-variables $(ls /sys/firmware/efi/efivars 2>/dev/null | grep -c '^CapsuleUpdateData')"
}
step=$(sed -n 's/.*capsule\.step=\([a-z]*\).*/\1/p' /proc/cmdline)
echo "GUEST-STEP $step"
if [ "$step" = stage ]; then
  check unmounted-status $T status
  check unmounted-stage $T stage $CAPSULES
  check unmounted-clear $T clear
  listing unmounted
  mount -t efivarfs efivarfs /sys/firmware/efi/efivars
  check nonroot-status su -s /bin/sh nobody -c "$T status"
  # the system partition one cluster short of the image's clusters
  set -- $(stat -f -c '%a %S' /boot/efi); cluster=$2; free=$(($1 * $2))
  needed=$(( (IMAGE_SIZE + cluster - 1) / cluster * cluster ))
  dd if=/dev/zero of=/boot/efi/FILLER bs=$cluster count=$(( (free - needed + cluster) / cluster )) 2>/dev/null
  set -- $(stat -f -c '%a %S' /boot/efi)
  echo "GUEST-VALUE space cluster $cluster needed $needed free $(($1 * $2))"
  check full-stage $T stage $CAPSULES
  listing full
  rm /boot/efi/FILLER
  sync
  mount -o remount,ro /sys/firmware/efi/efivars
  check ro-efivars-stage $T stage $CAPSULES
  mount -o remount,rw /sys/firmware/efi/efivars
  mount -o remount,ro /boot/efi
  check ro-esp-stage $T stage $CAPSULES
  mount -o remount,rw /boot/efi
  listing read-only
  check wrong-partition $T stage --partition 99999999-2222-3333-4444-555555555555 $CAPSULES
  listing wrong-partition
  check dry-run $T stage --dry-run $CAPSULES
  listing dry-run
  check stage-first $T stage $CAPSULES
  check stage-again $T stage $CAPSULES
  # the update replaced, its old file set aside and removed: then the power goes
  check stage $T stage --replace $CAPSULES
  echo "POWER_OFF_MARKER"
  sleep 600
fi
if [ "$step" = after ]; then
  mount -t efivarfs efivarfs /sys/firmware/efi/efivars
  check status $T status --json
  check results $T results --json RESULT_GUIDS
  check clear $T clear --json
  listing after
  sync
  poweroff -f
fi
""".replace("POWER_OFF_MARKER", POWER_OFF_MARKER)


class LinuxMachine(qemu.Machine):
    """The scenario's machine; with kernel_arguments set, QEMU boots the
    kernel and initramfs through the firmware instead of the disk."""

    def __init__(self, work_dir, kernel, initrd):
        super().__init__(work_dir, memory_mib=512)
        self.kernel, self.initrd = kernel, initrd
        self.kernel_arguments = None

    def command(self, disks_attached, pidfile=None):
        command = super().command(disks_attached, pidfile)
        if self.kernel_arguments is not None:
            # a guest that panics or reboots ends the run instead of booting the disk
            command += ["-no-reboot", "-kernel", self.kernel, "-initrd", self.initrd, "-append", self.kernel_arguments]
        return command


def find_kernel():
    """Debian's kernel and its modules folder (linux-image-amd64)."""
    for kernel in sorted(glob.glob("/boot/vmlinuz-*"), reverse=True):
        version = os.path.basename(kernel)[len("vmlinuz-"):]
        if os.path.isdir("/lib/modules/" + version):
            return kernel, "/lib/modules/" + version
    raise qemu.SetupError("no /boot/vmlinuz-* with its /lib/modules folder (install the Debian package "
                          "linux-image-amd64)")


def module_order(modules_folder):
    """The module files to load for MODULES, dependencies first, from modules.dep."""
    dependencies = {}
    with open(os.path.join(modules_folder, "modules.dep")) as stream:
        for line in stream:
            path, _, rest = line.partition(":")
            dependencies[path] = rest.split()
    by_name = {os.path.basename(path).split(".ko")[0].replace("-", "_"): path for path in dependencies}
    order = []

    def visit(path):
        for dependency in dependencies[path]:
            visit(dependency)
        if path not in order:
            order.append(path)

    for name in MODULES:
        if name not in by_name:
            raise qemu.SetupError("the kernel has no module %s (built in?) in %s" % (name, modules_folder))
        visit(by_name[name])
    return order


def libraries(program):
    """The shared libraries program needs, with the loader, from ldd."""
    output = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    found = []
    for line in output.splitlines():
        words = line.split()
        for word in words:
            if word.startswith("/"):
                found.append(word)
                break
    return found


def build_initramfs(context, modules_folder, image_size, init=None, capsule_files=None, tool=None):
    """The initramfs as an uncompressed newc cpio archive in the work folder:
    this scenario's /init and capsules unless init (the text) and
    capsule_files (name -> bytes) are given, and the tool built unless tool
    names another."""
    busybox = shutil.which("busybox") or "/bin/busybox"
    if not os.path.exists(busybox):
        raise qemu.SetupError("no busybox (install the Debian package busybox-static)")
    if shutil.which("cpio") is None:
        raise qemu.SetupError("no cpio (install the Debian package cpio)")
    root = os.path.join(context.work_dir, "initramfs")
    for folder in ("bin", "dev", "etc", "proc", "sys", "modules", "capsules"):
        os.makedirs(os.path.join(root, folder))
    # the user who is not root
    with open(os.path.join(root, "etc", "passwd"), "w") as stream:
        stream.write("root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n")
    with open(os.path.join(root, "etc", "group"), "w") as stream:
        stream.write("root:x:0:\nnogroup:x:65534:\n")
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    tool = tool or context.files[TOOL]
    shutil.copy(tool, os.path.join(root, "bin", "capsule-tool"))
    for library in libraries(tool):
        destination = root + library
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy(library, destination)
    order = module_order(modules_folder)
    for path in order:
        shutil.copy(os.path.join(modules_folder, path), os.path.join(root, "modules", os.path.basename(path)))
    with open(os.path.join(root, "modules.order"), "w") as stream:
        stream.write("".join(os.path.basename(path) + "\n" for path in order))
    if capsule_files is None:
        capsule_files = {"capsule-%d.cap" % index: capsules.capsule(index) for index in STAGED}
    for name, data in capsule_files.items():
        with open(os.path.join(root, "capsules", name), "wb") as stream:
            stream.write(data)
    guids = " ".join(capsules.capsule_guid(index) for index in STAGED)
    init = (INIT if init is None else init).replace("IMAGE_SIZE", str(image_size)).replace("RESULT_GUIDS", guids)
    with open(os.path.join(root, "init"), "w") as stream:
        stream.write(init)
    for folder, _, names in os.walk(root):
        os.chmod(folder, 0o755)
        for name in names:
            os.chmod(os.path.join(folder, name), 0o755)
    archive = os.path.join(context.work_dir, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(archive, "wb") as stream:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "--owner=0:0"], cwd=root, input=names, stdout=stream,
                       check=True)
    return archive


class GuestRun:
    """What one Linux boot printed: each command's exit status and output, and the values."""

    def __init__(self, run):
        self.run = run
        self.exits, self.out, self.err, self.values = {}, {}, {}, {}
        for _, text in run.lines:
            position = text.find("GUEST-")
            if position < 0:
                continue
            kind, _, rest = text[position:].partition(" ")
            name, _, value = rest.partition(" ")
            if kind == "GUEST-EXIT":
                self.exits[name] = int(value) if value.strip().isdigit() else None
            elif kind == "GUEST-OUT":
                self.out.setdefault(name, []).append(value)
            elif kind == "GUEST-ERR":
                self.err.setdefault(name, []).append(value)
            elif kind == "GUEST-VALUE":
                self.values[name] = value.strip()

    def command(self, name):
        if name not in self.exits:
            raise ScenarioFailure("the guest never ran %s" % name, self.run)
        return self.exits[name], self.out.get(name, []), " ".join(self.err.get(name, []))

    def json(self, name):
        code, out, err = self.command(name)
        try:
            return code, json.loads(out[0])
        except (IndexError, ValueError):
            raise ScenarioFailure("%s printed no JSON (exit %s): %s %s" % (name, code, out, err), self.run)


def boot_linux(context, disk, step, expect_cut):
    machine = context.machine
    machine.kernel_arguments = "console=ttyS0 quiet loglevel=1 panic=-1 capsule.step=" + step
    context.reporter.note("QEMU run %d: Linux, step %s" % (machine.runs + 1, step))
    run = machine.boot([(disk, SLOT)], LINUX_SECONDS, cut_marker=POWER_OFF_MARKER if expect_cut else None)
    machine.kernel_arguments = None
    context.last_run = run
    context.reporter.note("Linux boot (%s) took %.1f s (wall)" % (step, run.seconds))
    if run.timed_out:
        raise ScenarioFailure("the Linux guest (step %s) did not finish within %d s" % (step, LINUX_SECONDS), run)
    if expect_cut and run.cut is None:
        raise ScenarioFailure("the Linux guest never reached the power-off after stage", run)
    return GuestRun(run)


@scenario("linux-staged", "a Linux guest stages through efivarfs and vfat, powers off at once; the firmware restores",
          files=(APP, DRIVER, FLASH_IMAGE, TOOL))
def linux_staged(context):
    kernel, modules_folder = find_kernel()
    image_size = 16 + sum(capsules.SIZES[index] for index in STAGED)
    initrd = build_initramfs(context, modules_folder, image_size)
    context.machine = LinuxMachine(context.work_dir, kernel, initrd)
    context.machine.code = context.files[FLASH_IMAGE]
    disk = context.disk("disk0", PARTITION_GUID, config={"scenario": "os-staged", "variables": "nvram",
                                                        "driver": "running"})
    disks.run_tool(["mdel", "-i", disk.mtools_image, "::/EFI/BOOT/CapsuleStorage.efi"])
    esp = "/boot/efi"
    efivars = "/sys/firmware/efi/efivars"

    guest = boot_linux(context, disk, "stage", expect_cut=True)
    # efivarfs not mounted: each command stops, names the cause and how to mount it
    for name in ("unmounted-status", "unmounted-stage", "unmounted-clear"):
        code, out, err = guest.command(name)
        context.expect((code, out) == (1, []) and "efivarfs is not mounted at " + efivars in err
                       and "mount -t efivarfs" in err, "%s: exit 1, efivarfs not mounted, how to mount it" % name)
    context.expect(guest.values.get("unmounted") == "EFI HARNESS" and guest.values.get("unmounted-variables") == "0",
                   "efivarfs not mounted: nothing written to the partition")
    code, out, err = guest.command("nonroot-status")
    context.expect(code == 1 and "permission denied on /dev/vda: run as root, or give --esp" in err,
                   "status as a user who is not root: permission denied on /dev/vda named (%s)" % err)
    space = guest.values.get("space", "").split()
    cluster, needed, free = (int(space[index]) for index in (1, 3, 5))
    context.expect(free == needed - cluster, "the system partition is one cluster (%d bytes) short: %d free, %d needed"
                   % (cluster, free, needed))
    code, out, err = guest.command("full-stage")
    context.expect(code == 1 and "not enough free space in " + esp in err and str(needed) in err,
                   "stage on the nearly full partition: refused for free space")
    context.expect(guest.values.get("full") == "EFI FILLER HARNESS" and guest.values.get("full-variables") == "0",
                   "the refused stage left nothing behind")
    for name, folder in (("ro-efivars-stage", efivars), ("ro-esp-stage", esp)):
        code, out, err = guest.command(name)
        context.expect(code == 1 and folder + " is mounted read-only; nothing was written" in err,
                       "%s: refused before anything is written (%s)" % (name, err))
    code, out, err = guest.command("wrong-partition")
    context.expect(code == 1 and "is not the partition mounted at " + esp in err and PARTITION_GUID in err,
                   "stage --partition with another GUID: refused, the mounted partition's GUID named")
    for name in ("read-only", "wrong-partition"):
        context.expect(guest.values.get(name) == "EFI HARNESS" and guest.values.get(name + "-variables") == "0",
                       "%s: nothing written to the partition or the variables" % name)
    code, out, err = guest.command("dry-run")
    context.expect(code == 0 and out[-1:] == ["every check passed; nothing written (--dry-run)"]
                   and guest.values.get("dry-run") == "EFI HARNESS" and guest.values.get("dry-run-variables") == "0",
                   "--dry-run: every check passed, nothing written")
    code, out, err = guest.command("stage-first")
    context.expect(code == 0 and out[-1:] == ["the update is staged for the next reboot"],
                   "stage found /boot/efi and its partition by itself: %s" % " / ".join(out))
    code, out, err = guest.command("stage-again")
    context.expect(code == 1 and "an update is staged already" in err and "--replace" in err,
                   "a second stage without --replace: refused, the staged update named")
    code, out, err = guest.command("stage")
    context.expect(code == 0 and out[-1:] == ["the update is staged for the next reboot"]
                   and any(line.startswith("replaced the update staged earlier") for line in out),
                   "stage --replace: replaced, and says so")
    context.expect(any(("(partition %s)" % PARTITION_GUID) in line for line in out),
                   "stage recorded the partition GUID read from /dev/vda's GPT")
    context.reporter.note("power cut right after stage: QEMU process %d killed" % guest.run.killed_pid)

    context.machine.kernel_arguments = None
    run = context.machine.boot([(disk, SLOT)], FIRMWARE_SECONDS, context.reporter.line)
    context.last_run = run
    if run.timed_out or not run.boots:
        raise ScenarioFailure("the restore boot did not run the harness application", run)
    boot = run.boots[0]
    failed = [result for result in boot.results if not result.passed]
    if failed:
        raise ScenarioFailure("restore boot: check %s failed: %s" % (failed[0].check, failed[0].details), run)
    context.expect_checks(boot, RESTORE_CHECKS)
    context.expect_value(boot, "record-image-size", image_size)
    context.expect_value(boot, "record-partition-guid", PARTITION_GUID)
    # The container of the staged capsules, as capsule-tool must have written it.
    image = b"LSPC" + bytes([1, len(STAGED)]) + bytes(10) + b"".join(capsules.capsule(index) for index in STAGED)
    context.expect_value(boot, "record-image-digest", oracle.xxh64(image))
    restored = [(guid.upper(), size) for guid, size in boot.capsules]
    expected = [(capsules.capsule_guid(index), capsules.SIZES[index]) for index in STAGED]
    if restored != expected:
        raise ScenarioFailure("the restore boot restored %s, expected %s" % (restored, expected), run)
    context.reporter.note("restore boot took %.1f s (wall); both capsules compared byte for byte" % run.seconds)

    guest = boot_linux(context, disk, "after", expect_cut=False)
    code, report = guest.json("status")
    context.expect((code, report["state"], report["record"], report["file"], report["leftovers"])
                   == (0, "nothing-staged", None, None, []),
                   "back in Linux: status says nothing staged (no record, no capsule file, no leftover)")
    code, report = guest.json("results")
    items = [(item["guid"], item["esrtEntry"], item["result"]) for item in report["capsules"]]
    context.expect(code == 0 and items == [(capsules.capsule_guid(index), None, None) for index in STAGED],
                   "results: neither capsule has an ESRT entry or a result variable (OVMF processes no capsule)")
    # the driver consumes the record; the platform's capsule variable stays for clear to take
    code, report = guest.json("clear")
    context.expect((code, report["removed"], report["error"])
                   == (0, ["the variable CapsuleUpdateData-711c703f-c285-4b10-a3b0-36ecbd3c8be2"], None),
                   "clear: only the capsule variable the driver leaves was left to remove")
    context.expect(guest.values.get("after") == "EFI HARNESS" and guest.values.get("after-variables") == "0",
                   "after the restore the partition holds no capsule file and no record is set")
