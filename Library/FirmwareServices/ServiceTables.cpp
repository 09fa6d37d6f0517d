// SPDX-License-Identifier: BSD-2-Clause-Patent
// The cached service tables, the start of the support library, and the
// notification that keeps one runtime-services pointer valid across the
// switch to virtual addressing.
#include "FirmwareServices.h"
#include "NotifyEvent.h"
#include "Trace.h"

EFI_BOOT_SERVICES *mBootServices = nullptr;
EFI_RUNTIME_SERVICES *mRuntimeServices = nullptr;
EFI_RUNTIME_SERVICES *mConvertedRuntimeServices = nullptr;
EFI_DXE_SERVICES *mDxeServices = nullptr;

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
}

EFI_STATUS WatchRuntimeServicesAddressChange(NOTIFY_EVENT *Event) {
  EFI_STATUS Status = Event->Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RuntimeServicesAddressChangeNotify,
                                    &gEfiEventVirtualAddressChangeGuid);
  if (EFI_ERROR(Status)) {
    Trace("runtime services address change not registered", TRACE_STATUS{Status});
  }
  return Status;
}

// Runs inside SetVirtualAddressMap, while the physical mapping still holds, so
// the call through mRuntimeServices is valid here. A pointer that cannot be
// converted keeps its old value: inside the switch there is no one to tell.
VOID EFIAPI RuntimeServicesAddressChangeNotify(EFI_EVENT, VOID *) {
  (void)mRuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&mConvertedRuntimeServices));
}
