// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenario "staged": an update staged by the operating system. The host ran
// capsule-tool stage with two test capsules (0 and 1) and put its output on
// the system partition: "BIOS.Cap" and, beside it, the two variable files in
// efivarfs form (4 attribute bytes, then the data). Boot 1 plays the
// operating system's efivarfs and sets each variable from its file with
// SetVariable, then resets; boot 2 restores as after any update, compares
// both capsules byte for byte, and then plays efivarfs the other way: each
// variable file beside "BIOS.Cap" is rewritten from the variable as the
// driver left it, or deleted when the variable is gone, so that the host
// sees on the disk what the operating system would see.
//
// With "variables=nvram" a running Linux staged the update through the real
// efivarfs: the variables are in the firmware's store already, and boot 1
// restores (nothing is mirrored: Linux reads the variables itself). With
// "expect=any" as well (the power-cut sweep of capsule-tool) the update may
// be any one or none: op 1's status and each capsule handed out are
// reported, the file deleted, and the host judges which update it was.
#include "HarnessApp.h"

#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/FileHandle.h>

namespace {

EFI_GUID mCapsuleVendorGuid = EFI_CAPSULE_VENDOR_GUID;
constexpr UINTN kStagedCount = 2;

struct STAGED_VARIABLE {
  const char *Check;
  const CHAR16 *FileName;
  const CHAR16 *Name;
};

constexpr STAGED_VARIABLE kStagedVariables[] = {
    {"set-record-variable", u"\\CapsuleUpdateDataHDD-711c703f-c285-4b10-a3b0-36ecbd3c8be2", u"CapsuleUpdateDataHDD"},
    {"set-capsule-variable", u"\\CapsuleUpdateData-711c703f-c285-4b10-a3b0-36ecbd3c8be2", u"CapsuleUpdateData"},
};

// What efivarfs does with a write: the first four bytes are the attributes.
BOOLEAN SetVariableFromFile(HARNESS_CONTEXT *Context, const STAGED_VARIABLE *Variable) {
  VOID *Read = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadOwnFile(Context, Variable->FileName, &Read, &Size);
  POOL_BUFFER<UINT8> Buffer(static_cast<UINT8 *>(Read));
  if (EFI_ERROR(Status) || Size < sizeof(UINT32)) {
    return ReportStatus(Variable->Check, EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE, EFI_SUCCESS);
  }
  UINT32 Attributes;
  CopyBuffer(&Attributes, Buffer.Get(), sizeof(Attributes));
  Status = Context->RuntimeServices->SetVariable(const_cast<CHAR16 *>(Variable->Name), &mCapsuleVendorGuid, Attributes,
                                                 Size - sizeof(UINT32), Buffer.Get() + sizeof(UINT32));
  return ReportStatus(Variable->Check, Status, EFI_SUCCESS);
}

// The efivarfs form of one variable, written over its file; the file
// deleted when the variable does not exist.
BOOLEAN MirrorVariableToFile(HARNESS_CONTEXT *Context, const STAGED_VARIABLE *Variable, const char *Check) {
  UINT8 Content[sizeof(UINT32) + 256];
  UINTN Size = sizeof(Content) - sizeof(UINT32);
  UINT32 Attributes = 0;
  EFI_STATUS Status = Context->RuntimeServices->GetVariable(const_cast<CHAR16 *>(Variable->Name), &mCapsuleVendorGuid,
                                                            &Attributes, &Size, Content + sizeof(UINT32));
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return ReportStatus(Check, Status, EFI_SUCCESS);
  }
  // Deleted first in either case: a new file of the new size follows.
  const UINT64 Mode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  FILE_HANDLE File;
  if (!EFI_ERROR(OpenOwnFile(Context, Variable->FileName, Mode, &File))) {
    // A file that stays is written over from its start below.
    (void)File.Delete();
  }
  if (Status == EFI_NOT_FOUND) {
    return Report(Check, TRUE, "variable gone, file deleted");
  }
  CopyBuffer(Content, &Attributes, sizeof(Attributes));
  const EFI_STATUS FileStatus = OpenOwnFile(Context, Variable->FileName, Mode | EFI_FILE_MODE_CREATE, &File);
  if (EFI_ERROR(FileStatus)) {
    return ReportStatus(Check, FileStatus, EFI_SUCCESS);
  }
  UINTN Written = sizeof(UINT32) + Size;
  EFI_STATUS WriteStatus = File->Write(File.Get(), &Written, Content);
  if (!EFI_ERROR(WriteStatus) && Written != sizeof(UINT32) + Size) {
    WriteStatus = EFI_DEVICE_ERROR;
  }
  return ReportStatus(Check, WriteStatus, EFI_SUCCESS);
}

}  // namespace

HARNESS_END StagedScenario(HARNESS_CONTEXT *Context) {
  if (AsciiEqual(ConfigValue(Context, "variables", "files"), "nvram")) {
    // Any boot: the sweep restores on the same store after each stage.
    if (AsciiEqual(ConfigValue(Context, "expect", "staged"), "any")) {
      RestoreWhatIsStaged(Context);
      return HarnessEndShutdown;
    }
    if (Context->Boot != 1) {
      return UnexpectedBoot(Context);
    }
    const BOOLEAN FromFlash = AsciiEqual(ConfigValue(Context, "driver", "load"), "running");
    if ((!FromFlash || FindDriverFromFlash(Context)) && ReportPendingVariables(Context)) {
      RestoreTestCapsules(Context, kStagedCount);
    }
    return HarnessEndShutdown;
  }
  if (Context->Boot == 1) {
    BOOLEAN Set = TRUE;
    for (const STAGED_VARIABLE &Variable : kStagedVariables) {
      Set = SetVariableFromFile(Context, &Variable) && Set;
    }
    return Set ? HarnessEndColdReset : HarnessEndShutdown;
  }
  if (Context->Boot == 2) {
    if (ReportPendingVariables(Context) && RestoreTestCapsules(Context, kStagedCount)) {
      MirrorVariableToFile(Context, &kStagedVariables[0], "mirror-record-variable");
      MirrorVariableToFile(Context, &kStagedVariables[1], "mirror-capsule-variable");
    }
    return HarnessEndShutdown;
  }
  return UnexpectedBoot(Context);
}
