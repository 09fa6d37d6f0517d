// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver under Secure Boot (OVMF's Secure Boot build, test keys made by
// the host for the run). Boot 1 runs in setup mode: it enrols the keys and
// writes the Driver#### options; from boot 2 on the firmware verifies every
// image it loads, this application (signed by the host) included.
//  "secure-boot": Driver0000 names the signed driver; boots 2 and 3 find it
//    started by the boot manager and run the store, reset and restore cycle.
//  "secure-boot-refused": Driver0000 names an unsigned copy and Driver0001 a
//    copy signed with a key db does not hold; boot 2 finds no protocol,
//    LoadImage of either file fails with the firmware's security status, and
//    then the signed copy loads, starts and installs the protocol.
//  "secure-boot-flash": the Secure Boot build carries the unsigned driver in
//    its DXE volume; boot 2 finds the dispatcher's copy running while
//    LoadImage of the same image from the disk is refused.
//  "secure-boot-own-keys": the integrator's procedure ("Your own keys in a
//    test machine" in docs/Integration.md) enrolled its keys with efitools'
//    UpdateVars.efi and wrote Driver0000 (the signed driver) and Driver0001
//    (an unsigned copy) from the UEFI shell before this application first
//    runs, so its boot 1 is already verified: it finds the signed copy
//    started, LoadImage of the unsigned one refused, and stores; boot 2
//    restores.
#include "HarnessApp.h"

namespace {

const CHAR16 kSignedPath[] = u"\\EFI\\BOOT\\CapsuleStorage.efi";
const CHAR16 kUnsignedPath[] = u"\\EFI\\BOOT\\Unsigned.efi";
const CHAR16 kWrongKeyPath[] = u"\\EFI\\BOOT\\WrongKey.efi";
constexpr UINTN kMaxOptions = 2;

BOOLEAN ReportProtocolAbsent(HARNESS_CONTEXT *Context, const char *Check) {
  CAPSULE_STORAGE_PROTOCOL *Storage = nullptr;
  return ReportStatus(
      Check, Context->BootServices->LocateProtocol(&gStorageProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Storage)),
      EFI_NOT_FOUND);
}

// Boot 1, in setup mode: the keys, then Driver0000... for Paths in that
// order and DriverOrder naming them; the boot ends with a reset.
HARNESS_END EnrolAndWriteOptions(HARNESS_CONTEXT *Context, const CHAR16 *const *Paths, UINTN Count) {
  if (!EnrolTestKeys(Context) || !ReportProtocolAbsent(Context, "protocol-absent")) {
    return HarnessEndShutdown;
  }
  UINT16 Order[kMaxOptions];
  EFI_STATUS Status = Count <= kMaxOptions ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    Order[Index] = static_cast<UINT16>(Index);
    Status = WriteDriverOption(Context, Order[Index], Paths[Index]);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteDriverOrder(Context, Order, Count);
  }
  return ReportStatus("write-driver-options", Status, EFI_SUCCESS) ? HarnessEndColdReset : HarnessEndShutdown;
}

// LoadImage of a file on this partition as the boot manager does it: by its
// device path, so that the firmware reads the file and judges its origin.
EFI_STATUS LoadOwnFile(HARNESS_CONTEXT *Context, const CHAR16 *FilePath, EFI_HANDLE *Image) {
  *Image = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  UINTN PathSize = 0;
  const EFI_STATUS PathStatus = OwnFileDevicePath(Context, FilePath, &Path, &PathSize);
  if (EFI_ERROR(PathStatus)) {
    return PathStatus;
  }
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Owned(Path);
  return Context->BootServices->LoadImage(FALSE, Context->ImageHandle, Owned.Get(), nullptr, 0, Image);
}

