// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenarios in which the firmware, not this application, starts the driver:
// the DXE dispatcher from the driver's file in the DXE firmware volume
// ("flash-dispatch", "flash-and-disk"), or the boot manager from a
// Driver#### load option ("driver-option"). The host writes "driver=running"
// so that the entry leaves the driver alone; each boot here first finds the
// image the firmware loaded and the one protocol instance it installed.
#include "HarnessApp.h"

#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/HandleBuffer.h>

namespace {

EFI_GUID mDriverFileGuid = CAPSULE_STORAGE_FILE_GUID;

// Media / PIWG firmware file node: the header and the file's name.
constexpr UINT8 kMediaFirmwareFileSubType = 0x06;
constexpr UINT16 kFirmwareFileNodeLength = 4 + sizeof(EFI_GUID);

const CHAR16 kDriverPath[] = u"\\EFI\\BOOT\\CapsuleStorage.efi";
constexpr UINTN kDriverPathBytes = sizeof(kDriverPath);  // with the NUL

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}

// TRUE when the image's file path names the driver the way Origin loads it:
// the firmware file node with the driver's file GUID, or the file path node
// of \EFI\BOOT\CapsuleStorage.efi.
BOOLEAN IsDriverImage(const EFI_LOADED_IMAGE_PROTOCOL *Image, DRIVER_ORIGIN Origin) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath;
  if (Node == nullptr || Node->Type != MEDIA_DEVICE_PATH) {
    return FALSE;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Node);
  if (Origin == DriverFromFirmwareVolume) {
    return Node->SubType == kMediaFirmwareFileSubType && NodeLength(Node) == kFirmwareFileNodeLength &&
           AppEqual(Bytes + 4, &mDriverFileGuid, sizeof(EFI_GUID));
  }
  return Node->SubType == MEDIA_FILEPATH_DP && NodeLength(Node) == 4 + kDriverPathBytes &&
         AppEqual(Bytes + 4, kDriverPath, kDriverPathBytes);
}

// Reports "driver-image": exactly one loaded image is the driver from Origin,
// and it runs from runtime services code (its code stays after the OS boots).
BOOLEAN FindDriverImage(HARNESS_CONTEXT *Context, DRIVER_ORIGIN Origin) {
  HANDLE_BUFFER Handles;
  if (!ReportStatus("list-loaded-images", Handles.Locate(ByProtocol, &gEfiLoadedImageProtocolGuid), EFI_SUCCESS)) {
    return FALSE;
  }
  const UINTN HandleCount = Handles.Count();
  UINTN Found = 0;
  UINTN Position = 0;
  UINT32 CodeType = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
    if (!EFI_ERROR(Context->BootServices->HandleProtocol(Handles[Index], &gEfiLoadedImageProtocolGuid,
                                                         reinterpret_cast<VOID **>(&Image))) &&
        IsDriverImage(Image, Origin)) {
      Found++;
      Position = Index + 1;
      CodeType = Image->ImageCodeType;
    }
  }
  // The handle database lists images in the order they were loaded: the
  // driver's place shows how far the dispatcher had come.
  PrintValue("loaded-images", HandleCount);
  PrintValue("driver-image-position", Position);
  HARNESS_LINE Line;
  const BOOLEAN Pass = Found == 1 && CodeType == EfiRuntimeServicesCode;
  ResultLineStart(&Line, "driver-image", Pass);
  LineAppend(&Line, " ");
  LineAppendDecimal(&Line, Found);
  LineAppend(&Line, Origin == DriverFromFirmwareVolume ? " image(s) from firmware file " : " image(s) from file ");
  if (Origin == DriverFromFirmwareVolume) {
    LineAppendGuid(&Line, &mDriverFileGuid);
  } else {
    LineAppendChar16(&Line, kDriverPath);
  }
  LineAppend(&Line, ", code type ");
  LineAppendDecimal(&Line, CodeType);
  LineEmit(&Line);
  return Pass;
}

