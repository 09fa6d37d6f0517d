// SPDX-License-Identifier: BSD-2-Clause-Patent
// Building and judging the pending-update record's bytes.
#include "PendingRecordFormat.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Unaligned.h>

namespace {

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
