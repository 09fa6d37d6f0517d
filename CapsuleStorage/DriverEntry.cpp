// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver entry and its one piece of state: the context record in runtime
// pool, the protocol embedded in it, the two notifications that end its boot
// phase (boot services ending, the switch to virtual addressing), and
// IsAvailable.
#include "CapsuleStoragePrivate.h"

#include <CapsuleStorage/Settings.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/NotifyEvent.h>
#include <Library/FirmwareServices/Trace.h>

CAPSULE_STORAGE_PRIVATE *mPrivate = nullptr;

const EFI_GUID mZeroGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

VOID InitializePrivate(CAPSULE_STORAGE_PRIVATE *Private) {
  // Zero is FALSE, NULL and the empty owner for every field not set here.
  ZeroBuffer(Private, sizeof(*Private));
  Private->Signature = CAPSULE_STORAGE_PRIVATE_SIGNATURE;
  Private->DevicePathText = StorageDevicePathText;
  Private->FileNames = mCapsuleFileNames;
  Private->FileNameCount = CAPSULE_FILE_NAME_COUNT;
  // Slot by slot in code, not copied from a constant protocol: such a
  // constant holds absolute addresses that a loader would have to relocate,
  // and the image carries no base relocations.
  Private->Protocol.Revision = CAPSULE_STORAGE_PROTOCOL_REVISION;
  Private->Protocol.Control = CapsuleStorageControl;
  Private->Protocol.IsAvailable = CapsuleStorageIsAvailable;
  Private->Protocol.GetFreeSpace = CapsuleStorageGetFreeSpace;
  Private->Protocol.LoadCapsules = CapsuleStorageLoadCapsules;
  Private->Protocol.SaveCapsules = CapsuleStorageSaveCapsules;
  Private->Protocol.DeleteFile = CapsuleStorageDeleteFile;
}

}  // namespace

// A second copy of the image (carried in flash and in a load option, or
// loaded again by a script) finds the first one's protocol and stops before
// it allocates, registers or installs anything.
EFI_STATUS CapsuleStorageDriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  VOID *Installed = nullptr;
  if (!EFI_ERROR(mBootServices->LocateProtocol(&gCapsuleStorageProtocolGuid, nullptr, &Installed))) {
    return EFI_ALREADY_STARTED;
  }

  VOID *Record = nullptr;
  // AllocatePool fails only for want of pool (its other failure is a pool
  // type this call never passes).
  if (EFI_ERROR(mBootServices->AllocatePool(EfiRuntimeServicesData, sizeof(CAPSULE_STORAGE_PRIVATE), &Record))) {
    mPrivate = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  mPrivate = static_cast<CAPSULE_STORAGE_PRIVATE *>(Record);
  InitializePrivate(mPrivate);

  // Both notifications, or neither: without them the driver would go on using
  // boot services and file protocols after the firmware has ended them. Until
  // the protocol is installed the owners close them again on the way out: the
  // firmware unloads the image after a failed entry, and a notification left
  // registered would then call into freed code. Declared in this order so
  // that they close in the order they were created.
  NOTIFY_EVENT ExitBootServices;
  NOTIFY_EVENT AddressChange;
  EFI_STATUS Status = AddressChange.Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CapsuleStorageAddressChangeNotify,
                                           &gEfiEventVirtualAddressChangeGuid);
  if (!EFI_ERROR(Status)) {
    Status = ExitBootServices.Create(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, CapsuleStorageExitBootServicesNotify,
                                     nullptr);
  }
  if (EFI_ERROR(Status)) {
    // Nothing has seen the record yet, so it goes too (FreePool refuses only
    // a buffer that is not from the pool).
    (void)mBootServices->FreePool(mPrivate);
    mPrivate = nullptr;
    return Status;
  }

  EFI_HANDLE Handle = nullptr;
  Status = mBootServices->InstallProtocolInterface(&Handle, &gCapsuleStorageProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &mPrivate->Protocol);
  if (EFI_ERROR(Status)) {
    // The record is kept, as nothing can reach it any more.
    return Status;
  }
  // Registered for the life of the image, which stays resident from here on.
  (void)AddressChange.Release();
  (void)ExitBootServices.Release();
  return Status;
}

// Runs inside ExitBootServices, whether or not an address switch follows.
// It only marks the record (and, in a traced image, silences the trace, as
// the console goes with boot services): the operations refuse from now on.
VOID EFIAPI CapsuleStorageExitBootServicesNotify(EFI_EVENT, VOID *) {
  TraceStop();
  mPrivate->BootServicesEnded = TRUE;
}

// Runs inside SetVirtualAddressMap. Only the operation slots and the record
// pointer are converted: every operation refuses work from now on, so the
// record's other pointers are never followed again. A pointer that cannot be
// converted keeps its old value: inside the switch there is no one to tell.
// The slots, Control to DeleteFile, lie back to back behind Revision.
VOID EFIAPI CapsuleStorageAddressChangeNotify(EFI_EVENT, VOID *) {
  constexpr UINTN kFirstSlot = offsetof(CAPSULE_STORAGE_PROTOCOL, Control);
  constexpr UINTN kSlotCount = (sizeof(CAPSULE_STORAGE_PROTOCOL) - kFirstSlot) / sizeof(VOID *);
  static_assert(offsetof(CAPSULE_STORAGE_PROTOCOL, DeleteFile) == kFirstSlot + (kSlotCount - 1) * sizeof(VOID *),
                "the operation slots end the protocol");
  mPrivate->AtRuntime = TRUE;
  UINT8 *Slots = reinterpret_cast<UINT8 *>(&mPrivate->Protocol) + kFirstSlot;
  for (UINTN Index = 0; Index < kSlotCount; Index++) {
    (void)mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(Slots + Index * sizeof(VOID *)));
  }
  (void)mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mPrivate));
}

EFI_STATUS EFIAPI CapsuleStorageIsAvailable(CAPSULE_STORAGE_PROTOCOL *This) {
  if (CapsuleStorageRefusesWork(CapsuleStoragePrivateFromProtocol(This))) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
