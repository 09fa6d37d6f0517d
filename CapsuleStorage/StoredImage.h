/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// STORED_IMAGE: the one owner of the image the driver vouches for in this
// boot, held by the context record. It owns the open capsule file, the copy
// a load read, and where the image came from; save, vouch (a successful
// op 1), load (with its hand-out) and delete are its only transitions.
//
// Its rules:
// - What a load may hand out is the image a save of this boot wrote, while
//   it is in place, or the one a successful op 1's record names; before
//   either, nothing (EFI_NOT_READY). A delete of a save's file withdraws it.
// - The file is the one the last successful save or load left open. A save
//   closes the file held before once its own write is done (the earlier
//   file may be the one it writes over); a load closes it when it opens
//   another; a delete consumes it. A failed save leaves no file open.
// - Only a load makes a copy, in pool. Until its capsules are handed out the
//   copy is the owner's, and the next save, vouch or load frees it (a load
//   reads the file again). Once handed out it is the callers' for good and
//   never freed: while its file is open and nothing was saved or vouched
//   since, a load lists it again without reading or allocating; a save, a
//   vouch or a load after a delete lets go of it.
// - A zero-filled STORED_IMAGE is the empty owner (the context record is
//   zero-filled and never freed).
#ifndef STORED_IMAGE_H_
#define STORED_IMAGE_H_

#include <Uefi/Uefi.h>

#include "CapsuleContainer.h"
#include "CapsuleFileNames.h"
#include "PendingRecordFormat.h"

#include <Library/FirmwareServices/FileHandle.h>
#include <Library/FirmwareServices/PoolBuffer.h>

// The volume a transition works on and the names the file may have there.
struct CAPSULE_VOLUME {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  const CAPSULE_FILE_NAME *FileNames;
  UINTN FileNameCount;
};

class STORED_IMAGE {
public:
  // Writes the image of List on Volume (the first name that takes it whole,
  // never KeptName: see WriteCapsuleFile) and vouches for it on the
  // partition PartitionGuid. Whatever happens, the image vouched for before
  // and the copy go; on failure no file is open. The status of
  // WriteCapsuleFile.
  EFI_STATUS Save(const CAPSULE_VOLUME &Volume, const EFI_GUID &PartitionGuid, const CAPSULE_SAVE_LIST &List,
                  UINTN KeptName);

  // Vouches for the image a record names (op 1 found its partition); the
  // copy goes, the file stays open.
  VOID Vouch(const RECORDED_IMAGE &Recorded);

  // Hands out the capsules of the image vouched for: *Count is in, the
  // capacity of Capsules; out, the capsules stored. EFI_NOT_READY nothing
  // vouched for; EFI_INVALID_PARAMETER Capsules NULL with room claimed for
  // them; EFI_OUT_OF_RESOURCES the array too small (the file stays open, the
  // copy kept) or no pool; the failures of OpenCapsuleFile (*Count 0 for
  // EFI_VOLUME_CORRUPTED), which leave the owner as it was. *Finding: what
  // the file held, as OpenCapsuleFile tells it (the image for a copy listed
  // again, left as it was for a load refused before any file was read).
  EFI_STATUS Load(const CAPSULE_VOLUME &Volume, VOID **Capsules, UINTN *Count, UINT8 *Finding);

  // Deletes the open file: EFI_UNSUPPORTED none is open; EFI_DEVICE_ERROR the
  // firmware kept it (a warning); else the deletion's status. No file is open
  // afterwards either way, and a save's image is no longer vouched for.
  EFI_STATUS Delete();

  // What the owner holds.
  const RECORDED_IMAGE &Vouched() const { return mVouched; }
  BOOLEAN FileOpen() const { return mFile ? TRUE : FALSE; }
  EFI_FILE_PROTOCOL *File() const { return mFile.Get(); }
  // The copy a load will list again (handed out) or that the owner keeps
  // (not yet handed out); NULL when there is none.
  const VOID *Copy() const { return HeldCopy(); }

private:
  VOID *HeldCopy() const { return mHandedOut != nullptr ? mHandedOut : mCopy.Get(); }
  // Lets go of the copy: frees one not handed out, leaves one handed out
  // to its holders.
  VOID DropCopy();

  FILE_HANDLE mFile;
  POOL_BUFFER<VOID> mCopy;  // read by the last load, not handed out
  VOID *mHandedOut;         // the copy whose capsules were handed out, while current
  // Where the capsules of whichever copy is held lie: how many (at most
  // 255, a count byte) and the first one's offset (0 or 16).
  UINT8 mCopyCount;
  UINT8 mCopyFirstOffset;
  RECORDED_IMAGE mVouched;
};

#endif
