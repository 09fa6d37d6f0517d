/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* EFI_LOADED_IMAGE_PROTOCOL, used by the harness to find its own volume. */
#ifndef UEFI_LOADED_IMAGE_H_
#define UEFI_LOADED_IMAGE_H_

#include "UefiBaseTypes.h"
#include "UefiDevicePath.h"
#include "UefiSystemTable.h"

/* Describes a loaded image: where it came from, its options and where it lies in memory. The route
   to its volume starts at DeviceHandle, on which the file system protocol can be looked up. The
   asserts fix each field after Revision, including those that follow padding. */
typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  /* Untyped data whose length is LoadOptionsSize in bytes; do not count on a terminator. */
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  /* This and ImageDataType share the 8 bytes at 80, which works only while the enum is 4 bytes
     wide. */
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  /* Declared as a data pointer, so calling it needs a cast to an EFIAPI function type. */
  VOID *Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8, "LoadedImage.ParentHandle");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 16, "LoadedImage.SystemTable");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "LoadedImage.DeviceHandle");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32, "LoadedImage.FilePath");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Reserved) == 40, "LoadedImage.Reserved");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48, "LoadedImage.LoadOptionsSize");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56, "LoadedImage.LoadOptions");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "LoadedImage.ImageBase");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72, "LoadedImage.ImageSize");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80, "LoadedImage.ImageCodeType");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 84, "LoadedImage.ImageDataType");
UEFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88, "LoadedImage.Unload");

#endif
