/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The host test firmware: an in-process stand-in for the platform, with a
// system table whose boot, runtime and DXE services run here. One instance
// per test; it makes itself the current firmware for the EFIAPI services
// (which get no context pointer) and stops being it when destroyed.
//
// The core covers pool, events, the handle database, the configuration
// table, ConvertPointer and CalculateCrc32 (the real CRC-32). Other parts
// of the platform are components in their own files (a file system volume, the variable store, devices and
// connection, the memory map) that attach to an instance; a component may
// outlive the instance, so a test can "reset": destroy the firmware, make a
// fresh one and attach the same variable store and volumes to it.
#ifndef HOST_FIRMWARE_H_
#define HOST_FIRMWARE_H_

#include <Uefi/Uefi.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

bool operator==(const EFI_GUID &First, const EFI_GUID &Second);
bool operator<(const EFI_GUID &First, const EFI_GUID &Second);

struct HOST_POOL_COUNT {
  UINTN Buffers = 0;
  UINTN Bytes = 0;
};

struct HOST_EVENT {
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY NotifyFunction = nullptr;
  const VOID *NotifyContext = nullptr;
  bool HasGroup = false;
  EFI_GUID Group = {};
};

struct HOST_HANDLE {
  std::map<EFI_GUID, VOID *> Protocols;
};

class HOST_FIRMWARE {
public:
  // Moves a converted pointer by this much, so a converted pointer is
  // visibly different from the one it came from.
  static constexpr UINTN kConvertOffset = 0x0000100000000000ull;

  HOST_FIRMWARE();
  ~HOST_FIRMWARE();
  HOST_FIRMWARE(const HOST_FIRMWARE &) = delete;
  HOST_FIRMWARE &operator=(const HOST_FIRMWARE &) = delete;

  // The instance whose services are running; fails the test if none.
  static HOST_FIRMWARE &Current();

  EFI_SYSTEM_TABLE SystemTable = {};
  EFI_BOOT_SERVICES BootServices = {};
  EFI_RUNTIME_SERVICES RuntimeServices = {};
  EFI_DXE_SERVICES DxeServices = {};
  EFI_HANDLE ImageHandle = nullptr;

  // Pool. Counts live buffers and bytes per memory type. A new buffer is
  // filled with kFreshPoolByte, as pool contents are undefined; a write past
  // its end fails the test when it is freed or left at the end. A failed
  // allocation writes kFailedAllocationPointer to the output, so a caller
  // that uses the output despite the error status is caught. The
  // LocateHandleBuffer array is allocated here too (EfiBootServicesData): it
  // counts in AllocationCount and can be failed like any other allocation.
  static constexpr UINTN kFailedAllocationPointer = 0xBAD0BAD0BAD0BAD0ull;
  static constexpr UINT8 kFreshPoolByte = 0xAF;
  HOST_POOL_COUNT LivePool(EFI_MEMORY_TYPE Type) const;
  HOST_POOL_COUNT LivePool() const;  // all types
  bool IsLivePoolBuffer(const VOID *Buffer) const;
  UINTN LivePoolSize(const VOID *Buffer) const;  // 0 when not a live buffer
  // Every live pool buffer (address, size, type), in address order; the
  // memory map component shows them as allocated memory.
  struct HOST_POOL_BUFFER {
    const VOID *Address;
    UINTN Size;
    EFI_MEMORY_TYPE Type;
  };
  std::vector<HOST_POOL_BUFFER> LivePoolBuffers() const;
  // Makes the N-th AllocatePool from now fail with EFI_OUT_OF_RESOURCES
  // (1: the next one). 0 cancels.
  VOID FailAllocation(UINTN N);
  // Makes every AllocatePool from the N-th on fail (for "try every n").
  VOID FailAllocationsFrom(UINTN N);
  UINTN AllocationCount() const;  // pool allocations attempted so far
  UINTN FreePoolCount() const;    // buffers released by FreePool
  // The most bytes of pool (all types) live at once since the instance was
  // made or ResetPeakPoolBytes last ran (which starts it at the live bytes).
  UINTN PeakPoolBytes() const;
  VOID ResetPeakPoolBytes();

