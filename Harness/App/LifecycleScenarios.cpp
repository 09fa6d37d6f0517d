// SPDX-License-Identifier: BSD-2-Clause-Patent
// Situations of a platform's life around the update flow:
// - exit-boot-services-only: boot services end and no address switch
//   follows; with the old boot-services table, the DXE dispatcher and every
//   volume's OpenVolume replaced by traps, every operation must refuse.
// - loaded-twice: the driver image started a second time must refuse with
//   EFI_ALREADY_STARTED and leave one protocol instance.
// - repeated-load: forty loads of an 8 MiB restored image hand out the same
//   capsules each time, without taking memory for each load.
#include "HarnessApp.h"

#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/HandleBuffer.h>

namespace {


// ---- Free memory ------------------------------------------------------

constexpr UINTN kMapSlack = 16;

// The bytes of conventional memory in the firmware's memory map now; 0 when
// the map cannot be read.
UINT64 FreeMemoryBytes(HARNESS_CONTEXT *Context) {
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  if (Context->BootServices->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version) != EFI_BUFFER_TOO_SMALL ||
      DescriptorSize == 0) {
    return 0;
  }
  Size += kMapSlack * DescriptorSize;
  POOL_BUFFER<UINT8> Map(static_cast<UINT8 *>(AppAllocate(Context, Size)));
  if (!Map) {
    return 0;
  }
  UINT64 Free = 0;
  if (!EFI_ERROR(Context->BootServices->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.Get()), &Key,
                                                     &DescriptorSize, &Version))) {
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      const EFI_MEMORY_DESCRIPTOR *Entry = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map.Get() + Offset);
      if (Entry->Type == EfiConventionalMemory) {
        Free += Entry->NumberOfPages * EFI_PAGE_SIZE;
      }
    }
  }
  return Free;
}

// ---- exit-boot-services-only ------------------------------------------

constexpr UINTN kBootServiceSlots = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(VOID *);
static_assert(kBootServiceSlots == 44, "EFI_BOOT_SERVICES has 44 slots");
constexpr UINTN kMaxVolumes = 16;

EFI_RUNTIME_SERVICES *mTrapRuntimeServices = nullptr;

// A trap fired: say which, then stop the machine (the report is the failure).
[[noreturn]] VOID TrapFired(const char *What, UINTN Slot) {
  HARNESS_LINE Line;
  ResultLineStart(&Line, "no-trap-fired", FALSE);
  LineAppend(&Line, " ");
  LineAppend(&Line, What);
  if (Slot != ~static_cast<UINTN>(0)) {
    LineAppend(&Line, " slot ");
    LineAppendDecimal(&Line, Slot);
  }
  LineAppend(&Line, " called after ExitBootServices");
  LineEmit(&Line);
  PrintText("HARNESS-END 1 shutdown");
  mTrapRuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) {
    __asm__ volatile("cli; hlt");
  }
}

// Called with whatever arguments the slot takes; the Microsoft x64
// convention lets the caller clean them up, so one signature serves all.
template <UINTN Slot>
EFI_STATUS EFIAPI BootServiceTrap() {
  TrapFired("boot services", Slot);
}

template <UINTN Slot>
VOID SetBootServiceTraps(VOID **Slots) {
  Slots[Slot] = reinterpret_cast<VOID *>(&BootServiceTrap<Slot>);
  if constexpr (Slot > 0) {
    SetBootServiceTraps<Slot - 1>(Slots);
  }
}

EFI_STATUS EFIAPI DispatchTrap() { TrapFired("DXE services Dispatch", ~static_cast<UINTN>(0)); }

EFI_STATUS EFIAPI OpenVolumeTrap(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **) {
  TrapFired("a volume's OpenVolume", ~static_cast<UINTN>(0));
}

struct TRAP_TARGETS {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volumes[kMaxVolumes];
  UINTN VolumeCount;
  EFI_DXE_SERVICES *DxeServices;
};

// Found while boot services still run.
VOID FindTrapTargets(HARNESS_CONTEXT *Context, TRAP_TARGETS *Targets) {
  Targets->VolumeCount = 0;
  Targets->DxeServices = nullptr;
  HANDLE_BUFFER Handles;
  if (!EFI_ERROR(Handles.Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid))) {
    for (UINTN Index = 0; Index < Handles.Count() && Targets->VolumeCount < kMaxVolumes; Index++) {
      VOID *Volume = nullptr;
      if (!EFI_ERROR(
              Context->BootServices->HandleProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid, &Volume))) {
        Targets->Volumes[Targets->VolumeCount++] = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Volume);
      }
    }
  }
  for (UINTN Index = 0; Index < Context->SystemTable->NumberOfTableEntries; Index++) {
    EFI_CONFIGURATION_TABLE *Entry = &Context->SystemTable->ConfigurationTable[Index];
    if (AppEqual(&Entry->VendorGuid, &gEfiDxeServicesTableGuid, sizeof(EFI_GUID))) {
      Targets->DxeServices = static_cast<EFI_DXE_SERVICES *>(Entry->VendorTable);
      break;
    }
  }
}

