/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The host devices: handles for controllers, PCI root bridges and EFI system
// partitions in the core's handle database, and the boot and DXE services
// around them: LocateDevicePath, ConnectController, Stall (on a virtual
// clock, never a real sleep) and Dispatch.
//
// The component keeps a description of each device, not only the handle:
// attach it to a fresh HOST_FIRMWARE after a "reset" and the same devices
// appear again (with new handle values) in the same order.
//
// ConnectController and Dispatch are scripted by the test: a callback may add
// devices when a controller is connected, as a bus driver creates child
// handles, and Dispatch answers from a queue of results.
#ifndef HOST_DEVICES_H_
#define HOST_DEVICES_H_

#include "HostFirmware.h"

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

// Device path bytes in the UEFI node layouts, for building test devices.
namespace HostDevicePath {
std::vector<UINT8> Node(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Data);
std::vector<UINT8> PciRootNode(UINT32 Uid);                // ACPI HID PNP0A03
std::vector<UINT8> PciNode(UINT8 Device, UINT8 Function);  // hardware / PCI
// Media / Hard Drive, 42 bytes: GPT (signature type 2) or MBR (type 1).
std::vector<UINT8> GptHardDriveNode(UINT32 PartitionNumber, UINT64 Start, UINT64 Size, const EFI_GUID &PartitionGuid);
std::vector<UINT8> MbrHardDriveNode(UINT32 PartitionNumber, UINT64 Start, UINT64 Size, UINT32 DiskSignature);
std::vector<UINT8> EndInstanceNode();
// The nodes back to back, then the end-of-entire-path node.
std::vector<UINT8> Path(std::initializer_list<std::vector<UINT8>> Nodes);
}  // namespace HostDevicePath

// What a device handle carries. An empty DevicePath means no device path
// protocol; otherwise the bytes end with an end-of-entire-path node (a test
// may give a malformed path on purpose: the services here never walk past a
// node shorter than its header). FileSystem NULL means no simple file system.
struct HOST_DEVICE {
  std::vector<UINT8> DevicePath;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  bool SystemPartitionMarker = false;
  bool BlockIo = false;
  bool PciRootBridge = false;
};

struct HOST_CONNECT_CALL {
  EFI_HANDLE Controller = nullptr;
  bool HasRemainingPath = false;     // FALSE: RemainingDevicePath was NULL
  std::vector<UINT8> RemainingPath;  // up to and including its end node
  BOOLEAN Recursive = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
};

class HOST_DEVICES {
public:
  HOST_DEVICES() = default;
  ~HOST_DEVICES();
  HOST_DEVICES(const HOST_DEVICES &) = delete;
  HOST_DEVICES &operator=(const HOST_DEVICES &) = delete;

  // Takes over LocateDevicePath, ConnectController and Stall of Firmware's
  // boot services and Dispatch of its DXE services, and creates a handle for
  // every device added so far. Attach before ImageEntry; after a "reset",
  // attach to the fresh instance before adding more devices.
  VOID Attach(HOST_FIRMWARE &Firmware);

  // Adds a device and, when attached, its handle, which is returned (NULL
  // when not attached).
  EFI_HANDLE AddDevice(const HOST_DEVICE &Device);
  // A partition handle with all four protocols of an EFI system partition.
  EFI_HANDLE AddSystemPartition(const std::vector<UINT8> &DevicePath, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem);
  // A handle with the PCI root bridge I/O protocol and a device path.
  EFI_HANDLE AddPciRootBridge(const std::vector<UINT8> &DevicePath);
  // A handle with only a device path.
  EFI_HANDLE AddController(const std::vector<UINT8> &DevicePath);
  // The handle of the Index-th device added, in the firmware attached.
  EFI_HANDLE Handle(UINTN Index) const;
  UINTN DeviceCount() const;

  // ConnectController: every call in order, and the answer. The callback
  // runs on each call (it may add devices) and its status is returned;
  // without one every call succeeds.
  std::vector<HOST_CONNECT_CALL> ConnectCalls;
  std::function<EFI_STATUS(EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL *RemainingPath, BOOLEAN Recursive)>
      OnConnect;
  UINTN ConnectCount(EFI_HANDLE Controller) const;

  // Dispatch: each call takes the next result from the queue, EFI_NOT_FOUND
  // once it is empty (no new driver), after running OnDispatch if set.
  std::deque<EFI_STATUS> DispatchResults;
  std::function<VOID(UINTN CallNumber)> OnDispatch;
  UINTN DispatchCount = 0;

  // LocateDevicePath calls, and Stall on a virtual clock.
  UINTN LocateDevicePathCount = 0;
  std::vector<UINTN> Stalls;
  UINT64 ClockMicroseconds = 0;

  // Calls of the four services together; a runaway loop is stopped when it
  // passes a bound (the test fails).
  UINTN ServiceCallCount = 0;

private:
  struct DEVICE {
    HOST_DEVICE Description;
    EFI_HANDLE Handle = nullptr;
  };
  std::vector<std::unique_ptr<DEVICE>> mDevices;
  HOST_FIRMWARE *mFirmware = nullptr;

  VOID CreateHandle(DEVICE &Device);

  friend struct HOST_DEVICE_SERVICES;
};

#endif
