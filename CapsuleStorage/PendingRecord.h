/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The pending-update record through the variable services: written by the
// commit before the reset, read, judged and consumed by the restore after it.
// Its format is in PendingRecordFormat.h.
#ifndef PENDING_RECORD_H_
#define PENDING_RECORD_H_

#include "CapsuleStoragePrivate.h"
#include "PendingRecordFormat.h"

// Writes the record of Private->Image, then the capsule variable.
// When the second write fails the record is deleted again and that failure
// returned; a failing first write is returned as is.
EFI_STATUS WritePendingRecord(CAPSULE_STORAGE_PRIVATE *Private);
// Reads and judges the record into *Recorded: EFI_UNSUPPORTED when there is
// none or it is malformed. A full-size record also sets PartitionGuid.
EFI_STATUS ReadPendingRecord(CAPSULE_STORAGE_PRIVATE *Private, RECORDED_IMAGE *Recorded);
// Deletes the record a restore has read, through the table pointer that
// follows the address switch. A record already gone counts as consumed
// (EFI_SUCCESS); any other failure is returned.
EFI_STATUS ConsumePendingRecord();

#endif
