// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image's entry point: start the support library, run the driver entry,
// and undo the start when the driver entry fails (the firmware then unloads
// the image, so no notification of ours may stay registered). It lives with
// the driver because it calls the driver's entry; the support library knows
// nothing of the driver.
#include "CapsuleStoragePrivate.h"

#include <Library/FirmwareServices/FirmwareServices.h>

extern "C" EFI_STATUS EFIAPI ImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  FirmwareServicesStart(ImageHandle, SystemTable);
  EFI_STATUS Status = CapsuleStorageDriverEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    FirmwareServicesStop();
  }
  return Status;
}
