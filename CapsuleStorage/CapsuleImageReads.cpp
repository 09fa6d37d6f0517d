// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image walk and the capsule file judge of CapsuleContainer and
// PendingRecordFormat, step for step, over reads at offsets.
#include "CapsuleImageReads.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Unaligned.h>
#include <Library/FirmwareServices/Xxh64.h>

namespace {

constexpr UINTN kCapsuleHeaderSize = sizeof(EFI_CAPSULE_HEADER);
constexpr UINTN kListHeaderSize = sizeof(CAPSULE_LIST_HEADER);

}  // namespace

EFI_STATUS ParseCapsuleImageByReads(const CAPSULE_IMAGE_READER *Reader, CAPSULE_IMAGE_LAYOUT *Layout, UINTN *Offsets) {
  ZeroBuffer(Layout, sizeof(*Layout));
  const UINTN ImageSize = Reader->Size;

  UINTN Offset = 0;
  Layout->Count = 1;
  if (ImageSize >= sizeof(UINT32)) {
    UINT8 Head[kListHeaderSize];
    UINTN HeadSize = ImageSize < kListHeaderSize ? ImageSize : kListHeaderSize;
    EFI_STATUS Status = Reader->Read(Reader->Context, 0, Head, HeadSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (ReadUnaligned<UINT32>(Head) == CAPSULE_LIST_SIGNATURE) {
      Layout->IsContainer = TRUE;
      if (ImageSize < kListHeaderSize) {
        Layout->Count = 0;
        Layout->Fault = CapsuleImageListHeaderTruncated;
        return EFI_VOLUME_CORRUPTED;
      }
      Layout->Count = Head[offsetof(CAPSULE_LIST_HEADER, CapsuleCount)];
      Offset = kListHeaderSize;
    }
  }
  Layout->FirstCapsuleOffset = Offset;

  // Offset never passes ImageSize, so ImageSize - Offset is the room left.
  for (UINTN Index = 0; Index < Layout->Count; Index++) {
    CAPSULE_IMAGE_FAULT Fault = CapsuleImageIntact;
    if (ImageSize - Offset < kCapsuleHeaderSize) {
      Fault = CapsuleImageCapsuleHeaderTruncated;
    } else {
      UINT32 Size = 0;
      EFI_STATUS Status =
          Reader->Read(Reader->Context, Offset + offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize), &Size, sizeof(Size));
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (Size < kCapsuleHeaderSize) {
        Fault = CapsuleImageCapsuleTooSmall;
      } else if (Size > ImageSize - Offset) {
        Fault = CapsuleImageCapsuleTruncated;
      } else {
        if (Offsets != nullptr) {
          Offsets[Index] = Offset;
        }
        Offset += Size;
        continue;
      }
    }
    Layout->Fault = Fault;
    Layout->FaultIndex = Index;
    Layout->FaultOffset = Offset;
    Layout->UsedSize = Offset;
    return EFI_VOLUME_CORRUPTED;
  }
  Layout->UsedSize = Offset;
  return EFI_SUCCESS;
}

EFI_STATUS JudgeCapsuleFileByReads(const RECORDED_IMAGE *Image, const CAPSULE_IMAGE_READER *Reader, VOID *Buffer,
                                   UINTN BufferSize, CAPSULE_IMAGE_LAYOUT *Layout) {
  if (BufferSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ParseCapsuleImageByReads(Reader, Layout, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without the identity a size of 0 takes any image, as records that give
  // no size always did.
  if ((Image->HasIdentity || Image->ImageSize != 0) && Layout->UsedSize != Image->ImageSize) {
    return EFI_NOT_FOUND;
  }
  if (!Image->HasIdentity) {
    return EFI_SUCCESS;
  }
  XXH64_CALCULATOR Digest;
  for (UINTN Offset = 0; Offset < Layout->UsedSize;) {
    UINTN Piece = Layout->UsedSize - Offset < BufferSize ? Layout->UsedSize - Offset : BufferSize;
    Status = Reader->Read(Reader->Context, Offset, Buffer, Piece);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Digest.Add(Buffer, Piece);
    Offset += Piece;
  }
  return Digest.Value() == Image->ImageDigest ? EFI_SUCCESS : EFI_NOT_FOUND;
}
