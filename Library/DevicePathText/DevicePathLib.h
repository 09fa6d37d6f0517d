// Device path primitives: well-formedness, size, appending paths and nodes,
// creating nodes. Every result is a new boot-services pool buffer owned by
// the caller; inputs are only read.
#ifndef DEVICE_PATH_LIB_H_
#define DEVICE_PATH_LIB_H_

#include <Library/FirmwareServices/Unaligned.h>
#include <Uefi/Uefi.h>

// Gives the steps for walking a binary device path, where the Length of each node leads to the
// next until the end-of-entire node. The inline helpers handle one header and check nothing, so
// IsDevicePathWellFormed should hold before a path is walked with them.
extern const EFI_DEVICE_PATH_PROTOCOL mEndOfPathNode;

// Nodes follow each other at byte granularity, so Length may lie at an odd address and is read
// without assuming alignment.
inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return ReadUnaligned<UINT16>(Node->Length);
}

inline VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINT16 Length) {
  WriteUnaligned<UINT16>(Node->Length, Length);
}

// Both fields must match, so an end-of-instance node does not stop a walk.
inline BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// A Length of 0 returns the same node.
inline const EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                           DevicePathNodeLength(Node));
}

BOOLEAN IsDevicePathWellFormed(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Src1, const EFI_DEVICE_PATH_PROTOCOL *Src2);
EFI_DEVICE_PATH_PROTOCOL *AppendDeviceNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           const EFI_DEVICE_PATH_PROTOCOL *DeviceNode);
EFI_DEVICE_PATH_PROTOCOL *CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength);

#endif
