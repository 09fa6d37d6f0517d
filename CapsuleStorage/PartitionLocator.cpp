// SPDX-License-Identifier: BSD-2-Clause-Patent
// Choosing the GPT EFI system partition that holds the capsule file: the
// first handle with the system partition marker, a file system, a device
// path and block I/O whose Hard Drive node carries a GUID signature, that
// matches the requested partition GUID (restore) and lies below the
// configured device path.
#include "PartitionLocator.h"

#include "CapsuleStoragePrivate.h"

#include <Library/DevicePath/DevicePathLib.h>
#include <Library/DevicePathText/DevicePathText.h>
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

BOOLEAN IsSameGuid(const EFI_GUID *First, const VOID *Second) {
  return CompareBuffer(First, Second, sizeof(EFI_GUID)) == 0;
}

// Handle's file system when it is a candidate that passes the GUID rule of
// Mode and the device path test, else NULL; *Found is then its partition
// GUID (for the trace).
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *QualifyingVolume(EFI_HANDLE Handle, LOCATE_MODE Mode, const CHAR16 *DevicePathText,
                                                  const EFI_DEVICE_PATH_PROTOCOL *Prefix, UINTN PrefixLength,
                                                  EFI_GUID *PartitionGuid, const EFI_GUID **Found) {
  VOID *Volume = nullptr;
  VOID *Path = nullptr;
  VOID *BlockIo = nullptr;
  if (EFI_ERROR(mBootServices->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &Volume)) ||
      EFI_ERROR(mBootServices->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Path)) ||
      EFI_ERROR(mBootServices->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, &BlockIo))) {
    Trace("partition skipped: no file system, device path or block I/O");
    return nullptr;
  }

  const EFI_DEVICE_PATH_PROTOCOL *Candidate = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path);
  UINTN CandidateLength = 0;
  if (Candidate == nullptr || !MeasureDevicePath(Candidate, &CandidateLength)) {
    Trace("partition skipped: malformed device path");
    return nullptr;
  }
  const UINT8 *HardDrive = FindHardDriveNode(Candidate);
  if (HardDrive == nullptr || HardDrive[HARDDRIVE_SIGNATURE_TYPE_OFFSET] != SIGNATURE_TYPE_GUID) {
    Trace("partition skipped: not on a GPT disk");
    return nullptr;
  }
  const UINT8 *Signature = HardDrive + HARDDRIVE_SIGNATURE_OFFSET;

  if (Mode == LOCATE_MODE_RESTORE) {
    if (PartitionGuid != nullptr && !IsSameGuid(PartitionGuid, &mZeroGuid) && !IsSameGuid(PartitionGuid, Signature)) {
      Trace("partition", reinterpret_cast<const EFI_GUID *>(Signature), "skipped: not the recorded one");
      return nullptr;
    }
  } else if (Mode == LOCATE_MODE_STORE && PartitionGuid != nullptr) {
    // Recorded before the device path test: after a failed search the GUID
    // of the last GPT candidate examined stays behind.
    CopyBuffer(PartitionGuid, Signature, sizeof(EFI_GUID));
  }

  if (PrefixLength == 0) {
    // A text that converts to the empty path lets no candidate pass.
    if (DevicePathText != nullptr) {
      Trace("partition", reinterpret_cast<const EFI_GUID *>(Signature), "skipped: empty storage device path");
      return nullptr;
    }
  } else if (CandidateLength < PrefixLength || CompareBuffer(Candidate, Prefix, PrefixLength) != 0) {
    // A shorter candidate would be compared past its end node.
    Trace("partition", reinterpret_cast<const EFI_GUID *>(Signature), "skipped: not below", DevicePathText);
    return nullptr;
  }
  *Found = reinterpret_cast<const EFI_GUID *>(Signature);
  return static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Volume);
}

}  // namespace

EFI_STATUS LocateSystemPartition(LOCATE_MODE Mode, const CHAR16 *DevicePathText, EFI_GUID *PartitionGuid,
                                 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **FileSystem, PARTITION_CHECK Check,
                                 const VOID *Context) {
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Prefix;
  UINTN PrefixLength = 0;
  if (DevicePathText != nullptr) {
    Prefix.Reset(ConvertTextToDevicePath(DevicePathText));
    // The converter reports no status: a text it cannot read and a pool it
    // cannot get both leave the setting without a path to narrow by.
    if (!Prefix || !MeasureDevicePath(Prefix.Get(), &PrefixLength)) {
      Trace("storage device path", DevicePathText, "does not convert");
      return EFI_INVALID_PARAMETER;
    }
  }

  HANDLE_BUFFER Handles;
  EFI_STATUS Status = Handles.Locate(ByProtocol, &gEfiPartTypeSystemPartGuid);
  if (EFI_ERROR(Status)) {
    // No list (none there, or no pool for it) is no partition to offer: the
    // caller's answer is EFI_NOT_FOUND either way.
    Trace("no system partition handle", TRACE_STATUS{Status});
    return EFI_NOT_FOUND;
  }

  // Only when a second partition qualifies is what they hold looked at:
  // the first, then each later one in the firmware's order.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *First = nullptr;
  const EFI_GUID *FirstGuid = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Chosen = nullptr;
  const EFI_GUID *ChosenGuid = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *NotRead = nullptr;
  const EFI_GUID *NotReadGuid = nullptr;
  BOOLEAN Checked = FALSE;
  for (EFI_HANDLE Handle : Handles) {
    const EFI_GUID *Found = nullptr;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume =
        QualifyingVolume(Handle, Mode, DevicePathText, Prefix.Get(), PrefixLength, PartitionGuid, &Found);
    if (Volume == nullptr) {
      continue;
    }
    if (First == nullptr) {
      First = Volume;
      FirstGuid = Found;
      if (Check == nullptr) {
        break;
      }
      continue;
    }
    auto Consider = [&](EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Candidate, const EFI_GUID *CandidateGuid) {
      PARTITION_VERDICT Verdict = Check(Candidate, Context);
      if (Verdict == PartitionHoldsImage) {
        Chosen = Candidate;
        ChosenGuid = CandidateGuid;
      } else if (Verdict == PartitionNotRead && NotRead == nullptr) {
        Trace("partition", CandidateGuid, "could not be read");
        NotRead = Candidate;
        NotReadGuid = CandidateGuid;
      }
    };
    // The first is asked only once a second one qualifies.
    if (!Checked) {
      Checked = TRUE;
      Consider(First, FirstGuid);
    }
    if (Chosen == nullptr) {
      Consider(Volume, Found);
    }
    if (Chosen != nullptr) {
      break;
    }
  }
  if (Chosen == nullptr) {
    Chosen = NotRead != nullptr ? NotRead : First;
    ChosenGuid = NotRead != nullptr ? NotReadGuid : FirstGuid;
  }
  if (Chosen == nullptr) {
    Trace("no partition qualifies");
    return EFI_NOT_FOUND;
  }
  Trace("partition", ChosenGuid, "chosen", Checked ? "by what it holds" : "");
  *FileSystem = Chosen;
  return EFI_SUCCESS;
}
