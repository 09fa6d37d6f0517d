// SPDX-License-Identifier: BSD-2-Clause-Patent
// Building and writing the outcome of this boot's restore.
#include "RestoreOutcome.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Trace.h>

extern "C" EFI_GUID gCapsuleStorageOutcomeGuid = CAPSULE_STORAGE_OUTCOME_GUID;

namespace {

constexpr CHAR16 kOutcomeName[] = RESTORE_OUTCOME_VARIABLE_NAME;

// The outcome a step may still add to: op 1 of this boot succeeded and the
// driver still vouches for the image its record named.
BOOLEAN FollowsRestore(const CAPSULE_STORAGE_OUTCOME *Outcome, const RECORDED_IMAGE &Vouched) {
  return (Outcome->Flags & CAPSULE_STORAGE_OUTCOME_RESTORE_RAN) != 0 && !EFI_ERROR(Outcome->RestoreStatus) &&
         Vouched.Source == RecordedByRecord;
}

// The outcome's bytes but its time (and whether there is one), which
// differ at every boot.
BOOLEAN SameApartFromTime(const CAPSULE_STORAGE_OUTCOME *First, CAPSULE_STORAGE_OUTCOME *Second) {
  Second->Flags = static_cast<UINT8>((Second->Flags & ~CAPSULE_STORAGE_OUTCOME_TIME) |
                                     (First->Flags & CAPSULE_STORAGE_OUTCOME_TIME));
  constexpr UINTN kTimeEnd = offsetof(CAPSULE_STORAGE_OUTCOME, Time) + sizeof(EFI_TIME);
  return CompareBuffer(First, Second, offsetof(CAPSULE_STORAGE_OUTCOME, Time)) == 0 &&
         CompareBuffer(reinterpret_cast<const UINT8 *>(First) + kTimeEnd,
                       reinterpret_cast<const UINT8 *>(Second) + kTimeEnd, sizeof(*First) - kTimeEnd) == 0;
}

// TRUE when the variable holds Outcome already, apart from its time.
BOOLEAN StoredAlready(const CAPSULE_STORAGE_OUTCOME *Outcome) {
  CAPSULE_STORAGE_OUTCOME Stored;
  UINTN Size = sizeof(Stored);
  EFI_STATUS Status = mRuntimeServices->GetVariable(const_cast<CHAR16 *>(kOutcomeName), &gCapsuleStorageOutcomeGuid,
                                                    nullptr, &Size, &Stored);
  return !EFI_ERROR(Status) && Size == sizeof(Stored) && SameApartFromTime(Outcome, &Stored);
}

__attribute__((noinline)) VOID WriteOutcome(const CAPSULE_STORAGE_OUTCOME *Outcome) {
  EFI_STATUS Status = mRuntimeServices->SetVariable(const_cast<CHAR16 *>(kOutcomeName), &gCapsuleStorageOutcomeGuid,
                                                    RESTORE_OUTCOME_ATTRIBUTES, sizeof(*Outcome),
                                                    const_cast<CAPSULE_STORAGE_OUTCOME *>(Outcome));
  // Only the administrator learns less: the operation's own status stands.
  Trace("outcome written, flags", static_cast<UINT64>(Outcome->Flags), TRACE_STATUS{Status});
}

}  // namespace

VOID NoteRestore(CAPSULE_STORAGE_OUTCOME *Outcome, const RECORDED_IMAGE *Recorded, EFI_STATUS Status,
                 BOOLEAN RecordKept) {
  ZeroBuffer(Outcome, sizeof(*Outcome));
  Outcome->Signature = CAPSULE_STORAGE_OUTCOME_SIGNATURE;
  Outcome->MajorVersion = CAPSULE_STORAGE_OUTCOME_MAJOR_VERSION;
  Outcome->MinorVersion = CAPSULE_STORAGE_OUTCOME_MINOR_VERSION;
  Outcome->Writer = CAPSULE_STORAGE_OUTCOME_BY_DRIVER;
  UINT8 Flags = CAPSULE_STORAGE_OUTCOME_RESTORE_RAN;
  if (Recorded != nullptr && Recorded->HasPartition) {
    Flags |= CAPSULE_STORAGE_OUTCOME_PARTITION;
    Outcome->PartitionGuid = Recorded->PartitionGuid;
    Outcome->ImageSize = Recorded->ImageSize;
    if (Recorded->HasIdentity) {
      Flags |= CAPSULE_STORAGE_OUTCOME_IDENTITY;
      Outcome->NameIndex = Recorded->NameIndex;
      Outcome->ImageDigest = Recorded->ImageDigest;
    }
  }
  Outcome->RestoreStatus = Status;
  if (!EFI_ERROR(mRuntimeServices->GetTime(&Outcome->Time, nullptr))) {
    Flags |= CAPSULE_STORAGE_OUTCOME_TIME;
  } else {
    ZeroBuffer(&Outcome->Time, sizeof(Outcome->Time));
  }
  Outcome->Flags = Flags;
  // A kept record comes back at every boot: its refusal is written once.
  if (RecordKept && StoredAlready(Outcome)) {
    Trace("outcome kept: the same refusal is stored");
    return;
  }
  WriteOutcome(Outcome);
}

VOID NoteRestoreLoad(CAPSULE_STORAGE_OUTCOME *Outcome, const RECORDED_IMAGE &Vouched, EFI_STATUS Status, UINTN Capacity,
                     UINTN Count, UINT8 Finding) {
  // A caller that offered too small an array learns the count and asks again.
  BOOLEAN Final = !(Status == EFI_OUT_OF_RESOURCES && Count > Capacity);
  BOOLEAN Noted = (Outcome->Flags & CAPSULE_STORAGE_OUTCOME_LOAD_RAN) != 0;
  if (!FollowsRestore(Outcome, Vouched) || !Final ||
      (Noted && (!EFI_ERROR(Outcome->LoadStatus) || EFI_ERROR(Status)))) {
    return;
  }
  Outcome->Flags |= CAPSULE_STORAGE_OUTCOME_LOAD_RAN;
  Outcome->LoadStatus = Status;
  Outcome->CapsuleCount = EFI_ERROR(Status) ? 0 : static_cast<UINT32>(Count);
  Outcome->LoadFinding = Finding;
  WriteOutcome(Outcome);
}

VOID NoteRestoreDelete(CAPSULE_STORAGE_OUTCOME *Outcome, const RECORDED_IMAGE &Vouched, EFI_STATUS Status) {
  if (!FollowsRestore(Outcome, Vouched) || (Outcome->Flags & CAPSULE_STORAGE_OUTCOME_DELETE_RAN) != 0) {
    return;
  }
  Outcome->Flags |= CAPSULE_STORAGE_OUTCOME_DELETE_RAN;
  Outcome->DeleteStatus = Status;
  WriteOutcome(Outcome);
}
