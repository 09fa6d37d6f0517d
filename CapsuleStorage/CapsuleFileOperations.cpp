// The four protocol operations on the capsule file: save, load, delete and
// the free space of the volume.
#include "CapsuleContainer.h"
#include "CapsuleFile.h"
#include "CapsuleStoragePrivate.h"

#include <Library/FirmwareServices/FirmwareServices.h>

namespace {

// Makes Buffer the contents of the load that just succeeded, or none for a
// save (which keeps no copy of its image). The buffer held before goes,
// unless a load handed out capsule pointers into it.
VOID ReplaceBuffer(CAPSULE_STORAGE_PRIVATE *Private, VOID *Buffer) {
  if (!Private->BufferHandedOut && Private->Buffer != nullptr && Private->Buffer != Buffer) {
    mBootServices->FreePool(Private->Buffer);
  }
  Private->Buffer = Buffer;
  Private->BufferHandedOut = FALSE;
}

// Closes the handle that File held before a save or load replaced it.
VOID CloseSupersededFile(CAPSULE_STORAGE_PRIVATE *Private, EFI_FILE_PROTOCOL *Superseded) {
  if (Superseded != nullptr && Superseded != Private->File) {
    Superseded->Close(Superseded);
  }
}

}  // namespace

EFI_STATUS EFIAPI CapsuleStorageSaveCapsules(CAPSULE_STORAGE_PROTOCOL *This, EFI_CAPSULE_HEADER **Capsules,
                                             UINTN Count) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (Private->AtRuntime || Private->FileSystem == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // The image is never packed in memory: the file gets it piece by piece.
  CAPSULE_SAVE_LIST List;
  EFI_STATUS Status = BuildSaveList(Capsules, Count, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ReplaceBuffer(Private, nullptr);
  Private->BufferSize = List.ImageSize;

  // From here on the file of an earlier save may be overwritten or deleted:
  // it counts as stored again only once this save has succeeded.
  EFI_FILE_PROTOCOL *Superseded = Private->File;
  Private->File = nullptr;
  Private->ImageStored = FALSE;
  Status = WriteCapsuleFile(Private, &List);
  if (Superseded != nullptr) {
    Superseded->Close(Superseded);
  }
  Private->ImageStored = !EFI_ERROR(Status);
  return Status;
}

EFI_STATUS EFIAPI CapsuleStorageLoadCapsules(CAPSULE_STORAGE_PROTOCOL *This, VOID **Capsules, UINTN *Count) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (Private->AtRuntime || Private->FileSystem == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Count == nullptr || (Capsules == nullptr && *Count != 0)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_FILE_PROTOCOL *File = nullptr;
  VOID *Contents = nullptr;
  UINTN ContentsSize = 0;
  EFI_STATUS Status = OpenCapsuleFile(Private->FileSystem, Private->FileNames, Private->FileNameCount,
                                      Private->RecordedImageSize, &File, &Contents, &ContentsSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // A file whose capsules do not lie inside its bytes is refused whole:
  // no pointer is handed out and the driver's state stays as it was.
  CAPSULE_IMAGE_LAYOUT Layout;
  if (EFI_ERROR(ParseCapsuleImage(Contents, ContentsSize, &Layout))) {
    File->Close(File);
    mBootServices->FreePool(Contents);
    *Count = 0;
    return EFI_VOLUME_CORRUPTED;
  }

  EFI_FILE_PROTOCOL *Superseded = Private->File;
  Private->File = File;
  CloseSupersededFile(Private, Superseded);
  ReplaceBuffer(Private, Contents);

  UINTN Capacity = *Count;
  *Count = Layout.Count;
  if (Layout.Count > Capacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListCapsules(Contents, &Layout, Capsules);
  Private->BufferHandedOut = Layout.Count > 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CapsuleStorageDeleteFile(CAPSULE_STORAGE_PROTOCOL *This) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (Private->AtRuntime || Private->File == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Delete closes the handle whatever it reports, so it is never used again.
  // A warning means the file is still there: not a success for the caller.
  EFI_FILE_PROTOCOL *File = Private->File;
  Private->File = nullptr;
  Private->ImageStored = FALSE;
  EFI_STATUS Status = File->Delete(File);
  if (Status != EFI_SUCCESS && !EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  return Status;
}

EFI_STATUS EFIAPI CapsuleStorageGetFreeSpace(CAPSULE_STORAGE_PROTOCOL *This, VOID *, VOID *, UINT64 *FreeSpace) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (Private->AtRuntime || Private->FileSystem == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (FreeSpace == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_SYSTEM_INFO *Info = nullptr;
  EFI_STATUS Status = GetVolumeInfo(&Info, Private->FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *FreeSpace = Info->FreeSpace;
  mBootServices->FreePool(Info);
  return EFI_SUCCESS;
}
