/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The firmware support library: cached service tables and their start (the
// driver's image entry and the harness application's entry call it first),
// the runtime-services address-change notification, and the pool and memory
// primitives every other module uses. The owners beside it (POOL_BUFFER,
// FILE_HANDLE, HANDLE_BUFFER, NOTIFY_EVENT) reach the firmware through
// mBootServices, so any image that starts the library can use them.
#ifndef FIRMWARE_SERVICES_H_
#define FIRMWARE_SERVICES_H_

#include <Uefi/Uefi.h>

extern EFI_BOOT_SERVICES *mBootServices;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;
extern EFI_RUNTIME_SERVICES *mConvertedRuntimeServices;
extern EFI_DXE_SERVICES *mDxeServices;

class NOTIFY_EVENT;

// Caches the tables of SystemTable (mDxeServices stays NULL when the firmware
// has no DXE services table) and starts the trace console of a traced image.
// It registers nothing, so it has nothing to undo.
VOID FirmwareServicesStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Registers RuntimeServicesAddressChangeNotify in the address-change group
// and hands its event to *Event, which the caller keeps until it knows the
// image stays resident. The firmware's status (traced); *Event is empty then.
EFI_STATUS WatchRuntimeServicesAddressChange(NOTIFY_EVENT *Event);
// Converts mConvertedRuntimeServices; mRuntimeServices keeps the physical
// address.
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
