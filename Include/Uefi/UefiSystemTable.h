/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* EFI_SYSTEM_TABLE and its configuration table entries. */
#ifndef UEFI_SYSTEM_TABLE_H_
#define UEFI_SYSTEM_TABLE_H_

#include "UefiBaseTypes.h"
#include "UefiBootServices.h"
#include "UefiRuntimeServices.h"
#include "UefiSimpleTextOut.h"

/* Describes the table that the firmware hands to an image's entry point, through which the image
   reaches the consoles, the boot services and the runtime services. The entry point type at the
   end takes a pointer to it. Further tables hang off ConfigurationTable, where a GUID tells what
   the untyped pointer beside it leads to. */
typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
/* The array is stepped by this size, a 16-byte GUID and an 8-byte pointer; another size would
   misread the entries after the first. */
UEFI_STATIC_ASSERT(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table entry is 24 bytes");
UEFI_STATIC_ASSERT(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16, "VendorTable");

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  /* Four bytes of padding follow, because the next handle is aligned to 8: 32 + 4 = 36 is rounded
     up to 40. */
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  /* The number of elements in ConfigurationTable, which has no terminating entry to rely on. */
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24, "FirmwareVendor");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32, "FirmwareRevision");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40, "ConsoleInHandle");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConIn) == 48, "ConIn");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 56, "ConsoleOutHandle");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64, "ConOut");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == 72, "StandardErrorHandle");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, StdErr) == 80, "StdErr");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104, "NumberOfTableEntries");
UEFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "ConfigurationTable");

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
