// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host memory map: registered pages as UEFI memory descriptors.
#include "HostMemoryMap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Attach points this at the newest map. A dying map clears it only if it is still the current one,
// so destroying an older map does not detach its successor.
HOST_MEMORY_MAP *mCurrentMemoryMap = nullptr;

constexpr UINT64 kPageSize = EFI_PAGE_SIZE;
constexpr UINT64 kFillerBase = 0xFFFF000000000000ull;

}  // namespace

// GetMemoryMap gets no context pointer: it works on the map last attached.
struct HOST_MEMORY_MAP_SERVICES {
  static EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                        UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["GetMemoryMap"]++;
    if (mCurrentMemoryMap == nullptr) {
      ADD_FAILURE() << "GetMemoryMap without a memory map";
      return EFI_UNSUPPORTED;
    }
    HOST_MEMORY_MAP &Map = *mCurrentMemoryMap;
    // Counted before Report runs, so calls that fail or only probe for the size take a place in
    // GrowthAfterCall too.
    UINTN Call = Map.mCalls++;
    EFI_STATUS Result = Report(Firmware, Map, MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
    // Growth comes after the report, so the size a probe returns can already be too small for the
    // next call. With GrowthAfterCall = {2} and no later growth, call 0 reports n descriptors and
    // each later call n + 2.
    Map.mFillers += Call < Map.GrowthAfterCall.size() ? Map.GrowthAfterCall[Call] : Map.GrowthAfterLaterCalls;
    return Result;
  }

  static EFI_STATUS Report(const HOST_FIRMWARE &Firmware, HOST_MEMORY_MAP &Map, UINTN *MemoryMapSize,
                           EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
                           UINT32 *DescriptorVersion) {
    if (Map.Status != EFI_SUCCESS) {
      return Map.Status;
    }
    if (MemoryMapSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors = Map.Descriptors(&Firmware);
    // Fillers are adjacent pages of one type, but they are added after runs were merged, so each
    // stays a descriptor of its own and raises the needed size.
    for (UINTN Index = 0; Index < Map.mFillers; Index++) {
      Descriptors.push_back(EFI_MEMORY_DESCRIPTOR{EfiConventionalMemory, kFillerBase + Index * kPageSize, 0, 1, 0});
    }
    UINTN Needed = Descriptors.size() * Map.DescriptorSize;
    if (DescriptorSize != nullptr && (*MemoryMapSize >= Needed || Map.ProbeReportsDescriptorSize)) {
      *DescriptorSize = Map.DescriptorSize;
    }
    if (DescriptorVersion != nullptr) {
      *DescriptorVersion = 1;
    }
    if (*MemoryMapSize < Needed) {
      *MemoryMapSize = Needed;
      Map.mBufferTooSmall++;
      return EFI_BUFFER_TOO_SMALL;
    }
    // Checked after the size, so a probe with size 0 and a null buffer gets EFI_BUFFER_TOO_SMALL,
    // unless the map is empty and needs 0 bytes.
    if (MemoryMap == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The bytes between descriptors are noise, as a caller must not read them.
    UINT8 *Bytes = reinterpret_cast<UINT8 *>(MemoryMap);
    std::memset(Bytes, 0xA5, Needed);
    for (UINTN Index = 0; Index < Descriptors.size(); Index++) {
      // DescriptorSize must be at least sizeof(EFI_MEMORY_DESCRIPTOR), or copies overlap and the
      // last one runs past Needed.
      std::memcpy(Bytes + Index * Map.DescriptorSize, &Descriptors[Index], sizeof(EFI_MEMORY_DESCRIPTOR));
    }
    *MemoryMapSize = Needed;
    *MapKey = Map.mMapKey++;
    return EFI_SUCCESS;
  }
};

HOST_MEMORY_MAP::~HOST_MEMORY_MAP() {
  if (mCurrentMemoryMap == this) {
    mCurrentMemoryMap = nullptr;
  }
}

VOID HOST_MEMORY_MAP::Attach(HOST_FIRMWARE &Firmware) {
  Firmware.BootServices.GetMemoryMap = HOST_MEMORY_MAP_SERVICES::GetMemoryMap;
  mCurrentMemoryMap = this;
}

VOID HOST_MEMORY_MAP::Add(const VOID *Address, UINTN Length, UINT32 Type) {
  // With a length of 0, Length - 1 would wrap, and Last could land below First.
  if (Length == 0) {
    return;
  }
  UINT64 First = reinterpret_cast<UINTN>(Address) & ~(kPageSize - 1);
  // The page of the last byte, inclusive: address 0x1FFF with length 2 gives First 0x1000 and Last
  // 0x2000.
  UINT64 Last = (reinterpret_cast<UINTN>(Address) + Length - 1) & ~(kPageSize - 1);
  for (UINT64 Page = First;; Page += kPageSize) {
    mPages[Page] = Type;
    // Stopping on equality lets a range end in the topmost page without Page wrapping to 0 and
    // looping on.
    if (Page == Last) {
      break;
    }
  }
}

// Erases registrations only: a page that also holds a live pool buffer shows up again with its
// pool type.
VOID HOST_MEMORY_MAP::Remove(const VOID *Address, UINTN Length) {
  if (Length == 0) {
    return;
  }
  UINT64 First = reinterpret_cast<UINTN>(Address) & ~(kPageSize - 1);
  UINT64 Last = (reinterpret_cast<UINTN>(Address) + Length - 1) & ~(kPageSize - 1);
  for (UINT64 Page = First;; Page += kPageSize) {
    mPages.erase(Page);
    if (Page == Last) {
      break;
    }
  }
}

std::vector<EFI_MEMORY_DESCRIPTOR> HOST_MEMORY_MAP::Descriptors(const HOST_FIRMWARE *Firmware) const {
  std::map<UINT64, UINT32> Pages;
  if (Firmware != nullptr && ShowPoolBuffers) {
    for (const HOST_FIRMWARE::HOST_POOL_BUFFER &Buffer : Firmware->LivePoolBuffers()) {
      UINT64 Start = reinterpret_cast<UINTN>(Buffer.Address);
      // An empty buffer still shows the page it lies in.
      UINT64 Last = Start + (Buffer.Size == 0 ? 0 : Buffer.Size - 1);
      for (UINT64 Page = Start & ~(kPageSize - 1); Page <= Last; Page += kPageSize) {
        // When buffers of different types share a page, the one at the highest address sets its
        // type.
        Pages[Page] = Buffer.Type;
      }
    }
  }
  for (const auto &Page : mPages) {
    Pages[Page.first] = Page.second;
  }

  std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors;
  for (const auto &Page : Pages) {
    if (!Descriptors.empty()) {
      EFI_MEMORY_DESCRIPTOR &Previous = Descriptors.back();
      // Relies on the map's ascending page order. Pages 0x1000 and 0x2000 of one type become one
      // descriptor of 2 pages; 0x4000 then starts a new one.
      if (Previous.Type == Page.second && Previous.PhysicalStart + Previous.NumberOfPages * kPageSize == Page.first) {
        Previous.NumberOfPages++;
        continue;
      }
    }
    Descriptors.push_back(EFI_MEMORY_DESCRIPTOR{Page.second, Page.first, 0, 1, 0});
  }
  return Descriptors;
}
