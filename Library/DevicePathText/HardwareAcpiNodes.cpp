// Builders of the hardware (type 0x01) and ACPI (type 0x02) nodes, and the
// vendor-node builder shared with the messaging and media families.
#include "DevicePathNodeBuilders.h"
#include "NodeFields.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>

// Fields in parameter order: {offset, width, reader}.
// clang-format off
// The text names the PCI device first; the node stores the function first.
constexpr FIXED_NODE_LAYOUT mPciLayout = {HARDWARE_DEVICE_PATH, 0x01, 6, 0, NodeGuidNone,
    {{5, 1, NodeFieldNumber}, {4, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mPcCardLayout = {HARDWARE_DEVICE_PATH, 0x02, 5, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mMemoryMappedLayout = {HARDWARE_DEVICE_PATH, 0x03, 24, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}, {8, 8, NodeFieldNumber}, {16, 8, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mCtrlLayout = {HARDWARE_DEVICE_PATH, 0x05, 8, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}}};
// The base address is unaligned, at offset 5.
constexpr FIXED_NODE_LAYOUT mBmcLayout = {HARDWARE_DEVICE_PATH, 0x06, 13, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}, {5, 8, NodeFieldHexNumber}}};
constexpr FIXED_NODE_LAYOUT mAcpiLayout = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, NodeGuidNone,
    {{4, 4, NodeFieldEisaId}, {8, 4, NodeFieldNumber}}};
// clang-format on

// Compressed EISA id of the letters P, N, P.
constexpr UINT32 kPnpEisaLetters = 0x41D0;

UINT32 ParseEisaId(const CHAR16 *Text) {
  UINT32 Letters = 0;
  for (UINTN Index = 0; Index < 3; Index++) {
    // A text shorter than three letters: the missing ones and the product read as 0.
    if (Text[Index] == 0) {
      return Letters;
    }
    Letters |= static_cast<UINT32>(Text[Index] & 0x1F) << (10 - 5 * Index);
  }
  return static_cast<UINT32>((ParseHexNumber(Text + 3) & 0xFFFF) << 16) | Letters;
}

