// SPDX-License-Identifier: BSD-2-Clause-Patent
// The four protocol operations on the capsule file: save, load, delete and
// the free space of the volume.
#include "CapsuleContainer.h"
#include "CapsuleFile.h"
#include "CapsuleStoragePrivate.h"
#include "PendingRecord.h"

#include <Library/FirmwareServices/FileHandle.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/Trace.h>

namespace {

constexpr UINT64 kLargestRecordedImageSize = 0xFFFFFFFFull;

// Makes Buffer the contents of the load that just succeeded, or none for a
// save (which keeps no copy of its image). The buffer held before goes,
// unless a load handed out capsule pointers into it.
VOID ReplaceBuffer(CAPSULE_STORAGE_PRIVATE *Private, VOID *Buffer) {
  if (!Private->BufferHandedOut && Private->Buffer != nullptr && Private->Buffer != Buffer) {
    (void)mBootServices->FreePool(Private->Buffer);  // a buffer of the driver's own load: never refused
  }
  Private->Buffer = Buffer;
  Private->BufferHandedOut = FALSE;
}

// A NULL array can only answer a call whose capacity is too small anyway
// (the count needed is then reported); with room claimed for the capsules
// it would be written through.
BOOLEAN WouldFillNoArray(VOID **Capsules, UINTN Capacity, const CAPSULE_IMAGE_LAYOUT *Layout) {
  return Capsules == nullptr && Layout->Count <= Capacity && Layout->Count != 0;
}

// Reports the stored count in *Count and, when the capacity passed in holds
// them, the capsules' addresses in Capsules.
EFI_STATUS HandOutCapsules(VOID *Image, const CAPSULE_IMAGE_LAYOUT *Layout, VOID **Capsules, UINTN *Count) {
  UINTN Capacity = *Count;
  *Count = Layout->Count;
  if (Layout->Count > Capacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListCapsules(Image, Layout, Capsules);
  return EFI_SUCCESS;
}

// A load of the file whose capsules the last load handed out, with nothing
// saved or deleted since (either clears BufferHandedOut or File): the same
// buffer is listed again, without reading the file or allocating. Callers
// may still hold the earlier pointers, so a fresh copy could never free the
// old one. FALSE when this does not apply and the file must be read.
BOOLEAN ListHandedOutAgain(CAPSULE_STORAGE_PRIVATE *Private, VOID **Capsules, UINTN *Count, EFI_STATUS *Status) {
  CAPSULE_IMAGE_LAYOUT Layout;
  if (!Private->BufferHandedOut || Private->File == nullptr ||
      EFI_ERROR(ParseCapsuleImage(Private->Buffer, Private->LoadedSize, &Layout))) {
    return FALSE;
  }
  if (WouldFillNoArray(Capsules, *Count, &Layout)) {
    *Status = EFI_INVALID_PARAMETER;
    return TRUE;
  }
  *Status = HandOutCapsules(Private->Buffer, &Layout, Capsules, Count);
  return TRUE;
}

}  // namespace

VOID ForgetLoadedCopy(CAPSULE_STORAGE_PRIVATE *Private) { ReplaceBuffer(Private, nullptr); }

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
  ReplaceBuffer(Private, nullptr);
  Private->BufferSize = List.ImageSize;

  // From here on the file of an earlier save may be overwritten or deleted:
  // it counts as stored again only once this save has succeeded. Its handle
  // stays open during the write and is closed after it.
  FILE_HANDLE Superseded(Private->File);
  Private->File = nullptr;
  Private->Image.Source = RecordedNothing;
  // The file a pending record names stays as it is until a commit replaces
  // that record: until then it is the update the next boot restores.
  RECORDED_IMAGE Written;
  Status = WriteCapsuleFile(Private, &List, LiveRecordFileOn(&Private->PartitionGuid), &Written);
  Superseded.Reset(nullptr);
  if (!EFI_ERROR(Status)) {
    Private->Image = Written;
  }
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
  // Only an image this boot's save wrote or a restore's record named is
  // handed out; any other file on the partition is not vouched for.
  if (Private->Image.Source == RecordedNothing) {
    Trace("load refused: nothing saved or restored in this boot");
    return EFI_NOT_READY;
  }
  EFI_STATUS Repeated;
  if (ListHandedOutAgain(Private, Capsules, Count, &Repeated)) {
    Trace("load of the copy handed out before", static_cast<UINT64>(*Count), "capsules", TRACE_STATUS{Repeated});
    return Repeated;
  }

  // Declared in this order so that a refused file is closed before its
  // contents are freed.
  POOL_BUFFER<VOID> Contents;
  FILE_HANDLE File;
  UINTN ContentsSize = 0;
  CAPSULE_IMAGE_LAYOUT Layout;
  EFI_STATUS Status = OpenCapsuleFile(Private->FileSystem, Private->FileNames, Private->FileNameCount, &Private->Image,
                                      &File, &Contents, &ContentsSize, &Layout);
  // A file whose capsules do not lie inside its bytes is refused whole:
  // no pointer is handed out and the driver's state stays as it was.
  if (Status == EFI_VOLUME_CORRUPTED) {
    *Count = 0;
  }
  if (EFI_ERROR(Status)) {
    Trace("load", TRACE_STATUS{Status});
    return Status;
  }
  if (WouldFillNoArray(Capsules, *Count, &Layout)) {
    return EFI_INVALID_PARAMETER;
  }

  // The handle File held before is closed (unless the firmware handed back
  // the same one); the new one, and the buffer, belong to the context record
  // from here on.
  FILE_HANDLE Held(Private->File);
  Held.Reset(File.Release());
  Private->File = Held.Release();
  Private->LoadedSize = ContentsSize;
  ReplaceBuffer(Private, Contents.Release());

  Status = HandOutCapsules(Private->Buffer, &Layout, Capsules, Count);
  Private->BufferHandedOut = !EFI_ERROR(Status) && Layout.Count > 0;
  Trace("load", static_cast<UINT64>(*Count), "capsules", TRACE_STATUS{Status});
  return Status;
}

EFI_STATUS EFIAPI CapsuleStorageDeleteFile(CAPSULE_STORAGE_PROTOCOL *This) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (CapsuleStorageRefusesWork(Private) || Private->File == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Delete closes the handle whatever it reports, so it is never used again.
  // A warning means the file is still there: not a success for the caller.
  FILE_HANDLE File(Private->File);
  Private->File = nullptr;
  if (Private->Image.Source == RecordedBySave) {
    Private->Image.Source = RecordedNothing;
  }
  EFI_STATUS Status = File.Delete();
  if (Status != EFI_SUCCESS && !EFI_ERROR(Status)) {
    Status = EFI_DEVICE_ERROR;
  }
  Trace("delete", TRACE_STATUS{Status});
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
