// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenario "power-cut": the machine loses power at the moment named by "cut="
// in the scenario file, during the store (boot 1) or during the restore
// (boot 2, after a store and a reset). The host kills QEMU at the
// HARNESS-CUT line and boots again on the same disk and variable store. That
// boot reports what the driver makes of what was left ("cut-outcome":
// "restored", every capsule byte for byte, or "nothing", a clean failure with
// no capsule handed out), then stores a new update and resets; the last boot
// restores the new update.
#include "FaultInjection.h"

namespace {

EFI_GUID mCapsuleVendorGuid = EFI_CAPSULE_VENDOR_GUID;

enum CUT_PHASE { CutWhileStoring, CutWhileRestoring };

struct CUT_MOMENT {
  const char *Name;
  CUT_PHASE Phase;
  FILE_FAULT File;          // Kind FaultNone: no file fault
  VARIABLE_FAULT Variable;  // Kind FaultNone: no variable fault
  UINT32 ImagePercent;      // FaultCutAt: the share of the image written before the cut
};

constexpr CUT_MOMENT kMoments[] = {
    // Half the image written, the other half not (the driver may write it in pieces).
    {"write", CutWhileStoring, {FileCallWrite, u"BIOS.Cap", FaultCutAt, EFI_SUCCESS, "write", 0}, {}, 50},
    // The whole image written, not yet flushed.
    {"after-write", CutWhileStoring, {FileCallWrite, u"BIOS.Cap", FaultCutAt, EFI_SUCCESS, "after-write", 0}, {}, 100},
    // Flushed, before the driver learns it.
    {"flush", CutWhileStoring, {FileCallFlush, u"BIOS.Cap", FaultCutAfter, EFI_SUCCESS, "flush", 0}, {}, 0},
    // The record written, the capsule variable not.
    {"commit-gap", CutWhileStoring, {}, {u"CapsuleUpdateData", FALSE, FaultCutBefore, EFI_SUCCESS, "commit-gap"}, 0},
    // Op 1 done (the record consumed), nothing loaded yet.
    {"after-restore", CutWhileRestoring, {}, {}, 0},
    // The file deleted, before the driver learns it.
    {"delete", CutWhileRestoring, {FileCallDelete, u"BIOS.Cap", FaultCutAfter, EFI_SUCCESS, "delete", 0}, {}, 0},
};

const CUT_MOMENT *FindMoment(const char *Name) {
  for (const CUT_MOMENT &Moment : kMoments) {
    if (AsciiEqual(Moment.Name, Name)) {
      return &Moment;
    }
  }
  return nullptr;
}

BOOLEAN Arm(HARNESS_CONTEXT *Context, const CUT_MOMENT *Moment) {
  InstallVariableWrapper(Context);
  if (!Report("install-fault-wrappers", InstallFileWrappers(Context), "file protocol and SetVariable")) {
    return FALSE;
  }
  FILE_FAULT File = Moment->File;
  File.Bytes = TestImageSize() * Moment->ImagePercent / 100;
  ArmFileFault(File.Kind != FaultNone ? &File : nullptr);
  ArmVariableFault(Moment->Variable.Kind != FaultNone ? &Moment->Variable : nullptr);
  return TRUE;
}

// The boot in which the power goes. Returns only when the moment never came.
VOID RunUntilCut(HARNESS_CONTEXT *Context, const CUT_MOMENT *Moment) {
  if (!Arm(Context, Moment)) {
    return;
  }
  if (Moment->Phase == CutWhileStoring) {
    StoreTestCapsules(Context);
  } else if (ReportPendingVariables(Context) && EnableDriver(Context) &&
             ControlExpecting(Context, kCheckControl1Restore, CAPSULE_STORAGE_OP_RESTORE_STORAGE, EFI_SUCCESS)) {
    if (Moment->File.Kind == FaultNone && Moment->Variable.Kind == FaultNone) {
      CutPower(Context, Moment->Name);
    }
    if (LoadMatches(Context, kCheckLoadCapsules)) {
      Context->Storage->DeleteFile(Context->Storage);
    }
  }
  Report("power-cut", FALSE, "the marked moment never came");
}

// The boot after the cut: what is restored, then a new update stored.
HARNESS_END AfterCut(HARNESS_CONTEXT *Context) {
  if (!EnableDriver(Context)) {
    return HarnessEndShutdown;
  }
  const EFI_STATUS Restore =
      Context->Storage->Control(Context->Storage, CAPSULE_STORAGE_OP_RESTORE_STORAGE, nullptr, nullptr);
  HARNESS_LINE Line;
  LineStart(&Line, "HARNESS-VALUE cut-control-1 ");
  LineAppendStatus(&Line, Restore);
  LineEmit(&Line);
  if (Restore == EFI_SUCCESS) {
    PrintTextValue("cut-outcome", "restored");
    if (!LoadMatches(Context, "cut-load-capsules") ||
        !ReportStatus("cut-delete-file", Context->Storage->DeleteFile(Context->Storage), EFI_SUCCESS)) {
      return HarnessEndShutdown;
    }
  } else {
    PrintTextValue("cut-outcome", "nothing");
    // Op 1 found no record to act on; the load then has no volume to read.
    if (!LoadHandsOutNothing(Context, "cut-load-capsules", EFI_UNSUPPORTED)) {
      return HarnessEndShutdown;
    }
  }
  UINT8 Probe[8];
  UINTN Size = sizeof(Probe);
  ReportStatus("cut-record-consumed",
               Context->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"CapsuleUpdateDataHDD"), &mCapsuleVendorGuid,
                                                     nullptr, &Size, Probe),
               EFI_NOT_FOUND);
  // The later update, over whatever the cut left on the partition.
  if (!ControlExpecting(Context, kCheckControl3Prepare, CAPSULE_STORAGE_OP_PREPARE_STORAGE, EFI_SUCCESS) ||
      !SaveExpecting(Context, EFI_SUCCESS) ||
      !ControlExpecting(Context, kCheckControl9Commit, CAPSULE_STORAGE_OP_COMMIT, EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }
  return HarnessEndColdReset;
}

}  // namespace

HARNESS_END PowerCutScenario(HARNESS_CONTEXT *Context) {
  const CUT_MOMENT *Moment = FindMoment(ConfigValue(Context, "cut", ""));
  if (Moment == nullptr) {
    Report("cut-known", FALSE, ConfigValue(Context, "cut", ""));
    return HarnessEndShutdown;
  }
  const UINTN CutBoot = Moment->Phase == CutWhileStoring ? 1 : 2;
  if (Context->Boot < CutBoot) {
    return StoreTestCapsules(Context) ? HarnessEndColdReset : HarnessEndShutdown;
  }
  if (Context->Boot == CutBoot) {
    RunUntilCut(Context, Moment);
    return HarnessEndShutdown;
  }
  if (Context->Boot == CutBoot + 1) {
    return AfterCut(Context);
  }
  if (Context->Boot == CutBoot + 2) {
    if (ReportPendingVariables(Context)) {
      RestoreTestCapsules(Context, TEST_STORED_COUNT);
    }
    return HarnessEndShutdown;
  }
  Report("boot-number", FALSE, "a boot the power-cut scenario did not expect");
  return HarnessEndShutdown;
}
