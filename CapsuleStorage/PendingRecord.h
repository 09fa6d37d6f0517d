// The pending-update record: "CapsuleUpdateDataHDD" (160 bytes) and the
// 8-byte "CapsuleUpdateData" beside it, under the capsule vendor GUID.
#ifndef PENDING_RECORD_H_
#define PENDING_RECORD_H_

#include "CapsuleStoragePrivate.h"

#define PENDING_RECORD_VARIABLE_NAME u"CapsuleUpdateDataHDD"
#define CAPSULE_UPDATE_DATA_VARIABLE_NAME u"CapsuleUpdateData"
#define PENDING_RECORD_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

struct CAPSULE_STORAGE_PENDING_RECORD {
  UINT64 Reserved0;
  UINT32 Reserved1;
  UINT32 ImageSize;
  EFI_GUID PartitionGuid;
  UINT16 Reserved2;
  UINT8 Reserved3[126];
};
static_assert(sizeof(CAPSULE_STORAGE_PENDING_RECORD) == 160, "the record is 160 bytes");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved1) == 8, "Reserved1");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, ImageSize) == 12, "ImageSize");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, PartitionGuid) == 16, "PartitionGuid");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved2) == 32, "Reserved2");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved3) == 34, "Reserved3");

// The record's bytes for an image size and partition (shared with the tools).
VOID BuildPendingRecord(UINT32 ImageSize, const EFI_GUID *PartitionGuid, CAPSULE_STORAGE_PENDING_RECORD *Record);

// Judges Size bytes of a stored record: EFI_UNSUPPORTED when malformed.
// On success *HasGuid tells whether *PartitionGuid was taken from it (only
// a full-size record carries one). Reads nothing outside Data[0..Size).
EFI_STATUS JudgePendingRecord(const VOID *Data, UINTN Size, EFI_GUID *PartitionGuid, BOOLEAN *HasGuid);

// Writes the record (BufferSize, PartitionGuid), then the capsule variable.
// When the second write fails the record is deleted again and that failure
// returned; a failing first write is returned as is.
EFI_STATUS WritePendingRecord(CAPSULE_STORAGE_PRIVATE *Private);
// Reads and judges the record: EFI_UNSUPPORTED when there is none or it is
// malformed. A full-size record sets PartitionGuid and RecordedImageSize.
EFI_STATUS ReadPendingRecord(CAPSULE_STORAGE_PRIVATE *Private);

#endif
