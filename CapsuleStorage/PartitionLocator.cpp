// SPDX-License-Identifier: BSD-2-Clause-Patent
// The system partitions that may hold the capsule file: each handle with
// the system partition marker, a file system, a device path and block I/O
// whose Hard Drive node carries a GUID signature and that lies below the
// storage device path setting.
#include "PartitionLocator.h"

#include <Library/DevicePath/DevicePathLib.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/HandleBuffer.h>
#include <Library/FirmwareServices/Trace.h>

namespace {

static_assert(HARDDRIVE_SIGNATURE_OFFSET + sizeof(EFI_GUID) <= HARDDRIVE_SIGNATURE_TYPE_OFFSET,
              "the signature lies before the signature type");
static_assert(HARDDRIVE_SIGNATURE_TYPE_OFFSET < HARDDRIVE_NODE_LENGTH, "the signature type lies inside the node");

// The bytes of Path before its end-of-entire node (end-of-instance nodes are
// counted like any other). FALSE when a node shorter than its own header
// comes first: such a path, which only a faulty device could hand over, has
// no end that a walk could reach.
BOOLEAN MeasureDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Length) {
  UINTN Offset = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsDevicePathEnd(Node)) {
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    Offset += DevicePathNodeLength(Node);
    Node = NextDevicePathNode(Node);
  }
  *Length = Offset;
  return TRUE;
}

// The first Media / Hard Drive node of a path already measured, or NULL when
// there is none or it is too short to hold the signature fields.
const UINT8 *FindHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP) {
      if (DevicePathNodeLength(Node) < HARDDRIVE_NODE_LENGTH) {
        return nullptr;
      }
      return reinterpret_cast<const UINT8 *>(Node);
    }
  }
  return nullptr;
}

// Handle's volume and partition GUID when it is a candidate that lies
// below the storage device path.
BOOLEAN QualifyingPartition(EFI_HANDLE Handle, const CHAR16 *DevicePathText, const EFI_DEVICE_PATH_PROTOCOL *Prefix,
                            UINTN PrefixLength, SYSTEM_PARTITION *Partition) {
  // Asked for in this order, one call each: the file system, the device
  // path, and block I/O, whose presence alone counts. The table holds the
  // GUIDs themselves: a table of their addresses would need base
  // relocations, which the image does without.
  static const EFI_GUID kNeeded[] = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_DEVICE_PATH_PROTOCOL_GUID,
                                     EFI_BLOCK_IO_PROTOCOL_GUID};
  constexpr UINTN kNeededCount = sizeof(kNeeded) / sizeof(kNeeded[0]);
  VOID *Interfaces[kNeededCount] = {};
  for (UINTN Index = 0; Index < kNeededCount; Index++) {
    // HandleProtocol only reads the GUID.
    if (EFI_ERROR(mBootServices->HandleProtocol(Handle, const_cast<EFI_GUID *>(&kNeeded[Index]), &Interfaces[Index]))) {
      Trace("partition skipped: no file system, device path or block I/O");
      return FALSE;
    }
  }
  VOID *Volume = Interfaces[0];
  VOID *Path = Interfaces[1];

  const EFI_DEVICE_PATH_PROTOCOL *Candidate = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path);
  UINTN CandidateLength = 0;
  if (Candidate == nullptr || !MeasureDevicePath(Candidate, &CandidateLength)) {
    Trace("partition skipped: malformed device path");
    return FALSE;
  }
  const UINT8 *HardDrive = FindHardDriveNode(Candidate);
  if (HardDrive == nullptr || HardDrive[HARDDRIVE_SIGNATURE_TYPE_OFFSET] != SIGNATURE_TYPE_GUID) {
    Trace("partition skipped: not on a GPT disk");
    return FALSE;
  }
  const EFI_GUID *Signature = reinterpret_cast<const EFI_GUID *>(HardDrive + HARDDRIVE_SIGNATURE_OFFSET);

  if (PrefixLength == 0) {
    // A text that converts to the empty path lets no candidate pass.
    if (DevicePathText != nullptr) {
      Trace("partition", Signature, "skipped: empty storage device path");
      return FALSE;
    }
  } else if (CandidateLength < PrefixLength || CompareBuffer(Candidate, Prefix, PrefixLength) != 0) {
    // A shorter candidate would be compared past its end node.
    Trace("partition", Signature, "skipped: not below", DevicePathText);
    return FALSE;
  }
  Partition->FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Volume);
  CopyBuffer(&Partition->PartitionGuid, Signature, sizeof(EFI_GUID));
  return TRUE;
}

}  // namespace

EFI_STATUS SYSTEM_PARTITIONS::Start(const CHAR16 *DevicePathText, const UINT8 *DevicePathBytes) {
  mText = DevicePathText;
  mPrefixLength = 0;
  mNext = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Prefix = mPrefix.Take(DevicePathText, DevicePathBytes);
  if (DevicePathText != nullptr) {
    // No status comes with it: a text the converter cannot read, a pool it
    // cannot get and missing bytes all leave no path to narrow by.
    if (Prefix == nullptr || !MeasureDevicePath(Prefix, &mPrefixLength)) {
      Trace("storage device path", DevicePathText, "does not convert");
      return EFI_INVALID_PARAMETER;
    }
  }
  EFI_STATUS Status = mHandles.Locate(ByProtocol, &gEfiPartTypeSystemPartGuid);
  if (EFI_ERROR(Status)) {
    // No list (none there, or no pool for it) is no partition to offer: the
    // caller's answer is EFI_NOT_FOUND either way.
    Trace("no system partition handle", TRACE_STATUS{Status});
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

BOOLEAN SYSTEM_PARTITIONS::Next(SYSTEM_PARTITION *Partition) {
  while (mNext < mHandles.Count()) {
    EFI_HANDLE Handle = mHandles[mNext++];
    if (QualifyingPartition(Handle, mText, mPrefix.Get(), mPrefixLength, Partition)) {
      return TRUE;
    }
  }
  return FALSE;
}
