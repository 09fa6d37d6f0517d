// Builders of the storage and bus messaging nodes (type 0x03), and the SAS
// device topology word.
#include "DevicePathNodeBuilders.h"
#include "NodeFields.h"
#include "NodeGuids.h"

constexpr UINT8 kMessagingVendorSubType = 0x0A;

// Fields in parameter order: {offset, width, reader}.
// clang-format off
constexpr FIXED_NODE_LAYOUT mScsiLayout = {MESSAGING_DEVICE_PATH, 0x02, 8, 0, NodeGuidNone,
    {{4, 2, NodeFieldNumber}, {6, 2, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mFibreLayout = {MESSAGING_DEVICE_PATH, 0x03, 24, 0, NodeGuidNone,
    {{8, 8, NodeFieldNumber}, {16, 8, NodeFieldNumber}}};
// "FibreEx" stores its world wide name and LUN most significant byte first.
constexpr FIXED_NODE_LAYOUT mFibreExLayout = {MESSAGING_DEVICE_PATH, 0x15, 24, 0, NodeGuidNone,
    {{8, 8, NodeFieldNumberBigEndian}, {16, 8, NodeFieldNumberBigEndian}}};
constexpr FIXED_NODE_LAYOUT mI1394Layout = {MESSAGING_DEVICE_PATH, 0x04, 16, 0, NodeGuidNone,
    {{8, 8, NodeFieldHexNumber}}};
constexpr FIXED_NODE_LAYOUT mUsbLayout = {MESSAGING_DEVICE_PATH, 0x05, 6, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}, {5, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mI2oLayout = {MESSAGING_DEVICE_PATH, 0x06, 8, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mInfinibandLayout = {MESSAGING_DEVICE_PATH, 0x09, 48, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}, {8, 16, NodeFieldGuid}, {24, 8, NodeFieldNumber}, {32, 8, NodeFieldNumber},
     {40, 8, NodeFieldNumber}}};
// Address, LUN, relative target port, topology (four parameters), reserved.
constexpr FIXED_NODE_LAYOUT mSasLayout = {MESSAGING_DEVICE_PATH, kMessagingVendorSubType, 44, 4, NodeGuidSas,
    {{24, 8, NodeFieldNumber}, {32, 8, NodeFieldNumber}, {42, 2, NodeFieldNumber}, {40, 2, NodeFieldSasTopology},
     {20, 4, NodeFieldNumber}}};
// Like "SAS" without GUID and reserved field, address and LUN big-endian.
constexpr FIXED_NODE_LAYOUT mSasExLayout = {MESSAGING_DEVICE_PATH, 0x16, 24, 0, NodeGuidNone,
    {{4, 8, NodeFieldNumberBigEndian}, {12, 8, NodeFieldNumberBigEndian}, {22, 2, NodeFieldNumber},
     {20, 2, NodeFieldSasTopology}}};
constexpr FIXED_NODE_LAYOUT mUfsLayout = {MESSAGING_DEVICE_PATH, 0x19, 6, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}, {5, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mSdLayout = {MESSAGING_DEVICE_PATH, 0x1A, 5, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mUnitLayout = {MESSAGING_DEVICE_PATH, 0x11, 5, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mSataLayout = {MESSAGING_DEVICE_PATH, 0x12, 10, 0, NodeGuidNone,
    {{4, 2, NodeFieldNumber}, {6, 2, NodeFieldNumber}, {8, 2, NodeFieldNumber}}};
// clang-format on

const CHAR16 *const mAtaControllerWords[] = {u"Primary", u"Secondary", nullptr};
const CHAR16 *const mAtaDriveWords[] = {u"Master", u"Slave", nullptr};
const CHAR16 *const mSasLocationWords[] = {u"Internal", u"External", nullptr};
const CHAR16 *const mSasConnectWords[] = {u"Direct", u"Expanded", nullptr};

UINT16 ParseSasTopology(CHAR16 *SasSata, CHAR16 *Location, CHAR16 *Connect, CHAR16 *DriveBay) {
  if (IsNodeWord(SasSata, u"NoTopology")) {
    return 0;
  }
  BOOLEAN Sata = IsNodeWord(SasSata, u"SATA");
  if (!Sata && !IsNodeWord(SasSata, u"SAS")) {
    return static_cast<UINT16>(ParseNumber(SasSata));
  }
  UINT16 Bay = static_cast<UINT16>(ParseNumber(DriveBay));
  // Bay 0 is a single device; bay N is 2 plus N - 1 in the high byte.
  UINT16 Info = Bay == 0 ? 0x0001 : static_cast<UINT16>(0x0002 + (Bay - 1) * 0x100);
  if (Sata) {
    Info |= 0x0010;
  }
  Info |= (ParseWordOrNumber(Location, mSasLocationWords, 0) & 1) * 0x20;
  Info |= (ParseWordOrNumber(Connect, mSasConnectWords, 0) & 3) * 0x40;
  return Info;
}

EFI_DEVICE_PATH_PROTOCOL *BuildAtaNode(CHAR16 *Params) {
  CHAR16 *Controller = SplitParameter(&Params);
  CHAR16 *Drive = SplitParameter(&Params);
  CHAR16 *Lun = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, 0x01, 8);
  if (Node != nullptr) {
    UINT8 *Bytes = NodeBytes(Node);
    Bytes[4] = static_cast<UINT8>(ParseWordOrNumber(Controller, mAtaControllerWords, 0));
    Bytes[5] = static_cast<UINT8>(ParseWordOrNumber(Drive, mAtaDriveWords, 0));
    WriteUnaligned<UINT16>(Bytes + 6, static_cast<UINT16>(ParseNumber(Lun)));
  }
  return Node;
}

// The EUI-64 groups of the text fill the field from its last byte down.
EFI_DEVICE_PATH_PROTOCOL *BuildNvmeNode(CHAR16 *Params) {
  CHAR16 *Namespace = SplitParameter(&Params);
  const CHAR16 *Group = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, 0x17, 16);
  if (Node != nullptr) {
    UINT8 *Bytes = NodeBytes(Node);
    WriteUnaligned<UINT32>(Bytes + 4, static_cast<UINT32>(ParseNumber(Namespace)));
    for (UINTN Index = 0; Index < 8 && *Group != 0; Index++) {
      // ParseHexNumber stops at the '-', so the group needs no cutting.
      Bytes[15 - Index] = static_cast<UINT8>(ParseHexNumber(Group));
      while (*Group != 0 && *Group != u'-') {
        Group++;
      }
      if (*Group == u'-') {
        Group++;
      }
    }
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BuildScsiNode(CHAR16 *Params) { return CreateFixedNode(Params, mScsiLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildFibreNode(CHAR16 *Params) { return CreateFixedNode(Params, mFibreLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildFibreExNode(CHAR16 *Params) { return CreateFixedNode(Params, mFibreExLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildI1394Node(CHAR16 *Params) { return CreateFixedNode(Params, mI1394Layout); }
EFI_DEVICE_PATH_PROTOCOL *BuildUsbNode(CHAR16 *Params) { return CreateFixedNode(Params, mUsbLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildI2oNode(CHAR16 *Params) { return CreateFixedNode(Params, mI2oLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildInfinibandNode(CHAR16 *Params) { return CreateFixedNode(Params, mInfinibandLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildVenMsgNode(CHAR16 *Params) {
  return CreateVendorNode(Params, MESSAGING_DEVICE_PATH, kMessagingVendorSubType);
}
EFI_DEVICE_PATH_PROTOCOL *BuildSasNode(CHAR16 *Params) { return CreateFixedNode(Params, mSasLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildSasExNode(CHAR16 *Params) { return CreateFixedNode(Params, mSasExLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildUfsNode(CHAR16 *Params) { return CreateFixedNode(Params, mUfsLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildSdNode(CHAR16 *Params) { return CreateFixedNode(Params, mSdLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildUnitNode(CHAR16 *Params) { return CreateFixedNode(Params, mUnitLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildSataNode(CHAR16 *Params) { return CreateFixedNode(Params, mSataLayout); }
