// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_BOOT_SERVICES for the driver code linked into capsule-tool. Only the
// slots that code calls are filled: AllocatePool and FreePool on the C heap,
// GetMemoryMap over the tool's CALLER_MEMORY blocks.
#include "ToolBootServices.h"

#include <Library/FirmwareServices/FirmwareServices.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace {

// As in OVMF, the descriptors are longer than EFI_MEMORY_DESCRIPTOR, so a
// reader that does not step by DescriptorSize shows up here too.
constexpr UINTN kDescriptorSize = 48;
constexpr UINT64 kBootServicesSignature = 0x56524553544F4F42ull;  // "BOOTSERV"

std::map<UINTN, UINTN> mCallerBlocks;  // start address -> pages
UINTN mMapKey = 1;
EFI_BOOT_SERVICES mToolBootServices;

EFI_STATUS EFIAPI ToolAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ToolFreePool(VOID *Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ToolGetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                   UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Needed = mCallerBlocks.size() * kDescriptorSize;
  if (DescriptorSize != nullptr) {
    *DescriptorSize = kDescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = 1;
  }
  if (*MemoryMapSize < Needed || MemoryMap == nullptr) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 *Cursor = reinterpret_cast<UINT8 *>(MemoryMap);
  for (const auto &Block : mCallerBlocks) {
    EFI_MEMORY_DESCRIPTOR Descriptor = {};
    Descriptor.Type = EfiLoaderData;
    Descriptor.PhysicalStart = Block.first;
    Descriptor.VirtualStart = Block.first;
    Descriptor.NumberOfPages = Block.second;
    std::memset(Cursor, 0, kDescriptorSize);
    std::memcpy(Cursor, &Descriptor, sizeof(Descriptor));
    Cursor += kDescriptorSize;
  }
  *MemoryMapSize = Needed;
  if (MapKey != nullptr) {
    *MapKey = mMapKey;
  }
  return EFI_SUCCESS;
}

}  // namespace

void ToolBootServicesStart() {
  mToolBootServices = {};
  mToolBootServices.Hdr.Signature = kBootServicesSignature;
  mToolBootServices.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  mToolBootServices.AllocatePool = ToolAllocatePool;
  mToolBootServices.FreePool = ToolFreePool;
  mToolBootServices.GetMemoryMap = ToolGetMemoryMap;
  mBootServices = &mToolBootServices;
}

CALLER_MEMORY::CALLER_MEMORY(std::size_t Size) {
  UINTN Pages = (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  if (Pages == 0) {
    Pages = 1;
  }
  mSize = Pages * EFI_PAGE_SIZE;
  mData = static_cast<UINT8 *>(std::aligned_alloc(EFI_PAGE_SIZE, mSize));
  if (mData == nullptr) {
    throw std::bad_alloc();
  }
  std::memset(mData, 0, mSize);
  mCallerBlocks[reinterpret_cast<UINTN>(mData)] = Pages;
  mMapKey++;
}

CALLER_MEMORY::~CALLER_MEMORY() {
  mCallerBlocks.erase(reinterpret_cast<UINTN>(mData));
  mMapKey++;
  std::free(mData);
}
