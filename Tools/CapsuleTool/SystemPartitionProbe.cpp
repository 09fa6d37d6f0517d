// SPDX-License-Identifier: BSD-2-Clause-Patent
// Folder -> device number -> sysfs partition (number, start) -> the parent
// disk's primary GPT -> the entry, whose type must be the EFI system
// partition type and whose start must agree with the kernel's.
#include "SystemPartitionProbe.h"

#include "ToolOutput.h"

#include <Library/FirmwareServices/Unaligned.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Finds the unique GUID of the GPT partition a mounted folder lies on, and gives it out only after
// every check has passed. FindSystemPartitionGuid takes the partition's number and start from
// sysfs, ReadGptEntry reads the matching entry from the disk itself, and CheckMountRoot makes sure
// the folder is the partition's root. The /sys, /proc and /dev paths are put below SystemRoot,
// while the folder given is used as it stands. The exception type tells a partition or disk that
// could not be examined from one found unsuitable.
constexpr EFI_GUID kSystemPartitionType = EFI_PART_TYPE_EFI_SYSTEM_PART_GUID;
constexpr UINT64 kGptSignature = 0x5452415020494645ull;  // "EFI PART"
// The last field read, the CRC of the entries, lies at offset 88 and is 4 bytes long, so 92 bytes
// put all fields used here under the header's CRC.
constexpr UINT32 kGptMinimumHeaderSize = 92;
constexpr UINT32 kGptMinimumEntrySize = 128;
// Bounds the buffer allocated from numbers found on the disk: 1 MiB is room for 8192 entries of
// 128 bytes.
constexpr UINT64 kGptMaximumEntryBytes = 1u << 20;

std::string SystemRoot() {
  const char *Root = std::getenv("CAPSULE_TOOL_SYSTEM_ROOT");
  return Root == nullptr ? std::string() : std::string(Root);
}

// False for any failure of stat, a denied permission as well as a missing path.
bool Exists(const std::string &Path) {
  struct stat Status;
  return stat(Path.c_str(), &Status) == 0;
}

// sysfs writes these as decimal.
UINT64 ReadNumber(const std::string &Path) { return ReadNumberLine(Path, 10, UINT64_MAX, "number"); }

// DEVNAME from a sysfs uevent file, else the folder's own name.
std::string DeviceName(const std::string &SysfsFolder) {
  // When uevent cannot be opened the loop does not run at all, and the folder's name is used.
  std::ifstream Stream(SysfsFolder + "/uevent");
  std::string Line;
  while (std::getline(Stream, Line)) {
    if (Line.compare(0, 8, "DEVNAME=") == 0) {
      return Line.substr(8);
    }
  }
  std::string::size_type Slash = SysfsFolder.rfind('/');
  return SysfsFolder.substr(Slash + 1);
}

