// SPDX-License-Identifier: BSD-2-Clause-Patent
// CapsuleStorageControl: the op-code dispatcher that steps the driver
// through enabling, preparing storage, committing the pending-update record
// and, after the reset, reopening the storage recorded before it.
#include "CapsuleFile.h"
#include "CapsuleStoragePrivate.h"
#include "DeviceConnection.h"
#include "PartitionLocator.h"
#include "PendingRecord.h"
#include "RestoreOutcome.h"
#include "Settings.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Trace.h>

namespace {

EFI_STATUS Enable(CAPSULE_STORAGE_PRIVATE *Private) {
  if (!Private->Ready) {
    VOID *Interface = nullptr;
    // Without the enabling protocol the platform has not enabled the driver.
    if (EFI_ERROR(mBootServices->LocateProtocol(&gCapsuleStorageEnableGuid, nullptr, &Interface))) {
      return EFI_UNSUPPORTED;
    }
    Private->Ready = TRUE;
  }
  return EFI_SUCCESS;
}

// Connection is done once per boot; Connected is set as soon as it returns,
// before any partition search, so a search that fails does not repeat it.
VOID ConnectOnce(CAPSULE_STORAGE_PRIVATE *Private) {
  if (!Private->Connected) {
    ConnectStorageDevices();
    Private->Connected = TRUE;
  }
}

BOOLEAN IsSameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return CompareBuffer(&First, &Second, sizeof(EFI_GUID)) == 0;
}

