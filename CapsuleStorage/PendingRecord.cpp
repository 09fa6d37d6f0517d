// SPDX-License-Identifier: BSD-2-Clause-Patent
// The pending-update record through the variable services: written by the
// commit before the reset, read back, judged and deleted by the restore after
// it.
#include "PendingRecord.h"

#include "CapsuleFileNames.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/Trace.h>

namespace {

constexpr CHAR16 kPendingRecordName[] = PENDING_RECORD_VARIABLE_NAME;
constexpr CHAR16 kCapsuleUpdateDataName[] = CAPSULE_UPDATE_DATA_VARIABLE_NAME;

// The variable services take a name they never write through.
CHAR16 *VariableName(const CHAR16 *Name) { return const_cast<CHAR16 *>(Name); }

}  // namespace

EFI_STATUS WritePendingRecord(const RECORDED_IMAGE *Image) {
  CAPSULE_STORAGE_PENDING_RECORD Record;
  BuildPendingRecord(Image, &Record);
  EFI_STATUS Status = mRuntimeServices->SetVariable(VariableName(kPendingRecordName), &gEfiCapsuleVendorGuid,
                                                    PENDING_RECORD_ATTRIBUTES, sizeof(Record), &Record);
  if (EFI_ERROR(Status)) {
    Trace("record not written", TRACE_STATUS{Status});
    return Status;
  }
  UINT64 CapsuleUpdateData = 0;
  Status = mRuntimeServices->SetVariable(VariableName(kCapsuleUpdateDataName), &gEfiCapsuleVendorGuid,
                                         PENDING_RECORD_ATTRIBUTES, sizeof(CapsuleUpdateData), &CapsuleUpdateData);
  if (EFI_ERROR(Status)) {
    // Half a commit is none: the next boot must not restore an update the
    // caller was told was not committed. The caller hears the failure that
    // stopped the commit; a withdrawal that fails too has no better status.
    (void)mRuntimeServices->SetVariable(VariableName(kPendingRecordName), &gEfiCapsuleVendorGuid,
                                        PENDING_RECORD_ATTRIBUTES, 0, nullptr);
    Trace("record withdrawn: capsule variable not written", TRACE_STATUS{Status});
    return Status;
  }
  Trace("record written: image size", Image->ImageSize, "partition", &Record.PartitionGuid, "name",
        static_cast<UINT64>(Image->NameIndex), "digest", Image->ImageDigest);
  return Status;
}

// Every failure to get hold of the record's bytes reads as "no acceptable
// record". The variable may change between the size probe and the read: a
// second read that fails (also for a record that grew) is malformed, and a
// record that shrank is judged by the size the second read reports.
EFI_STATUS ReadPendingRecord(RECORDED_IMAGE *Recorded) {
  UINTN Size = 0;
  EFI_STATUS Status =
      mRuntimeServices->GetVariable(VariableName(kPendingRecordName), &gEfiCapsuleVendorGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Trace("no record", TRACE_STATUS{Status});
    return EFI_NOT_FOUND;
  }
  POOL_BUFFER<UINT8> Buffer(static_cast<UINT8 *>(AllocatePoolBs(Size)));
  if (!Buffer) {
    return EFI_UNSUPPORTED;
  }
  UINTN ReadSize = Size;
  Status = mRuntimeServices->GetVariable(VariableName(kPendingRecordName), &gEfiCapsuleVendorGuid, nullptr, &ReadSize,
                                         Buffer.Get());
  if (EFI_ERROR(Status) || ReadSize > Size) {
    Trace("record not read", TRACE_STATUS{Status});
    return EFI_UNSUPPORTED;
  }
  Status = JudgePendingRecord(Buffer.Get(), ReadSize, Recorded);
  if (EFI_ERROR(Status)) {
    Trace("record judged malformed, size", static_cast<UINT64>(ReadSize));
    return Status;
  }
  if (Recorded->HasPartition) {
    Trace("record judged sound: image size", Recorded->ImageSize, "partition", &Recorded->PartitionGuid, "name",
          static_cast<UINT64>(Recorded->NameIndex), "digest", Recorded->ImageDigest, "identity",
          static_cast<UINT64>(Recorded->HasIdentity));
  } else {
    Trace("record judged sound without a partition, size", static_cast<UINT64>(ReadSize));
  }
  return EFI_SUCCESS;
}

// Only a full-size record names a file: a variable of any other size does
// not fit the buffer and answers EFI_BUFFER_TOO_SMALL.
UINTN LiveRecordFileOn(const EFI_GUID *PartitionGuid) {
  CAPSULE_STORAGE_PENDING_RECORD Record;
  UINTN Size = sizeof(Record);
  EFI_STATUS Status =
      mRuntimeServices->GetVariable(VariableName(kPendingRecordName), &gEfiCapsuleVendorGuid, nullptr, &Size, &Record);
  EFI_GUID Recorded;
  UINT16 NameIndex = 0;
  if (EFI_ERROR(Status) || Size > sizeof(Record) || !RecordNamesFile(&Record, Size, &Recorded, &NameIndex) ||
      CompareBuffer(&Recorded, PartitionGuid, sizeof(EFI_GUID)) != 0) {
    return CAPSULE_FILE_NAME_COUNT;
  }
  return NameIndex;
}

// A record that cannot be deleted would restore the update again at every
// boot, so that failure is the restore's.
EFI_STATUS ConsumePendingRecord() {
  EFI_STATUS Status = mConvertedRuntimeServices->SetVariable(VariableName(kPendingRecordName), &gEfiCapsuleVendorGuid,
                                                             PENDING_RECORD_ATTRIBUTES, 0, nullptr);
  Trace("record consumed", TRACE_STATUS{Status});
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  return EFI_SUCCESS;
}
