// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host devices component: device handles from descriptions, the
// device path bytes tests build them from, and the LocateDevicePath,
// ConnectController, Stall and Dispatch services.
#include "HostDevices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Supplies the device side of the host test firmware: builders for device path bytes, a list of
// described devices, and replacements for four service table slots. A test describes devices and
// attaches the HOST_DEVICES object, which plugs its functions into the firmware's tables and
// creates one handle per description. The service functions receive no object, so they find the
// attached one through this pointer, which Attach sets and the destructor clears. Each service
// call is counted, then recorded or answered from what the test scripted.
HOST_DEVICES *mCurrentDevices = nullptr;

// Returns a reference, so there is nothing to hand back when no object is attached; the process
// ends after the failure is recorded.
HOST_DEVICES &CurrentDevices() {
  if (mCurrentDevices == nullptr) {
    ADD_FAILURE() << "a device service was called with no host devices attached";
    std::abort();
  }
  return *mCurrentDevices;
}

// A connection loop that never ends would hang the test run: past this many
// calls of the device services the test is failed and the process stopped.
constexpr UINTN kRunawayCallLimit = 100000;

// Common entry of the four services. The count under the service's name in the firmware is raised
// first, so CallCount sees the call even when it ends the process here.
HOST_DEVICES &CountDeviceCall(const char *Service) {
  HOST_FIRMWARE::Current().Calls[Service]++;
  HOST_DEVICES &Devices = CurrentDevices();
  // Increment comes before the comparison: call 100000 still passes and call 100001 stops the run.
  if (++Devices.ServiceCallCount > kRunawayCallLimit) {
    ADD_FAILURE() << "more than " << kRunawayCallLimit << " device service calls: a loop that does not end (last "
                  << Service << ")";
    // ADD_FAILURE does not end the process, and abort need not flush buffered output, so the
    // reason also goes to stderr.
    std::fprintf(stderr, "runaway loop of device service calls, last %s\n", Service);
    std::abort();
  }
  return Devices;
}

// Interfaces that are required by presence only; nobody calls into them.
UINT8 mBlockIoInterface[64];
// Shared by all root bridge handles, so the interface pointer cannot tell two bridges apart; the
// handle and its device path can.
UINT8 mPciRootBridgeIoInterface[64];

// Assembled from single bytes, so the node needs no alignment. Bytes 2A 00 give 0x2A, a node of 42
// bytes including its header.
UINT16 NodeLength(const UINT8 *Node) { return static_cast<UINT16>(Node[2] | (Node[3] << 8)); }

// An end-of-instance node has the same type but another subtype, so a walk steps over it and goes
// on to the next instance.
bool IsEndNode(const UINT8 *Node) {
  return Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Size of a path with its end node; 0 when a node shorter than its header
// comes first, so a test's broken path is reported instead of walked forever.
size_t PathSize(const UINT8 *Path) {
  size_t Offset = 0;
  while (!IsEndNode(Path + Offset)) {
    // Without this check a length of 0 would leave Offset where it is and the loop would not end.
    if (NodeLength(Path + Offset) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Offset += NodeLength(Path + Offset);
  }
  return Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

// Bytes of Path matched by Candidate when every node of Candidate before its
// end node equals the node of Path at the same place, whole; 0 otherwise.
size_t MatchedPrefix(const UINT8 *Candidate, const UINT8 *Path) {
  size_t Offset = 0;
  while (!IsEndNode(Candidate + Offset)) {
    UINT16 Length = NodeLength(Candidate + Offset);
    // The order matters: the length test keeps the walk moving, the end test stops at the end of
    // Path, and equal lengths are established before memcmp reads that many bytes from both.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || IsEndNode(Path + Offset) || NodeLength(Path + Offset) != Length ||
        std::memcmp(Candidate + Offset, Path + Offset, Length) != 0) {
      // A candidate that agrees on its first nodes and then differs counts as no match, not as a
      // shorter one.
      return 0;
    }
    Offset += Length;
  }
  return Offset;
}

// Appends the lowest byte first: 0x0A0341D0 with Width 4 becomes D0 41 03 0A. Width may be at most
// 8, the size of Value.
VOID PutLittleEndian(std::vector<UINT8> &Bytes, UINT64 Value, size_t Width) {
  for (size_t Index = 0; Index < Width; Index++) {
    Bytes.push_back(static_cast<UINT8>(Value >> (8 * Index)));
  }
}

// The fields add up to 4 + 8 + 8 + 16 + 1 + 1 = 38 bytes of data, and Node puts 4 header bytes in
// front. The order of the appends is the layout of the node.
std::vector<UINT8> HardDriveNode(UINT32 PartitionNumber, UINT64 Start, UINT64 Size, const UINT8 Signature[16],
                                 UINT8 MbrType, UINT8 SignatureType) {
  std::vector<UINT8> Data;
  PutLittleEndian(Data, PartitionNumber, 4);
  PutLittleEndian(Data, Start, 8);
  PutLittleEndian(Data, Size, 8);
  Data.insert(Data.end(), Signature, Signature + 16);
  Data.push_back(MbrType);
  Data.push_back(SignatureType);
  return HostDevicePath::Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Data);
}

}  // namespace

