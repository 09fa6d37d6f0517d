// SPDX-License-Identifier: BSD-2-Clause-Patent
// The scenarios the application knows, by the name the host writes as
// "scenario=" in \HARNESS\SCENARIO.TXT. Each runs on every boot of a run and
// picks its part by the boot number. Adding a scenario: write its function,
// add a row to mHarnessScenarios, and describe its disks and expected lines
// on the host side (a module of Harness/harness/, all registered by scenarios.py).
#include "HarnessApp.h"

HARNESS_END RuntimeScenario(HARNESS_CONTEXT *Context);
HARNESS_END StagedScenario(HARNESS_CONTEXT *Context);
HARNESS_END ExitBootServicesOnlyScenario(HARNESS_CONTEXT *Context);
HARNESS_END LoadedTwiceScenario(HARNESS_CONTEXT *Context);
HARNESS_END RepeatedLoadScenario(HARNESS_CONTEXT *Context);
HARNESS_END FlashDispatchScenario(HARNESS_CONTEXT *Context);
HARNESS_END FlashAndDiskScenario(HARNESS_CONTEXT *Context);
HARNESS_END DriverOptionScenario(HARNESS_CONTEXT *Context);
HARNESS_END SecureBootScenario(HARNESS_CONTEXT *Context);
HARNESS_END SecureBootRefusedScenario(HARNESS_CONTEXT *Context);
HARNESS_END SecureBootFlashScenario(HARNESS_CONTEXT *Context);
HARNESS_END SecureBootOwnKeysScenario(HARNESS_CONTEXT *Context);
HARNESS_END FaultScenario(HARNESS_CONTEXT *Context);
HARNESS_END PowerCutScenario(HARNESS_CONTEXT *Context);
HARNESS_END BenchmarkScenario(HARNESS_CONTEXT *Context);
HARNESS_END SecondSaveScenario(HARNESS_CONTEXT *Context);
HARNESS_END FailedRestoreScenario(HARNESS_CONTEXT *Context);
HARNESS_END LspcCapsuleScenario(HARNESS_CONTEXT *Context);
HARNESS_END RestoreOutcomeScenario(HARNESS_CONTEXT *Context);

HARNESS_END UnexpectedBoot(HARNESS_CONTEXT *Context) {
  HARNESS_LINE Line;
  ResultLineStart(&Line, "boot-number", FALSE);
  LineAppend(&Line, " boot ");
  LineAppendDecimal(&Line, Context->Boot);
  LineAppend(&Line, " was not expected");
  LineEmit(&Line);
  return HarnessEndShutdown;
}

namespace {

// Loading and starting the driver is checked on every boot; nothing more.
HARNESS_END BootDriverScenario(HARNESS_CONTEXT *Context) {
  return Context->Boot == 1 ? HarnessEndShutdown : UnexpectedBoot(Context);
}

// Boot 1 stores and then resets in place ("boot1-end=reset", the default) or
// shuts down ("boot1-end=shutdown") so that the host can look at the disk and
// boot again; boot 2 restores.
HARNESS_END StoreRestoreScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    // Partitions are listed after the driver has connected the controllers,
    // in the order its search sees them.
    const BOOLEAN Stored = StoreTestCapsules(Context);
    ReportSystemPartitions(Context);
    if (!Stored) {
      return HarnessEndShutdown;
    }
    return AsciiEqual(ConfigValue(Context, "boot1-end", "reset"), "shutdown") ? HarnessEndShutdown
                                                                              : HarnessEndColdReset;
  }
  if (Context->Boot == 2) {
    if (ReportPendingVariables(Context)) {
      RestoreTestCapsules(Context, TEST_STORED_COUNT);
    }
    ReportSystemPartitions(Context);
    return HarnessEndShutdown;
  }
  return UnexpectedBoot(Context);
}

// The only system partition is on an MBR disk: nothing qualifies.
HARNESS_END MbrScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot != 1) {
    return UnexpectedBoot(Context);
  }
  CAPSULE_STORAGE_PROTOCOL *Storage = Context->Storage;
  if (!EnableDriver(Context)) {
    return HarnessEndShutdown;
  }
  ReportStatus(kCheckControl3Prepare, Storage->Control(Storage, CAPSULE_STORAGE_OP_PREPARE_STORAGE, nullptr, nullptr),
               EFI_NOT_FOUND);
  ReportSystemPartitions(Context);
  TEST_CAPSULES Capsules;
  if (MakeTestCapsules(Context, &Capsules)) {
    ReportStatus(kCheckSaveCapsules, Storage->SaveCapsules(Storage, Capsules.Passed, TEST_CAPSULE_COUNT),
                 EFI_UNSUPPORTED);
  }
  return HarnessEndShutdown;
}

// The free space the driver reports; the host compares it with mtools.
HARNESS_END FreeSpaceScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot != 1) {
    return UnexpectedBoot(Context);
  }
  CAPSULE_STORAGE_PROTOCOL *Storage = Context->Storage;
  if (!EnableAndPrepare(Context)) {
    return HarnessEndShutdown;
  }
  UINT64 FreeSpace = 0;
  if (ReportStatus("get-free-space", Storage->GetFreeSpace(Storage, nullptr, nullptr, &FreeSpace), EFI_SUCCESS)) {
    PrintValue("free-space", FreeSpace);
  }
  return HarnessEndShutdown;
}

}  // namespace

const HARNESS_SCENARIO mHarnessScenarios[] = {
    {"boot-driver", BootDriverScenario},
    {"store-restore", StoreRestoreScenario},
    {"mbr", MbrScenario},
    {"free-space", FreeSpaceScenario},
    {"runtime", RuntimeScenario},
    {"os-staged", StagedScenario},
    {"exit-boot-services-only", ExitBootServicesOnlyScenario},
    {"loaded-twice", LoadedTwiceScenario},
    {"repeated-load", RepeatedLoadScenario},
    {"flash-dispatch", FlashDispatchScenario},
    {"flash-and-disk", FlashAndDiskScenario},
    {"driver-option", DriverOptionScenario},
    {"secure-boot", SecureBootScenario},
    {"secure-boot-refused", SecureBootRefusedScenario},
    {"secure-boot-flash", SecureBootFlashScenario},
    {"secure-boot-own-keys", SecureBootOwnKeysScenario},
    {"fault", FaultScenario},
    {"power-cut", PowerCutScenario},
    {"benchmark", BenchmarkScenario},
    {"second-save", SecondSaveScenario},
    {"failed-restore", FailedRestoreScenario},
    {"lspc-capsule", LspcCapsuleScenario},
    {"restore-outcome", RestoreOutcomeScenario},
};
const UINTN mHarnessScenarioCount = sizeof(mHarnessScenarios) / sizeof(mHarnessScenarios[0]);
