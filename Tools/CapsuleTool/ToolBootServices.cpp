// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_BOOT_SERVICES for the driver code linked into capsule-tool. Only the
// slots that code calls are filled: AllocatePool and FreePool on the C heap,
// GetMemoryMap over the tool's CALLER_MEMORY blocks, CalculateCrc32.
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

// The CRC-32 of IEEE 802.3 a byte at a time from a table of the reflected
// polynomial 0xEDB88320, as firmware computes it.
EFI_STATUS EFIAPI ToolCalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  static UINT32 Table[256];
  if (Table[1] == 0) {
    for (UINT32 Index = 0; Index < 256; Index++) {
      UINT32 Value = Index;
      for (int Bit = 0; Bit < 8; Bit++) {
        Value = (Value & 1) != 0 ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
      }
      Table[Index] = Value;
    }
  }
  if (Data == nullptr || DataSize == 0 || Crc32 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Register = 0xFFFFFFFFu;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Index = 0; Index < DataSize; Index++) {
    Register = Table[(Register ^ Bytes[Index]) & 0xFF] ^ (Register >> 8);
  }
  *Crc32 = ~Register;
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
  mToolBootServices.CalculateCrc32 = ToolCalculateCrc32;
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