UINT32 Crc32(const UINT8 *Data, std::size_t Size) {
  UINT32 Crc = 0xFFFFFFFFu;
  for (std::size_t Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      // The parenthesis is all ones when the low bit is set and zero otherwise, so the polynomial
      // is applied without a branch: 1 becomes 0xEDB88320, 2 becomes 1.
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}

// Returns exactly Size bytes or throws. Short reads are continued where they stopped, and the end
// of the device counts as a failure.
BYTES ReadAt(int Descriptor, UINT64 Offset, std::size_t Size, const std::string &Disk) {
  BYTES Data(Size);
  std::size_t Done = 0;
  while (Done < Size) {
    ssize_t Count = pread(Descriptor, Data.data() + Done, Size - Done, static_cast<off_t>(Offset + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      throw TOOL_ERROR("cannot read the partition table of " + Disk);
    }
    Done += static_cast<std::size_t>(Count);
  }
  return Data;
}

struct GPT_ENTRY {
  EFI_GUID Type;
  EFI_GUID Unique;
  UINT64 StartingLba;
};

GPT_ENTRY ReadGptEntry(const std::string &Disk, UINT32 BlockSize, UINT64 PartitionNumber) {
  int Descriptor = open(Disk.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    // Saved at once, because building the message strings may change errno.
    int Error = errno;
    if (Error == EACCES || Error == EPERM) {
      throw DISK_UNREADABLE("permission denied on " + Disk);
    }
    throw DISK_UNREADABLE("cannot open " + Disk + " to read its partition table: " + std::strerror(Error));
  }
  struct DESCRIPTOR_CLOSER {
    int Descriptor;
    ~DESCRIPTOR_CLOSER() { close(Descriptor); }
  } Closer{Descriptor};

  // The primary header is in block 1, right behind the protective MBR, so its offset equals the
  // block size: 512 or 4096.
  BYTES Header = ReadAt(Descriptor, BlockSize, BlockSize, Disk);
  if (ReadUnaligned<UINT64>(Header.data()) != kGptSignature) {
    throw TOOL_ERROR(Disk + " has no GPT partition table (an MBR disk cannot hold the capsule file)");
  }
  UINT32 HeaderSize = ReadUnaligned<UINT32>(Header.data() + 12);
  // The upper bound keeps the CRC below inside the buffer, which holds one block.
  if (HeaderSize < kGptMinimumHeaderSize || HeaderSize > BlockSize) {
    throw TOOL_ERROR(Disk + ": the GPT header size " + std::to_string(HeaderSize) + " is not valid");
  }
  UINT32 HeaderCrc = ReadUnaligned<UINT32>(Header.data() + 16);
  // The header's CRC is computed with its own field set to zero, so the stored value is saved
  // first.
  WriteUnaligned<UINT32>(Header.data() + 16, 0);
  if (Crc32(Header.data(), HeaderSize) != HeaderCrc) {
    throw TOOL_ERROR(Disk + ": the GPT header is damaged (CRC mismatch)");
  }
  UINT64 EntryLba = ReadUnaligned<UINT64>(Header.data() + 72);
  UINT32 EntryCount = ReadUnaligned<UINT32>(Header.data() + 80);
  UINT32 EntrySize = ReadUnaligned<UINT32>(Header.data() + 84);
  UINT32 EntriesCrc = ReadUnaligned<UINT32>(Header.data() + 88);
  // Multiplied in 64 bits: 65536 entries of 65536 bytes would wrap to 0 in 32 bits and pass the
  // limit.
  UINT64 EntryBytes = static_cast<UINT64>(EntryCount) * EntrySize;
  if (EntrySize < kGptMinimumEntrySize || EntryBytes > kGptMaximumEntryBytes) {
    throw TOOL_ERROR(Disk + ": the GPT partition entry array is not valid");
  }
  // The whole array is read for the sake of a single entry because its CRC covers all of it.
  BYTES Entries = ReadAt(Descriptor, EntryLba * BlockSize, static_cast<std::size_t>(EntryBytes), Disk);
  if (Crc32(Entries.data(), Entries.size()) != EntriesCrc) {
    throw TOOL_ERROR(Disk + ": the GPT partition entries are damaged (CRC mismatch)");
  }
  if (PartitionNumber == 0 || PartitionNumber > EntryCount) {
    throw TOOL_ERROR(Disk + ": the GPT has no entry for partition " + std::to_string(PartitionNumber));
  }
  // Partition numbers start at 1: with 128-byte entries, partition 3 is at offset 256.
  const UINT8 *Entry = Entries.data() + (PartitionNumber - 1) * EntrySize;
  GPT_ENTRY Result;
  std::memcpy(&Result.Type, Entry, sizeof(EFI_GUID));
  std::memcpy(&Result.Unique, Entry + 16, sizeof(EFI_GUID));
  Result.StartingLba = ReadUnaligned<UINT64>(Entry + 32);
  return Result;
}

// mountinfo writes space, tab, newline and backslash as \ooo octal escapes.
std::string UnescapeMountField(const std::string &Field) {
  std::string Result;
  for (std::size_t Index = 0; Index < Field.size(); Index++) {
    if (Field[Index] == '\\' && Index + 3 < Field.size()) {
      int Value = 0;
      bool Octal = true;
      for (std::size_t Digit = 1; Digit <= 3; Digit++) {
        char Character = Field[Index + Digit];
        Octal = Octal && Character >= '0' && Character <= '7';
        // For "\040" the value goes 0, 4, 32, which is a space. A backslash without three octal
        // digits behind it is copied unchanged.
        Value = Value * 8 + (Character - '0');
      }
      if (Octal) {
        Result.push_back(static_cast<char>(Value));
        Index += 3;
        continue;
      }
    }
    Result.push_back(Field[Index]);
  }
  return Result;
}

// The driver reads "BIOS.Cap" from the root folder of the partition: Folder
// must be where the partition's own root is mounted, not a folder below it
// nor a bind mount of one.
void CheckMountRoot(const std::string &Root, const std::string &Folder, const std::string &Number) {
  char Resolved[PATH_MAX];
  // The kernel lists resolved mount points, so a symbolic link or a trailing slash in Folder would
  // otherwise match none.
  if (realpath(Folder.c_str(), Resolved) == nullptr) {
    throw TOOL_ERROR("cannot resolve " + Folder + ": " + std::strerror(errno));
  }
  std::string MountInfo = Root + "/proc/self/mountinfo";
  std::ifstream Stream(MountInfo);
  if (!Stream) {
    throw TOOL_ERROR("cannot read " + MountInfo);
  }
  std::string Line;
  while (std::getline(Stream, Line)) {
    // ID, parent ID, major:minor, root, mount point, ...
    std::istringstream Fields(Line);
    std::string Id, Parent, Device, MountRoot, MountPoint;
    if (!(Fields >> Id >> Parent >> Device >> MountRoot >> MountPoint) || Device != Number ||
        UnescapeMountField(MountPoint) != Resolved) {
      continue;
    }
    // A bind mount of a partition's /EFI folder has "/EFI" in this field; only "/" means the root
    // of the file system.
    if (UnescapeMountField(MountRoot) != "/") {
      throw TOOL_ERROR(Folder + " is a bind mount of the folder " + UnescapeMountField(MountRoot) +
                       " of its partition; the driver reads BIOS.Cap from the partition's root folder");
    }
    return;
  }
  // Reached for a folder below the mount point, such as /boot/efi/EFI: the device agrees, but no
  // mount point does.
  throw TOOL_ERROR(Folder + " is not where its partition is mounted; the driver reads BIOS.Cap from the "
                            "partition's root folder");
}

}  // namespace

std::string SystemRootPath(const std::string &Path) { return SystemRoot() + Path; }

EFI_GUID FindSystemPartitionGuid(const std::string &Folder) {
  struct stat Status;
  if (stat(Folder.c_str(), &Status) != 0) {
    throw TOOL_ERROR("cannot examine " + Folder + ": " + std::strerror(errno));
  }
  std::string Root = SystemRoot();
  std::string Number = std::to_string(major(Status.st_dev)) + ":" + std::to_string(minor(Status.st_dev));
  std::string Partition = Root + "/sys/dev/block/" + Number;
  if (!Exists(Partition)) {
    throw PARTITION_UNREADABLE(Folder + " is not on a disk partition (device " + Number + " is no block device)");
  }
  char Resolved[PATH_MAX];
  // The entry under /sys/dev/block is a symbolic link. Only its target lies inside the disk's
  // folder, which is found below by cutting off the last path component.
  if (realpath(Partition.c_str(), Resolved) == nullptr) {
    throw TOOL_ERROR("cannot resolve " + Partition + ": " + std::strerror(errno));
  }
  Partition = Resolved;
  if (!Exists(Partition + "/partition")) {
    throw PARTITION_UNREADABLE(Folder + " is on /dev/" + DeviceName(Partition) + ", a whole disk, not a GPT partition");
  }
  UINT64 PartitionNumber = ReadNumber(Partition + "/partition");
  UINT64 StartSector = ReadNumber(Partition + "/start");
  std::string DiskFolder = Partition.substr(0, Partition.rfind('/'));
  std::string Disk = Root + "/dev/" + DeviceName(DiskFolder);
  UINT32 BlockSize = 512;
  if (Exists(DiskFolder + "/queue/logical_block_size")) {
    BlockSize = static_cast<UINT32>(ReadNumber(DiskFolder + "/queue/logical_block_size"));
  }
  // Only powers of two pass, so that BlockSize / 512 is exact: 4096 & 4095 is 0, but 520 & 519 is
  // 512.
  if (BlockSize < 512 || (BlockSize & (BlockSize - 1)) != 0) {
    throw TOOL_ERROR(Disk + ": unexpected logical block size " + std::to_string(BlockSize));
  }

  GPT_ENTRY Entry = ReadGptEntry(Disk, BlockSize, PartitionNumber);
  // sysfs counts 512-byte sectors whatever the block size.
  if (Entry.StartingLba * (BlockSize / 512) != StartSector) {
    // With 4096-byte blocks an entry at LBA 256 must be sector 2048 in sysfs. Otherwise the entry
    // does not describe the mounted partition, and its GUID would be the wrong one.
    throw TOOL_ERROR(Disk + ": GPT entry " + std::to_string(PartitionNumber) +
                     " does not start where the kernel's partition does");
  }
  if (std::memcmp(&Entry.Type, &kSystemPartitionType, sizeof(EFI_GUID)) != 0) {
    throw TOOL_ERROR(Folder + " is on partition " + std::to_string(PartitionNumber) + " of " + Disk + ", of type " +
                     GuidToText(Entry.Type) + ", not an EFI system partition (" + GuidToText(kSystemPartitionType) +
                     ")");
  }
  CheckMountRoot(Root, Folder, Number);
  SayStep(Folder + " is partition " + std::to_string(PartitionNumber) + " of " + Disk + ", partition GUID " +
          GuidToText(Entry.Unique));
  return Entry.Unique;
}