namespace HostDevicePath {

std::vector<UINT8> Node(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Data) {
  std::vector<UINT8> Bytes = {Type, SubType};
  // The length field covers the header too: the 8 data bytes of PciRootNode give 12, stored as 0C
  // 00. Two bytes hold it, so Data can have at most 65531 bytes.
  PutLittleEndian(Bytes, Data.size() + sizeof(EFI_DEVICE_PATH_PROTOCOL), 2);
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  return Bytes;
}

std::vector<UINT8> PciRootNode(UINT32 Uid) {
  std::vector<UINT8> Data;
  PutLittleEndian(Data, 0x0A0341D0, 4);  // EISA "PNP0A03"
  PutLittleEndian(Data, Uid, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, Data);
}

// Function precedes Device in the node, the reverse of the parameters: PciNode(0x1F, 2) ends in 02
// 1F.
std::vector<UINT8> PciNode(UINT8 Device, UINT8 Function) {
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
}

std::vector<UINT8> GptHardDriveNode(UINT32 PartitionNumber, UINT64 Start, UINT64 Size, const EFI_GUID &PartitionGuid) {
  UINT8 Signature[16];
  std::memcpy(Signature, &PartitionGuid, sizeof(Signature));
  return HardDriveNode(PartitionNumber, Start, Size, Signature, 0x02, SIGNATURE_TYPE_GUID);
}

// The disk signature fills the first four bytes, lowest first, and the other twelve stay zero:
// 0x12345678 is stored as 78 56 34 12.
std::vector<UINT8> MbrHardDriveNode(UINT32 PartitionNumber, UINT64 Start, UINT64 Size, UINT32 DiskSignature) {
  UINT8 Signature[16] = {};
  for (size_t Index = 0; Index < 4; Index++) {
    Signature[Index] = static_cast<UINT8>(DiskSignature >> (8 * Index));
  }
  return HardDriveNode(PartitionNumber, Start, Size, Signature, 0x01, SIGNATURE_TYPE_MBR);
}

std::vector<UINT8> EndInstanceNode() { return {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0}; }

// Callers pass no end node of their own. An empty list gives a path of just the four end bytes,
// which MatchedPrefix reports as 0.
std::vector<UINT8> Path(std::initializer_list<std::vector<UINT8>> Nodes) {
  std::vector<UINT8> Bytes;
  for (const std::vector<UINT8> &Node : Nodes) {
    Bytes.insert(Bytes.end(), Node.begin(), Node.end());
  }
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Bytes;
}

}  // namespace HostDevicePath