  // Events.
  UINTN LiveEventCount() const;
  std::vector<EFI_EVENT> LiveEvents() const;  // in creation order
  const HOST_EVENT *FindEvent(EFI_EVENT Event) const;
  bool IsLiveEvent(EFI_EVENT Event) const;
  UINTN CloseEventCount() const;
  // Runs the notification of every live event in the group.
  VOID SignalEventGroup(const EFI_GUID &Group);
  VOID SignalVirtualAddressChange();
  // Makes CreateEvent and CreateEventEx fail with this status (EFI_SUCCESS:
  // succeed); the output event is then left as it was.
  EFI_STATUS CreateEventStatus = EFI_SUCCESS;
  // Makes the N-th CreateEvent or CreateEventEx from now fail with
  // EFI_OUT_OF_RESOURCES (1: the next one), leaving the output event as it
  // was. 0 cancels.
  VOID FailEventCreation(UINTN N);
  // Ends boot services: runs the notification of every
  // EVT_SIGNAL_EXIT_BOOT_SERVICES event, then turns every boot-services slot
  // and Dispatch into a stub that fails the test with the service's name
  // (components' slots included). Runtime services go on working.
  VOID ExitBootServices();

  // GetTime answers Time, or fails with GetTimeStatus (leaving junk behind).
  EFI_TIME Time = {2027, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0};
  EFI_STATUS GetTimeStatus = EFI_SUCCESS;

  // ConvertPointer: every call and the pointer it converted.
  std::vector<VOID **> ConvertedAddresses;

  // Handle database. The instance starts with one handle, ImageHandle (no
  // protocol on it), as real firmware has the driver's image handle.
  EFI_HANDLE CreateHandle();
  VOID InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);
  VOID *FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  std::vector<EFI_HANDLE> Handles() const;  // in creation order
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;
  // Makes InstallProtocolInterface fail with this status.
  EFI_STATUS InstallProtocolStatus = EFI_SUCCESS;

  // Configuration table. It starts with one entry, DxeServices under
  // DXE_SERVICES_TABLE_GUID; SystemTable.NumberOfTableEntries and
  // ConfigurationTable follow every change (NULL when empty).
  VOID AddConfigurationTable(const EFI_GUID &Guid, VOID *Table);
  VOID RemoveConfigurationTable(const EFI_GUID &Guid);  // every entry with Guid
  VOID ClearConfigurationTable();

  // Calls of each service by name ("AllocatePool", "LocateProtocol", ...),
  // for tests that count how often a service ran. A slot nobody implements
  // points to a stub that counts the call, fails the test with the service's
  // name and returns EFI_UNSUPPORTED.
  std::map<std::string, UINTN> Calls;
  UINTN CallCount(const std::string &Service) const;

  // Components take over a slot without the core knowing it: a component
  // sets the table slot itself (BootServices.X = ...) and finds its own state
  // through its own current pointer.

private:
  struct POOL_BLOCK {
    EFI_MEMORY_TYPE Type;
    UINTN Size;
  };
  std::map<const VOID *, POOL_BLOCK> mPool;
  UINTN mAllocationCount = 0;
  UINTN mFreeCount = 0;
  UINTN mLiveBytes = 0;
  UINTN mPeakBytes = 0;
  UINTN mFailAt = 0;
  UINTN mFailFrom = 0;
  std::map<EFI_EVENT, HOST_EVENT> mEvents;
  UINTN mCloseEventCount = 0;
  UINTN mEventCreationCount = 0;
  UINTN mFailEventAt = 0;
  std::vector<EFI_HANDLE> mHandleOrder;
  std::map<EFI_HANDLE, HOST_HANDLE> mHandles;
  std::vector<EFI_CONFIGURATION_TABLE> mConfigurationTable;

  VOID *Allocate(EFI_MEMORY_TYPE Type, UINTN Size);
  VOID CheckPoolGuard(const VOID *Buffer, UINTN Size) const;
  VOID UpdateConfigurationTable();

  friend struct HOST_FIRMWARE_SERVICES;
};

// The CRC-32 of IEEE 802.3 that CalculateCrc32 returns, for expected values.
UINT32 HostCrc32(const VOID *Data, UINTN Size);
// XXH64 (seed 0) by libxxhash, an implementation independent of the
// driver's, for expected digests.
UINT64 HostXxh64(const VOID *Data, UINTN Size);

// GUID text for test failure messages.
std::string GuidToString(const EFI_GUID &Guid);

#endif
