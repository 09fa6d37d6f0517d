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

EFI_STATUS EFIAPI CapsuleStorageSaveCapsules(CAPSULE_STORAGE_PROTOCOL *This, EFI_CAPSULE_HEADER **Capsules,
                                             UINTN Count) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (CapsuleStorageRefusesWork(Private) || Private->FileSystem == nullptr) {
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
  if (CapsuleStorageRefusesWork(Private) || Private->FileSystem == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Repeated;
  if (ListHandedOutAgain(Private, Capsules, Count, &Repeated)) {
    return Repeated;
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
  if (WouldFillNoArray(Capsules, *Count, &Layout)) {
    File->Close(File);
    mBootServices->FreePool(Contents);
    return EFI_INVALID_PARAMETER;
  }

  EFI_FILE_PROTOCOL *Superseded = Private->File;
  Private->File = File;
  CloseSupersededFile(Private, Superseded);
  ReplaceBuffer(Private, Contents);
  Private->LoadedSize = ContentsSize;

  Status = HandOutCapsules(Contents, &Layout, Capsules, Count);
  Private->BufferHandedOut = !EFI_ERROR(Status) && Layout.Count > 0;
  return Status;
}

EFI_STATUS EFIAPI CapsuleStorageDeleteFile(CAPSULE_STORAGE_PROTOCOL *This) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (CapsuleStorageRefusesWork(Private) || Private->File == nullptr) {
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
  if (CapsuleStorageRefusesWork(Private) || Private->FileSystem == nullptr) {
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