EFI_DEVICE_PATH_PROTOCOL *CreatePnpAcpiNode(CHAR16 *Params, UINT32 ProductId) {
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(ACPI_DEVICE_PATH, ACPI_DP, 12);
  if (Node != nullptr) {
    WriteUnaligned<UINT32>(NodeBytes(Node) + 4, (ProductId << 16) + kPnpEisaLetters);
    WriteUnaligned<UINT32>(NodeBytes(Node) + 8, static_cast<UINT32>(ParseNumber(SplitParameter(&Params))));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *CreateVendorNode(CHAR16 *Params, UINT8 NodeType, UINT8 NodeSubType) {
  CHAR16 *GuidText = SplitParameter(&Params);
  CHAR16 *DataText = SplitParameter(&Params);
  // An odd digit count adds a byte whose low nibble stays 0.
  UINTN DataLength = (DevicePathTextLength(DataText) + 1) / 2;
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(NodeType, NodeSubType, 20 + DataLength);
  if (Node != nullptr) {
    ParseGuidText(GuidText, reinterpret_cast<EFI_GUID *>(NodeBytes(Node) + 4));
    ParseHexBytes(NodeBytes(Node) + 20, DataLength, DataText);
  }
  return Node;
}

// The extended ACPI node: HID, UID and CID numbers, then the three strings in
// node order HIDSTR, UIDSTR, CIDSTR, each ended by a NUL.
static EFI_DEVICE_PATH_PROTOCOL *CreateAcpiExNode(const CHAR16 *HidText, const CHAR16 *CidText, const CHAR16 *UidText,
                                                  const CHAR16 *HidString, const CHAR16 *UidString,
                                                  const CHAR16 *CidString) {
  UINTN HidLength = DevicePathTextLength(HidString);
  UINTN UidLength = DevicePathTextLength(UidString);
  UINTN CidLength = DevicePathTextLength(CidString);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(ACPI_DEVICE_PATH, 0x02, 19 + HidLength + UidLength + CidLength);
  if (Node != nullptr) {
    UINT8 *Bytes = NodeBytes(Node);
    WriteUnaligned<UINT32>(Bytes + 4, ParseEisaId(HidText));
    WriteUnaligned<UINT32>(Bytes + 8, static_cast<UINT32>(ParseNumber(UidText)));
    WriteUnaligned<UINT32>(Bytes + 12, ParseEisaId(CidText));
    // The node is zero-filled, so skipping a byte leaves each NUL in place.
    UINT8 *Text = StoreNarrowText(Bytes + 16, HidString, HidLength) + 1;
    Text = StoreNarrowText(Text, UidString, UidLength) + 1;
    StoreNarrowText(Text, CidString, CidLength);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BuildPciNode(CHAR16 *Params) { return CreateFixedNode(Params, mPciLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildPcCardNode(CHAR16 *Params) { return CreateFixedNode(Params, mPcCardLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildMemoryMappedNode(CHAR16 *Params) { return CreateFixedNode(Params, mMemoryMappedLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildVenHwNode(CHAR16 *Params) {
  return CreateVendorNode(Params, HARDWARE_DEVICE_PATH, 0x04);
}
EFI_DEVICE_PATH_PROTOCOL *BuildCtrlNode(CHAR16 *Params) { return CreateFixedNode(Params, mCtrlLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildBmcNode(CHAR16 *Params) { return CreateFixedNode(Params, mBmcLayout); }

EFI_DEVICE_PATH_PROTOCOL *BuildAcpiNode(CHAR16 *Params) { return CreateFixedNode(Params, mAcpiLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildPciRootNode(CHAR16 *Params) { return CreatePnpAcpiNode(Params, 0x0A03); }
EFI_DEVICE_PATH_PROTOCOL *BuildPcieRootNode(CHAR16 *Params) { return CreatePnpAcpiNode(Params, 0x0A08); }
EFI_DEVICE_PATH_PROTOCOL *BuildFloppyNode(CHAR16 *Params) { return CreatePnpAcpiNode(Params, 0x0604); }
EFI_DEVICE_PATH_PROTOCOL *BuildKeyboardNode(CHAR16 *Params) { return CreatePnpAcpiNode(Params, 0x0301); }
EFI_DEVICE_PATH_PROTOCOL *BuildSerialNode(CHAR16 *Params) { return CreatePnpAcpiNode(Params, 0x0501); }
EFI_DEVICE_PATH_PROTOCOL *BuildParallelPortNode(CHAR16 *Params) { return CreatePnpAcpiNode(Params, 0x0401); }

EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExNode(CHAR16 *Params) {
  CHAR16 *Hid = SplitParameter(&Params);
  CHAR16 *Cid = SplitParameter(&Params);
  CHAR16 *Uid = SplitParameter(&Params);
  CHAR16 *HidString = SplitParameter(&Params);
  CHAR16 *CidString = SplitParameter(&Params);
  CHAR16 *UidString = SplitParameter(&Params);
  return CreateAcpiExNode(Hid, Cid, Uid, HidString, UidString, CidString);
}

// "AcpiExp": UID 0 and empty HIDSTR and CIDSTR around the UID string.
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExpNode(CHAR16 *Params) {
  CHAR16 *Hid = SplitParameter(&Params);
  CHAR16 *Cid = SplitParameter(&Params);
  CHAR16 *UidString = SplitParameter(&Params);
  return CreateAcpiExNode(Hid, Cid, u"", u"", UidString, u"");
}

// One 4-byte _ADR per parameter up to the first empty one; the node grows
// by 4 bytes for each address after the first.
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiAdrNode(CHAR16 *Params) {
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Node(CreateDeviceNode(ACPI_DEVICE_PATH, 0x03, 8));
  if (!Node) {
    return nullptr;
  }
  UINTN Length = 8;
  for (UINTN Count = 0;; Count++) {
    CHAR16 *Address = SplitParameter(&Params);
    if (*Address == 0) {
      break;
    }
    if (Count > 0) {
      if (Length + 4 > 0xFFFF) {
        return nullptr;
      }
      VOID *Grown = ReallocatePoolBs(Length, Length + 4, Node.Get());
      if (Grown == nullptr) {
        return nullptr;
      }
      Node.Release();  // ReallocatePoolBs has freed it
      Node.Reset(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Grown));
      Length += 4;
      SetDevicePathNodeLength(Node.Get(), static_cast<UINT16>(Length));
    }
    WriteUnaligned<UINT32>(NodeBytes(Node.Get()) + Length - 4, static_cast<UINT32>(ParseNumber(Address)));
  }
  return Node.Release();
}
