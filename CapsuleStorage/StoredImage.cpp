// SPDX-License-Identifier: BSD-2-Clause-Patent
// The transitions of STORED_IMAGE: save, vouch, load with its hand-out, and
// delete.
#include "StoredImage.h"

#include "CapsuleFile.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Trace.h>

namespace {

// A NULL array can only answer a call whose capacity is too small anyway
// (the count needed is then reported); with room claimed for the capsules
// it would be written through.
BOOLEAN WouldFillNoArray(VOID **Capsules, UINTN Capacity, const CAPSULE_IMAGE_LAYOUT *Layout) {
  return Capsules == nullptr && Layout->Count <= Capacity && Layout->Count != 0;
}

}  // namespace

VOID STORED_IMAGE::DropCopy() {
  mCopy.Reset(nullptr);
  mHandedOut = nullptr;
}

EFI_STATUS STORED_IMAGE::Save(const CAPSULE_VOLUME &Volume, const EFI_GUID &PartitionGuid,
                              const CAPSULE_SAVE_LIST &List, UINTN KeptName) {
  DropCopy();
  // From here on the file of an earlier save may be written over or
  // deleted: it is vouched for again only once this save has succeeded. Its
  // handle stays open during the write and is closed after it.
  FILE_HANDLE Superseded(mFile.Release());
  ZeroBuffer(&mVouched, sizeof(mVouched));
  RECORDED_IMAGE Written;
  EFI_STATUS Status = WriteCapsuleFile(Volume, PartitionGuid, &List, KeptName, &mFile, &Written);
  if (!EFI_ERROR(Status)) {
    mVouched = Written;
  }
  return Status;
}

VOID STORED_IMAGE::Vouch(const RECORDED_IMAGE &Recorded) {
  DropCopy();
  mVouched = Recorded;
}

EFI_STATUS STORED_IMAGE::Load(const CAPSULE_VOLUME &Volume, VOID **Capsules, UINTN *Count, UINT8 *Finding) {
  // Only an image this boot's save wrote or a restore's record named is
  // handed out; any other file on the partition is not vouched for.
  if (mVouched.Source == RecordedNothing) {
    Trace("load refused: nothing saved or restored in this boot");
    return EFI_NOT_READY;
  }
  // A copy whose capsules were handed out is listed again while its file is
  // open; any other load reads the file.
  VOID *Image = mHandedOut;
  if (Image == nullptr || !mFile) {
    FILE_HANDLE File;
    POOL_BUFFER<VOID> Contents;
    UINTN ContentsSize = 0;
    CAPSULE_IMAGE_LAYOUT Layout;
    EFI_STATUS Status = OpenCapsuleFile(Volume.FileSystem, Volume.FileNames, Volume.FileNameCount, &mVouched, &File,
                                        &Contents, &ContentsSize, &Layout, Finding);
    // A file whose capsules do not lie inside its bytes is refused whole:
    // no pointer is handed out and the owner stays as it was.
    if (Status == EFI_VOLUME_CORRUPTED) {
      *Count = 0;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (WouldFillNoArray(Capsules, *Count, &Layout)) {
      return EFI_INVALID_PARAMETER;
    }
    // The file held before is closed (unless the firmware handed back the
    // same one), the copy held before let go of.
    mFile.Reset(File.Release());
    DropCopy();
    mCopy = static_cast<POOL_BUFFER<VOID> &&>(Contents);
    mCopyCount = static_cast<UINT8>(Layout.Count);
    mCopyFirstOffset = static_cast<UINT8>(Layout.FirstCapsuleOffset);
    Image = mCopy.Get();
  }
  CAPSULE_IMAGE_LAYOUT Layout = {};
  Layout.Count = mCopyCount;
  Layout.FirstCapsuleOffset = mCopyFirstOffset;
  if (WouldFillNoArray(Capsules, *Count, &Layout)) {
    return EFI_INVALID_PARAMETER;
  }

  UINTN Capacity = *Count;
  *Count = Layout.Count;
  if (Layout.Count > Capacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListCapsules(Image, &Layout, Capsules);
  // Callers may hold the pointers from now on: the copy is theirs.
  if (Layout.Count > 0 && mHandedOut == nullptr) {
    mHandedOut = mCopy.Release();
  }
  return EFI_SUCCESS;
}

EFI_STATUS STORED_IMAGE::Delete() {
  if (!mFile) {
    return EFI_UNSUPPORTED;
  }
  // With the file gone (or, to the caller's knowledge, gone) a later load
  // reads again; a copy handed out stays where its holders find it.
  if (mVouched.Source == RecordedBySave) {
    mVouched.Source = RecordedNothing;
  }
  // Delete closes the handle whatever it reports, so it is never used again.
  // A warning means the file is still there: not a success for the caller.
  EFI_STATUS Status = mFile.Delete();
  if (Status != EFI_SUCCESS && !EFI_ERROR(Status)) {
    Status = EFI_DEVICE_ERROR;
  }
  return Status;
}
