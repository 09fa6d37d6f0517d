// Builders of the media nodes (type 0x04) and the BIOS boot (BBS)
// node (type 0x05).
#include "DevicePathNodeBuilders.h"
#include "NodeFields.h"
#include "NodeGuids.h"

// Fields in parameter order: {offset, width, reader}.
// clang-format off
constexpr FIXED_NODE_LAYOUT mCdromLayout = {MEDIA_DEVICE_PATH, 0x02, 24, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}, {8, 8, NodeFieldNumber}, {16, 8, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT mMediaLayout = {MEDIA_DEVICE_PATH, 0x05, 20, 0, NodeGuidNone,
    {{4, 16, NodeFieldGuid}}};
constexpr FIXED_NODE_LAYOUT mFvLayout = {MEDIA_DEVICE_PATH, 0x07, 20, 0, NodeGuidNone,
    {{4, 16, NodeFieldGuid}}};
constexpr FIXED_NODE_LAYOUT mFvFileLayout = {MEDIA_DEVICE_PATH, 0x06, 20, 0, NodeGuidNone,
    {{4, 16, NodeFieldGuid}}};
constexpr FIXED_NODE_LAYOUT mOffsetLayout = {MEDIA_DEVICE_PATH, 0x08, 24, 0, NodeGuidNone,
    {{8, 8, NodeFieldNumber}, {16, 8, NodeFieldNumber}}};

// RAM disk node: start and end addresses (8 bytes each at the unaligned
// offsets 4 and 12), instance, and the disk type GUID, from the fourth
// parameter or fixed by the keyword.
constexpr NODE_FIELD kRamDiskStart = {4, 8, NodeFieldNumber};
constexpr NODE_FIELD kRamDiskEnd = {12, 8, NodeFieldNumber};
constexpr NODE_FIELD kRamDiskInstance = {36, 2, NodeFieldNumber};
constexpr FIXED_NODE_LAYOUT mRamDiskLayout = {MEDIA_DEVICE_PATH, 0x09, 38, 0, NodeGuidNone,
    {kRamDiskStart, kRamDiskEnd, kRamDiskInstance, {20, 16, NodeFieldGuid}}};
constexpr FIXED_NODE_LAYOUT RamDiskLayoutOfType(NODE_GUID DiskType) {
  return {MEDIA_DEVICE_PATH, 0x09, 38, 20, DiskType, {kRamDiskStart, kRamDiskEnd, kRamDiskInstance}};
}
// clang-format on
constexpr FIXED_NODE_LAYOUT mVirtualDiskLayout = RamDiskLayoutOfType(NodeGuidVirtualDisk);
constexpr FIXED_NODE_LAYOUT mVirtualCdLayout = RamDiskLayoutOfType(NodeGuidVirtualCd);
constexpr FIXED_NODE_LAYOUT mPersistentVirtualDiskLayout = RamDiskLayoutOfType(NodeGuidPersistentVirtualDisk);
constexpr FIXED_NODE_LAYOUT mPersistentVirtualCdLayout = RamDiskLayoutOfType(NodeGuidPersistentVirtualCd);

// BBS device types in the order of their values, from 1.
const CHAR16 *const mBbsDeviceTypeWords[] = {u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network", nullptr};

EFI_DEVICE_PATH_PROTOCOL *BuildHdNode(CHAR16 *Params) {
  CHAR16 *Partition = SplitParameter(&Params);
  CHAR16 *Type = SplitParameter(&Params);
  CHAR16 *Signature = SplitParameter(&Params);
  CHAR16 *Start = SplitParameter(&Params);
  CHAR16 *Size = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, HARDDRIVE_NODE_LENGTH);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  WriteUnaligned<UINT32>(Bytes + 4, static_cast<UINT32>(ParseNumber(Partition)));
  if (IsNodeWord(Type, u"MBR")) {
    Bytes[HARDDRIVE_MBR_TYPE_OFFSET] = 1;
    Bytes[HARDDRIVE_SIGNATURE_TYPE_OFFSET] = SIGNATURE_TYPE_MBR;
    WriteUnaligned<UINT32>(Bytes + HARDDRIVE_SIGNATURE_OFFSET, static_cast<UINT32>(ParseNumber(Signature)));
  } else if (IsNodeWord(Type, u"GPT")) {
    Bytes[HARDDRIVE_MBR_TYPE_OFFSET] = 2;
    Bytes[HARDDRIVE_SIGNATURE_TYPE_OFFSET] = SIGNATURE_TYPE_GUID;
    ParseGuidText(Signature, reinterpret_cast<EFI_GUID *>(Bytes + HARDDRIVE_SIGNATURE_OFFSET));
  } else {
    // Any other type is a signature type number, with no format and no signature.
    Bytes[HARDDRIVE_SIGNATURE_TYPE_OFFSET] = static_cast<UINT8>(ParseNumber(Type));
  }
  UINT64 Value;
  ParseNumber64(Start, &Value);
  WriteUnaligned<UINT64>(Bytes + 8, Value);
  ParseNumber64(Size, &Value);
  WriteUnaligned<UINT64>(Bytes + 16, Value);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BuildCdromNode(CHAR16 *Params) { return CreateFixedNode(Params, mCdromLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildVenMediaNode(CHAR16 *Params) {
  return CreateVendorNode(Params, MEDIA_DEVICE_PATH, 0x03);
}
EFI_DEVICE_PATH_PROTOCOL *BuildMediaNode(CHAR16 *Params) { return CreateFixedNode(Params, mMediaLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildFvNode(CHAR16 *Params) { return CreateFixedNode(Params, mFvLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildFvFileNode(CHAR16 *Params) { return CreateFixedNode(Params, mFvFileLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildOffsetNode(CHAR16 *Params) { return CreateFixedNode(Params, mOffsetLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildRamDiskNode(CHAR16 *Params) { return CreateFixedNode(Params, mRamDiskLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildVirtualDiskNode(CHAR16 *Params) { return CreateFixedNode(Params, mVirtualDiskLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildVirtualCdNode(CHAR16 *Params) { return CreateFixedNode(Params, mVirtualCdLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildPersistentVirtualDiskNode(CHAR16 *Params) {
  return CreateFixedNode(Params, mPersistentVirtualDiskLayout);
}
EFI_DEVICE_PATH_PROTOCOL *BuildPersistentVirtualCdNode(CHAR16 *Params) {
  return CreateFixedNode(Params, mPersistentVirtualCdLayout);
}

// Device type, flags, then the description as 8-bit text with its NUL.
EFI_DEVICE_PATH_PROTOCOL *BuildBbsNode(CHAR16 *Params) {
  CHAR16 *Type = SplitParameter(&Params);
  CHAR16 *Id = SplitParameter(&Params);
  CHAR16 *Flags = SplitParameter(&Params);
  UINTN IdLength = DevicePathTextLength(Id);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(BBS_DEVICE_PATH, 0x01, 9 + IdLength);
  if (Node != nullptr) {
    UINT8 *Bytes = NodeBytes(Node);
    WriteUnaligned<UINT16>(Bytes + 4, static_cast<UINT16>(ParseWordOrNumber(Type, mBbsDeviceTypeWords, 1)));
    WriteUnaligned<UINT16>(Bytes + 6, static_cast<UINT16>(ParseNumber(Flags)));
    StoreNarrowText(Bytes + 8, Id, IdLength);
  }
  return Node;
}
