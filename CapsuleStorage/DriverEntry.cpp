// The driver entry and its one piece of state: the context record in runtime
// pool, the protocol embedded in it, the address-change notification that
// moves the driver to its runtime phase, and IsAvailable.
#include "CapsuleStoragePrivate.h"

#include <CapsuleStorage/Settings.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Trace.h>

CAPSULE_STORAGE_PRIVATE *mPrivate = nullptr;

const CHAR16 *const mCapsuleFileNames[CAPSULE_FILE_NAME_COUNT] = {u"BIOS.Cap", u"IFWI.bin", u"IFWIcap.bin"};

const EFI_GUID mZeroGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

EFI_EVENT mCapsuleStorageAddressChangeEvent = nullptr;

VOID InitializePrivate(CAPSULE_STORAGE_PRIVATE *Private) {
  ZeroBuffer(Private, sizeof(*Private));
  Private->Signature = CAPSULE_STORAGE_PRIVATE_SIGNATURE;
  Private->AtRuntime = FALSE;
  Private->Ready = FALSE;
  Private->Connected = FALSE;
  Private->DevicePathText = StorageDevicePathText;
  Private->FileNames = mCapsuleFileNames;
  Private->FileNameCount = CAPSULE_FILE_NAME_COUNT;
  Private->Protocol.Revision = CAPSULE_STORAGE_PROTOCOL_REVISION;
  Private->Protocol.Control = CapsuleStorageControl;
  Private->Protocol.IsAvailable = CapsuleStorageIsAvailable;
  Private->Protocol.GetFreeSpace = CapsuleStorageGetFreeSpace;
  Private->Protocol.LoadCapsules = CapsuleStorageLoadCapsules;
  Private->Protocol.SaveCapsules = CapsuleStorageSaveCapsules;
  Private->Protocol.DeleteFile = CapsuleStorageDeleteFile;
}

}  // namespace

EFI_STATUS CapsuleStorageDriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  VOID *Record = nullptr;
  if (EFI_ERROR(mBootServices->AllocatePool(EfiRuntimeServicesData, sizeof(CAPSULE_STORAGE_PRIVATE), &Record))) {
    mPrivate = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  mPrivate = static_cast<CAPSULE_STORAGE_PRIVATE *>(Record);
  InitializePrivate(mPrivate);

  mCapsuleStorageAddressChangeEvent = nullptr;
  mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CapsuleStorageAddressChangeNotify, nullptr,
                               &gEfiEventVirtualAddressChangeGuid, &mCapsuleStorageAddressChangeEvent);

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = mBootServices->InstallProtocolInterface(&Handle, &gCapsuleStorageProtocolGuid,
                                                              EFI_NATIVE_INTERFACE, &mPrivate->Protocol);
  if (EFI_ERROR(Status)) {
    // The firmware unloads the image after a failed entry; a notification
    // left in the group would then call into freed code. The record itself
    // is kept, as nothing can reach it any more.
    if (mCapsuleStorageAddressChangeEvent != nullptr) {
      mBootServices->CloseEvent(mCapsuleStorageAddressChangeEvent);
      mCapsuleStorageAddressChangeEvent = nullptr;
    }
  }
  return Status;
}

// Runs inside SetVirtualAddressMap. Only the operation slots and the record
// pointer are converted: every operation refuses work from now on, so the
// record's other pointers are never followed again.
VOID EFIAPI CapsuleStorageAddressChangeNotify(EFI_EVENT, VOID *) {
  TraceStop();
  mPrivate->AtRuntime = TRUE;
  mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mPrivate->Protocol.Control));
  mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mPrivate->Protocol.IsAvailable));
  mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mPrivate->Protocol.GetFreeSpace));
  mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mPrivate->Protocol.LoadCapsules));
  mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mPrivate->Protocol.SaveCapsules));
  mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mPrivate->Protocol.DeleteFile));
  mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mPrivate));
}

EFI_STATUS EFIAPI CapsuleStorageIsAvailable(CAPSULE_STORAGE_PROTOCOL *This) {
  if (CapsuleStoragePrivateFromProtocol(This)->AtRuntime) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
