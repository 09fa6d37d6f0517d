// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's own image parser, with its faults put into words.
#include "StoredImageLayout.h"

#include <CapsuleStorage/CapsuleContainer.h>

#include <cstring>

namespace {

// Runs the driver's parser over an image in memory and returns its capsules as offsets and copied
// headers, or throws with the fault in words. ReadStoredImageLayout parses first, and FaultText is
// used only on failure, when the parser's fault fields describe what went wrong.
std::string FaultText(const CAPSULE_IMAGE_LAYOUT &Layout) {
  std::string Capsule = "capsule " + std::to_string(Layout.FaultIndex);
  switch (Layout.Fault) {
  case CapsuleImageListHeaderTruncated:
    return "the \"LSPC\" header is cut short (fewer than 16 bytes)";
  case CapsuleImageCapsuleHeaderTruncated:
    return Capsule + " of " + std::to_string(Layout.Count) + " has no room for its 28-byte header";
  case CapsuleImageCapsuleTooSmall:
    return Capsule + " has a CapsuleImageSize smaller than its 28-byte header";
  case CapsuleImageCapsuleTruncated:
    return Capsule + " runs past the end of the image (CapsuleImageSize too large)";
  default:
    return "the image is damaged";
  }
}

}  // namespace

STORED_IMAGE_LAYOUT ReadStoredImageLayout(const UINT8 *Image, std::size_t Size, const std::string &Name) {
  CAPSULE_IMAGE_LAYOUT Parsed = {};
  EFI_STATUS Status = ParseCapsuleImage(Image, Size, &Parsed);
  if (EFI_ERROR(Status)) {
    throw TOOL_ERROR(Name + ": " + FaultText(Parsed) + " at offset " + std::to_string(Parsed.FaultOffset));
  }
  // One slot for each capsule counted by the parse, so ListCapsules must run after it and with the
  // same image.
  std::vector<VOID *> Addresses(Parsed.Count);
  ListCapsules(const_cast<UINT8 *>(Image), &Parsed, Addresses.data());
  STORED_IMAGE_LAYOUT Layout;
  Layout.Container = Parsed.IsContainer;
  Layout.UsedBytes = Parsed.UsedSize;
  for (VOID *Address : Addresses) {
    STORED_CAPSULE Capsule;
    // The address points into Image, so the difference is the capsule's offset from its start.
    Capsule.Offset = static_cast<std::size_t>(static_cast<const UINT8 *>(Address) - Image);
    // Copied bytewise, since a capsule need not start at an aligned address.
    std::memcpy(&Capsule.Header, Address, sizeof(Capsule.Header));
    Layout.Capsules.push_back(Capsule);
  }
  return Layout;
}