// The volume op 1 restores from, among the system partitions that carry
// Wanted (any, when it is zero). A single one is taken without reading it;
// when a second one carries it too (a disk cloned from another), what each
// holds of *Recorded decides: the first that holds it, else the first that
// could not be read (a failed call is no mismatch, and the load reads it
// again), else the first. Without Recorded the first is taken.
EFI_STATUS ChooseRestoreVolume(const CAPSULE_STORAGE_PRIVATE *Private, const EFI_GUID &Wanted,
                               const RECORDED_IMAGE *Recorded, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **FileSystem) {
  SYSTEM_PARTITIONS Partitions;
  EFI_STATUS Status = Partitions.Start(Private->DevicePathText, StorageDevicePathBytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const BOOLEAN AnyPartition = IsSameGuid(Wanted, mZeroGuid);
  SYSTEM_PARTITION First = {};
  SYSTEM_PARTITION Candidate;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *NotRead = nullptr;
  UINTN Seen = 0;
  // TRUE when Volume holds the image; notes the first that could not be read.
  auto Holds = [&](const SYSTEM_PARTITION &Volume) {
    CANDIDATE_VERDICT Verdict =
        JudgeCandidate({Volume.FileSystem, Private->FileNames, Private->FileNameCount}, Recorded);
    if (Verdict == CandidateNotRead && NotRead == nullptr) {
      Trace("partition", &Volume.PartitionGuid, "could not be read");
      NotRead = Volume.FileSystem;
    }
    return Verdict == CandidateHoldsImage;
  };
  while (Partitions.Next(&Candidate)) {
    if (!AnyPartition && !IsSameGuid(Candidate.PartitionGuid, Wanted)) {
      Trace("partition", &Candidate.PartitionGuid, "skipped: not the recorded one");
      continue;
    }
    Seen++;
    if (Seen == 1) {
      First = Candidate;
      if (Recorded == nullptr) {
        break;
      }
      continue;
    }
    // The first is read only once a second one carries the GUID.
    if (Seen == 2 && Holds(First)) {
      Trace("partition", &First.PartitionGuid, "chosen by what it holds");
      *FileSystem = First.FileSystem;
      return EFI_SUCCESS;
    }
    if (Holds(Candidate)) {
      Trace("partition", &Candidate.PartitionGuid, "chosen by what it holds");
      *FileSystem = Candidate.FileSystem;
      return EFI_SUCCESS;
    }
  }
  if (Seen == 0) {
    Trace("no partition qualifies");
    return EFI_NOT_FOUND;
  }
  if (NotRead != nullptr) {
    // Named by the "could not be read" line above.
    Trace("the partition that could not be read chosen");
    *FileSystem = NotRead;
  } else {
    Trace("partition", &First.PartitionGuid, "chosen");
    *FileSystem = First.FileSystem;
  }
  return EFI_SUCCESS;
}

// The partition is searched for again even when op 3 chose one earlier in
// this boot: only the recorded one, and among clones of it the one that
// holds the recorded image, may serve the load. What the record names (its
// partition, its image) becomes the driver's only once all of this
// succeeded: after a failure a save and a commit go on with the partition
// chosen before.
EFI_STATUS RestoreStorage(CAPSULE_STORAGE_PRIVATE *Private) {
  RECORDED_IMAGE Recorded;
  EFI_STATUS Status = ReadPendingRecord(&Recorded);
  if (Status == EFI_NOT_FOUND) {
    // Nothing pending: nothing to restore and nothing to note.
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    NoteRestore(&Private->Outcome, nullptr, Status, TRUE);
    return Status;
  }
  // The record is consumed before the search: a restore that fails from here
  // on finds no record on the next boot.
  Status = ConsumePendingRecord();
  if (EFI_ERROR(Status)) {
    NoteRestore(&Private->Outcome, &Recorded, Status, TRUE);
    return Status;
  }
  ConnectOnce(Private);
  // A record that names no partition is looked for under the GUID the
  // driver holds (zero, any partition, unless op 3 chose one).
  EFI_GUID Wanted = Recorded.HasPartition ? Recorded.PartitionGuid : Private->PartitionGuid;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Status = ChooseRestoreVolume(Private, Wanted, Recorded.HasPartition ? &Recorded : nullptr, &FileSystem);
  if (!EFI_ERROR(Status)) {
    Private->FileSystem = FileSystem;
    Private->PartitionGuid = Wanted;
    Private->Stored.Vouch(Recorded);
  }
  NoteRestore(&Private->Outcome, &Recorded, Status, FALSE);
  return Status;
}

// Op 3 takes the first qualifying partition, once per boot.
EFI_STATUS PrepareStorage(CAPSULE_STORAGE_PRIVATE *Private) {
  ConnectOnce(Private);
  if (Private->FileSystem != nullptr) {
    return EFI_SUCCESS;
  }
  SYSTEM_PARTITIONS Partitions;
  EFI_STATUS Status = Partitions.Start(Private->DevicePathText, StorageDevicePathBytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SYSTEM_PARTITION First;
  if (!Partitions.Next(&First)) {
    Trace("no partition qualifies");
    return EFI_NOT_FOUND;
  }
  Trace("partition", &First.PartitionGuid, "chosen");
  Private->FileSystem = First.FileSystem;
  Private->PartitionGuid = First.PartitionGuid;
  return EFI_SUCCESS;
}

EFI_STATUS QueryFileOpen(CAPSULE_STORAGE_PRIVATE *Private) {
  return Private->Stored.FileOpen() ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS QueryEnabled(CAPSULE_STORAGE_PRIVATE *Private) { return Private->Ready ? EFI_SUCCESS : EFI_UNSUPPORTED; }

// Only an image a save of this boot stored, and that is still in place, is
// committed: a record of another image would point the next boot at nothing.
// The file of the record it replaces, which the save left alone, goes once
// the new record is in place.
EFI_STATUS Commit(CAPSULE_STORAGE_PRIVATE *Private) {
  const RECORDED_IMAGE &Saved = Private->Stored.Vouched();
  if (Saved.Source != RecordedBySave) {
    return EFI_NOT_READY;
  }
  UINTN Superseded = LiveRecordFileOn(&Saved.PartitionGuid);
  EFI_STATUS Status = WritePendingRecord(&Saved);
  if (!EFI_ERROR(Status) && Superseded < Private->FileNameCount && Superseded != Saved.NameIndex) {
    // The commit is made: a file left behind is named by no record and is
    // never handed out, so its removal cannot change the answer.
    EFI_STATUS Removed = RemoveCapsuleFile(Private->FileSystem, Private->FileNames, Superseded);
    Trace("superseded file", Private->FileNames[Superseded], "removed", TRACE_STATUS{Removed});
  }
  return Status;
}

// Ops 1, 3 and 9 work only once the driver is enabled.
BOOLEAN NeedsReady(INTN Op) {
  return Op == CAPSULE_STORAGE_OP_RESTORE_STORAGE || Op == CAPSULE_STORAGE_OP_PREPARE_STORAGE ||
         Op == CAPSULE_STORAGE_OP_COMMIT;
}

// A switch, not a table of functions: such a table holds absolute addresses
// that a loader would have to relocate, and the image carries no base
// relocations. Ops 5 and 6 do nothing and succeed.
EFI_STATUS RunOperation(CAPSULE_STORAGE_PRIVATE *Private, INTN Op) {
  switch (Op) {
  case CAPSULE_STORAGE_OP_ENABLE:
    return Enable(Private);
  case CAPSULE_STORAGE_OP_RESTORE_STORAGE:
    return RestoreStorage(Private);
  case CAPSULE_STORAGE_OP_QUERY_FILE_OPEN:
  case CAPSULE_STORAGE_OP_QUERY_FILE_OPEN_4:
  case CAPSULE_STORAGE_OP_QUERY_FILE_OPEN_7:
    return QueryFileOpen(Private);
  case CAPSULE_STORAGE_OP_PREPARE_STORAGE:
    return PrepareStorage(Private);
  case CAPSULE_STORAGE_OP_QUERY_ENABLED:
    return QueryEnabled(Private);
  case CAPSULE_STORAGE_OP_COMMIT:
    return Commit(Private);
  default:
    return EFI_SUCCESS;
  }
}

}  // namespace

EFI_STATUS EFIAPI CapsuleStorageControl(CAPSULE_STORAGE_PROTOCOL *This, INT32 Operation, VOID *, VOID *) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (CapsuleStorageRefusesWork(Private)) {
    return EFI_UNSUPPORTED;
  }
  // Widened with its sign: a negative code is outside 0 to 9 too.
  INTN Op = static_cast<INTN>(Operation);
  if (Op < 0 || Op > CAPSULE_STORAGE_OP_COMMIT) {
    Trace("control", static_cast<UINT64>(Op), "does nothing");
    return EFI_SUCCESS;
  }
  if (NeedsReady(Op) && !Private->Ready) {
    Trace("control", static_cast<UINT64>(Op), "refused: not enabled");
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = RunOperation(Private, Op);
  Trace("control", static_cast<UINT64>(Op), TRACE_STATUS{Status});
  return Status;
}
