// SPDX-License-Identifier: BSD-2-Clause-Patent
// The capsule image container: the save-list rules, packing, and the
// bounds-checked walk of an image read back from disk.
#include "CapsuleContainer.h"

#include "CallerMemory.h"
#include "CapsuleImageReads.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/Unaligned.h>

const EFI_GUID mCompanionCapsuleGuids[2] = {
    {0x3B8C8162, 0x188C, 0x46A4, {0xAE, 0xC9, 0xBE, 0x43, 0xF1, 0xD6, 0x56, 0x97}},
    {0xE17FA25D, 0x236E, 0x4804, {0x8C, 0x46, 0xED, 0x18, 0xE9, 0xFA, 0x17, 0xCC}},
};

namespace {

constexpr UINTN kCapsuleHeaderSize = sizeof(EFI_CAPSULE_HEADER);
constexpr UINTN kCapsuleImageSizeOffset = offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize);
constexpr UINTN kListHeaderSize = sizeof(CAPSULE_LIST_HEADER);

// Read byte-wise: a companion behind a capsule of odd size sits at any
// address.
UINT32 CapsuleImageSizeOf(const VOID *Capsule) {
  return ReadUnaligned<UINT32>(static_cast<const UINT8 *>(Capsule) + kCapsuleImageSizeOffset);
}

