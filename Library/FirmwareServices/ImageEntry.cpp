// The image's entry point: start the support library, run the driver entry,
// and undo the start when the driver entry fails (the firmware then unloads
// the image, so no notification of ours may stay registered).
#include "FirmwareServices.h"

#include <CapsuleStorage/CapsuleStoragePrivate.h>

extern "C" EFI_STATUS EFIAPI ImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  FirmwareServicesStart(ImageHandle, SystemTable);
  EFI_STATUS Status = CapsuleStorageDriverEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    FirmwareServicesStop();
  }
  return Status;
}
