// SPDX-License-Identifier: BSD-2-Clause-Patent
// CapsuleStorageControl: the op-code dispatcher that steps the driver
// through enabling, preparing storage, committing the pending-update record
// and, after the reset, reopening the storage recorded before it.
#include "CapsuleFile.h"
#include "CapsuleStoragePrivate.h"
#include "DeviceConnection.h"
#include "PartitionLocator.h"
#include "PendingRecord.h"
#include "Settings.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Trace.h>

namespace {

typedef EFI_STATUS (*CONTROL_ACTION)(CAPSULE_STORAGE_PRIVATE *Private);

struct CONTROL_OP_ENTRY {
  BOOLEAN NeedsReady;
  CONTROL_ACTION Action;
};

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
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The record is consumed before the search: a restore that fails from here
  // on finds no record on the next boot.
  Status = ConsumePendingRecord();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ConnectOnce(Private);
  // A record that names no partition is looked for under the GUID the
  // driver holds (zero, any partition, unless op 3 chose one).
  EFI_GUID Wanted = Recorded.HasPartition ? Recorded.PartitionGuid : Private->PartitionGuid;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Status = ChooseRestoreVolume(Private, Wanted, Recorded.HasPartition ? &Recorded : nullptr, &FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Private->FileSystem = FileSystem;
  Private->PartitionGuid = Wanted;
  Private->Stored.Vouch(Recorded);
  return EFI_SUCCESS;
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

EFI_STATUS NoAction(CAPSULE_STORAGE_PRIVATE *) { return EFI_SUCCESS; }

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

// Indexed by op code; codes outside the table do nothing and succeed.
constexpr CONTROL_OP_ENTRY kControlOps[] = {
    {FALSE, Enable},         // 0
    {TRUE, RestoreStorage},  // 1
    {FALSE, QueryFileOpen},  // 2
    {TRUE, PrepareStorage},  // 3
    {FALSE, QueryFileOpen},  // 4
    {FALSE, NoAction},       // 5
    {FALSE, NoAction},       // 6
    {FALSE, QueryFileOpen},  // 7
    {FALSE, QueryEnabled},   // 8
    {TRUE, Commit},          // 9
};
constexpr INTN kControlOpCount = sizeof(kControlOps) / sizeof(kControlOps[0]);
static_assert(kControlOpCount == CAPSULE_STORAGE_OP_COMMIT + 1, "one entry per op code up to the commit");

}  // namespace

EFI_STATUS EFIAPI CapsuleStorageControl(CAPSULE_STORAGE_PROTOCOL *This, INT32 Operation, VOID *, VOID *) {
  CAPSULE_STORAGE_PRIVATE *Private = CapsuleStoragePrivateFromProtocol(This);
  if (CapsuleStorageRefusesWork(Private)) {
    return EFI_UNSUPPORTED;
  }
  // Widened with its sign: a negative code stays outside the table.
  INTN Op = static_cast<INTN>(Operation);
  if (Op < 0 || Op >= kControlOpCount) {
    Trace("control", static_cast<UINT64>(Op), "does nothing");
    return EFI_SUCCESS;
  }
  const CONTROL_OP_ENTRY &Entry = kControlOps[Op];
  if (Entry.NeedsReady && !Private->Ready) {
    Trace("control", static_cast<UINT64>(Op), "refused: not enabled");
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Entry.Action(Private);
  Trace("control", static_cast<UINT64>(Op), TRACE_STATUS{Status});
  return Status;
}