// HARNESS-RESULT <Check>: LoadImage of FilePath fails with the firmware's
// security status: EFI_ACCESS_DENIED (the image is refused) or
// EFI_SECURITY_VIOLATION (loaded, but it may not be started).
BOOLEAN ExpectRefused(HARNESS_CONTEXT *Context, const char *Check, const CHAR16 *FilePath) {
  EFI_HANDLE Image = nullptr;
  const EFI_STATUS Status = LoadOwnFile(Context, FilePath, &Image);
  if ((Status == EFI_SECURITY_VIOLATION || !EFI_ERROR(Status)) && Image != nullptr) {
    // Never started: nothing of the copy may stay behind for the rest of the boot.
    const EFI_STATUS Unloaded = Context->BootServices->UnloadImage(Image);
    if (EFI_ERROR(Unloaded)) {
      ReportStatus("unload-refused-image", Unloaded, EFI_SUCCESS);
    }
  }
  const BOOLEAN Pass = Status == EFI_ACCESS_DENIED || Status == EFI_SECURITY_VIOLATION;
  HARNESS_LINE Line;
  ResultLineStart(&Line, Check, Pass);
  LineAppend(&Line, " ");
  LineAppendStatus(&Line, Status);
  if (!Pass) {
    LineAppend(&Line, " (expected EFI_ACCESS_DENIED or EFI_SECURITY_VIOLATION)");
  }
  LineEmit(&Line);
  return Pass;
}

// The signed copy, loaded and started by this application after the
// refusals: it installs the protocol, so the refusals were the signatures'.
BOOLEAN StartSignedCopy(HARNESS_CONTEXT *Context) {
  EFI_HANDLE Image = nullptr;
  if (!ReportStatus("load-signed", LoadOwnFile(Context, kSignedPath, &Image), EFI_SUCCESS)) {
    return FALSE;
  }
  return ReportStatus("start-signed", Context->BootServices->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) &&
         LocateCapsuleStorageProtocol(Context);
}

}  // namespace

HARNESS_END SecureBootScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    const CHAR16 *const Paths[] = {kSignedPath};
    return EnrolAndWriteOptions(Context, Paths, 1);
  }
  if (Context->Boot > 3 || !ReportSecureBootEnforced(Context) || !FindRunningDriver(Context, DriverFromFile)) {
    return HarnessEndShutdown;
  }
  return StoreOrRestore(Context, 2);
}

HARNESS_END SecureBootRefusedScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    const CHAR16 *const Paths[] = {kUnsignedPath, kWrongKeyPath};
    return EnrolAndWriteOptions(Context, Paths, 2);
  }
  if (Context->Boot > 2 || !ReportSecureBootEnforced(Context)) {
    return HarnessEndShutdown;
  }
  // Both options were refused before this application ran, without a word.
  ReportProtocolAbsent(Context, "protocol-absent");
  ExpectRefused(Context, "load-unsigned", kUnsignedPath);
  ExpectRefused(Context, "load-wrong-key", kWrongKeyPath);
  if (ReportProtocolAbsent(Context, "protocol-still-absent")) {
    StartSignedCopy(Context);
  }
  return HarnessEndShutdown;
}

HARNESS_END SecureBootFlashScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    return EnrolTestKeys(Context) ? HarnessEndColdReset : HarnessEndShutdown;
  }
  if (Context->Boot > 2 || !ReportSecureBootEnforced(Context)) {
    return HarnessEndShutdown;
  }
  FindRunningDriver(Context, DriverFromFirmwareVolume);
  ExpectRefused(Context, "load-unsigned", kUnsignedPath);
  return HarnessEndShutdown;
}

HARNESS_END SecureBootOwnKeysScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot > 2 || !ReportSecureBootEnforced(Context) || !FindRunningDriver(Context, DriverFromFile)) {
    return HarnessEndShutdown;
  }
  if (Context->Boot == 1 && !ExpectRefused(Context, "load-unsigned", kUnsignedPath)) {
    return HarnessEndShutdown;
  }
  return StoreOrRestore(Context, 1);
}
