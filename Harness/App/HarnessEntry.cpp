// SPDX-License-Identifier: BSD-2-Clause-Patent
// Entry of the harness application (\EFI\BOOT\BOOTX64.EFI): counts the boot
// of this scenario run in a variable of its own, reads the scenario file,
// starts the driver, runs the scenario and ends the boot as it says.
#include "HarnessApp.h"

#include <Library/FirmwareServices/FirmwareServices.h>

namespace {

// The harness's own variable: the number of boots of this run so far.
EFI_GUID mHarnessVariableGuid = {0x5E1D5A9C, 0x7B3F, 0x4C21, {0x9A, 0x6E, 0x2D, 0x8B, 0x4F, 0x0C, 0x1A, 0x37}};
CHAR16 mBootVariableName[] = u"HarnessBoot";

UINTN CountBoot(HARNESS_CONTEXT *Context) {
  UINT32 Previous = 0;
  UINTN Size = sizeof(Previous);
  if (EFI_ERROR(
          Context->RuntimeServices->GetVariable(mBootVariableName, &mHarnessVariableGuid, nullptr, &Size, &Previous)) ||
      Size != sizeof(Previous)) {
    Previous = 0;
  }
  UINT32 Boot = Previous + 1;
  Context->RuntimeServices->SetVariable(mBootVariableName, &mHarnessVariableGuid,
                                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Boot),
                                        &Boot);
  return Boot;
}

const HARNESS_SCENARIO *FindScenario(const char *Name) {
  for (UINTN Index = 0; Index < mHarnessScenarioCount; Index++) {
    if (AsciiEqual(mHarnessScenarios[Index].Name, Name)) {
      return &mHarnessScenarios[Index];
    }
  }
  return nullptr;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HarnessEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  HARNESS_CONTEXT Context = {};
  Context.ImageHandle = ImageHandle;
  Context.SystemTable = SystemTable;
  Context.BootServices = SystemTable->BootServices;
  Context.RuntimeServices = SystemTable->RuntimeServices;
  // The library's owners (file handles, pool and handle buffers) reach the
  // firmware through the tables it caches here.
  FirmwareServicesStart(ImageHandle, SystemTable);
  ConsoleStart(SystemTable);
  // The firmware's watchdog would reset a long boot; the host bounds the run.
  Context.BootServices->SetWatchdogTimer(0, 0, 0, nullptr);

  Context.Boot = CountBoot(&Context);
  HARNESS_LINE Line;
  LineStart(&Line, "HARNESS-BOOT ");
  LineAppendDecimal(&Line, Context.Boot);
  LineEmit(&Line);

  const HARNESS_SCENARIO *Scenario = nullptr;
  EFI_STATUS Status = OpenOwnVolume(&Context);
  if (!EFI_ERROR(Status)) {
    Status = ReadScenarioConfig(&Context);
  }
  if (ReportStatus(kCheckScenarioFile, Status, EFI_SUCCESS)) {
    const char *Name = ConfigValue(&Context, "scenario", "");
    Scenario = FindScenario(Name);
    LineStart(&Line, "HARNESS-SCENARIO ");
    LineAppend(&Line, Name);
    LineEmit(&Line);
    if (Scenario == nullptr) {
      Report("scenario-known", FALSE, Name);
    }
  }

  // "driver=running": the firmware started the driver before this
  // application (or should have); the scenario looks for it itself.
  HARNESS_END End = HarnessEndShutdown;
  const BOOLEAN DriverRunning = AsciiEqual(ConfigValue(&Context, "driver", "load"), "running");
  if (Scenario != nullptr && (DriverRunning || StartCapsuleStorageDriver(&Context))) {
    End = Scenario->Run(&Context);
  }

  LineStart(&Line, "HARNESS-END ");
  LineAppendDecimal(&Line, Context.Boot);
  LineAppend(&Line, End == HarnessEndColdReset ? " reset" : " shutdown");
  LineEmit(&Line);
  Context.RuntimeServices->ResetSystem(End == HarnessEndColdReset ? EfiResetCold : EfiResetShutdown, EFI_SUCCESS, 0,
                                       nullptr);
  // Not reached; should the reset return, the host's timeout ends the run.
  return EFI_DEVICE_ERROR;
}
