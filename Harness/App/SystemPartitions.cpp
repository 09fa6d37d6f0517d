// SPDX-License-Identifier: BSD-2-Clause-Patent
// The system partitions the firmware offers, as the driver's search sees
// them: listed for the host (in the firmware's order), and found by the PCI
// device of their disk for a scenario that acts on one of two clones.
#include "HarnessApp.h"

#include <Library/FirmwareServices/HandleBuffer.h>

namespace {

// Where a partition's device path puts it: the first PCI node and the first
// hard drive node.
struct PARTITION_PLACE {
  BOOLEAN HasPci;
  UINT8 PciDevice;
  const UINT8 *HardDrive;  // the node's bytes, or nullptr
};

// Walks at most 64 nodes, and stops at a node shorter than its header.
VOID ReadPartitionPlace(const EFI_DEVICE_PATH_PROTOCOL *Node, PARTITION_PLACE *Place) {
  Place->HasPci = FALSE;
  Place->PciDevice = 0;
  Place->HardDrive = nullptr;
  for (UINTN Steps = 0; Steps < 64 && Node->Type != END_DEVICE_PATH_TYPE; Steps++) {
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Node);
    const UINT16 Length = static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
    if (Length < 4) {
      return;
    }
    if (!Place->HasPci && Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_PCI_DP && Length >= 6) {
      Place->HasPci = TRUE;
      Place->PciDevice = Bytes[5];
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP && Length >= HARDDRIVE_NODE_LENGTH) {
      Place->HardDrive = Bytes;
      return;
    }
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Length);
  }
}

BOOLEAN PlaceOf(HARNESS_CONTEXT *Context, EFI_HANDLE Handle, PARTITION_PLACE *Place) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(Context->BootServices->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid,
                                                      reinterpret_cast<VOID **>(&Path))) ||
      Path == nullptr) {
    return FALSE;
  }
  ReadPartitionPlace(Path, Place);
  return TRUE;
}

}  // namespace

BOOLEAN ReportSystemPartitions(HARNESS_CONTEXT *Context) {
  HANDLE_BUFFER Handles;
  EFI_STATUS Status = Handles.Locate(ByProtocol, &gEfiPartTypeSystemPartGuid);
  const UINTN HandleCount = Handles.Count();
  if (EFI_ERROR(Status)) {
    PrintValue("esp-count", 0);
    return FALSE;
  }
  PrintValue("esp-count", HandleCount);
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    PARTITION_PLACE Place;
    if (!PlaceOf(Context, Handles[Index], &Place)) {
      continue;
    }
    // "esp-<i> pci <device> partition <guid|mbr>"
    HARNESS_LINE Line;
    LineStart(&Line, "HARNESS-VALUE esp-");
    LineAppendDecimal(&Line, Index);
    if (Place.HasPci) {
      LineAppend(&Line, " pci ");
      LineAppendHex(&Line, Place.PciDevice);
    }
    if (Place.HardDrive != nullptr) {
      LineAppend(&Line, " partition ");
      if (Place.HardDrive[HARDDRIVE_SIGNATURE_TYPE_OFFSET] == SIGNATURE_TYPE_GUID) {
        EFI_GUID Guid;
        CopyBuffer(&Guid, Place.HardDrive + HARDDRIVE_SIGNATURE_OFFSET, sizeof(Guid));
        LineAppendGuid(&Line, &Guid);
      } else {
        LineAppend(&Line, "mbr");
      }
    }
    LineEmit(&Line);
  }
  return TRUE;
}

// The firmware connects only what it boots from: the disk's controller is
// connected (recursively) here, so that its partition's file system exists
// before the driver connects anything itself.
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *SystemPartitionAt(HARNESS_CONTEXT *Context, UINT8 PciDevice) {
  {
    HANDLE_BUFFER Controllers;
    if (!EFI_ERROR(Controllers.Locate(ByProtocol, &gEfiDevicePathProtocolGuid))) {
      for (UINTN Index = 0; Index < Controllers.Count(); Index++) {
        PARTITION_PLACE Place;
        if (PlaceOf(Context, Controllers[Index], &Place) && Place.HasPci && Place.PciDevice == PciDevice) {
          // Handles below the disk that no driver takes answer EFI_NOT_FOUND:
          // the search below sees what did start.
          (void)Context->BootServices->ConnectController(Controllers[Index], nullptr, nullptr, TRUE);
        }
      }
    }
  }
  HANDLE_BUFFER Handles;
  if (EFI_ERROR(Handles.Locate(ByProtocol, &gEfiPartTypeSystemPartGuid))) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Handles.Count(); Index++) {
    PARTITION_PLACE Place;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
    if (PlaceOf(Context, Handles[Index], &Place) && Place.HasPci && Place.PciDevice == PciDevice &&
        !EFI_ERROR(Context->BootServices->HandleProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid,
                                                         reinterpret_cast<VOID **>(&Volume)))) {
      return Volume;
    }
  }
  return nullptr;
}
