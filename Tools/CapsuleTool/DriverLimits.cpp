// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's limits, put into words for refusals and warnings.
#include "DriverLimits.h"

#include <CapsuleStorageProtocol.h>

#include <cstring>

namespace {

// Whether the capsules at two offsets of Image hold the same Size bytes,
// compared a bounded piece at a time.
bool SameCapsuleBytes(const INPUT_IMAGE &Image, UINT64 First, UINT64 Second, UINT64 Size) {
  std::vector<UINT8> Left(1u << 16), Right(1u << 16);
  for (UINT64 Done = 0; Done < Size;) {
    std::size_t Want = Size - Done < Left.size() ? static_cast<std::size_t>(Size - Done) : Left.size();
    std::string Problem;
    if (!Image.ReadAt(First + Done, Left.data(), Want, &Problem) ||
        !Image.ReadAt(Second + Done, Right.data(), Want, &Problem)) {
      throw TOOL_ERROR(Problem);
    }
    if (std::memcmp(Left.data(), Right.data(), Want) != 0) {
      return false;
    }
    Done += Want;
  }
  return true;
}

}  // namespace

std::string ImageSizeProblem(UINT64 Size) {
  if (Size <= kLargestStoredImage) {
    return std::string();
  }
  return "the image is " + std::to_string(Size) +
         " bytes; the driver stores images below 4 GiB only (its record holds the size in 32 bits)";
}

bool IsZeroGuid(const EFI_GUID &Guid) {
  static const EFI_GUID kZero = {};
  return std::memcmp(&Guid, &kZero, sizeof(EFI_GUID)) == 0;
}

std::string ZeroPartitionText() {
  return "a zero partition GUID, which the driver reads as any system partition: at the next boot it restores "
         "from the first one it finds";
}

EFI_GUID ParsePartitionGuid(const std::string &Text) {
  EFI_GUID Guid = ParseGuidStrict(Text, "partition GUID");
  if (IsZeroGuid(Guid)) {
    throw USAGE_ERROR("--partition " + Text + " is " + ZeroPartitionText() +
                      "; give the unique GUID of the partition (lsblk -o NAME,PARTUUID)");
  }
  return Guid;
}

std::vector<std::string> StoredImageWarnings(const INPUT_IMAGE &Image, const STORED_IMAGE_LAYOUT &Layout) {
  std::vector<std::string> Warnings;
  std::string TooLarge = ImageSizeProblem(Layout.UsedBytes);
  if (!TooLarge.empty()) {
    Warnings.push_back(TooLarge);
  }
  if (Layout.Capsules.size() > CAPSULE_STORAGE_MAX_CAPSULES) {
    Warnings.push_back("the image holds " + std::to_string(Layout.Capsules.size()) +
                       " capsules; the driver stores at most " + std::to_string(CAPSULE_STORAGE_MAX_CAPSULES));
  }
  for (std::size_t Later = 1; Later < Layout.Capsules.size(); Later++) {
    const STORED_CAPSULE &Second = Layout.Capsules[Later];
    for (std::size_t Earlier = 0; Earlier < Later; Earlier++) {
      const STORED_CAPSULE &First = Layout.Capsules[Earlier];
      if (std::memcmp(&First.Header, &Second.Header, sizeof(First.Header)) == 0 &&
          SameCapsuleBytes(Image, First.Offset, Second.Offset, First.Header.CapsuleImageSize)) {
        Warnings.push_back("capsule " + std::to_string(Later) + " is the same capsule as capsule " +
                           std::to_string(Earlier) + "; the firmware would process it twice");
        break;
      }
    }
  }
  return Warnings;
}
