/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The outcome of the last update the driver was asked to restore, kept in
// the variable "CapsuleStorageOutcome" (layout and rules in the protocol
// header). The context record holds the outcome being built in this boot;
// each step that adds to it writes the variable once. A write that fails is
// traced and changes no operation's status.
#ifndef RESTORE_OUTCOME_H_
#define RESTORE_OUTCOME_H_

#include <Uefi/Uefi.h>

#include <CapsuleStorageProtocol.h>
#include <CapsuleStorage/PendingRecordFormat.h>

#define RESTORE_OUTCOME_VARIABLE_NAME u"CapsuleStorageOutcome"
#define RESTORE_OUTCOME_ATTRIBUTES                                                                                     \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
static_assert(sizeof(CAPSULE_STORAGE_OUTCOME) == 88, "the outcome is 88 bytes");
static_assert(offsetof(CAPSULE_STORAGE_OUTCOME, Writer) == 6, "Writer");
static_assert(offsetof(CAPSULE_STORAGE_OUTCOME, Flags) == 7, "Flags");
static_assert(offsetof(CAPSULE_STORAGE_OUTCOME, ImageDigest) == 16, "ImageDigest");
static_assert(offsetof(CAPSULE_STORAGE_OUTCOME, LoadFinding) == 42, "LoadFinding");
static_assert(offsetof(CAPSULE_STORAGE_OUTCOME, LoadStatus) == 72, "LoadStatus");

extern "C" EFI_GUID gCapsuleStorageOutcomeGuid;

// Op 1 read a record (Recorded NULL when it was malformed or not read) and
// ends with Status; RecordKept when the record stays in the store. Starts
// this boot's outcome and writes it, except for a kept record whose refusal
// the variable holds already.
VOID NoteRestore(CAPSULE_STORAGE_OUTCOME *Outcome, const RECORDED_IMAGE *Recorded, EFI_STATUS Status,
                 BOOLEAN RecordKept);
// A load of the image Vouched (the driver's, as the load left it) with Capacity room answered Status, *Count capsules
// and Finding. Added when the image is the one a successful op 1 of this boot named, the answer is final (not an array
// too small), and no load was noted yet or the noted one failed and this one succeeded.
VOID NoteRestoreLoad(CAPSULE_STORAGE_OUTCOME *Outcome, const RECORDED_IMAGE &Vouched, EFI_STATUS Status, UINTN Capacity,
                     UINTN Count, UINT8 Finding);
// DeleteFile of the image Vouched (as it was before the delete) answered
// Status; added once, for the image a successful op 1 of this boot named.
VOID NoteRestoreDelete(CAPSULE_STORAGE_OUTCOME *Outcome, const RECORDED_IMAGE &Vouched, EFI_STATUS Status);

#endif