// Reports "protocol-instances": exactly one handle carries the protocol.
BOOLEAN CheckOneProtocolInstance(HARNESS_CONTEXT *) {
  HANDLE_BUFFER Handles;
  const EFI_STATUS Status = Handles.Locate(ByProtocol, &gStorageProtocolGuid);
  const UINTN HandleCount = Handles.Count();
  PrintValue("protocol-instances", HandleCount);
  return Report("protocol-instances", !EFI_ERROR(Status) && HandleCount == 1, "one handle carries the protocol");
}

// A second copy, from the partition, next to the one the dispatcher started:
// its start must return EFI_ALREADY_STARTED, the protocol stays the flash
// copy's, and it is still the only instance.
BOOLEAN StartSecondCopy(HARNESS_CONTEXT *Context) {
  CAPSULE_STORAGE_PROTOCOL *FlashCopy = Context->Storage;
  if (!LoadDriverImage(Context, EFI_ALREADY_STARTED)) {
    return FALSE;
  }
  CAPSULE_STORAGE_PROTOCOL *Located = nullptr;
  Context->BootServices->LocateProtocol(&gStorageProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Located));
  const BOOLEAN Same = Report("flash-copy-located", Located == FlashCopy, "the protocol located is the flash copy's");
  return CheckOneProtocolInstance(Context) && Same;
}

}  // namespace

// The driver the firmware started: its image, its one protocol instance,
// revision and availability.
BOOLEAN FindRunningDriver(HARNESS_CONTEXT *Context, DRIVER_ORIGIN Origin) {
  const BOOLEAN ImageFound = FindDriverImage(Context, Origin);
  const BOOLEAN OneInstance = CheckOneProtocolInstance(Context);
  return ImageFound && OneInstance && LocateCapsuleStorageProtocol(Context);
}

// Boot 1 stores and resets, boot 2 restores and shuts down.
HARNESS_END StoreOrRestore(HARNESS_CONTEXT *Context, UINTN StoreBoot) {
  if (Context->Boot == StoreBoot) {
    const BOOLEAN Stored = StoreTestCapsules(Context);
    ReportSystemPartitions(Context);
    return Stored ? HarnessEndColdReset : HarnessEndShutdown;
  }
  if (ReportPendingVariables(Context)) {
    RestoreTestCapsules(Context, TEST_STORED_COUNT);
  }
  return HarnessEndShutdown;
}

BOOLEAN FindDriverFromFlash(HARNESS_CONTEXT *Context) { return FindRunningDriver(Context, DriverFromFirmwareVolume); }

// Both boots: the dispatcher started the driver from the firmware volume.
HARNESS_END FlashDispatchScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot > 2 || !FindRunningDriver(Context, DriverFromFirmwareVolume)) {
    return HarnessEndShutdown;
  }
  return StoreOrRestore(Context, 1);
}

// As flash-dispatch, and each boot also tries to start the partition's copy.
HARNESS_END FlashAndDiskScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot > 2 || !FindRunningDriver(Context, DriverFromFirmwareVolume) || !StartSecondCopy(Context)) {
    return HarnessEndShutdown;
  }
  return StoreOrRestore(Context, 1);
}

// Boot 1 (stock firmware): no driver yet; writes the load option and resets.
// Boots 2 and 3: the boot manager loaded the driver before this application.
HARNESS_END DriverOptionScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    CAPSULE_STORAGE_PROTOCOL *Storage = nullptr;
    const BOOLEAN Absent = ReportStatus(
        "protocol-absent",
        Context->BootServices->LocateProtocol(&gStorageProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Storage)),
        EFI_NOT_FOUND);
    if (!Absent) {
      return HarnessEndShutdown;
    }
    // Driver0000 for \EFI\BOOT\CapsuleStorage.efi, and DriverOrder naming only it.
    const UINT16 Order[] = {0x0000};
    EFI_STATUS Status = WriteDriverOption(Context, Order[0], kDriverPath);
    if (!EFI_ERROR(Status)) {
      Status = WriteDriverOrder(Context, Order, 1);
    }
    if (!ReportStatus("write-driver-option", Status, EFI_SUCCESS)) {
      return HarnessEndShutdown;
    }
    return HarnessEndColdReset;
  }
  if (Context->Boot > 3 || !FindRunningDriver(Context, DriverFromFile)) {
    return HarnessEndShutdown;
  }
  return StoreOrRestore(Context, 2);
}
