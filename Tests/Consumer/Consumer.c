/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* A platform component that uses the capsule storage protocol, built from the
   public header and the platform's own base types only: it defines the GUID
   variables from the header's initializers, sizes its capsule array by the
   header's limit, and walks the store sequence before a reset and the
   restore sequence after it. Linked as an EFI application; it is built,
   not run. */
#include "PlatformBaseTypes.h"

#include <CapsuleStorageProtocol.h>

EFI_GUID gCapsuleStorageProtocolGuid = CAPSULE_STORAGE_PROTOCOL_GUID;
EFI_GUID gCapsuleStorageEnableGuid = CAPSULE_STORAGE_ENABLE_GUID;

/* The protocol instance, which the platform's lookup (not part of this
   sketch) fills in; volatile so that the calls below stay in the image. */
CAPSULE_STORAGE_PROTOCOL *volatile mStorage = NULL;

/* The capsule to store and the list handed to SaveCapsules. */
static EFI_CAPSULE_HEADER mCapsule = {CAPSULE_STORAGE_ENABLE_GUID, sizeof(EFI_CAPSULE_HEADER), 0,
                                      sizeof(EFI_CAPSULE_HEADER)};
static EFI_CAPSULE_HEADER *mCapsuleList[] = {&mCapsule};

/* Stores Count capsules for the next boot. Returns the first failing status. */
static EFI_STATUS StoreForReset(CAPSULE_STORAGE_PROTOCOL *Storage, EFI_CAPSULE_HEADER **Capsules, UINTN Count) {
  EFI_STATUS Status = Storage->Control(Storage, CAPSULE_STORAGE_OP_ENABLE, NULL, NULL);
  if (!EFI_ERROR(Status)) {
    Status = Storage->Control(Storage, CAPSULE_STORAGE_OP_PREPARE_STORAGE, NULL, NULL);
  }
  if (!EFI_ERROR(Status)) {
    Status = Storage->SaveCapsules(Storage, Capsules, Count);
  }
  if (!EFI_ERROR(Status)) {
    Status = Storage->Control(Storage, CAPSULE_STORAGE_OP_COMMIT, NULL, NULL);
  }
  return Status;
}

/* Takes back what the previous boot stored into Loaded; *Count receives how many. */
static EFI_STATUS RestoreAfterReset(CAPSULE_STORAGE_PROTOCOL *Storage, VOID **Loaded, UINTN *Count) {
  UINT64 FreeSpace = 0;
  EFI_STATUS Status = Storage->IsAvailable(Storage);
  if (!EFI_ERROR(Status)) {
    Status = Storage->Control(Storage, CAPSULE_STORAGE_OP_ENABLE, NULL, NULL);
  }
  if (!EFI_ERROR(Status)) {
    Status = Storage->Control(Storage, CAPSULE_STORAGE_OP_RESTORE_STORAGE, NULL, NULL);
  }
  if (!EFI_ERROR(Status)) {
    Status = Storage->GetFreeSpace(Storage, NULL, NULL, &FreeSpace);
  }
  if (!EFI_ERROR(Status)) {
    Status = Storage->LoadCapsules(Storage, Loaded, Count);
  }
  if (!EFI_ERROR(Status)) {
    Status = Storage->DeleteFile(Storage);
  }
  return Status;
}

/* Image entry: store one capsule, then restore it, when a storage protocol
   and the right revision are at hand. */
EFI_STATUS EFIAPI ConsumerEntry(EFI_HANDLE ImageHandle, VOID *SystemTable) {
  CAPSULE_STORAGE_PROTOCOL *Storage = mStorage;
  VOID *Loaded[CAPSULE_STORAGE_MAX_CAPSULES];
  UINTN Count = CAPSULE_STORAGE_MAX_CAPSULES;
  EFI_STATUS Status;

  (VOID) ImageHandle;
  (VOID) SystemTable;
  if (Storage == NULL || Storage->Revision != CAPSULE_STORAGE_PROTOCOL_REVISION ||
      gCapsuleStorageProtocolGuid.Data1 != 0x1C2B04A1u) {
    return EFI_NOT_FOUND;
  }
  Status = StoreForReset(Storage, mCapsuleList, sizeof(mCapsuleList) / sizeof(mCapsuleList[0]));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return RestoreAfterReset(Storage, Loaded, &Count);
}