// The tables stay in memory after ExitBootServices; nothing may call
// through them any more, so from here on any call lands in a trap.
VOID SetTraps(HARNESS_CONTEXT *Context, TRAP_TARGETS *Targets) {
  mTrapRuntimeServices = Context->RuntimeServices;
  SetBootServiceTraps<kBootServiceSlots - 1>(
      reinterpret_cast<VOID **>(reinterpret_cast<UINT8 *>(Context->BootServices) + sizeof(EFI_TABLE_HEADER)));
  if (Targets->DxeServices != nullptr) {
    Targets->DxeServices->Dispatch = DispatchTrap;
  }
  for (UINTN Index = 0; Index < Targets->VolumeCount; Index++) {
    Targets->Volumes[Index]->OpenVolume = OpenVolumeTrap;
  }
}

VOID ReportControlRefused(CAPSULE_STORAGE_PROTOCOL *Storage, INT32 Operation) {
  char Check[] = "ebs-control-N";
  Check[12] = static_cast<char>('0' + Operation);
  ReportStatus(Check, Storage->Control(Storage, Operation, nullptr, nullptr), EFI_UNSUPPORTED);
}

// ---- repeated-load ----------------------------------------------------

// An 8 MiB image: an LSPC container of a large capsule and a 4 KiB one.
constexpr UINTN kRepeatedImageSize = 8 * 1024 * 1024;
constexpr UINT32 kSmallCapsuleSize = 4096;
constexpr UINT32 kLargeCapsuleSize = kRepeatedImageSize - 16 - kSmallCapsuleSize;
constexpr UINTN kRepeatedCapsules = 2;
constexpr UINTN kRepeatedLoads = 40;

EFI_GUID RepeatedCapsuleGuid(UINTN Index) {
  return {static_cast<UINT32>(0x8A11CE00 + Index), 0x4D1E, 0x4B8F, {0x9C, 0x31, 0x5E, 0x6A, 0x70, 0x82, 0x94, 0xA6}};
}

UINT32 RepeatedCapsuleSize(UINTN Index) { return Index == 0 ? kLargeCapsuleSize : kSmallCapsuleSize; }

UINT8 RepeatedBodyByte(UINTN Index, UINT32 Offset) {
  return static_cast<UINT8>(13 * Offset + 101 * Index + (Offset >> 12));
}

