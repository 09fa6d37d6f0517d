/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The host memory map: GetMemoryMap of the boot services over the pages of
// the current firmware's live pool buffers (in their pool type) and pages a
// test registers, each with a memory type; a registered page wins over a
// pool page. Pages in neither are not in the map at all (a gap). Registering
// a page again changes its type, so a test can turn one page of a buffer
// into conventional memory or MMIO.
//
// Descriptors are DescriptorSize bytes apart (48 by default, as OVMF has
// it), larger than EFI_MEMORY_DESCRIPTOR, so a caller that steps by
// sizeof(EFI_MEMORY_DESCRIPTOR) reads garbage. The map can be made to grow
// between calls, as it does in real firmware when the caller's own
// allocation splits a free range.
#ifndef HOST_MEMORY_MAP_H_
#define HOST_MEMORY_MAP_H_

#include "HostFirmware.h"

#include <map>
#include <vector>

class HOST_MEMORY_MAP {
public:
  HOST_MEMORY_MAP() = default;
  ~HOST_MEMORY_MAP();
  HOST_MEMORY_MAP(const HOST_MEMORY_MAP &) = delete;
  HOST_MEMORY_MAP &operator=(const HOST_MEMORY_MAP &) = delete;

  // Takes over GetMemoryMap of Firmware's boot services and makes this the
  // map it reports. Attach before ImageEntry, so the driver's cached table
  // pointer sees the slot.
  VOID Attach(HOST_FIRMWARE &Firmware);

  // Every page that [Address, Address + Length) touches gets Type.
  VOID Add(const VOID *Address, UINTN Length, UINT32 Type = EfiBootServicesData);
  // Every such page leaves the map.
  VOID Remove(const VOID *Address, UINTN Length);

  // The registered pages as descriptors (one per run of pages of one type),
  // without pool pages and growth fillers.
  std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors() const { return Descriptors(nullptr); }

  // FALSE: the map shows registered pages only.
  bool ShowPoolBuffers = true;

  UINTN DescriptorSize = 48;
  // FALSE: a call that answers EFI_BUFFER_TOO_SMALL leaves *DescriptorSize
  // as it was; only a call that returns the map reports it.
  bool ProbeReportsDescriptorSize = true;
  // After the N-th call (from 0) of GetMemoryMap, the map gains
  // GrowthAfterCall[N] more descriptors (conventional memory at the top of
  // the address space); calls beyond the list add GrowthAfterLaterCalls.
  std::vector<UINTN> GrowthAfterCall;
  UINTN GrowthAfterLaterCalls = 0;
  // Makes every call fail with this status (EFI_SUCCESS: work).
  EFI_STATUS Status = EFI_SUCCESS;

  UINTN CallCount() const { return mCalls; }
  UINTN BufferTooSmallCount() const { return mBufferTooSmall; }

private:
  std::map<UINT64, UINT32> mPages;  // page address -> memory type
  UINTN mFillers = 0;
  UINTN mCalls = 0;
  UINTN mBufferTooSmall = 0;
  UINTN mMapKey = 1;

  // With Firmware, its live pool buffers' pages too.
  std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors(const HOST_FIRMWARE *Firmware) const;

  friend struct HOST_MEMORY_MAP_SERVICES;
};

#endif
