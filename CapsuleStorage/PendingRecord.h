/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The pending-update record through the variable services: written by the
// commit before the reset, read, judged and consumed by the restore after it.
// Its format is in PendingRecordFormat.h.
#ifndef PENDING_RECORD_H_
#define PENDING_RECORD_H_

#include "PendingRecordFormat.h"

// Writes the record of *Image, then the capsule variable.
// When the second write fails the record is deleted again and that failure
// returned; a failing first write is returned as is.
EFI_STATUS WritePendingRecord(const RECORDED_IMAGE *Image);
// Reads and judges the record into *Recorded: EFI_NOT_FOUND when there is
// none (the size probe finds nothing to read), EFI_UNSUPPORTED when it is
// malformed or could not be read. The context is not touched: what the record
// names becomes the driver's only once the restore found it.
EFI_STATUS ReadPendingRecord(RECORDED_IMAGE *Recorded);
// The index of the file name that the record in the variable store names
// on the partition PartitionGuid, as RecordNamesFile reads it whatever its
// version; CAPSULE_FILE_NAME_COUNT when there is no record, it names no
// file or another partition, or it cannot be read (a record that cannot be
// read cannot be restored either).
UINTN LiveRecordFileOn(const EFI_GUID *PartitionGuid);
// Deletes the record a restore has read, through the table pointer that
// follows the address switch. A record already gone counts as consumed
// (EFI_SUCCESS); any other failure is returned.
EFI_STATUS ConsumePendingRecord();

#endif
