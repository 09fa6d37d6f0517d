/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* The PI DXE services table. The driver calls only Dispatch; the other
   slots are kept as untyped pointers so Dispatch sits at its offset. */
#ifndef PI_DXE_SERVICES_H_
#define PI_DXE_SERVICES_H_

#include "UefiBaseTypes.h"

typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)(VOID);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  VOID *AddMemorySpace;             /* slot 0 */
  VOID *AllocateMemorySpace;        /* slot 1 */
  VOID *FreeMemorySpace;            /* slot 2 */
  VOID *RemoveMemorySpace;          /* slot 3 */
  VOID *GetMemorySpaceDescriptor;   /* slot 4 */
  VOID *SetMemorySpaceAttributes;   /* slot 5 */
  VOID *GetMemorySpaceMap;          /* slot 6 */
  VOID *AddIoSpace;                 /* slot 7 */
  VOID *AllocateIoSpace;            /* slot 8 */
  VOID *FreeIoSpace;                /* slot 9 */
  VOID *RemoveIoSpace;              /* slot 10 */
  VOID *GetIoSpaceDescriptor;       /* slot 11 */
  VOID *GetIoSpaceMap;              /* slot 12 */
  EFI_DISPATCH Dispatch;            /* slot 13 */
  VOID *Schedule;                   /* slot 14 */
  VOID *Trust;                      /* slot 15 */
  VOID *ProcessFirmwareVolume;      /* slot 16 */
  VOID *SetMemorySpaceCapabilities; /* slot 17 */
} EFI_DXE_SERVICES;
UEFI_STATIC_ASSERT(offsetof(EFI_DXE_SERVICES, AddMemorySpace) == 24, "DXE services slot 0");
UEFI_STATIC_ASSERT(offsetof(EFI_DXE_SERVICES, GetIoSpaceMap) == 24 + 8 * 12, "DXE services slot 12");
UEFI_STATIC_ASSERT(offsetof(EFI_DXE_SERVICES, Dispatch) == 128, "Dispatch is slot 13, offset 128");
UEFI_STATIC_ASSERT(offsetof(EFI_DXE_SERVICES, SetMemorySpaceCapabilities) == 24 + 8 * 17, "DXE services slot 17");
UEFI_STATIC_ASSERT(sizeof(EFI_DXE_SERVICES) == 24 + 8 * 18, "EFI_DXE_SERVICES has 18 slots");

#endif
