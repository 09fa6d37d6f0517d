// SPDX-License-Identifier: BSD-2-Clause-Patent
// Building and judging the pending-update record's bytes, and judging a
// capsule file against the image a record or a save vouches for.
#include "PendingRecordFormat.h"

#include "CapsuleFileNames.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Unaligned.h>
#include <Library/FirmwareServices/Xxh64.h>

namespace {

// The record must be at least as long as its first word to be judged.
constexpr UINTN kMinimumJudgedSize = sizeof(UINT64);
constexpr UINTN kIdentityOffset = offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved3);

}  // namespace

VOID BuildPendingRecord(const RECORDED_IMAGE *Image, CAPSULE_STORAGE_PENDING_RECORD *Record) {
  ZeroBuffer(Record, sizeof(*Record));
  Record->ImageSize = static_cast<UINT32>(Image->ImageSize);
  CopyBuffer(&Record->PartitionGuid, &Image->PartitionGuid, sizeof(EFI_GUID));
  if (Image->HasIdentity) {
    PENDING_RECORD_IDENTITY Identity = {PENDING_RECORD_IDENTITY_SIGNATURE,
                                        PENDING_RECORD_IDENTITY_MAJOR_VERSION,
                                        PENDING_RECORD_IDENTITY_MINOR_VERSION,
                                        Image->NameIndex,
                                        Image->ImageSize,
                                        Image->ImageDigest};
    CopyBuffer(Record->Reserved3, &Identity, sizeof(Identity));
  }
}

// Data may come from a variable of any length at any address: every field is
// read by copying and only when Size covers it.
EFI_STATUS JudgePendingRecord(const VOID *Data, UINTN Size, RECORDED_IMAGE *Image) {
  ZeroBuffer(Image, sizeof(*Image));
  Image->Source = RecordedByRecord;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  if (Size < kMinimumJudgedSize) {
    return EFI_UNSUPPORTED;
  }
  if (ReadUnaligned<UINT64>(Bytes + offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved0)) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Only a full-size record is checked further and names a partition; any
  // other length is accepted as it is.
  if (Size != sizeof(CAPSULE_STORAGE_PENDING_RECORD)) {
    return EFI_SUCCESS;
  }
  if (ReadUnaligned<UINT16>(Bytes + offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved2)) != 0) {
    return EFI_UNSUPPORTED;
  }
  CopyBuffer(&Image->PartitionGuid, Bytes + offsetof(CAPSULE_STORAGE_PENDING_RECORD, PartitionGuid), sizeof(EFI_GUID));
  Image->HasPartition = TRUE;
  UINT32 ImageSize = ReadUnaligned<UINT32>(Bytes + offsetof(CAPSULE_STORAGE_PENDING_RECORD, ImageSize));
  Image->ImageSize = ImageSize;

  PENDING_RECORD_IDENTITY Identity;
  CopyBuffer(&Identity, Bytes + kIdentityOffset, sizeof(Identity));
  if (Identity.Signature != PENDING_RECORD_IDENTITY_SIGNATURE) {
    return EFI_SUCCESS;
  }
  // A block that says it is one but cannot be followed vouches for nothing;
  // the record is not taken as one without it either. Any minor version is
  // read by the fields of its major version.
  if (Identity.MajorVersion != PENDING_RECORD_IDENTITY_MAJOR_VERSION || Identity.NameIndex >= CAPSULE_FILE_NAME_COUNT ||
      static_cast<UINT32>(Identity.ImageSize) != ImageSize) {
    return EFI_UNSUPPORTED;
  }
  Image->HasIdentity = TRUE;
  Image->NameIndex = Identity.NameIndex;
  Image->ImageSize = Identity.ImageSize;
  Image->ImageDigest = Identity.ImageDigest;
  return EFI_SUCCESS;
}

BOOLEAN RecordNamesFile(const VOID *Data, UINTN Size, EFI_GUID *PartitionGuid, UINT16 *NameIndex) {
  if (Size != sizeof(CAPSULE_STORAGE_PENDING_RECORD)) {
    return FALSE;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  PENDING_RECORD_IDENTITY Identity;
  CopyBuffer(&Identity, Bytes + kIdentityOffset, sizeof(Identity));
  if (Identity.Signature != PENDING_RECORD_IDENTITY_SIGNATURE || Identity.NameIndex >= CAPSULE_FILE_NAME_COUNT) {
    return FALSE;
  }
  CopyBuffer(PartitionGuid, Bytes + offsetof(CAPSULE_STORAGE_PENDING_RECORD, PartitionGuid), sizeof(EFI_GUID));
  *NameIndex = Identity.NameIndex;
  return TRUE;
}

BOOLEAN MayHoldRecordedImage(const RECORDED_IMAGE *Image, UINTN NameIndex) {
  return !Image->HasIdentity || Image->NameIndex == NameIndex;
}

EFI_STATUS JudgeCapsuleFile(const RECORDED_IMAGE *Image, const VOID *Contents, UINTN Size,
                            CAPSULE_IMAGE_LAYOUT *Layout) {
  if (EFI_ERROR(ParseCapsuleImage(Contents, Size, Layout))) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (!HasRecordedSize(Image, Layout->UsedSize)) {
    return EFI_NOT_FOUND;
  }
  if (Image->HasIdentity && Xxh64(Contents, Layout->UsedSize) != Image->ImageDigest) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}
