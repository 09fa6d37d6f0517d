// The pending-update record: built and written by the commit before the
// reset, read back and judged by the restore after it.
#include "PendingRecord.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/Unaligned.h>

namespace {

CHAR16 mPendingRecordName[] = PENDING_RECORD_VARIABLE_NAME;
CHAR16 mCapsuleUpdateDataName[] = CAPSULE_UPDATE_DATA_VARIABLE_NAME;

// The record must be at least as long as its first word to be judged.
constexpr UINTN kMinimumJudgedSize = sizeof(UINT64);

}  // namespace

VOID BuildPendingRecord(UINT32 ImageSize, const EFI_GUID *PartitionGuid, CAPSULE_STORAGE_PENDING_RECORD *Record) {
  ZeroBuffer(Record, sizeof(*Record));
  Record->ImageSize = ImageSize;
  CopyBuffer(&Record->PartitionGuid, PartitionGuid, sizeof(EFI_GUID));
}

// Data may come from a variable of any length at any address: every field is
// read byte by byte and only when Size covers it.
EFI_STATUS JudgePendingRecord(const VOID *Data, UINTN Size, EFI_GUID *PartitionGuid, BOOLEAN *HasGuid) {
  *HasGuid = FALSE;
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
  CopyBuffer(PartitionGuid, Bytes + offsetof(CAPSULE_STORAGE_PENDING_RECORD, PartitionGuid), sizeof(EFI_GUID));
  *HasGuid = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS WritePendingRecord(CAPSULE_STORAGE_PRIVATE *Private) {
  CAPSULE_STORAGE_PENDING_RECORD Record;
  BuildPendingRecord(static_cast<UINT32>(Private->BufferSize), &Private->PartitionGuid, &Record);
  EFI_STATUS Status = mRuntimeServices->SetVariable(mPendingRecordName, &gEfiCapsuleVendorGuid,
                                                    PENDING_RECORD_ATTRIBUTES, sizeof(Record), &Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 CapsuleUpdateData = 0;
  Status = mRuntimeServices->SetVariable(mCapsuleUpdateDataName, &gEfiCapsuleVendorGuid, PENDING_RECORD_ATTRIBUTES,
                                         sizeof(CapsuleUpdateData), &CapsuleUpdateData);
  if (EFI_ERROR(Status)) {
    // Half a commit is none: the next boot must not restore an update the
    // caller was told was not committed.
    mRuntimeServices->SetVariable(mPendingRecordName, &gEfiCapsuleVendorGuid, PENDING_RECORD_ATTRIBUTES, 0, nullptr);
  }
  return Status;
}

// Every failure to get hold of the record's bytes reads as "no acceptable
// record". The variable may change between the size probe and the read: a
// second read that fails (also for a record that grew) is malformed, and a
// record that shrank is judged by the size the second read reports.
EFI_STATUS ReadPendingRecord(CAPSULE_STORAGE_PRIVATE *Private) {
  UINTN Size = 0;
  EFI_STATUS Status = mRuntimeServices->GetVariable(mPendingRecordName, &gEfiCapsuleVendorGuid, nullptr, &Size,
                                                    nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_UNSUPPORTED;
  }
  POOL_BUFFER<UINT8> Buffer(static_cast<UINT8 *>(AllocatePoolBs(Size)));
  if (!Buffer) {
    return EFI_UNSUPPORTED;
  }
  UINTN ReadSize = Size;
  Status = mRuntimeServices->GetVariable(mPendingRecordName, &gEfiCapsuleVendorGuid, nullptr, &ReadSize,
                                         Buffer.Get());
  if (EFI_ERROR(Status) || ReadSize > Size) {
    return EFI_UNSUPPORTED;
  }
  EFI_GUID PartitionGuid;
  BOOLEAN HasGuid = FALSE;
  Status = JudgePendingRecord(Buffer.Get(), ReadSize, &PartitionGuid, &HasGuid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Private->RecordedImageSize = 0;
  if (HasGuid) {
    CopyBuffer(&Private->PartitionGuid, &PartitionGuid, sizeof(EFI_GUID));
    Private->RecordedImageSize =
        ReadUnaligned<UINT32>(Buffer.Get() + offsetof(CAPSULE_STORAGE_PENDING_RECORD, ImageSize));
  }
  return EFI_SUCCESS;
}
