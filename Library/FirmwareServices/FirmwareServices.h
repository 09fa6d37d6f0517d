/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The firmware support library: cached service tables with their start and
// stop (the image entry of the driver calls them around the driver entry),
// the runtime-services address-change notification, and the pool and memory
// primitives every other module uses.
#ifndef FIRMWARE_SERVICES_H_
#define FIRMWARE_SERVICES_H_

#include <Uefi/Uefi.h>

extern EFI_BOOT_SERVICES *mBootServices;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;
extern EFI_RUNTIME_SERVICES *mConvertedRuntimeServices;
extern EFI_DXE_SERVICES *mDxeServices;
extern EFI_EVENT mRuntimeServicesAddressChangeEvent;

VOID FirmwareServicesStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID FirmwareServicesStop();
VOID EFIAPI RuntimeServicesAddressChangeNotify(EFI_EVENT Event, VOID *Context);

// Boot-services pool (EfiBootServicesData). NULL on failure; release with
// mBootServices->FreePool.
VOID *AllocatePoolBs(UINTN Size);
VOID *AllocateZeroPoolBs(UINTN Size);
VOID *AllocateCopyPoolBs(UINTN Size, const VOID *Source);
VOID *ReallocatePoolBs(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);

VOID *ZeroBuffer(VOID *Buffer, UINTN Length);
VOID *CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length);
INTN CompareBuffer(const VOID *First, const VOID *Second, UINTN Length);

#endif
