// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenario "fault": one failure injected under the driver, named by "fault="
// in the scenario file, and the status each operation must then return.
//   flush-next-name     Flush of "BIOS.Cap" fails: the image goes to "IFWI.bin"
//   flush-every-name    every Flush fails: the save fails, op 9 has nothing to commit
//   stale-create        "BIOS.Cap" cannot be opened for the save (an older one is on the disk):
//                       boot 1 saves to "IFWI.bin"; boot 2 restores it, not the older file
//   stale-no-match      as stale-create, and the host removes "IFWI.bin" between the boots:
//                       the load finds only the older file and refuses it
//   half-commit         the second variable of op 9 fails: no record stays behind
//   record-deletion     op 1 cannot delete the record: it fails and hands nothing on
//   delete-warning      Delete closes the file but keeps it (EFI_WARN_DELETE_FAILURE)
//   clone-unread        boot 1 stores; the host clones the disk and boots the clone
//                       first; in boot 2 one call ("fault-call": open, read,
//                       get-info or open-volume) on the partition at PCI device
//                       "fault-pci" (the original disk) fails once while op 1
//                       compares the clones, and the load still hands out the update
// "boot1-end" (reset or shutdown) says how boot 1 ends when a boot 2 follows.
#include "FaultInjection.h"

namespace {

constexpr EFI_STATUS kInjected = EFI_DEVICE_ERROR;

// Reports how often the armed fault acted, which must be at least Minimum.
BOOLEAN ReportFired(const char *Check, UINTN Fired, UINTN Minimum) {
  HARNESS_LINE Line;
  ResultLineStart(&Line, Check, Fired >= Minimum);
  LineAppend(&Line, " ");
  LineAppendDecimal(&Line, Fired);
  LineAppend(&Line, " time(s)");
  LineEmit(&Line);
  return Fired >= Minimum;
}

// Runs Control(Operation) with Fault armed on the variable wrapper, expects
// Expected, and reports that the fault fired at least once.
VOID ControlUnderVariableFault(HARNESS_CONTEXT *Context, const VARIABLE_FAULT *Fault, const char *Check,
                               INT32 Operation, EFI_STATUS Expected) {
  ArmVariableFault(Fault);
  ControlExpecting(Context, Check, Operation, Expected);
  const UINTN Fired = VariableFaultCount();
  ArmVariableFault(nullptr);
  ReportFired("fault-fired", Fired, 1);
}

HARNESS_END EndOfFirstBoot(HARNESS_CONTEXT *Context) {
  return AsciiEqual(ConfigValue(Context, "boot1-end", "reset"), "shutdown") ? HarnessEndShutdown : HarnessEndColdReset;
}

BOOLEAN InstallWrappers(HARNESS_CONTEXT *Context) {
  InstallVariableWrapper(Context);
  return Report("install-fault-wrappers", InstallFileWrappers(Context), "file protocol and SetVariable");
}

BOOLEAN Prepare(HARNESS_CONTEXT *Context) {
  return InstallWrappers(Context) && EnableDriver(Context) &&
         ControlExpecting(Context, kCheckControl3Prepare, CAPSULE_STORAGE_OP_PREPARE_STORAGE, EFI_SUCCESS);
}

// Boot 1 of the scenarios whose store succeeds once the driver has dealt
// with the fault on the file.
HARNESS_END StoreAround(HARNESS_CONTEXT *Context, const FILE_FAULT *Fault) {
  if (!Prepare(Context)) {
    return HarnessEndShutdown;
  }
  ArmFileFault(Fault);
  const BOOLEAN Saved = SaveExpecting(Context, EFI_SUCCESS);
  const UINTN Fired = FileFaultCount();
  ArmFileFault(nullptr);
  if (!ReportFired("fault-fired", Fired, 1) || !Saved ||
      !ControlExpecting(Context, kCheckControl2FileOpen, CAPSULE_STORAGE_OP_QUERY_FILE_OPEN, EFI_SUCCESS) ||
      !ControlExpecting(Context, kCheckControl9Commit, CAPSULE_STORAGE_OP_COMMIT, EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }
  return EndOfFirstBoot(Context);
}

HARNESS_END FlushEveryName(HARNESS_CONTEXT *Context) {
  if (!Prepare(Context)) {
    return HarnessEndShutdown;
  }
  const FILE_FAULT Fault = {FileCallFlush, nullptr, FaultFail, kInjected, nullptr, 0};
  ArmFileFault(&Fault);
  SaveExpecting(Context, kInjected);
  const UINTN Fired = FileFaultCount();
  ArmFileFault(nullptr);
  // One failed Flush for each of the three names.
  ReportFired("fault-fired", Fired, 3);
  ControlExpecting(Context, kCheckControl2FileOpen, CAPSULE_STORAGE_OP_QUERY_FILE_OPEN, EFI_UNSUPPORTED);
  ControlExpecting(Context, kCheckControl9Commit, CAPSULE_STORAGE_OP_COMMIT, EFI_NOT_READY);
  VariableExpecting(Context, "record-variable-absent", u"CapsuleUpdateDataHDD", EFI_NOT_FOUND);
  VariableExpecting(Context, "capsule-variable-absent", u"CapsuleUpdateData", EFI_NOT_FOUND);
  return HarnessEndShutdown;
}

HARNESS_END HalfCommit(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    if (!Prepare(Context) || !SaveExpecting(Context, EFI_SUCCESS)) {
      return HarnessEndShutdown;
    }
    const VARIABLE_FAULT Fault = {u"CapsuleUpdateData", FALSE, FaultFail, kInjected, nullptr};
    ControlUnderVariableFault(Context, &Fault, kCheckControl9Commit, CAPSULE_STORAGE_OP_COMMIT, kInjected);
    VariableExpecting(Context, "record-variable-absent", u"CapsuleUpdateDataHDD", EFI_NOT_FOUND);
    VariableExpecting(Context, "capsule-variable-absent", u"CapsuleUpdateData", EFI_NOT_FOUND);
    return HarnessEndColdReset;
  }
  // Nothing was committed: nothing may be restored.
  if (EnableDriver(Context)) {
    ControlExpecting(Context, kCheckControl1Restore, CAPSULE_STORAGE_OP_RESTORE_STORAGE, EFI_UNSUPPORTED);
    LoadHandsOutNothing(Context, kCheckLoadCapsules, EFI_UNSUPPORTED);
  }
  return HarnessEndShutdown;
}

HARNESS_END RecordDeletion(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    return StoreTestCapsules(Context) ? HarnessEndColdReset : HarnessEndShutdown;
  }
  if (!InstallWrappers(Context) || !EnableDriver(Context)) {
    return HarnessEndShutdown;
  }
  const VARIABLE_FAULT Fault = {u"CapsuleUpdateDataHDD", TRUE, FaultFail, kInjected, nullptr};
  ControlUnderVariableFault(Context, &Fault, kCheckControl1Restore, CAPSULE_STORAGE_OP_RESTORE_STORAGE, kInjected);
  LoadHandsOutNothing(Context, kCheckLoadCapsules, EFI_UNSUPPORTED);
  return HarnessEndShutdown;
}

