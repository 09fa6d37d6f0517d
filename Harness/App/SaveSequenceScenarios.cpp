// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenarios in which what the record names depends on the saves and restores
// before the commit:
//   second-save     boot 1 saves and commits the first update, then saves the
//                   second ("commit-second=yes": and commits it too); boot 2
//                   restores the update the record names
//   failed-restore  boot 1 stores the first update on one disk; boot 2, on
//                   another disk alone, prepares storage, fails op 1 (the
//                   recorded partition is not there), saves and commits the
//                   second update and resets; boot 3 restores it
//   lspc-capsule    one capsule whose GUID begins with "LSPC" is stored
//                   (boot 1) and restored alone (boot 2)
#include "FaultInjection.h"

namespace {

EFI_STATUS Control(HARNESS_CONTEXT *Context, INT32 Operation) {
  return Context->Storage->Control(Context->Storage, Operation, nullptr, nullptr);
}

}  // namespace

HARNESS_END SecondSaveScenario(HARNESS_CONTEXT *Context) {
  const BOOLEAN CommitSecond = AsciiEqual(ConfigValue(Context, "commit-second", "no"), "yes");
  if (Context->Boot == 2) {
    if (ReportPendingVariables(Context)) {
      RestoreTestCapsules(Context, TEST_STORED_COUNT, CommitSecond ? TestUpdateSecond : TestUpdateFirst);
    }
    return HarnessEndShutdown;
  }
  if (Context->Boot != 1) {
    return UnexpectedBoot(Context);
  }
  if (!EnableAndPrepare(Context) || !SaveTestUpdate(Context, TestUpdateFirst, kCheckMakeCapsules, kCheckSaveCapsules) ||
      !ReportStatus(kCheckControl9Commit, Control(Context, CAPSULE_STORAGE_OP_COMMIT), EFI_SUCCESS) ||
      !SaveTestUpdate(Context, TestUpdateSecond, "make-second-update", "save-second-update") ||
      !ReportStatus(kCheckControl2FileOpen, Control(Context, CAPSULE_STORAGE_OP_QUERY_FILE_OPEN), EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }
  if (CommitSecond) {
    ReportStatus("control-9-commit-second", Control(Context, CAPSULE_STORAGE_OP_COMMIT), EFI_SUCCESS);
  }
  return HarnessEndShutdown;
}

HARNESS_END FailedRestoreScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    StoreTestCapsules(Context);
    return HarnessEndShutdown;
  }
  if (Context->Boot == 3) {
    if (ReportPendingVariables(Context)) {
      RestoreTestCapsules(Context, TEST_STORED_COUNT, TestUpdateSecond);
    }
    return HarnessEndShutdown;
  }
  if (Context->Boot != 2) {
    return UnexpectedBoot(Context);
  }
  // Op 3 chooses this boot's only disk; the record names the other one.
  if (!EnableAndPrepare(Context)) {
    return HarnessEndShutdown;
  }
  ReportSystemPartitions(Context);
  if (!ReportStatus(kCheckControl1Restore, Control(Context, CAPSULE_STORAGE_OP_RESTORE_STORAGE), EFI_NOT_FOUND) ||
      !VariableExpecting(Context, kCheckRecordDeleted, u"CapsuleUpdateDataHDD", EFI_NOT_FOUND) ||
      !LoadHandsOutNothing(Context, "load-after-failed-restore", EFI_NOT_READY) ||
      !SaveTestUpdate(Context, TestUpdateSecond, kCheckMakeCapsules, kCheckSaveCapsules) ||
      !ReportStatus(kCheckControl2FileOpen, Control(Context, CAPSULE_STORAGE_OP_QUERY_FILE_OPEN), EFI_SUCCESS) ||
      !ReportStatus(kCheckControl9Commit, Control(Context, CAPSULE_STORAGE_OP_COMMIT), EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }
  // The record as the next boot will find it: the host compares its partition.
  return ReportPendingVariables(Context) ? HarnessEndColdReset : HarnessEndShutdown;
}

HARNESS_END LspcCapsuleScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 2) {
    if (ReportPendingVariables(Context)) {
      RestoreTestCapsules(Context, TestStoredCount(TestUpdateLspc), TestUpdateLspc);
    }
    return HarnessEndShutdown;
  }
  if (Context->Boot != 1) {
    return UnexpectedBoot(Context);
  }
  if (EnableAndPrepare(Context) && SaveTestUpdate(Context, TestUpdateLspc, kCheckMakeCapsules, kCheckSaveCapsules)) {
    ReportStatus(kCheckControl2FileOpen, Control(Context, CAPSULE_STORAGE_OP_QUERY_FILE_OPEN), EFI_SUCCESS);
    ReportStatus(kCheckControl9Commit, Control(Context, CAPSULE_STORAGE_OP_COMMIT), EFI_SUCCESS);
  }
  return HarnessEndShutdown;
}
