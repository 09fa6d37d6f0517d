// SPDX-License-Identifier: BSD-2-Clause-Patent
// After the switch to virtual addressing every operation must refuse. The
// application stores first (so a volume is chosen and a file is open), ends
// boot services, installs an identity virtual map, and calls all six
// operations; with the console gone it reports on COM1. The way out of boot
// services is shared with the scenario that stops before the address switch.
#include "HarnessApp.h"

namespace {

// Memory map descriptors of room beyond what the firmware reports, for the
// entries our own allocation adds.
constexpr UINTN kMapSlack = 16;
constexpr UINTN kExitAttempts = 4;

}  // namespace

EFI_STATUS HarnessExitBootServices(HARNESS_CONTEXT *Context, HARNESS_MEMORY_MAP *Map) {
  EFI_BOOT_SERVICES *BootServices = Context->BootServices;
  Map->Size = 0;
  EFI_STATUS Status =
      BootServices->GetMemoryMap(&Map->Size, nullptr, &Map->Key, &Map->DescriptorSize, &Map->DescriptorVersion);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  Map->Capacity = Map->Size + kMapSlack * Map->DescriptorSize;
  Map->Map = static_cast<EFI_MEMORY_DESCRIPTOR *>(AppAllocate(Context, Map->Capacity));
  if (Map->Map == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The map changes under our feet (the console still prints): retry.
  for (UINTN Attempt = 0; Attempt < kExitAttempts; Attempt++) {
    Map->Size = Map->Capacity;
    Status = BootServices->GetMemoryMap(&Map->Size, Map->Map, &Map->Key, &Map->DescriptorSize, &Map->DescriptorVersion);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = BootServices->ExitBootServices(Context->ImageHandle, Map->Key);
    if (!EFI_ERROR(Status)) {
      return Status;
    }
  }
  return Status;
}

HARNESS_END RuntimeScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot != 1) {
    return HarnessEndShutdown;
  }
  StoreTestCapsules(Context);
  CAPSULE_STORAGE_PROTOCOL *Storage = Context->Storage;
  PrintText("HARNESS-STEP leaving boot services; reports follow on COM1");

  HARNESS_MEMORY_MAP Map = {};
  const EFI_STATUS ExitStatus = HarnessExitBootServices(Context, &Map);
  ConsoleUseSerialPort();
  if (!ReportStatus("exit-boot-services", ExitStatus, EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }
  UINT8 *Descriptor = reinterpret_cast<UINT8 *>(Map.Map);
  for (UINTN Offset = 0; Offset + Map.DescriptorSize <= Map.Size; Offset += Map.DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR *Entry = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Descriptor + Offset);
    Entry->VirtualStart = Entry->PhysicalStart;
  }
  if (!ReportStatus(
          "set-virtual-address-map",
          Context->RuntimeServices->SetVirtualAddressMap(Map.Size, Map.DescriptorSize, Map.DescriptorVersion, Map.Map),
          EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }

  // With an identity map the protocol pointer is still the one located.
  UINT64 FreeSpace = 0;
  VOID *Loaded[CAPSULE_STORAGE_MAX_CAPSULES];
  UINTN Count = CAPSULE_STORAGE_MAX_CAPSULES;
  EFI_CAPSULE_HEADER Capsule = {};
  Capsule.CapsuleGuid = {0xC0FFEE00, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};
  Capsule.HeaderSize = sizeof(Capsule);
  Capsule.CapsuleImageSize = sizeof(Capsule);
  EFI_CAPSULE_HEADER *SaveList[1] = {&Capsule};
  ReportStatus("runtime-control", Storage->Control(Storage, CAPSULE_STORAGE_OP_QUERY_FILE_OPEN, nullptr, nullptr),
               EFI_UNSUPPORTED);
  ReportStatus("runtime-is-available", Storage->IsAvailable(Storage), EFI_UNSUPPORTED);
  ReportStatus("runtime-get-free-space", Storage->GetFreeSpace(Storage, nullptr, nullptr, &FreeSpace), EFI_UNSUPPORTED);
  ReportStatus("runtime-load-capsules", Storage->LoadCapsules(Storage, Loaded, &Count), EFI_UNSUPPORTED);
  ReportStatus("runtime-save-capsules", Storage->SaveCapsules(Storage, SaveList, 1), EFI_UNSUPPORTED);
  ReportStatus("runtime-delete-file", Storage->DeleteFile(Storage), EFI_UNSUPPORTED);
  return HarnessEndShutdown;
}
