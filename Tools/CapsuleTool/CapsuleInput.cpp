// Reading capsule files and packing them with the driver's save-list rules.
#include "CapsuleInput.h"

#include <CapsuleStorage/CapsuleContainer.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <CapsuleStorage/Include/CapsuleStorageProtocol.h>
#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/Unaligned.h>

#include <cstring>

namespace {

constexpr std::size_t kCapsuleAlignment = 8;

BYTES ReadCapsuleFile(const std::string &Path) {
  BYTES Data = ReadWholeFile(Path);
  if (Data.size() < sizeof(EFI_CAPSULE_HEADER)) {
    throw TOOL_ERROR(Path + ": " + std::to_string(Data.size()) + " bytes, shorter than a capsule header (" +
                     std::to_string(sizeof(EFI_CAPSULE_HEADER)) + " bytes)");
  }
  UINT32 ImageSize = ReadUnaligned<UINT32>(Data.data() + offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize));
  if (ImageSize != Data.size()) {
    throw TOOL_ERROR(Path + ": the file has " + std::to_string(Data.size()) + " bytes but its CapsuleImageSize is " +
                     std::to_string(ImageSize));
  }
  return Data;
}

}  // namespace

bool IsCompanionCapsule(const EFI_GUID &Guid) {
  for (const EFI_GUID &Companion : mCompanionCapsuleGuids) {
    if (std::memcmp(&Guid, &Companion, sizeof(EFI_GUID)) == 0) {
      return true;
    }
  }
  return false;
}

CAPSULE_INPUT ReadCapsuleInput(const std::vector<std::string> &Paths, const std::string &CompanionPath) {
  if (Paths.empty()) {
    throw USAGE_ERROR("no capsule file given");
  }
  std::vector<BYTES> Files;
  for (const std::string &Path : Paths) {
    Files.push_back(ReadCapsuleFile(Path));
  }
  BYTES CompanionFile;
  if (!CompanionPath.empty()) {
    CompanionFile = ReadCapsuleFile(CompanionPath);
    EFI_GUID Guid;
    std::memcpy(&Guid, CompanionFile.data(), sizeof(Guid));
    if (!IsCompanionCapsule(Guid)) {
      throw TOOL_ERROR(CompanionPath + ": capsule GUID " + GuidToText(Guid) +
                       " is not a companion kind; the driver would not pick it up");
    }
    for (std::size_t Index = 0; Index < Files.size(); Index++) {
      std::memcpy(&Guid, Files[Index].data(), sizeof(Guid));
      if (IsCompanionCapsule(Guid)) {
        throw TOOL_ERROR(Paths[Index] +
                         " is itself a companion capsule; with it in the list the driver ignores --companion");
      }
    }
  }

  // Each capsule starts 8-byte aligned, as separate allocations of a caller
  // would; only the companion sits exactly behind the last one.
  std::vector<std::size_t> Offsets;
  std::size_t Total = 0;
  for (const BYTES &File : Files) {
    Total = (Total + kCapsuleAlignment - 1) & ~(kCapsuleAlignment - 1);
    Offsets.push_back(Total);
    Total += File.size();
  }
  Total += CompanionFile.empty() ? 16 : CompanionFile.size();
  CAPSULE_INPUT Input;
  Input.Memory = std::make_unique<CALLER_MEMORY>(Total);
  UINT8 *Cursor = Input.Memory->Data();
  for (std::size_t Index = 0; Index < Files.size(); Index++) {
    Cursor = Input.Memory->Data() + Offsets[Index];
    std::memcpy(Cursor, Files[Index].data(), Files[Index].size());
    Input.Capsules.push_back(reinterpret_cast<EFI_CAPSULE_HEADER *>(Cursor));
    Cursor += Files[Index].size();
  }
  if (!CompanionFile.empty()) {
    std::memcpy(Cursor, CompanionFile.data(), CompanionFile.size());
    Input.Companion = reinterpret_cast<EFI_CAPSULE_HEADER *>(Cursor);
  }
  return Input;
}

BYTES BuildStoredImage(const CAPSULE_INPUT &Input) {
  std::size_t Expected = Input.Capsules.size() + (Input.Companion != nullptr ? 1 : 0);
  if (Expected > MAX_STORED_CAPSULES) {
    throw TOOL_ERROR(std::to_string(Expected) + " capsules" +
                     (Input.Companion != nullptr ? ", the companion included" : "") + "; the driver stores at most " +
                     std::to_string(MAX_STORED_CAPSULES));
  }
  std::vector<EFI_CAPSULE_HEADER *> List = Input.Capsules;
  VOID *Image = nullptr;
  UINTN ImageSize = 0;
  EFI_STATUS Status = BuildCapsuleImage(List.data(), List.size(), &Image, &ImageSize);
  if (EFI_ERROR(Status)) {
    throw TOOL_ERROR("the driver's save-list rules refuse these capsules: " + StatusText(Status));
  }
  POOL_BUFFER<VOID> Owner(Image);
  BYTES Result(static_cast<const UINT8 *>(Image), static_cast<const UINT8 *>(Image) + ImageSize);
  // The companion must have been picked up, and nothing else.
  std::size_t Stored = 1;
  if (ImageSize != Input.Capsules[0]->CapsuleImageSize) {
    Stored = ImageSize >= sizeof(CAPSULE_LIST_HEADER) ? Result[offsetof(CAPSULE_LIST_HEADER, CapsuleCount)] : 0;
  }
  if (Stored != Expected) {
    throw TOOL_ERROR("the driver stored " + std::to_string(Stored) + " capsules where " + std::to_string(Expected) +
                     " were expected");
  }
  return Result;
}
