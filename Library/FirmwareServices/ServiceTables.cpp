// SPDX-License-Identifier: BSD-2-Clause-Patent
// The cached service tables, the start and stop of the support library, and
// the notification that keeps one runtime-services pointer valid across the
// switch to virtual addressing.
#include "FirmwareServices.h"
#include "Trace.h"

EFI_BOOT_SERVICES *mBootServices = nullptr;
EFI_RUNTIME_SERVICES *mRuntimeServices = nullptr;
EFI_RUNTIME_SERVICES *mConvertedRuntimeServices = nullptr;
EFI_DXE_SERVICES *mDxeServices = nullptr;
EFI_EVENT mRuntimeServicesAddressChangeEvent = nullptr;

namespace {

BOOLEAN IsDxeServicesTableGuid(const EFI_GUID &Guid) {
  return CompareBuffer(&Guid, &gEfiDxeServicesTableGuid, sizeof(EFI_GUID)) == 0;
}

}  // namespace

VOID FirmwareServicesStart(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mDxeServices = nullptr;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (IsDxeServicesTableGuid(SystemTable->ConfigurationTable[Index].VendorGuid)) {
      mDxeServices = static_cast<EFI_DXE_SERVICES *>(SystemTable->ConfigurationTable[Index].VendorTable);
      break;
    }
  }
  mConvertedRuntimeServices = SystemTable->RuntimeServices;
  TraceStart(SystemTable);
  // A failed CreateEventEx leaves the event NULL rather than a stale value,
  // so that FirmwareServicesStop never closes an event that is not ours.
  mRuntimeServicesAddressChangeEvent = nullptr;
  mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RuntimeServicesAddressChangeNotify, nullptr,
                               &gEfiEventVirtualAddressChangeGuid, &mRuntimeServicesAddressChangeEvent);
}

VOID FirmwareServicesStop() { mBootServices->CloseEvent(mRuntimeServicesAddressChangeEvent); }

// Runs inside SetVirtualAddressMap, while the physical mapping still holds, so
// the call through mRuntimeServices is valid here.
VOID EFIAPI RuntimeServicesAddressChangeNotify(EFI_EVENT, VOID *) {
  mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mConvertedRuntimeServices));
}
