// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builders of the ACPI (type 0x02) nodes with rules of their own, the EISA id
// reader, and the vendor-node builder of the hardware, messaging and media
// families.
#include "NodeBuilders.h"
#include "NodeFields.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>

namespace {

// Compressed EISA id of the letters P, N, P.
constexpr UINT32 kPnpEisaLetters = 0x41D0;

}  // namespace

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

EFI_DEVICE_PATH_PROTOCOL *BuildPnpAcpiNode(CHAR16 *Params, const KEYWORD_DATA &Data) {
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(ACPI_DEVICE_PATH, ACPI_DP, 12);
  if (Node != nullptr) {
    WriteUnaligned<UINT32>(NodeBytes(Node) + 4, (static_cast<UINT32>(Data.PnpProductId) << 16) + kPnpEisaLetters);
    WriteUnaligned<UINT32>(NodeBytes(Node) + 8, static_cast<UINT32>(ParseNumber(SplitParameter(&Params))));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BuildVendorNode(CHAR16 *Params, const KEYWORD_DATA &Data) {
  CHAR16 *GuidText = SplitParameter(&Params);
  CHAR16 *DataText = SplitParameter(&Params);
  // An odd digit count adds a byte whose low nibble stays 0.
  UINTN DataLength = (DevicePathTextLength(DataText) + 1) / 2;
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(Data.Node.Type, Data.Node.SubType, 20 + DataLength);
  if (Node != nullptr) {
    ParseGuidText(GuidText, reinterpret_cast<EFI_GUID *>(NodeBytes(Node) + 4));
    ParseHexBytes(NodeBytes(Node) + 20, DataLength, DataText);
  }
  return Node;
}

namespace {

// The extended ACPI node: HID, UID and CID numbers, then the three strings in
// node order HIDSTR, UIDSTR, CIDSTR, each ended by a NUL.
EFI_DEVICE_PATH_PROTOCOL *CreateAcpiExNode(const CHAR16 *HidText, const CHAR16 *CidText, const CHAR16 *UidText,
                                           const CHAR16 *HidString, const CHAR16 *UidString, const CHAR16 *CidString) {
  UINTN HidLength = DevicePathTextLength(HidString);
  UINTN UidLength = DevicePathTextLength(UidString);
  UINTN CidLength = DevicePathTextLength(CidString);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateSizedNode(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, 19 + HidLength + UidLength + CidLength);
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

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *Hid = SplitParameter(&Params);
  CHAR16 *Cid = SplitParameter(&Params);
  CHAR16 *Uid = SplitParameter(&Params);
  CHAR16 *HidString = SplitParameter(&Params);
  CHAR16 *CidString = SplitParameter(&Params);
  CHAR16 *UidString = SplitParameter(&Params);
  return CreateAcpiExNode(Hid, Cid, Uid, HidString, UidString, CidString);
}

// "AcpiExp": UID 0 and empty HIDSTR and CIDSTR around the UID string.
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExpNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *Hid = SplitParameter(&Params);
  CHAR16 *Cid = SplitParameter(&Params);
  CHAR16 *UidString = SplitParameter(&Params);
  return CreateAcpiExNode(Hid, Cid, u"", u"", UidString, u"");
}

// One 4-byte _ADR per parameter up to the first empty one; the node grows
// by 4 bytes for each address after the first.
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiAdrNode(CHAR16 *Params, const KEYWORD_DATA &) {
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Node(CreateDeviceNode(ACPI_DEVICE_PATH, ACPI_ADR_DP, 8));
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
      if (Length + 4 > kMaxDevicePathNodeLength) {
        return nullptr;
      }
      if (!Node.Reallocate(Length, Length + 4)) {
        return nullptr;
      }
      Length += 4;
      SetDevicePathNodeLength(Node.Get(), static_cast<UINT16>(Length));
    }
    WriteUnaligned<UINT32>(NodeBytes(Node.Get()) + Length - 4, static_cast<UINT32>(ParseNumber(Address)));
  }
  return Node.Release();
}