BOOLEAN RepeatedCapsuleMatches(UINTN Index, const EFI_CAPSULE_HEADER *Capsule) {
  const EFI_GUID Guid = RepeatedCapsuleGuid(Index);
  if (!AppEqual(&Capsule->CapsuleGuid, &Guid, sizeof(Guid)) || Capsule->HeaderSize != sizeof(EFI_CAPSULE_HEADER) ||
      Capsule->CapsuleImageSize != RepeatedCapsuleSize(Index)) {
    return FALSE;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Capsule);
  for (UINT32 Offset = sizeof(EFI_CAPSULE_HEADER); Offset < Capsule->CapsuleImageSize; Offset++) {
    if (Bytes[Offset] != RepeatedBodyByte(Index, Offset)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN StoreRepeatedImage(HARNESS_CONTEXT *Context) {
  CAPSULE_STORAGE_PROTOCOL *Storage = Context->Storage;
  if (!EnableAndPrepare(Context)) {
    return FALSE;
  }
  // The capsules the save copies from, freed on the way out.
  POOL_BUFFER<UINT8> Capsules[kRepeatedCapsules];
  EFI_CAPSULE_HEADER *List[kRepeatedCapsules] = {};
  BOOLEAN Made = TRUE;
  for (UINTN Index = 0; Index < kRepeatedCapsules; Index++) {
    const UINT32 Size = RepeatedCapsuleSize(Index);
    Capsules[Index].Reset(static_cast<UINT8 *>(AppAllocate(Context, Size)));
    UINT8 *Bytes = Capsules[Index].Get();
    if (Bytes == nullptr) {
      Made = FALSE;
      break;
    }
    EFI_CAPSULE_HEADER Header;
    Header.CapsuleGuid = RepeatedCapsuleGuid(Index);
    Header.HeaderSize = sizeof(EFI_CAPSULE_HEADER);
    Header.Flags = 0;
    Header.CapsuleImageSize = Size;
    CopyBuffer(Bytes, &Header, sizeof(Header));
    for (UINT32 Offset = sizeof(EFI_CAPSULE_HEADER); Offset < Size; Offset++) {
      Bytes[Offset] = RepeatedBodyByte(Index, Offset);
    }
    List[Index] = reinterpret_cast<EFI_CAPSULE_HEADER *>(Bytes);
  }
  BOOLEAN Stored = FALSE;
  if (Report(kCheckMakeCapsules, Made, "an 8 MiB image of two capsules")) {
    Stored = ReportStatus(kCheckSaveCapsules, Storage->SaveCapsules(Storage, List, kRepeatedCapsules), EFI_SUCCESS);
  }
  return Stored && ReportStatus(kCheckControl9Commit,
                                Storage->Control(Storage, CAPSULE_STORAGE_OP_COMMIT, nullptr, nullptr), EFI_SUCCESS);
}

// Every load must give the first load's count and addresses. The loads go
// on after a difference, up to the first error, so that a driver that takes
// memory for each load shows where it runs out.
VOID LoadRepeatedly(HARNESS_CONTEXT *Context) {
  CAPSULE_STORAGE_PROTOCOL *Storage = Context->Storage;
  VOID *First[CAPSULE_STORAGE_MAX_CAPSULES] = {};
  UINTN FirstCount = 0;
  UINTN Succeeded = 0;
  UINTN FirstDifferent = 0;
  EFI_STATUS Failure = EFI_SUCCESS;
  PrintValue("free-before-loads", FreeMemoryBytes(Context));
  for (UINTN Load = 1; Load <= kRepeatedLoads; Load++) {
    VOID *Capsules[CAPSULE_STORAGE_MAX_CAPSULES] = {};
    UINTN Count = CAPSULE_STORAGE_MAX_CAPSULES;
    const EFI_STATUS Status = Storage->LoadCapsules(Storage, Capsules, &Count);
    if (EFI_ERROR(Status)) {
      Failure = Status;
      break;
    }
    Succeeded = Load;
    if (Load == 1) {
      CopyBuffer(First, Capsules, sizeof(First));
      FirstCount = Count;
      PrintValue("free-after-first-load", FreeMemoryBytes(Context));
      Report("repeated-load-bytes",
             Count == kRepeatedCapsules && RepeatedCapsuleMatches(0, static_cast<EFI_CAPSULE_HEADER *>(Capsules[0])) &&
                 RepeatedCapsuleMatches(1, static_cast<EFI_CAPSULE_HEADER *>(Capsules[1])),
             "both capsules byte for byte");
      continue;
    }
    if (FirstDifferent == 0 && (Count != FirstCount || !AppEqual(Capsules, First, sizeof(First)))) {
      FirstDifferent = Load;
    }
  }
  PrintValue("successful-loads", Succeeded);
  PrintValue("free-after-last-load", FreeMemoryBytes(Context));

  HARNESS_LINE Line;
  if (EFI_ERROR(Failure) || FirstDifferent != 0) {
    ResultLineStart(&Line, "repeated-loads", FALSE);
    LineAppend(&Line, " load ");
    if (EFI_ERROR(Failure)) {
      LineAppendDecimal(&Line, Succeeded + 1);
      LineAppend(&Line, " failed: ");
      LineAppendStatus(&Line, Failure);
      LineAppend(&Line, FirstDifferent != 0 ? "; " : "");
    }
    if (FirstDifferent != 0) {
      LineAppend(&Line, "load ");
      LineAppendDecimal(&Line, FirstDifferent);
      LineAppend(&Line, " gave other capsule addresses");
    }
    LineEmit(&Line);
    return;
  }
  Report("repeated-loads", FirstCount == kRepeatedCapsules, "40 loads, 2 capsules each, the same addresses every time");
  Report("repeated-load-bytes-after",
         RepeatedCapsuleMatches(0, static_cast<EFI_CAPSULE_HEADER *>(First[0])) &&
             RepeatedCapsuleMatches(1, static_cast<EFI_CAPSULE_HEADER *>(First[1])),
         "both capsules still byte for byte");
}

}  // namespace

HARNESS_END ExitBootServicesOnlyScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot != 1) {
    return HarnessEndShutdown;
  }
  // A volume chosen and a file open: every operation has work it could do.
  if (!StoreTestCapsules(Context)) {
    return HarnessEndShutdown;
  }
  TRAP_TARGETS Targets;
  FindTrapTargets(Context, &Targets);
  PrintValue("trapped-volumes", Targets.VolumeCount);
  PrintText("HARNESS-STEP leaving boot services without an address switch; reports follow on COM1");

  HARNESS_MEMORY_MAP Map = {};
  const EFI_STATUS ExitStatus = HarnessExitBootServices(Context, &Map);
  ConsoleUseSerialPort();
  if (!ReportStatus("exit-boot-services", ExitStatus, EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }
  SetTraps(Context, &Targets);

  CAPSULE_STORAGE_PROTOCOL *Storage = Context->Storage;
  ReportStatus("ebs-is-available", Storage->IsAvailable(Storage), EFI_UNSUPPORTED);
  constexpr INT32 kOperations[] = {0, 1, 2, 3, 8, 9};
  for (INT32 Operation : kOperations) {
    ReportControlRefused(Storage, Operation);
  }
  UINT64 FreeSpace = 0;
  ReportStatus("ebs-get-free-space", Storage->GetFreeSpace(Storage, nullptr, nullptr, &FreeSpace), EFI_UNSUPPORTED);
  VOID *Loaded[CAPSULE_STORAGE_MAX_CAPSULES];
  UINTN Count = CAPSULE_STORAGE_MAX_CAPSULES;
  ReportStatus("ebs-load-capsules", Storage->LoadCapsules(Storage, Loaded, &Count), EFI_UNSUPPORTED);
  EFI_CAPSULE_HEADER Capsule = {};
  Capsule.CapsuleGuid = RepeatedCapsuleGuid(0);
  Capsule.HeaderSize = sizeof(Capsule);
  Capsule.CapsuleImageSize = sizeof(Capsule);
  EFI_CAPSULE_HEADER *SaveList[1] = {&Capsule};
  ReportStatus("ebs-save-capsules", Storage->SaveCapsules(Storage, SaveList, 1), EFI_UNSUPPORTED);
  ReportStatus("ebs-delete-file", Storage->DeleteFile(Storage), EFI_UNSUPPORTED);
  Report("no-trap-fired", TRUE, "no boot service, DXE service or OpenVolume was called");
  return HarnessEndShutdown;
}

HARNESS_END LoadedTwiceScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot != 1) {
    return HarnessEndShutdown;
  }
  // Measured before the image is read, so that the read buffer and
  // everything the loader takes are gone again when it is measured after.
  const UINT64 FreeBefore = FreeMemoryBytes(Context);
  EFI_HANDLE Second = nullptr;
  EFI_STATUS Status;
  {
    VOID *Read = nullptr;
    UINTN ImageSize = 0;
    Status = ReadOwnFile(Context, u"\\EFI\\BOOT\\CapsuleStorage.efi", &Read, &ImageSize);
    POOL_BUFFER<VOID> Image(Read);
    if (!ReportStatus("read-driver-image-again", Status, EFI_SUCCESS)) {
      return HarnessEndShutdown;
    }
    // LoadImage copies the image, so the buffer goes right after it.
    Status = Context->BootServices->LoadImage(FALSE, Context->ImageHandle, nullptr, Image.Get(), ImageSize, &Second);
  }
  if (!ReportStatus("load-driver-again", Status, EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }
  ReportStatus("second-start", Context->BootServices->StartImage(Second, nullptr, nullptr), EFI_ALREADY_STARTED);
  PrintValue("free-before-second-load", FreeBefore);
  PrintValue("free-after-second-start", FreeMemoryBytes(Context));

  HANDLE_BUFFER Handles;
  Status = Handles.Locate(ByProtocol, &gStorageProtocolGuid);
  const UINTN HandleCount = Handles.Count();
  HARNESS_LINE Line;
  ResultLineStart(&Line, "one-protocol-instance", !EFI_ERROR(Status) && HandleCount == 1);
  LineAppend(&Line, " ");
  LineAppendDecimal(&Line, EFI_ERROR(Status) ? 0 : HandleCount);
  LineAppend(&Line, " handle(s) carry the protocol");
  LineEmit(&Line);

  // The first copy still does the whole job.
  StoreTestCapsules(Context);
  return HarnessEndShutdown;
}

HARNESS_END RepeatedLoadScenario(HARNESS_CONTEXT *Context) {
  if (Context->Boot == 1) {
    return StoreRepeatedImage(Context) ? HarnessEndColdReset : HarnessEndShutdown;
  }
  if (Context->Boot != 2) {
    return HarnessEndShutdown;
  }
  CAPSULE_STORAGE_PROTOCOL *Storage = Context->Storage;
  if (!EnableDriver(Context) ||
      !ReportStatus(kCheckControl1Restore,
                    Storage->Control(Storage, CAPSULE_STORAGE_OP_RESTORE_STORAGE, nullptr, nullptr), EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }
  LoadRepeatedly(Context);
  ReportStatus(kCheckDeleteFile, Storage->DeleteFile(Storage), EFI_SUCCESS);
  return HarnessEndShutdown;
}
