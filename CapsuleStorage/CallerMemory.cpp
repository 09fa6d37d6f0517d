// The memory-map test behind the companion look-behind.
#include "CallerMemory.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/Unaligned.h>

namespace {

// The map buffer is allocated between the probe and the real call, and that
// allocation may split a free range: room for a few more descriptors.
constexpr UINTN kMapSlackDescriptors = 4;
// A map that keeps growing under us is given up on, not chased forever.
constexpr UINTN kMapAttempts = 4;

constexpr UINT64 kPageMask = EFI_PAGE_SIZE - 1;

// Memory someone allocated: loader, boot and runtime services code and
// data, ACPI tables, persistent memory, and the OEM and OS-defined types.
// Free, reserved, unusable and memory-mapped I/O space are not.
BOOLEAN IsAllocatedType(UINT32 Type) {
  switch (Type) {
  case EfiLoaderCode:
  case EfiLoaderData:
  case EfiBootServicesCode:
  case EfiBootServicesData:
  case EfiRuntimeServicesCode:
  case EfiRuntimeServicesData:
  case EfiACPIReclaimMemory:
  case EfiACPIMemoryNVS:
  case EfiPersistentMemory:
    return TRUE;
  default:
    return Type >= 0x70000000u;
  }
}

// The memory map in a new pool buffer: EFI_OUT_OF_RESOURCES when the pool
// refused it, EFI_DEVICE_ERROR for any other way of not getting it.
EFI_STATUS GetMemoryMapBs(EFI_MEMORY_DESCRIPTOR **Result, UINTN *MapSize, UINTN *DescriptorSize) {
  UINTN Size = 0;
  UINTN MapKey = 0;
  UINT32 Version = 0;
  *DescriptorSize = 0;
  EFI_STATUS Status = mBootServices->GetMemoryMap(&Size, nullptr, &MapKey, DescriptorSize, &Version);
  for (UINTN Attempt = 0; Attempt < kMapAttempts && Status == EFI_BUFFER_TOO_SMALL; Attempt++) {
    // The descriptor size is promised only with the map itself; until then,
    // leave room for descriptors twice the size this layer knows.
    UINTN Step = *DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR) ? *DescriptorSize : 2 * sizeof(EFI_MEMORY_DESCRIPTOR);
    UINTN Capacity = Size + kMapSlackDescriptors * Step;
    POOL_BUFFER<EFI_MEMORY_DESCRIPTOR> Map(static_cast<EFI_MEMORY_DESCRIPTOR *>(AllocatePoolBs(Capacity)));
    if (!Map) {
      return EFI_OUT_OF_RESOURCES;
    }
    Size = Capacity;
    Status = mBootServices->GetMemoryMap(&Size, Map.Get(), &MapKey, DescriptorSize, &Version);
    if (Status == EFI_SUCCESS) {
      if (*DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || Size > Capacity) {
        return EFI_DEVICE_ERROR;
      }
      *MapSize = Size;
      *Result = Map.Release();
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

// One descriptor's fields, read byte-wise: the firmware's descriptor size
// need not keep them aligned.
struct MAP_ENTRY {
  UINT32 Type;
  UINT64 PhysicalStart;
  UINT64 NumberOfPages;
};

MAP_ENTRY ReadMapEntry(const UINT8 *Descriptor) {
  return MAP_ENTRY{ReadUnaligned<UINT32>(Descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, Type)),
                   ReadUnaligned<UINT64>(Descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart)),
                   ReadUnaligned<UINT64>(Descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages))};
}

// Finds the descriptor of an allocated type that holds the page at Page.
BOOLEAN FindAllocatedPage(const UINT8 *Map, UINTN MapSize, UINTN DescriptorSize, UINT64 Page, MAP_ENTRY *Found) {
  for (UINTN Offset = 0; MapSize - Offset >= DescriptorSize; Offset += DescriptorSize) {
    MAP_ENTRY Entry = ReadMapEntry(Map + Offset);
    if (Page < Entry.PhysicalStart || !IsAllocatedType(Entry.Type)) {
      continue;
    }
    // Page - PhysicalStart counts whole pages: both are page aligned.
    if ((Page - Entry.PhysicalStart) / EFI_PAGE_SIZE < Entry.NumberOfPages) {
      *Found = Entry;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS CheckCallerMemory(const VOID *Address, UINTN Length, BOOLEAN *Allocated) {
  *Allocated = FALSE;
  UINT64 First = reinterpret_cast<UINTN>(Address);
  if (Length == 0) {
    *Allocated = TRUE;
    return EFI_SUCCESS;
  }
  UINT64 Last = First + (Length - 1);
  if (Last < First) {
    return EFI_SUCCESS;
  }

  UINTN MapSize = 0;
  UINTN DescriptorSize = 0;
  EFI_MEMORY_DESCRIPTOR *MapBuffer = nullptr;
  EFI_STATUS Status = GetMemoryMapBs(&MapBuffer, &MapSize, &DescriptorSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER<EFI_MEMORY_DESCRIPTOR> Map(MapBuffer);
  const UINT8 *MapBytes = reinterpret_cast<const UINT8 *>(Map.Get());

  // Page by page, skipping to the end of each descriptor that holds one.
  UINT64 Page = First & ~kPageMask;
  UINT64 LastPage = Last & ~kPageMask;
  for (;;) {
    MAP_ENTRY Entry;
    if (!FindAllocatedPage(MapBytes, MapSize, DescriptorSize, Page, &Entry)) {
      return EFI_SUCCESS;
    }
    UINT64 PagesLeft = Entry.NumberOfPages - (Page - Entry.PhysicalStart) / EFI_PAGE_SIZE;
    if ((LastPage - Page) / EFI_PAGE_SIZE < PagesLeft) {
      *Allocated = TRUE;
      return EFI_SUCCESS;
    }
    Page += PagesLeft * EFI_PAGE_SIZE;
  }
}
