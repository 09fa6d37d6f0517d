/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Device path primitives: node and path length, well-formedness, appending
// paths and nodes, duplicating a path, creating a node. Every result is a new
// boot-services pool buffer owned by the caller; inputs are only read.
#ifndef DEVICE_PATH_LIB_H_
#define DEVICE_PATH_LIB_H_

#include <Library/FirmwareServices/Unaligned.h>
#include <Uefi/Uefi.h>

// The most a node's 16-bit Length can say.
constexpr UINTN kMaxDevicePathNodeLength = 0xFFFF;
constexpr UINTN kDevicePathNodeHeaderLength = sizeof(EFI_DEVICE_PATH_PROTOCOL);
// An end node is a header alone.
constexpr UINTN kEndOfPathNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL);

extern const EFI_DEVICE_PATH_PROTOCOL kEndOfPathNode;

inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) { return ReadUnaligned<UINT16>(Node->Length); }

inline VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINT16 Length) {
  WriteUnaligned<UINT16>(Node->Length, Length);
}

inline BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

inline const EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            DevicePathNodeLength(Node));
}

// TRUE when every node up to the end-of-entire node is at least a header
// long and the end node is exactly one.
BOOLEAN IsDevicePathWellFormed(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Bytes of the path with its end node; 0 for NULL or a malformed path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A copy of the path, or of the empty path for NULL; NULL when it is malformed.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Src1 followed by Src2 (a NULL one counts as empty); NULL when either is malformed.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Src1, const EFI_DEVICE_PATH_PROTOCOL *Src2);
// The path with one node added; NULL for a node shorter than its header.
EFI_DEVICE_PATH_PROTOCOL *AppendDeviceNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           const EFI_DEVICE_PATH_PROTOCOL *DeviceNode);
// A zero-filled node of NodeLength bytes; NULL below the header length or
// without memory.
EFI_DEVICE_PATH_PROTOCOL *CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength);

#endif
