// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenarios in which the firmware, not this application, starts the driver:
// the DXE dispatcher from the driver's file in the DXE firmware volume
// ("flash-dispatch", "flash-and-disk"), or the boot manager from a
// Driver#### load option ("driver-option"). The host writes "driver=running"
// so that the entry leaves the driver alone; each boot here first finds the
// image the firmware loaded and the one protocol instance it installed.
#include "HarnessApp.h"

namespace {

EFI_GUID mDriverFileGuid = CAPSULE_STORAGE_FILE_GUID;
EFI_GUID mStorageProtocolGuid = CAPSULE_STORAGE_PROTOCOL_GUID;

// Media / PIWG firmware file node: the header and the file's name.
constexpr UINT8 kMediaFirmwareFileSubType = 0x06;
constexpr UINT16 kFirmwareFileNodeLength = 4 + sizeof(EFI_GUID);

const CHAR16 kDriverPath[] = u"\\EFI\\BOOT\\CapsuleStorage.efi";
constexpr UINTN kDriverPathBytes = sizeof(kDriverPath);  // with the NUL
constexpr UINT16 kDriverOptionNumber = 0x0000;
const CHAR16 kDriverOptionName[] = u"Driver0000";
const CHAR16 kDriverOptionDescription[] = u"CapsuleStorage";
constexpr UINT32 kLoadOptionActive = 0x00000001;
constexpr UINT32 kGlobalVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

enum DRIVER_ORIGIN { DriverFromFirmwareVolume, DriverFromFile };

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}

// The device path's bytes before its end node (at most 4 KiB are walked).
UINTN DevicePathBodySize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  while (Size < 4096) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Size);
    if (Node->Type == END_DEVICE_PATH_TYPE || NodeLength(Node) < 4) {
      break;
    }
    Size += NodeLength(Node);
  }
  return Size;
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
  EFI_HANDLE *Handles = nullptr;
  UINTN HandleCount = 0;
  if (!ReportStatus("list-loaded-images",
                    Context->BootServices->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr,
                                                              &HandleCount, &Handles),
                    EFI_SUCCESS)) {
    return FALSE;
  }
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
  Context->BootServices->FreePool(Handles);
  // The handle database lists images in the order they were loaded: the
  // driver's place shows how far the dispatcher had come.
  PrintValue("loaded-images", HandleCount);
  PrintValue("driver-image-position", Position);
  HARNESS_LINE Line;
  const BOOLEAN Pass = Found == 1 && CodeType == EfiRuntimeServicesCode;
  LineStart(&Line, "HARNESS-RESULT driver-image ");
  LineAppend(&Line, Pass ? "PASS " : "FAIL ");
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
BOOLEAN CheckOneProtocolInstance(HARNESS_CONTEXT *Context) {
  EFI_HANDLE *Handles = nullptr;
  UINTN HandleCount = 0;
  const EFI_STATUS Status =
      Context->BootServices->LocateHandleBuffer(ByProtocol, &mStorageProtocolGuid, nullptr, &HandleCount, &Handles);
  if (!EFI_ERROR(Status)) {
    Context->BootServices->FreePool(Handles);
  }
  PrintValue("protocol-instances", HandleCount);
  return Report("protocol-instances", !EFI_ERROR(Status) && HandleCount == 1, "one handle carries the protocol");
}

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

// A second copy, from the partition, next to the one the dispatcher started:
// its start must return EFI_ALREADY_STARTED, the protocol stays the flash
// copy's, and it is still the only instance.
BOOLEAN StartSecondCopy(HARNESS_CONTEXT *Context) {
  CAPSULE_STORAGE_PROTOCOL *FlashCopy = Context->Storage;
  if (!LoadDriverImage(Context, EFI_ALREADY_STARTED)) {
    return FALSE;
  }
  CAPSULE_STORAGE_PROTOCOL *Located = nullptr;
  Context->BootServices->LocateProtocol(&mStorageProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Located));
  const BOOLEAN Same = Report("flash-copy-located", Located == FlashCopy, "the protocol located is the flash copy's");
  return CheckOneProtocolInstance(Context) && Same;
}

// A Driver#### option for \EFI\BOOT\CapsuleStorage.efi on this application's
// partition, and DriverOrder naming only it. EFI_LOAD_OPTION: Attributes,
// FilePathListLength, the description, then the path: the partition's
// device path, the file path node, the end node.
EFI_STATUS WriteDriverOption(HARNESS_CONTEXT *Context) {
  EFI_LOADED_IMAGE_PROTOCOL *Own = nullptr;
  EFI_STATUS Status = Context->BootServices->HandleProtocol(Context->ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                            reinterpret_cast<VOID **>(&Own));
  EFI_DEVICE_PATH_PROTOCOL *Partition = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = Context->BootServices->HandleProtocol(Own->DeviceHandle, &gEfiDevicePathProtocolGuid,
                                                   reinterpret_cast<VOID **>(&Partition));
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN PartitionSize = DevicePathBodySize(Partition);
  const UINTN FileNodeSize = 4 + kDriverPathBytes;
  const UINTN PathSize = PartitionSize + FileNodeSize + 4;
  const UINTN HeaderSize = sizeof(UINT32) + sizeof(UINT16);
  const UINTN OptionSize = HeaderSize + sizeof(kDriverOptionDescription) + PathSize;
  UINT8 *Option = static_cast<UINT8 *>(AppAllocate(Context, OptionSize));
  if (Option == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT16 PathLength = static_cast<UINT16>(PathSize);
  AppCopy(Option, &kLoadOptionActive, sizeof(UINT32));
  AppCopy(Option + 4, &PathLength, sizeof(UINT16));
  UINT8 *Path = Option + HeaderSize;
  AppCopy(Path, kDriverOptionDescription, sizeof(kDriverOptionDescription));
  Path += sizeof(kDriverOptionDescription);
  AppCopy(Path, Partition, PartitionSize);
  UINT8 *FileNode = Path + PartitionSize;
  FileNode[0] = MEDIA_DEVICE_PATH;
  FileNode[1] = MEDIA_FILEPATH_DP;
  FileNode[2] = static_cast<UINT8>(FileNodeSize);
  FileNode[3] = static_cast<UINT8>(FileNodeSize >> 8);
  AppCopy(FileNode + 4, kDriverPath, kDriverPathBytes);
  UINT8 *End = FileNode + FileNodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;
  Status = Context->RuntimeServices->SetVariable(const_cast<CHAR16 *>(kDriverOptionName), &gEfiGlobalVariableGuid,
                                                 kGlobalVariableAttributes, OptionSize, Option);
  AppFree(Context, Option);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 Order = kDriverOptionNumber;
  return Context->RuntimeServices->SetVariable(const_cast<CHAR16 *>(u"DriverOrder"), &gEfiGlobalVariableGuid,
                                               kGlobalVariableAttributes, sizeof(Order), &Order);
}

}  // namespace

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
        Context->BootServices->LocateProtocol(&mStorageProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Storage)),
        EFI_NOT_FOUND);
    if (!Absent || !ReportStatus("write-driver-option", WriteDriverOption(Context), EFI_SUCCESS)) {
      return HarnessEndShutdown;
    }
    return HarnessEndColdReset;
  }
  if (Context->Boot > 3 || !FindRunningDriver(Context, DriverFromFile)) {
    return HarnessEndShutdown;
  }
  return StoreOrRestore(Context, 2);
}
