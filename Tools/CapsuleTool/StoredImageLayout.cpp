// Stored image layout: the unpacking walk (an "LSPC" header gives the count
// and a start 16 bytes in; each capsule follows the previous one after its
// CapsuleImageSize), refusing what would run past the image.
#include "StoredImageLayout.h"

#include <CapsuleStorage/CapsuleContainer.h>
#include <Library/FirmwareServices/Unaligned.h>

#include <cstring>

STORED_IMAGE_LAYOUT ReadStoredImageLayout(const BYTES &Image, const std::string &Name) {
  auto Refuse = [&](const std::string &What, std::size_t Offset) {
    throw TOOL_ERROR(Name + ": " + What + " at offset " + std::to_string(Offset));
  };
  STORED_IMAGE_LAYOUT Layout;
  std::size_t Count = 1;
  std::size_t Offset = 0;
  if (Image.size() >= 4 && ReadUnaligned<UINT32>(Image.data()) == CAPSULE_LIST_SIGNATURE) {
    if (Image.size() < sizeof(CAPSULE_LIST_HEADER)) {
      Refuse("the container header is cut short", 0);
    }
    Layout.Container = true;
    Count = Image[offsetof(CAPSULE_LIST_HEADER, CapsuleCount)];
    Offset = sizeof(CAPSULE_LIST_HEADER);
  }
  for (std::size_t Index = 0; Index < Count; Index++) {
    if (Image.size() - Offset < sizeof(EFI_CAPSULE_HEADER)) {
      Refuse("capsule " + std::to_string(Index) + " has no room for its header", Offset);
    }
    STORED_CAPSULE Capsule;
    Capsule.Offset = Offset;
    std::memcpy(&Capsule.Header, Image.data() + Offset, sizeof(EFI_CAPSULE_HEADER));
    UINT32 Size = Capsule.Header.CapsuleImageSize;
    if (Size < sizeof(EFI_CAPSULE_HEADER)) {
      Refuse("capsule " + std::to_string(Index) + " has CapsuleImageSize " + std::to_string(Size) +
                 ", smaller than its header",
             Offset);
    }
    if (Size > Image.size() - Offset) {
      Refuse("capsule " + std::to_string(Index) + " (CapsuleImageSize " + std::to_string(Size) +
                 ") runs past the end of the image",
             Offset);
    }
    Layout.Capsules.push_back(Capsule);
    Offset += Size;
  }
  Layout.UsedBytes = Offset;
  return Layout;
}
