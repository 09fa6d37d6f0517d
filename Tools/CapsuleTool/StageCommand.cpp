// capsule-tool stage: what the driver's SaveCapsules and op 9 leave behind,
// done from a running operating system: the image as "BIOS.Cap" in the
// mounted system partition, and the two variables through efivarfs.
#include "CapsuleInput.h"
#include "Commands.h"
#include "EfiVariableFiles.h"
#include "SystemPartitionProbe.h"
#include "ToolSupport.h"

#include <CapsuleStorage/PendingRecord.h>

#include <iostream>
#include <sys/statvfs.h>

namespace {

const char kUsage[] =
    "usage: capsule-tool stage --esp DIR [--partition GUID] [--efivars DIR] CAPSULE...\n"
    "Stages an update for the driver to restore after the next reboot:\n"
    "  writes the packed capsules as \"BIOS.Cap\" into the system partition mounted at --esp\n"
    "  (atomically, after checking the free space), then \"CapsuleUpdateDataHDD\" and\n"
    "  \"CapsuleUpdateData\" under the capsule vendor GUID, attributes 7, in the efivarfs folder.\n"
    "  --partition GUID  the partition GUID to record; without it, the GUID of the GPT EFI system\n"
    "                    partition mounted at --esp (refused when --esp is anything else, a folder\n"
    "                    below the mount point included: the driver reads the partition's root)\n"
    "  --efivars DIR     the efivarfs folder (default /sys/firmware/efi/efivars)\n"
    "The environment variable CAPSULE_TOOL_SYSTEM_ROOT, when set, is where /sys, /dev and /proc are looked up.\n";

constexpr char kDefaultEfivars[] = "/sys/firmware/efi/efivars";
constexpr char kCapsuleFileName[] = "BIOS.Cap";

void CheckFreeSpace(const std::string &Folder, std::size_t Needed) {
  struct statvfs Info;
  if (statvfs(Folder.c_str(), &Info) != 0) {
    throw TOOL_ERROR("cannot measure the free space of " + Folder);
  }
  unsigned long long Free = static_cast<unsigned long long>(Info.f_bavail) * Info.f_frsize;
  if (Free < Needed) {
    throw TOOL_ERROR("not enough free space in " + Folder + ": the image needs " + std::to_string(Needed) + " bytes, " +
                     std::to_string(Free) + " are free");
  }
}

// The driver's variable names are plain ASCII in UCS-2.
std::string AsciiName(const CHAR16 *Name) {
  std::string Result;
  for (; *Name != 0; Name++) {
    Result.push_back(static_cast<char>(*Name));
  }
  return Result;
}

}  // namespace

int StageCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"--esp", true}, {"--partition", true}, {"--efivars", true}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return 0;
  }
  if (!Parsed.Has("--esp")) {
    throw USAGE_ERROR("--esp DIR is required");
  }
  std::string Esp = Parsed.Value("--esp");
  std::string Efivars = Parsed.Value("--efivars", kDefaultEfivars);

  // Everything is checked before the first byte is written.
  CAPSULE_INPUT Input = ReadCapsuleInput(Parsed.Positional, "");
  EFI_GUID Partition = {};
  if (Parsed.Has("--partition")) {
    Partition = ParseGuidStrict(Parsed.Value("--partition"), "partition GUID");
  }
  if (!IsDirectory(Esp)) {
    throw TOOL_ERROR("--esp " + Esp + " is not a folder");
  }
  if (!IsDirectory(Efivars)) {
    throw TOOL_ERROR("efivars folder " + Efivars + " does not exist (is efivarfs mounted?)");
  }
  if (!Parsed.Has("--partition")) {
    Partition = FindSystemPartitionGuid(Esp);
  }
  BYTES Image = BuildStoredImage(Input);
  if (Image.size() > 0xFFFFFFFFu) {
    throw TOOL_ERROR("the image is " + std::to_string(Image.size()) + " bytes; the record holds sizes below 4 GiB");
  }
  CheckFreeSpace(Esp, Image.size());

  CAPSULE_STORAGE_PENDING_RECORD Record;
  BuildPendingRecord(static_cast<UINT32>(Image.size()), &Partition, &Record);
  const UINT8 *RecordBytes = reinterpret_cast<const UINT8 *>(&Record);
  const UINT64 CapsuleUpdateData = 0;
  BYTES RecordFile = EfiVariableFileContent(PENDING_RECORD_ATTRIBUTES, RecordBytes, sizeof(Record));
  BYTES DataFile = EfiVariableFileContent(
      PENDING_RECORD_ATTRIBUTES, reinterpret_cast<const UINT8 *>(&CapsuleUpdateData), sizeof(CapsuleUpdateData));
  EFI_GUID Vendor = EFI_CAPSULE_VENDOR_GUID;

  // The image first: a record without its file is never left behind.
  WriteFileAtomically(Esp + "/" + kCapsuleFileName, Image);
  WriteEfiVariableFile(Efivars, EfiVariableFileName(AsciiName(PENDING_RECORD_VARIABLE_NAME), Vendor), RecordFile);
  WriteEfiVariableFile(Efivars, EfiVariableFileName(AsciiName(CAPSULE_UPDATE_DATA_VARIABLE_NAME), Vendor), DataFile);
  std::cout << "staged " << Image.size() << " bytes (" << Input.Capsules.size() << " capsule"
            << (Input.Capsules.size() == 1 ? "" : "s") << ") as " << Esp << "/" << kCapsuleFileName << " for partition "
            << GuidToText(Partition) << "\n";
  return 0;
}
