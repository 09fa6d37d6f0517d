# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Disk images for the firmware: a GPT disk (sgdisk) or an MBR disk (the
partition table written here) with one FAT32 EFI system partition (mtools),
and mtools access to that partition afterwards."""
import hashlib
import os
import shutil
import struct
import subprocess

SECTOR = 512
FIRST_SECTOR = 2048


class ToolError(Exception):
    pass


def run_tool(args, **kwargs):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    process = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, **kwargs)
    output = process.stdout.decode(errors="replace")
    if process.returncode != 0:
        raise ToolError("%s failed (exit %d): %s" % (" ".join(args), process.returncode, output.strip()))
    return output


class Disk:
    """One disk image holding one EFI system partition."""

    def __init__(self, path, partition_guid=None, table="gpt", size_mib=64):
        self.path = path
        self.partition_guid = partition_guid
        self.table = table
        self.size_mib = size_mib
        self.first_sector = FIRST_SECTOR
        self.sectors = None

    @property
    def mtools_image(self):
        return "%s@@%d" % (self.path, self.first_sector * SECTOR)

    def create(self):
        if os.path.exists(self.path):
            os.remove(self.path)
        with open(self.path, "wb") as image:
            image.truncate(self.size_mib << 20)
        if self.table == "gpt":
            self._write_gpt()
        elif self.table == "mbr":
            self._write_mbr()
        else:
            raise ValueError("unknown partition table %r" % self.table)
        self._format()
        return self

    def _write_gpt(self):
        # Never -q: sgdisk then silently writes no partition table.
        run_tool(["sgdisk", "-o", "-n", "1:%d:0" % FIRST_SECTOR, "-t", "1:EF00", "-u",
                  "1:%s" % self.partition_guid, self.path])
        info = run_tool(["sgdisk", "-i", "1", self.path])
        fields = dict(line.split(":", 1) for line in info.splitlines() if ":" in line)
        first = int(fields["First sector"].split()[0])
        last = int(fields["Last sector"].split()[0])
        self.first_sector, self.sectors = first, last - first + 1

    def _write_mbr(self):
        """A classic partition table: one primary partition of type 0xEF (EFI
        system partition) from sector 2048 to the end of the disk."""
        self.sectors = (self.size_mib << 20) // SECTOR - FIRST_SECTOR
        chs_unused = bytes([0xFE, 0xFF, 0xFF])
        entry = bytes([0x00]) + chs_unused + bytes([0xEF]) + chs_unused + struct.pack("<II", FIRST_SECTOR, self.sectors)
        mbr = bytearray(SECTOR)
        mbr[440:444] = struct.pack("<I", 0x4D425231)  # disk signature
        mbr[446:462] = entry
        mbr[510:512] = b"\x55\xAA"
        with open(self.path, "r+b") as image:
            image.write(mbr)

    def _format(self):
        partition = self.path + ".esp"
        with open(partition, "wb") as image:
            image.truncate(self.sectors * SECTOR)
        run_tool(["mformat", "-i", partition, "-F", "-v", "ESP", "::"])
        with open(partition, "rb") as source, open(self.path, "r+b") as disk:
            disk.seek(self.first_sector * SECTOR)
            while True:
                chunk = source.read(1 << 20)
                if not chunk:
                    break
                disk.write(chunk)
        os.remove(partition)

    def digest(self):
        with open(self.path, "rb") as image:
            return hashlib.sha256(image.read()).hexdigest()

    def mkdir(self, path):
        run_tool(["mmd", "-D", "s", "-i", self.mtools_image, "::" + path])

    def copy_in(self, source, destination):
        run_tool(["mcopy", "-o", "-i", self.mtools_image, source, "::" + destination])

    def write_file(self, destination, data):
        staging = self.path + ".staging"
        with open(staging, "wb") as out:
            out.write(data)
        try:
            self.copy_in(staging, destination)
        finally:
            os.remove(staging)

    def read_file(self, name):
        """The bytes of a file in the partition, or None when there is none."""
        target = self.path + ".read"
        if os.path.exists(target):
            os.remove(target)
        try:
            run_tool(["mcopy", "-n", "-i", self.mtools_image, "::" + name, target])
        except ToolError:
            return None
        with open(target, "rb") as source:
            data = source.read()
        os.remove(target)
        return data

    def root_files(self, directories=False):
        """Names in the root directory (long names where there are any): the
        files, or with directories=True the directories."""
        listing = run_tool(["mdir", "-b", "-i", self.mtools_image, "::/"])
        names = []
        for line in listing.splitlines():
            line = line.strip()
            if line.startswith("::/") and line.endswith("/") == directories:
                names.append(line[3:].rstrip("/"))
        return names

    def delete_file(self, name):
        run_tool(["mdel", "-i", self.mtools_image, "::" + name])

    def fsck(self):
        """Runs fsck.vfat -n (check only) on a copy of the partition; returns
        (clean, report lines)."""
        program = shutil.which("fsck.vfat") or next(
            (path for path in ("/usr/sbin/fsck.vfat", "/sbin/fsck.vfat") if os.path.exists(path)), None)
        if program is None:
            raise ToolError("fsck.vfat not found (install the Debian package dosfstools)")
        partition = self.path + ".fsck"
        with open(self.path, "rb") as disk, open(partition, "wb") as copy:
            disk.seek(self.first_sector * SECTOR)
            remaining = self.sectors * SECTOR
            while remaining > 0:
                chunk = disk.read(min(remaining, 1 << 20))
                if not chunk:
                    break
                copy.write(chunk)
                remaining -= len(chunk)
        try:
            process = subprocess.run([program, "-n", partition], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        finally:
            os.remove(partition)
        lines = [line.replace(partition, "partition") for line in process.stdout.decode(errors="replace").splitlines()
                 if line.strip()]
        # Exit status 0: no fault found; 1: faults found (none corrected with -n).
        if process.returncode not in (0, 1):
            raise ToolError("fsck.vfat failed (exit %d): %s" % (process.returncode, " / ".join(lines)))
        return process.returncode == 0, lines

    def set_read_only(self, name):
        run_tool(["mattrib", "-i", self.mtools_image, "+r", "::" + name])

    def free_bytes(self):
        """The free bytes mtools reports for the partition."""
        listing = run_tool(["mdir", "-i", self.mtools_image, "::/"])
        for line in listing.splitlines():
            if line.strip().endswith("bytes free"):
                return int(line.replace("bytes free", "").replace(" ", ""))
        raise ToolError("mdir reported no free space: " + listing)
