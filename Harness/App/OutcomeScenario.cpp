// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenario "restore-outcome": a restore boot as a platform runs it, whatever
// the disk holds (RestoreWhatIsStaged), each status printed and none judged
// here. The host judges them, and what the driver wrote into
// "CapsuleStorageOutcome" (read back in Linux); the boot's SetVariable calls
// on the driver's variables are counted, in all and on the outcome.
#include "FaultInjection.h"
#include "HarnessApp.h"

// Every boot of the scenario is a restore boot: Linux runs between them.
HARNESS_END RestoreOutcomeScenario(HARNESS_CONTEXT *Context) {
  InstallVariableWrapper(Context);
  RestoreWhatIsStaged(Context);
  PrintValue("driver-variable-writes", VariableWriteCount());
  PrintValue("outcome-writes", OutcomeWriteCount());
  Report("restore-outcome-boot", TRUE, "op 1, load and delete ran");
  return HarnessEndShutdown;
}
