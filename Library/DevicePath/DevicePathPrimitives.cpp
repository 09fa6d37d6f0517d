// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device path primitives. Paths are walked by each node's Length until the
// end-of-entire node; end-of-instance nodes are walked over like any other.
#include "DevicePathLib.h"

#include <Library/FirmwareServices/FirmwareServices.h>

// Measures, checks, copies and joins binary device paths. The whole-path functions rest on
// GetDevicePathSize, which has IsDevicePathWellFormed check the nodes first and gives 0 for an
// unusable path; callers turn that 0 into a null result before they allocate. AppendDeviceNode
// wraps its node as a path of its own and leaves the join to AppendDevicePath. The constant end
// node, whose length bytes {4, 0} read as 4 in little-endian order, serves both as the empty path
// and as the terminator.
const EFI_DEVICE_PATH_PROTOCOL kEndOfPathNode = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

// DevicePath must not be null and must lead to an end-of-entire node, since the walk has no other
// bound.
BOOLEAN IsDevicePathWellFormed(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node)) {
    // A length of 0 would keep the walk on the same node for ever, and 1 to 3 would land it inside
    // this header.
    if (DevicePathNodeLength(Node) < kDevicePathNodeHeaderLength) {
      return FALSE;
    }
    Node = NextDevicePathNode(Node);
  }
  return DevicePathNodeLength(Node) == kEndOfPathNodeLength ? TRUE : FALSE;
}

UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr || !IsDevicePathWellFormed(DevicePath)) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node)) {
    Node = NextDevicePathNode(Node);
  }
  // The distance to the end node plus that node: one 12-byte node gives 12 + 4 = 16.
  return static_cast<UINTN>(reinterpret_cast<const UINT8 *>(Node) - reinterpret_cast<const UINT8 *>(DevicePath)) +
         DevicePathNodeLength(Node);
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    DevicePath = &kEndOfPathNode;
  }
  UINTN Size = GetDevicePathSize(DevicePath);
  if (Size == 0) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPoolBs(Size, DevicePath));
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Src1, const EFI_DEVICE_PATH_PROTOCOL *Src2) {
  if (Src1 == nullptr) {
    return DuplicateDevicePath(Src2);
  }
  if (Src2 == nullptr) {
    return DuplicateDevicePath(Src1);
  }
  UINTN Size1 = GetDevicePathSize(Src1);
  UINTN Size2 = GetDevicePathSize(Src2);
  if (Size1 == 0 || Size2 == 0) {
    return nullptr;
  }
  // The joined path keeps one end node of the two: sizes 16 and 20 need 32 bytes.
  UINT8 *Result = static_cast<UINT8 *>(AllocatePoolBs(Size1 + Size2 - kEndOfPathNodeLength));
  if (Result == nullptr) {
    return nullptr;
  }
  // Src2's first node lands on Src1's end node.
  CopyBuffer(Result, Src1, Size1);
  CopyBuffer(Result + Size1 - kEndOfPathNodeLength, Src2, Size2);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDeviceNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           const EFI_DEVICE_PATH_PROTOCOL *DeviceNode) {
  if (DeviceNode == nullptr) {
    return DuplicateDevicePath(DevicePath);
  }
  UINT16 NodeLength = DevicePathNodeLength(DeviceNode);
  // A shorter node could not be walked over; refuse it rather than read its length as a path.
  if (NodeLength < kDevicePathNodeHeaderLength) {
    return nullptr;
  }
  UINT8 *NodePath = static_cast<UINT8 *>(AllocatePoolBs(static_cast<UINTN>(NodeLength) + kEndOfPathNodeLength));
  if (NodePath == nullptr) {
    return nullptr;
  }
  CopyBuffer(NodePath, DeviceNode, NodeLength);
  CopyBuffer(NodePath + NodeLength, &kEndOfPathNode, kEndOfPathNodeLength);
  // The result is a separate buffer even when DevicePath is null, so the temporary path can be
  // freed whether or not the join succeeded.
  EFI_DEVICE_PATH_PROTOCOL *Result =
      AppendDevicePath(DevicePath, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(NodePath));
  (void)mBootServices->FreePool(NodePath);  // allocated just above: never refused
  return Result;
}

EFI_DEVICE_PATH_PROTOCOL *CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength) {
  if (NodeLength < kDevicePathNodeHeaderLength) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateZeroPoolBs(NodeLength));
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Type = NodeType;
  Node->SubType = NodeSubType;
  SetDevicePathNodeLength(Node, NodeLength);
  return Node;
}