// Static functions, because a slot in a service table is a plain function pointer that carries no
// object.
struct HOST_DEVICE_SERVICES {
  // Finds the handle whose whole path is the longest prefix of the given one. With handles at a
  // root (12 bytes) and at root plus PCI node (18 bytes), a path root/PCI/partition selects the
  // second, and *DevicePath moves 18 bytes on, to the partition node.
  static EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                            EFI_HANDLE *Device) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    HOST_DEVICES &Devices = CountDeviceCall("LocateDevicePath");
    Devices.LocateDevicePathCount++;
    if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT8 *Path = reinterpret_cast<const UINT8 *>(*DevicePath);
    EFI_HANDLE Best = nullptr;
    size_t BestLength = 0;
    for (EFI_HANDLE Handle : Firmware.HandlesWith(*Protocol)) {
      const VOID *Candidate = Firmware.FindProtocol(Handle, gEfiDevicePathProtocolGuid);
      if (Candidate == nullptr) {
        continue;
      }
      size_t Length = MatchedPrefix(static_cast<const UINT8 *>(Candidate), Path);
      // Strictly greater: among equal matches the handle created first stays, and a length of 0 is
      // not accepted.
      if (Length > BestLength) {
        Best = Handle;
        BestLength = Length;
      }
    }
    // Both output parameters keep their values when nothing matches.
    if (Best == nullptr) {
      return EFI_NOT_FOUND;
    }
    *Device = Best;
    *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Path) + BestLength);
    return EFI_SUCCESS;
  }

  // Copies the call's arguments, since the caller's path may be gone when the test looks at them.
  // A malformed remaining path fails the test and is recorded as present but empty.
  static EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Controller, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                             BOOLEAN Recursive) {
    HOST_DEVICES &Devices = CountDeviceCall("ConnectController");
    HOST_CONNECT_CALL Call;
    Call.Controller = Controller;
    Call.Recursive = Recursive;
    if (Remaining != nullptr) {
      const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Remaining);
      size_t Size = PathSize(Bytes);
      EXPECT_NE(Size, 0u) << "ConnectController with a malformed remaining device path";
      Call.HasRemainingPath = true;
      Call.RemainingPath.assign(Bytes, Bytes + Size);
    }
    // A NULL controller is refused without running the callback, yet the call is still recorded.
    if (Controller == nullptr) {
      Call.Status = EFI_INVALID_PARAMETER;
    } else if (Devices.OnConnect) {
      Call.Status = Devices.OnConnect(Controller, Remaining, Recursive);
    }
    // Appended after the callback, when the status is known. The callback therefore does not find
    // its own call in ConnectCalls.
    Devices.ConnectCalls.push_back(Call);
    return Call.Status;
  }

  // Returns at once and moves the virtual clock: ten stalls of 1000 leave ten entries and a clock
  // 10000 further on.
  static EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
    HOST_DEVICES &Devices = CountDeviceCall("Stall");
    Devices.Stalls.push_back(Microseconds);
    Devices.ClockMicroseconds += Microseconds;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Dispatch() {
    HOST_DEVICES &Devices = CountDeviceCall("Dispatch");
    Devices.DispatchCount++;
    // Runs before the queue is examined, so the callback can still push the result for this very
    // call. The first call passes 1.
    if (Devices.OnDispatch) {
      Devices.OnDispatch(Devices.DispatchCount);
    }
    if (Devices.DispatchResults.empty()) {
      return EFI_NOT_FOUND;
    }
    EFI_STATUS Status = Devices.DispatchResults.front();
    Devices.DispatchResults.pop_front();
    return Status;
  }
};

// Another object may have been attached since; its registration must survive the end of this one.
HOST_DEVICES::~HOST_DEVICES() {
  if (mCurrentDevices == this) {
    mCurrentDevices = nullptr;
  }
}

