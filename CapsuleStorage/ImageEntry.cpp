// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image's entry point: start the support library, register its
// address-change notification, run the driver entry, and keep the
// notification only when the driver entry succeeds (after a failure the
// firmware unloads the image, so no notification of ours may stay
// registered). It lives with the driver because it calls the driver's entry;
// the support library knows nothing of the driver.
#include "CapsuleStoragePrivate.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/NotifyEvent.h>

extern "C" EFI_STATUS EFIAPI ImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  FirmwareServicesStart(ImageHandle, SystemTable);
  NOTIFY_EVENT AddressChange;
  // Not fatal: only op 1 calls through the pointer this notification
  // converts, and every operation refuses once addresses have switched, so an
  // unconverted pointer is never followed.
  (void)WatchRuntimeServicesAddressChange(&AddressChange);
  EFI_STATUS Status = CapsuleStorageDriverEntry(ImageHandle, SystemTable);
  if (!EFI_ERROR(Status)) {
    // Registered for the life of the image, which stays resident from here on.
    (void)AddressChange.Release();
  }
  return Status;
}