BOOLEAN IsCompanionGuid(const VOID *Guid) {
  for (const EFI_GUID &Companion : mCompanionCapsuleGuids) {
    if (CompareBuffer(Guid, &Companion, sizeof(EFI_GUID)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// The capsule the caller placed right behind Last, in *Companion, or NULL
// there. Its header is read only once the memory map shows it in the
// caller's memory, and it is taken only when all of its CapsuleImageSize
// bytes are there too. A map that cannot be had fails the look-behind: the
// save must not silently drop a companion it could not look for.
EFI_STATUS FindCompanionBehind(const EFI_CAPSULE_HEADER *Last, EFI_CAPSULE_HEADER **Companion) {
  *Companion = nullptr;
  UINTN Behind = reinterpret_cast<UINTN>(Last) + CapsuleImageSizeOf(Last);
  if (Behind < reinterpret_cast<UINTN>(Last)) {
    return EFI_SUCCESS;
  }
  EFI_CAPSULE_HEADER *Candidate = reinterpret_cast<EFI_CAPSULE_HEADER *>(Behind);
  BOOLEAN Allocated = FALSE;
  EFI_STATUS Status = CheckCallerMemory(Candidate, kCapsuleHeaderSize, &Allocated);
  if (EFI_ERROR(Status) || !Allocated || !IsCompanionGuid(Candidate)) {
    return Status;
  }
  // A companion too small to be a capsule is still taken, and the list is
  // then refused, as it would be had the caller passed it.
  UINT32 Size = CapsuleImageSizeOf(Candidate);
  if (Size > kCapsuleHeaderSize) {
    Status = CheckCallerMemory(Candidate, Size, &Allocated);
    if (EFI_ERROR(Status) || !Allocated) {
      return Status;
    }
  }
  *Companion = Candidate;
  return EFI_SUCCESS;
}

// The reader of an image that lies whole in memory: it never fails.
EFI_STATUS ReadFromMemory(VOID *Context, UINTN Offset, VOID *Buffer, UINTN Size) {
  CopyBuffer(Buffer, static_cast<const UINT8 *>(Context) + Offset, Size);
  return EFI_SUCCESS;
}

}  // namespace

// A single capsule is the image by itself, unless its GUID begins with the
// container's signature: read back, such an image would be taken for a
// container. It goes behind a header with a count of one instead, which
// every reader of the container walks back to that one capsule.
BOOLEAN ImageHasListHeader(EFI_CAPSULE_HEADER *const *List, UINTN Count) {
  return Count > 1 || (Count == 1 && ReadUnaligned<UINT32>(List[0]) == CAPSULE_LIST_SIGNATURE);
}

EFI_STATUS BuildSaveList(EFI_CAPSULE_HEADER **Capsules, UINTN Count, CAPSULE_SAVE_LIST *List) {
  if (Count == 0 || Count > MAX_STORED_CAPSULES || Capsules == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // Each capsule must be at least its header, or the image could not be
  // walked when it is read back; this also rules out an empty image.
  BOOLEAN CompanionGiven = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Capsules[Index] == nullptr || CapsuleImageSizeOf(Capsules[Index]) < kCapsuleHeaderSize) {
      return EFI_INVALID_PARAMETER;
    }
    List->Capsules[Index] = Capsules[Index];
    if (!CompanionGiven) {
      CompanionGiven = IsCompanionGuid(List->Capsules[Index]);
    }
  }

  UINTN ListCount = Count;
  if (!CompanionGiven) {
    EFI_CAPSULE_HEADER *Companion = nullptr;
    EFI_STATUS Status = FindCompanionBehind(List->Capsules[Count - 1], &Companion);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Companion != nullptr) {
      if (ListCount == MAX_STORED_CAPSULES || CapsuleImageSizeOf(Companion) < kCapsuleHeaderSize) {
        return EFI_INVALID_PARAMETER;
      }
      List->Capsules[ListCount++] = Companion;
    }
  }

  UINTN Size = 0;
  for (UINTN Index = 0; Index < ListCount; Index++) {
    Size += CapsuleImageSizeOf(List->Capsules[Index]);
  }
  if (ImageHasListHeader(List->Capsules, ListCount)) {
    Size += kListHeaderSize;
  }
  List->Count = ListCount;
  List->ImageSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS BuildCapsuleImage(EFI_CAPSULE_HEADER **Capsules, UINTN Count, VOID **Image, UINTN *ImageSize) {
  CAPSULE_SAVE_LIST List;
  EFI_STATUS Status = BuildSaveList(Capsules, Count, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = List.ImageSize;
  POOL_BUFFER<VOID> Packed(AllocatePoolBs(Size));
  if (!Packed) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = PackCapsules(Packed.Get(), &Size, List.Capsules, List.Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Image = Packed.Release();
  *ImageSize = Size;
  return EFI_SUCCESS;
}

VOID StartImageWalk(CAPSULE_IMAGE_WALK *Walk, EFI_CAPSULE_HEADER *const *List, UINTN Count) {
  ZeroBuffer(&Walk->Header, sizeof(Walk->Header));
  Walk->Header.Signature = CAPSULE_LIST_SIGNATURE;
  Walk->Header.Version = CAPSULE_LIST_VERSION;
  Walk->Header.CapsuleCount = static_cast<UINT8>(Count);
  Walk->List = List;
  Walk->Count = Count;
  // Without the list header the walk starts at piece 1.
  Walk->Next = ImageHasListHeader(List, Count) ? 0 : 1;
  Walk->Offset = 0;
}

BOOLEAN NextImagePiece(CAPSULE_IMAGE_WALK *Walk, CAPSULE_IMAGE_PIECE *Piece) {
  if (Walk->Next > Walk->Count) {
    return FALSE;
  }
  if (Walk->Next == 0) {
    Piece->Source = &Walk->Header;
    Piece->Size = kListHeaderSize;
  } else {
    Piece->Source = Walk->List[Walk->Next - 1];
    Piece->Size = CapsuleImageSizeOf(Piece->Source);
  }
  Piece->Offset = Walk->Offset;
  Walk->Offset += Piece->Size;
  Walk->Next++;
  return TRUE;
}

EFI_STATUS PackCapsules(VOID *Image, UINTN *ImageSize, EFI_CAPSULE_HEADER **List, UINTN Count) {
  UINT8 *Bytes = static_cast<UINT8 *>(Image);
  UINTN Capacity = *ImageSize;
  UINTN Produced = 0;
  CAPSULE_IMAGE_WALK Walk;
  CAPSULE_IMAGE_PIECE Piece;
  StartImageWalk(&Walk, List, Count);
  while (NextImagePiece(&Walk, &Piece)) {
    if (Piece.Offset > Capacity || Piece.Size > Capacity - Piece.Offset) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyBuffer(Bytes + Piece.Offset, Piece.Source, Piece.Size);
    Produced = Piece.Offset + Piece.Size;
  }
  *ImageSize = Produced;
  return EFI_SUCCESS;
}

// The walk is ParseCapsuleImageByReads's, over the bytes in memory.
EFI_STATUS ParseCapsuleImage(const VOID *Image, UINTN ImageSize, CAPSULE_IMAGE_LAYOUT *Layout) {
  CAPSULE_IMAGE_READER Reader = {ReadFromMemory, const_cast<VOID *>(Image), ImageSize};
  return ParseCapsuleImageByReads(&Reader, Layout, nullptr);
}

VOID ListCapsules(VOID *Image, const CAPSULE_IMAGE_LAYOUT *Layout, VOID **Capsules) {
  UINT8 *Capsule = static_cast<UINT8 *>(Image) + Layout->FirstCapsuleOffset;
  for (UINTN Index = 0; Index < Layout->Count; Index++) {
    Capsules[Index] = Capsule;
    Capsule += CapsuleImageSizeOf(Capsule);
  }
}
