// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builders of the hard drive node (type 0x04) and the BIOS boot (BBS) node
// (type 0x05).
#include "NodeBuilders.h"
#include "NodeFields.h"

namespace {

// BBS device types in the order of their values, from 1.
constexpr NODE_WORDS kBbsDeviceTypeWords = "Floppy\0"
                                           "HD\0"
                                           "CDROM\0"
                                           "PCMCIA\0"
                                           "USB\0"
                                           "Network\0";

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *BuildHdNode(CHAR16 *Params, const KEYWORD_DATA &) {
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
  if (IsNodeWord(Type, "MBR")) {
    Bytes[HARDDRIVE_MBR_TYPE_OFFSET] = 1;
    Bytes[HARDDRIVE_SIGNATURE_TYPE_OFFSET] = SIGNATURE_TYPE_MBR;
    WriteUnaligned<UINT32>(Bytes + HARDDRIVE_SIGNATURE_OFFSET, static_cast<UINT32>(ParseNumber(Signature)));
  } else if (IsNodeWord(Type, "GPT")) {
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

// Device type, flags, then the description as 8-bit text with its NUL.
EFI_DEVICE_PATH_PROTOCOL *BuildBbsNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *Type = SplitParameter(&Params);
  CHAR16 *Id = SplitParameter(&Params);
  CHAR16 *Flags = SplitParameter(&Params);
  UINTN IdLength = DevicePathTextLength(Id);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(BBS_DEVICE_PATH, BBS_BBS_DP, 9 + IdLength);
  if (Node != nullptr) {
    UINT8 *Bytes = NodeBytes(Node);
    WriteUnaligned<UINT16>(Bytes + 4, static_cast<UINT16>(ParseWordOrNumber(Type, kBbsDeviceTypeWords, 1)));
    WriteUnaligned<UINT16>(Bytes + 6, static_cast<UINT16>(ParseNumber(Flags)));
    StoreNarrowText(Bytes + 8, Id, IdLength);
  }
  return Node;
}
