# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The firmware kinds a scenario can run on, one row each: how QEMU boots
it, where it keeps its non-volatile variables, which disk controllers it
boots from, and whether its shutdown ends QEMU."""
import os
import shutil

OVMF_DIR = "/usr/share/OVMF"
UBOOT_ROM = "/usr/lib/u-boot/qemu-x86_64/u-boot.rom"

# How a disk is attached: virtio-blk, SATA (AHCI), NVMe, USB mass storage
# behind an xHCI or an EHCI controller, or a SCSI disk behind virtio-scsi.
CONTROLLERS = ("virtio", "sata", "nvme", "usb", "ehci", "scsi")


class SetupError(Exception):
    pass


class Firmware:
    """One firmware kind.

    machine: QEMU's -machine value; extra: further QEMU arguments; code: the
    firmware image, as (path, how it is attached: "pflash" or "bios");
    variables: the store copied for each scenario (attached as a second
    pflash) or None when the firmware keeps its variables on the system
    partition; powers_off: False when its ResetSystem shutdown leaves the
    machine running, so that the host ends QEMU at the application's end
    line; controllers: those its boot manager boots from."""

    def __init__(self, name, summary, machine, code, variables, powers_off, controllers, memory_mib=None,
                 extra=(), package="ovmf"):
        self.name, self.summary = name, summary
        self.machine, self.extra = machine, list(extra)
        self.code, self.variables = code, variables
        self.powers_off, self.controllers = powers_off, controllers
        self.memory_mib = memory_mib
        self.package = package

    def check_installed(self):
        for path in [self.code[0]] + ([self.variables] if self.variables else []):
            if not os.path.exists(path):
                raise SetupError("%s firmware: %s not found (install the Debian package %s)"
                                 % (self.name, path, self.package))

    def arguments(self, code_path, variables_path):
        """QEMU's arguments that bring up this firmware: code_path is its
        image (a scenario may swap in one of its own), variables_path the
        scenario's private copy of the variable store, or None."""
        arguments = ["-machine", self.machine] + self.extra
        path, how = code_path, self.code[1]
        if how == "bios":
            arguments += ["-bios", path]
        else:
            arguments += ["-drive", "if=pflash,format=raw,readonly=on,file=" + path]
        if variables_path is not None:
            arguments += ["-drive", "if=pflash,format=raw,file=" + variables_path]
        return arguments

    def private_variables(self, work_dir):
        """A fresh copy of the variable store for one scenario, or None."""
        if self.variables is None:
            return None
        path = os.path.join(work_dir, "vars.fd")
        shutil.copyfile(self.variables, path)
        return path


FIRMWARES = {
    firmware.name: firmware for firmware in (
        Firmware("ovmf", "OVMF (EDK II) on q35, variables in a private copy of OVMF_VARS_4M.fd",
                 machine="q35", code=(OVMF_DIR + "/OVMF_CODE_4M.fd", "pflash"),
                 variables=OVMF_DIR + "/OVMF_VARS_4M.fd", powers_off=True,
                 controllers=("virtio", "sata", "nvme", "usb", "ehci", "scsi")),
        # Its store starts in setup mode: a scenario enrols its keys itself.
        Firmware("ovmf-secboot", "OVMF's Secure Boot build on q35 with SMM and a secure flash",
                 machine="q35,smm=on", extra=["-global", "driver=cfi.pflash01,property=secure,value=on"],
                 code=(OVMF_DIR + "/OVMF_CODE_4M.secboot.fd", "pflash"),
                 variables=OVMF_DIR + "/OVMF_VARS_4M.fd", powers_off=True,
                 controllers=("virtio", "sata", "nvme", "usb", "ehci", "scsi")),
        # Variables live in \ubootefi.var on the system partition; its
        # distro boot tries no xHCI or NVMe disk.
        Firmware("u-boot", "U-Boot's UEFI (qemu-x86_64) on pc, variables in \\ubootefi.var on the system partition",
                 machine="pc", code=(UBOOT_ROM, "bios"), variables=None, powers_off=False,
                 controllers=("virtio", "sata", "ehci"), memory_mib=512, package="u-boot-qemu"),
    )
}


def find(name):
    firmware = FIRMWARES.get(name)
    if firmware is None:
        raise SetupError("unknown firmware %r (one of %s)" % (name, ", ".join(FIRMWARES)))
    firmware.check_installed()
    return firmware
