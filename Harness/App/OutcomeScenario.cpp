// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenario "restore-outcome": a restore boot as a platform runs it, whatever
// the disk holds: op 0, op 1, then (when op 1 succeeded) LoadCapsules and
// DeleteFile, each status printed as a value and none judged here. The
// host judges them, and what the driver wrote into "CapsuleStorageOutcome"
// (read back in Linux); the boot's SetVariable calls on the driver's
// variables are counted, in all and on the outcome variable.
#include "FaultInjection.h"
#include "HarnessApp.h"

// Every boot of the scenario is a restore boot: Linux runs between them.
HARNESS_END RestoreOutcomeScenario(HARNESS_CONTEXT *Context) {
  InstallVariableWrapper(Context);
  if (!FindDriverFromFlash(Context) || !EnableDriver(Context)) {
    return HarnessEndShutdown;
  }
  CAPSULE_STORAGE_PROTOCOL *Storage = Context->Storage;
  EFI_STATUS Restore = Storage->Control(Storage, CAPSULE_STORAGE_OP_RESTORE_STORAGE, nullptr, nullptr);
  PrintValue("restore-status", Restore);
  if (!EFI_ERROR(Restore)) {
    VOID *Capsules[CAPSULE_STORAGE_MAX_CAPSULES] = {};
    UINTN Count = CAPSULE_STORAGE_MAX_CAPSULES;
    EFI_STATUS Load = Storage->LoadCapsules(Storage, Capsules, &Count);
    PrintValue("load-status", Load);
    PrintValue("capsule-count", EFI_ERROR(Load) ? 0 : Count);
    PrintValue("delete-status", Storage->DeleteFile(Storage));
  }
  PrintValue("driver-variable-writes", VariableWriteCount());
  PrintValue("outcome-writes", OutcomeWriteCount());
  Report("restore-outcome-boot", TRUE, "op 1, load and delete ran");
  return HarnessEndShutdown;
}