HARNESS_END DeleteWarning(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    return StoreTestCapsules(Context) ? HarnessEndColdReset : HarnessEndShutdown;
  }
  if (!InstallWrappers(Context) || !EnableDriver(Context) ||
      !ControlExpecting(Context, kCheckControl1Restore, CAPSULE_STORAGE_OP_RESTORE_STORAGE, EFI_SUCCESS) ||
      !LoadMatches(Context, kCheckLoadCapsules)) {
    return HarnessEndShutdown;
  }
  const FILE_FAULT Fault = {FileCallDelete, nullptr, FaultWarnDelete, EFI_SUCCESS, nullptr, 0};
  ArmFileFault(&Fault);
  ReportStatus(kCheckDeleteFile, Context->Storage->DeleteFile(Context->Storage), EFI_DEVICE_ERROR);
  const UINTN Fired = FileFaultCount();
  ArmFileFault(nullptr);
  ReportFired("fault-fired", Fired, 1);
  // The handle was closed by the warning: the driver holds no file any more.
  ControlExpecting(Context, kCheckControl2FileOpen, CAPSULE_STORAGE_OP_QUERY_FILE_OPEN, EFI_UNSUPPORTED);
  ReportStatus("delete-file-again", Context->Storage->DeleteFile(Context->Storage), EFI_UNSUPPORTED);
  return HarnessEndShutdown;
}

// The stale-file scenarios: boot 1 stores past a failed create of "BIOS.Cap".
HARNESS_END Stale(HARNESS_CONTEXT *Context, BOOLEAN Match) {
  if (Context->Boot == 1) {
    const FILE_FAULT Fault = {FileCallOpenWrite, u"BIOS.Cap", FaultFail, kInjected, nullptr, 0};
    return StoreAround(Context, &Fault);
  }
  if (!ReportPendingVariables(Context)) {
    return HarnessEndShutdown;
  }
  if (Match) {
    RestoreTestCapsules(Context, TEST_STORED_COUNT);
  } else if (EnableDriver(Context) &&
             ControlExpecting(Context, kCheckControl1Restore, CAPSULE_STORAGE_OP_RESTORE_STORAGE, EFI_SUCCESS)) {
    LoadHandsOutNothing(Context, kCheckLoadCapsules, EFI_NOT_FOUND);
  }
  return HarnessEndShutdown;
}

