// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builders of the network messaging nodes (type 0x03) with rules of their
// own: IPv4, IPv6, iSCSI, URI, Bluetooth and Wi-Fi.
#include "NodeBuilders.h"
#include "NodeFields.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>

namespace {

constexpr UINTN kUriMaxCharacters = kMaxDevicePathNodeLength - kDevicePathNodeHeaderLength;
constexpr UINTN kWiFiSsidBytes = 32;

constexpr NODE_WORDS kIpv6OriginWords = "Static\0"
                                        "StatelessAutoConfigure\0";

}  // namespace

UINTN ParseIpProtocol(const CHAR16 *Text) {
  if (IsNodeWord(Text, "UDP")) {
    return 17;
  }
  if (IsNodeWord(Text, "TCP")) {
    return 6;
  }
  return ParseNumber(Text);
}

// Ports are not read; a gateway counts only together with a subnet mask.
EFI_DEVICE_PATH_PROTOCOL *BuildIpv4Node(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *Remote = SplitParameter(&Params);
  CHAR16 *Protocol = SplitParameter(&Params);
  CHAR16 *Type = SplitParameter(&Params);
  CHAR16 *Local = SplitParameter(&Params);
  CHAR16 *Gateway = SplitParameter(&Params);
  CHAR16 *Mask = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, 27);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  ParseIpv4Address(&Local, Bytes + 4);
  ParseIpv4Address(&Remote, Bytes + 8);
  WriteUnaligned<UINT16>(Bytes + 16, static_cast<UINT16>(ParseIpProtocol(Protocol)));
  Bytes[18] = IsNodeWord(Type, "Static");
  if (*Gateway != 0 && *Mask != 0) {
    ParseIpv4Address(&Gateway, Bytes + 19);
    ParseIpv4Address(&Mask, Bytes + 23);
  }
  return Node;
}

// Ports are not read; a gateway counts only together with a prefix length.
EFI_DEVICE_PATH_PROTOCOL *BuildIpv6Node(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *Remote = SplitParameter(&Params);
  CHAR16 *Protocol = SplitParameter(&Params);
  CHAR16 *Origin = SplitParameter(&Params);
  CHAR16 *Local = SplitParameter(&Params);
  CHAR16 *Prefix = SplitParameter(&Params);
  CHAR16 *Gateway = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, 60);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  ParseIpv6Address(&Local, Bytes + 4);
  ParseIpv6Address(&Remote, Bytes + 20);
  WriteUnaligned<UINT16>(Bytes + 40, static_cast<UINT16>(ParseIpProtocol(Protocol)));
  // "Static" 0, "StatelessAutoConfigure" 1, any other text 2.
  Bytes[42] = static_cast<UINT8>(FindNodeWord(Origin, kIpv6OriginWords));
  if (*Prefix != 0 && *Gateway != 0) {
    Bytes[43] = static_cast<UINT8>(ParseNumber(Prefix));
    ParseIpv6Address(&Gateway, Bytes + 44);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BuildIscsiNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *TargetName = SplitParameter(&Params);
  CHAR16 *PortalGroup = SplitParameter(&Params);
  CHAR16 *Lun = SplitParameter(&Params);
  CHAR16 *HeaderDigest = SplitParameter(&Params);
  CHAR16 *DataDigest = SplitParameter(&Params);
  CHAR16 *Authentication = SplitParameter(&Params);
  CHAR16 *Protocol = SplitParameter(&Params);
  UINTN NameLength = DevicePathTextLength(TargetName);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, 19 + NameLength);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  StoreNarrowText(Bytes + 18, TargetName, NameLength);
  WriteUnaligned<UINT16>(Bytes + 16, static_cast<UINT16>(ParseNumber(PortalGroup)));
  UINT64 LunValue;
  ParseNumber64(Lun, &LunValue);
  WriteUnaligned<UINT64>(Bytes + 8, LunValue);
  UINT16 LoginOptions = 0;
  if (IsNodeWord(HeaderDigest, "CRC32C")) {
    LoginOptions |= 0x0002;
  }
  if (IsNodeWord(DataDigest, "CRC32C")) {
    LoginOptions |= 0x0008;
  }
  if (IsNodeWord(Authentication, "None")) {
    LoginOptions |= 0x0800;
  } else if (IsNodeWord(Authentication, "CHAP_UNI")) {
    LoginOptions |= 0x1000;
  }
  WriteUnaligned<UINT16>(Bytes + 6, LoginOptions);
  // The network protocol is the ordinal comparison with "TCP": TCP 0, UDP 1,
  // anything else the difference at the first differing character.
  WriteUnaligned<UINT16>(Bytes + 4, static_cast<UINT16>(CompareNodeText(Protocol, "TCP")));
  return Node;
}

// 8-bit text without a NUL, cut to what a 16-bit length can hold.
EFI_DEVICE_PATH_PROTOCOL *BuildUriNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *Uri = SplitParameter(&Params);
  UINTN Length = DevicePathTextLength(Uri);
  if (Length > kUriMaxCharacters) {
    Length = kUriMaxCharacters;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(MESSAGING_DEVICE_PATH, MSG_URI_DP, 4 + Length);
  if (Node != nullptr) {
    StoreNarrowText(NodeBytes(Node) + 4, Uri, Length);
  }
  return Node;
}

// The address is written most significant byte first and stored in reverse:
// the text's first pair lands at offset 9, its sixth at offset 4. Each pair
// is read as the text "0x" followed by it, built in a small pool buffer;
// when that buffer cannot be had, the bytes read so far are kept.
EFI_DEVICE_PATH_PROTOCOL *BuildBluetoothNode(CHAR16 *Params, const KEYWORD_DATA &) {
  const CHAR16 *Address = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, 10);
  if (Node == nullptr) {
    return nullptr;
  }
  constexpr UINTN kPairTextCharacters = 5;  // "0x", two digits, NUL
  for (UINTN Index = 6; Index > 0 && *Address != 0; Index--) {
    POOL_BUFFER<CHAR16> PairText(static_cast<CHAR16 *>(AllocateZeroPoolBs(kPairTextCharacters * sizeof(CHAR16))));
    if (!PairText) {
      break;
    }
    PairText.Get()[0] = u'0';
    PairText.Get()[1] = u'x';
    PairText.Get()[2] = *Address++;
    if (*Address != 0) {
      PairText.Get()[3] = *Address++;
    }
    NodeBytes(Node)[4 + Index - 1] = static_cast<UINT8>(ParseNumber(PairText.Get()));
  }
  return Node;
}

// The first 32 characters of the SSID as 8-bit text; a shorter one leaves
// the rest of the field 0.
EFI_DEVICE_PATH_PROTOCOL *BuildWiFiNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *Ssid = SplitParameter(&Params);
  UINTN Length = DevicePathTextLength(Ssid);
  if (Length > kWiFiSsidBytes) {
    Length = kWiFiSsidBytes;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_WIFI_DP, 36);
  if (Node != nullptr) {
    StoreNarrowText(NodeBytes(Node) + 4, Ssid, Length);
  }
  return Node;
}
