// SPDX-License-Identifier: BSD-2-Clause-Patent
// Starts the driver as the platform would: its image is read from the
// harness's own partition, loaded from that buffer and started; then the
// protocol is located and its revision and availability checked.
#include "HarnessApp.h"

#include <Library/FirmwareServices/PoolBuffer.h>

EFI_GUID gStorageProtocolGuid = CAPSULE_STORAGE_PROTOCOL_GUID;

namespace {
EFI_GUID mEnableProtocolGuid = CAPSULE_STORAGE_ENABLE_GUID;
// The enabling protocol is required by presence only; any interface will do.
UINT64 mEnableInterface = 0;
}  // namespace

BOOLEAN StartCapsuleStorageDriver(HARNESS_CONTEXT *Context) {
  return LoadDriverImage(Context, EFI_SUCCESS) && LocateCapsuleStorageProtocol(Context);
}

BOOLEAN LoadDriverImage(HARNESS_CONTEXT *Context, EFI_STATUS ExpectedStart) {
  EFI_HANDLE DriverHandle = nullptr;
  EFI_STATUS Status;
  {
    VOID *Read = nullptr;
    UINTN ImageSize = 0;
    Status = ReadOwnFile(Context, u"\\EFI\\BOOT\\CapsuleStorage.efi", &Read, &ImageSize);
    POOL_BUFFER<VOID> Image(Read);
    if (!ReportStatus(kCheckReadDriverImage, Status, EFI_SUCCESS)) {
      return FALSE;
    }
    PrintValue("driver-image-size", ImageSize);
    // LoadImage copies the image, so the buffer goes right after it.
    Status =
        Context->BootServices->LoadImage(FALSE, Context->ImageHandle, nullptr, Image.Get(), ImageSize, &DriverHandle);
  }
  if (!ReportStatus(kCheckLoadDriver, Status, EFI_SUCCESS)) {
    return FALSE;
  }
  Status = Context->BootServices->StartImage(DriverHandle, nullptr, nullptr);
  return ReportStatus(kCheckStartDriver, Status, ExpectedStart);
}

BOOLEAN LocateCapsuleStorageProtocol(HARNESS_CONTEXT *Context) {
  CAPSULE_STORAGE_PROTOCOL *Storage = nullptr;
  EFI_STATUS Status =
      Context->BootServices->LocateProtocol(&gStorageProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Storage));
  if (!ReportStatus(kCheckLocateProtocol, Status, EFI_SUCCESS) || Storage == nullptr) {
    return FALSE;
  }

  HARNESS_LINE Line;
  const BOOLEAN RevisionRight = Storage->Revision == CAPSULE_STORAGE_PROTOCOL_REVISION;
  ResultLineStart(&Line, kCheckRevision, RevisionRight);
  LineAppend(&Line, " ");
  LineAppendHex(&Line, Storage->Revision);
  if (!RevisionRight) {
    LineAppend(&Line, " (expected 0x1001)");
  }
  LineEmit(&Line);
  if (!RevisionRight) {
    return FALSE;
  }

  if (!ReportStatus(kCheckIsAvailable, Storage->IsAvailable(Storage), EFI_SUCCESS)) {
    return FALSE;
  }
  Context->Storage = Storage;
  return TRUE;
}

EFI_STATUS InstallEnableProtocol(HARNESS_CONTEXT *Context) {
  EFI_HANDLE Handle = nullptr;
  return Context->BootServices->InstallProtocolInterface(&Handle, &mEnableProtocolGuid, EFI_NATIVE_INTERFACE,
                                                         &mEnableInterface);
}