// The call "fault-call" names, failed once on "BIOS.Cap" (on the volume
// itself for open-volume); FALSE for a name it does not know.
BOOLEAN CloneFault(HARNESS_CONTEXT *Context, FILE_FAULT *Fault) {
  struct NAMED_CALL {
    const char *Name;
    FILE_CALL Call;
  };
  constexpr NAMED_CALL kCalls[] = {{"open", FileCallOpenWrite},
                                   {"read", FileCallRead},
                                   {"get-info", FileCallGetInfo},
                                   {"open-volume", FileCallOpenVolume}};
  const char *Name = ConfigValue(Context, "fault-call", "");
  for (const NAMED_CALL &Named : kCalls) {
    if (AsciiEqual(Named.Name, Name)) {
      *Fault = {Named.Call, Named.Call == FileCallOpenVolume ? nullptr : u"BIOS.Cap", FaultFailOnce, kInjected, nullptr,
                0};
      return TRUE;
    }
  }
  return Report("fault-known", FALSE, Name);
}

// The PCI device number "fault-pci" gives in decimal; past 31, which no PCI
// device number is, 0xFF, which matches no disk.
UINT8 ConfiguredPciDevice(HARNESS_CONTEXT *Context) {
  constexpr UINTN kLargestDevice = 31;
  UINTN Device = 0;
  for (const char *Digit = ConfigValue(Context, "fault-pci", ""); *Digit >= '0' && *Digit <= '9'; Digit++) {
    Device = Device * 10 + static_cast<UINTN>(*Digit - '0');
    if (Device > kLargestDevice) {
      return 0xFF;
    }
  }
  return static_cast<UINT8>(Device);
}

// Boot 2 of clone-unread: the clone (first in the firmware's order) holds an
// older image of the same size; the original disk's partition cannot be read
// once while op 1 compares what the two hold.
HARNESS_END CloneUnread(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    StoreTestCapsules(Context);
    return HarnessEndShutdown;
  }
  FILE_FAULT Fault;
  if (!ReportPendingVariables(Context) || !CloneFault(Context, &Fault)) {
    return HarnessEndShutdown;
  }
  const UINT8 Device = ConfiguredPciDevice(Context);
  InstallVariableWrapper(Context);
  HARNESS_LINE Line;
  const BOOLEAN Wrapped = InstallFileWrappersOn(Context, SystemPartitionAt(Context, Device));
  ResultLineStart(&Line, "install-fault-wrappers", Wrapped);
  LineAppend(&Line, " file protocol of the system partition at PCI device ");
  LineAppendHex(&Line, Device);
  LineEmit(&Line);
  if (!Wrapped || !EnableDriver(Context)) {
    return HarnessEndShutdown;
  }
  ArmFileFault(&Fault);
  const BOOLEAN Restored =
      ControlExpecting(Context, kCheckControl1Restore, CAPSULE_STORAGE_OP_RESTORE_STORAGE, EFI_SUCCESS);
  const UINTN Fired = FileFaultCount();
  ArmFileFault(nullptr);
  // A fault that fails once fires once at most: this is exactly once.
  if (ReportFired("fault-fired", Fired, 1) && Restored) {
    LoadRestoredTestCapsules(Context, TEST_STORED_COUNT, TestUpdateFirst);
  }
  ReportSystemPartitions(Context);
  return HarnessEndShutdown;
}

}  // namespace

HARNESS_END FaultScenario(HARNESS_CONTEXT *Context) {
  const char *Name = ConfigValue(Context, "fault", "");
  const UINTN Boots = AsciiEqual(Name, "flush-every-name") ? 1 : 2;
  if (Context->Boot > Boots) {
    Report("boot-number", FALSE, "a boot the fault scenario did not expect");
    return HarnessEndShutdown;
  }
  if (AsciiEqual(Name, "flush-next-name")) {
    if (Context->Boot == 1) {
      const FILE_FAULT Fault = {FileCallFlush, u"BIOS.Cap", FaultFail, kInjected, nullptr, 0};
      return StoreAround(Context, &Fault);
    }
    if (ReportPendingVariables(Context)) {
      RestoreTestCapsules(Context, TEST_STORED_COUNT);
    }
    return HarnessEndShutdown;
  }
  if (AsciiEqual(Name, "flush-every-name")) {
    return FlushEveryName(Context);
  }
  if (AsciiEqual(Name, "stale-create") || AsciiEqual(Name, "stale-no-match")) {
    return Stale(Context, AsciiEqual(Name, "stale-create"));
  }
  if (AsciiEqual(Name, "half-commit")) {
    return HalfCommit(Context);
  }
  if (AsciiEqual(Name, "record-deletion")) {
    return RecordDeletion(Context);
  }
  if (AsciiEqual(Name, "delete-warning")) {
    return DeleteWarning(Context);
  }
  if (AsciiEqual(Name, "clone-unread")) {
    return CloneUnread(Context);
  }
  Report("fault-known", FALSE, Name);
  return HarnessEndShutdown;
}