// Replaces the slots in Firmware and replays mDevices in order. Handle values from an earlier
// firmware are overwritten, so tests should fetch them again through Handle.
VOID HOST_DEVICES::Attach(HOST_FIRMWARE &Firmware) {
  mCurrentDevices = this;
  mFirmware = &Firmware;
  Firmware.BootServices.LocateDevicePath = HOST_DEVICE_SERVICES::LocateDevicePath;
  Firmware.BootServices.ConnectController = HOST_DEVICE_SERVICES::ConnectController;
  Firmware.BootServices.Stall = HOST_DEVICE_SERVICES::Stall;
  Firmware.DxeServices.Dispatch = HOST_DEVICE_SERVICES::Dispatch;
  for (const std::unique_ptr<DEVICE> &Device : mDevices) {
    CreateHandle(*Device);
  }
}

// The firmware gets pointers into Description, not copies. DEVICE objects are held by unique_ptr
// so they stay in place while mDevices grows, and this object must live as long as the firmware
// uses them.
VOID HOST_DEVICES::CreateHandle(DEVICE &Device) {
  const HOST_DEVICE &Description = Device.Description;
  Device.Handle = mFirmware->CreateHandle();
  if (!Description.DevicePath.empty()) {
    mFirmware->InstallProtocol(Device.Handle, gEfiDevicePathProtocolGuid,
                               const_cast<UINT8 *>(Description.DevicePath.data()));
  }
  if (Description.FileSystem != nullptr) {
    mFirmware->InstallProtocol(Device.Handle, gEfiSimpleFileSystemProtocolGuid, Description.FileSystem);
  }
  // HandlesWith finds the marker because it looks for the GUID; FindProtocol returns NULL for it.
  if (Description.SystemPartitionMarker) {
    // The firmware's partition support installs the marker with no interface.
    mFirmware->InstallProtocol(Device.Handle, gEfiPartTypeSystemPartGuid, nullptr);
  }
  if (Description.BlockIo) {
    mFirmware->InstallProtocol(Device.Handle, gEfiBlockIoProtocolGuid, mBlockIoInterface);
  }
  if (Description.PciRootBridge) {
    mFirmware->InstallProtocol(Device.Handle, gEfiPciRootBridgeIoProtocolGuid, mPciRootBridgeIoInterface);
  }
}

EFI_HANDLE HOST_DEVICES::AddDevice(const HOST_DEVICE &Description) {
  mDevices.push_back(std::make_unique<DEVICE>());
  DEVICE &Device = *mDevices.back();
  Device.Description = Description;
  // When another object has been attached since, the description is just kept, and a later Attach
  // creates the handle.
  if (mFirmware != nullptr && mCurrentDevices == this) {
    CreateHandle(Device);
  }
  return Device.Handle;
}

EFI_HANDLE HOST_DEVICES::AddSystemPartition(const std::vector<UINT8> &DevicePath,
                                            EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem) {
  HOST_DEVICE Device;
  Device.DevicePath = DevicePath;
  Device.FileSystem = FileSystem;
  Device.SystemPartitionMarker = true;
  Device.BlockIo = true;
  return AddDevice(Device);
}

EFI_HANDLE HOST_DEVICES::AddPciRootBridge(const std::vector<UINT8> &DevicePath) {
  HOST_DEVICE Device;
  Device.DevicePath = DevicePath;
  Device.PciRootBridge = true;
  return AddDevice(Device);
}

EFI_HANDLE HOST_DEVICES::AddController(const std::vector<UINT8> &DevicePath) {
  HOST_DEVICE Device;
  Device.DevicePath = DevicePath;
  return AddDevice(Device);
}

// NULL for an index out of range, and also for a device that has had no handle yet.
EFI_HANDLE HOST_DEVICES::Handle(UINTN Index) const {
  return Index < mDevices.size() ? mDevices[Index]->Handle : nullptr;
}

UINTN HOST_DEVICES::DeviceCount() const { return mDevices.size(); }

UINTN HOST_DEVICES::ConnectCount(EFI_HANDLE Controller) const {
  UINTN Count = 0;
  for (const HOST_CONNECT_CALL &Call : ConnectCalls) {
    if (Call.Controller == Controller) {
      Count++;
    }
  }
  return Count;
}
