// SPDX-License-Identifier: BSD-2-Clause-Patent
// The four protocol operations on the capsule file: save, load, delete and
// the free space of the volume.
#include "CapsuleContainer.h"
#include "CapsuleFile.h"
#include "CapsuleStoragePrivate.h"
#include "PendingRecord.h"
#include "RestoreOutcome.h"

#include <Library/FirmwareServices/FileHandle.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/Trace.h>

namespace {

constexpr UINT64 kLargestRecordedImageSize = 0xFFFFFFFFull;

}  // namespace

EFI_STATUS EFIAPI CapsuleStorageSaveCapsules(CAPSULE_STORAGE_PROTOCOL *This, EFI_CAPSULE_HEADER **Capsules,
                                             UINTN Count) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (CapsuleStorageRefusesWork(Private) || Private->FileSystem == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // The image is never packed in memory: the file gets it piece by piece.
  CAPSULE_SAVE_LIST List;
  EFI_STATUS Status = BuildSaveList(Capsules, Count, &List);
  // The record carries the size in 32 bits for earlier builds: a larger
  // image could be committed only under a size that names another.
  if (!EFI_ERROR(Status) && List.ImageSize > kLargestRecordedImageSize) {
    Status = EFI_BAD_BUFFER_SIZE;
  }
  if (EFI_ERROR(Status)) {
    Trace("save", static_cast<UINT64>(Count), "capsules refused", TRACE_STATUS{Status});
    return Status;
  }
  // The file a pending record names stays as it is until a commit replaces
  // that record: until then it is the update the next boot restores.
  Status = Private->Stored.Save(CapsuleVolumeOf(Private), Private->PartitionGuid, List,
                                LiveRecordFileOn(&Private->PartitionGuid));
  Trace("save", static_cast<UINT64>(List.Count), "capsules, image size", static_cast<UINT64>(List.ImageSize),
        TRACE_STATUS{Status});
  return Status;
}

EFI_STATUS EFIAPI CapsuleStorageLoadCapsules(CAPSULE_STORAGE_PROTOCOL *This, VOID **Capsules, UINTN *Count) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (CapsuleStorageRefusesWork(Private) || Private->FileSystem == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Capacity = *Count;
  UINT8 Finding = CAPSULE_STORAGE_FOUND_IMAGE;
  EFI_STATUS Status = Private->Stored.Load(CapsuleVolumeOf(Private), Capsules, Count, &Finding);
  Trace("load", static_cast<UINT64>(*Count), "capsules", TRACE_STATUS{Status});
  NoteRestoreLoad(&Private->Outcome, Private->Stored.Vouched(), Status, Capacity, *Count, Finding);
  return Status;
}

EFI_STATUS EFIAPI CapsuleStorageDeleteFile(CAPSULE_STORAGE_PROTOCOL *This) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (CapsuleStorageRefusesWork(Private)) {
    return EFI_UNSUPPORTED;
  }
  // The image the file held, before the delete lets go of a save's.
  RECORDED_IMAGE Vouched = Private->Stored.Vouched();
  EFI_STATUS Status = Private->Stored.Delete();
  Trace("delete", TRACE_STATUS{Status});
  NoteRestoreDelete(&Private->Outcome, Vouched, Status);
  return Status;
}

EFI_STATUS EFIAPI CapsuleStorageGetFreeSpace(CAPSULE_STORAGE_PROTOCOL *This, VOID *, VOID *, UINT64 *FreeSpace) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (CapsuleStorageRefusesWork(Private) || Private->FileSystem == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (FreeSpace == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_BUFFER<EFI_FILE_SYSTEM_INFO> Info;
  EFI_STATUS Status = GetVolumeInfo(&Info, Private->FileSystem);
  Trace("free space", TRACE_STATUS{Status});
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *FreeSpace = Info->FreeSpace;
  return EFI_SUCCESS;
}
