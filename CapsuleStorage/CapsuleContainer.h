/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The stored image: one capsule as it is, or an "LSPC" container of two to
// twenty capsules back to back behind a 16-byte header (or of one capsule
// whose GUID begins with the bytes "LSPC", which could not stand alone).
#ifndef CAPSULE_CONTAINER_H_
#define CAPSULE_CONTAINER_H_

#include <Uefi/Uefi.h>

#include <CapsuleStorageProtocol.h>

#define MAX_STORED_CAPSULES CAPSULE_STORAGE_MAX_CAPSULES

#define CAPSULE_LIST_SIGNATURE 0x4350534Cu /* "LSPC" */
#define CAPSULE_LIST_VERSION 1

struct CAPSULE_LIST_HEADER {
  UINT32 Signature;
  UINT8 Version;
  UINT8 CapsuleCount;
  UINT8 Reserved[10];
};
static_assert(sizeof(CAPSULE_LIST_HEADER) == 16, "CAPSULE_LIST_HEADER is 16 bytes");
static_assert(offsetof(CAPSULE_LIST_HEADER, Version) == 4, "Version");
static_assert(offsetof(CAPSULE_LIST_HEADER, CapsuleCount) == 5, "CapsuleCount");
static_assert(offsetof(CAPSULE_LIST_HEADER, Reserved) == 6, "Reserved");

// Capsule kinds that travel with an update (row 1: the display capsule).
extern const EFI_GUID mCompanionCapsuleGuids[2];

// The working list of a save: the capsules in image order, a companion
// picked up from behind the last one included, and the image's size.
struct CAPSULE_SAVE_LIST {
  EFI_CAPSULE_HEADER *Capsules[MAX_STORED_CAPSULES];
  UINTN Count;
  UINTN ImageSize;
};

// TRUE when the image of the Count capsules of List starts with the list
// header: two or more capsules, or one whose GUID begins with "LSPC".
BOOLEAN ImageHasListHeader(EFI_CAPSULE_HEADER *const *List, UINTN Count);

// The save-list rules: checks Capsules and Count and adds a companion capsule
// found right behind the last one. EFI_INVALID_PARAMETER for a bad list (also
// a capsule whose CapsuleImageSize is below its 28-byte header);
// EFI_OUT_OF_RESOURCES or EFI_DEVICE_ERROR when the memory map needed to look
// behind the last capsule cannot be had.
EFI_STATUS BuildSaveList(EFI_CAPSULE_HEADER **Capsules, UINTN Count, CAPSULE_SAVE_LIST *List);

// The save-list rules, then a new pool buffer holding the packed image and
// its size: the statuses of BuildSaveList, and EFI_OUT_OF_RESOURCES when the
// image cannot be allocated.
EFI_STATUS BuildCapsuleImage(EFI_CAPSULE_HEADER **Capsules, UINTN Count, VOID **Image, UINTN *ImageSize);

// Packs the Count capsules of List into Image, laid out by the image walk
// below: *ImageSize is in, the capacity of Image; out, the bytes produced.
// EFI_OUT_OF_RESOURCES when a piece would not fit.
EFI_STATUS PackCapsules(VOID *Image, UINTN *ImageSize, EFI_CAPSULE_HEADER **List, UINTN Count);

// The layout of the image of a working list, piece by piece in image order:
// the list header when ImageHasListHeader, then each capsule as
// it lies in the caller's memory. PackCapsules copies the pieces; a save
// writes them to the file one after the other.
struct CAPSULE_IMAGE_PIECE {
  const VOID *Source;
  UINTN Size;
  UINTN Offset;  // where the piece starts in the image
};

struct CAPSULE_IMAGE_WALK {
  CAPSULE_LIST_HEADER Header;  // the source of the list header piece
  EFI_CAPSULE_HEADER *const *List;
  UINTN Count;
  UINTN Next;  // the next piece, from 0
  UINTN Offset;
};

VOID StartImageWalk(CAPSULE_IMAGE_WALK *Walk, EFI_CAPSULE_HEADER *const *List, UINTN Count);
// The next piece in *Piece, or FALSE when every piece was given. Twenty
// 32-bit capsule sizes cannot carry a 64-bit offset past its end.
BOOLEAN NextImagePiece(CAPSULE_IMAGE_WALK *Walk, CAPSULE_IMAGE_PIECE *Piece);

// What is wrong with an image read back, if anything.
enum CAPSULE_IMAGE_FAULT {
  CapsuleImageIntact = 0,
  CapsuleImageListHeaderTruncated,     // "LSPC" but fewer than 16 bytes
  CapsuleImageCapsuleHeaderTruncated,  // a capsule's 28-byte header runs past the end
  CapsuleImageCapsuleTooSmall,         // a CapsuleImageSize below the 28-byte header
  CapsuleImageCapsuleTruncated,        // a CapsuleImageSize runs past the end
};

// The shape of an image, as ParseCapsuleImage finds it.
struct CAPSULE_IMAGE_LAYOUT {
  BOOLEAN IsContainer;       // starts with "LSPC"
  UINTN Count;               // capsules the image holds: the CapsuleCount byte, or 1
  UINTN FirstCapsuleOffset;  // 16 for a container, 0 for a single capsule
  UINTN UsedSize;            // bytes covered by the header and the capsules; the rest is an ignored tail
  CAPSULE_IMAGE_FAULT Fault;
  UINTN FaultIndex;   // the capsule at fault, from 0 (0 for a list header fault)
  UINTN FaultOffset;  // where the item at fault starts in the image
};

// Walks the image's ImageSize bytes: the list header when there is one, then
// each capsule's header and CapsuleImageSize. EFI_SUCCESS when every capsule
// lies wholly inside the bytes (Fault = CapsuleImageIntact); otherwise
// EFI_VOLUME_CORRUPTED, with Count, IsContainer and the fault filled in and
// UsedSize the bytes that were sound. Reads nothing outside the bytes.
EFI_STATUS ParseCapsuleImage(const VOID *Image, UINTN ImageSize, CAPSULE_IMAGE_LAYOUT *Layout);

// Fills Capsules[0 .. Layout->Count - 1] with the start addresses of the
// capsules inside Image. Only for a layout ParseCapsuleImage accepted.
VOID ListCapsules(VOID *Image, const CAPSULE_IMAGE_LAYOUT *Layout, VOID **Capsules);

#endif
