// The stored image: one capsule as it is, or an "LSPC" container of two to
// twenty capsules back to back behind a 16-byte header.
#ifndef CAPSULE_CONTAINER_H_
#define CAPSULE_CONTAINER_H_

#include <Uefi/Uefi.h>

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

// The save-list rules: checks Capsules and Count, adds a companion capsule
// found right behind the last one, and returns a new pool buffer holding the
// packed image and its size.
EFI_STATUS BuildCapsuleImage(EFI_CAPSULE_HEADER **Capsules, UINTN Count, VOID **Image, UINTN *ImageSize);

EFI_STATUS PackCapsules(VOID *Image, UINTN *ImageSize, EFI_CAPSULE_HEADER **List, UINTN Count);

#endif
