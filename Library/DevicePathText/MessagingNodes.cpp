// Builders of the storage messaging nodes (type 0x03) with rules of their
// own, and the SAS device topology word.
#include "NodeBuilders.h"
#include "NodeFields.h"

namespace {

constexpr NODE_WORDS kAtaControllerWords = "Primary\0"
                                           "Secondary\0";
constexpr NODE_WORDS kAtaDriveWords = "Master\0"
                                      "Slave\0";
constexpr NODE_WORDS kSasLocationWords = "Internal\0"
                                         "External\0";
constexpr NODE_WORDS kSasConnectWords = "Direct\0"
                                        "Expanded\0";

}  // namespace

UINT16 ParseSasTopology(CHAR16 *SasSata, CHAR16 *Location, CHAR16 *Connect, CHAR16 *DriveBay) {
  if (IsNodeWord(SasSata, "NoTopology")) {
    return 0;
  }
  BOOLEAN Sata = IsNodeWord(SasSata, "SATA");
  if (!Sata && !IsNodeWord(SasSata, "SAS")) {
    return static_cast<UINT16>(ParseNumber(SasSata));
  }
  UINT16 Bay = static_cast<UINT16>(ParseNumber(DriveBay));
  // Bay 0 is a single device; bay N is 2 plus N - 1 in the high byte.
  UINT16 Info = Bay == 0 ? 0x0001 : static_cast<UINT16>(0x0002 + (Bay - 1) * 0x100);
  if (Sata) {
    Info |= 0x0010;
  }
  Info |= (ParseWordOrNumber(Location, kSasLocationWords, 0) & 1) * 0x20;
  Info |= (ParseWordOrNumber(Connect, kSasConnectWords, 0) & 3) * 0x40;
  return Info;
}

EFI_DEVICE_PATH_PROTOCOL *BuildAtaNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *Controller = SplitParameter(&Params);
  CHAR16 *Drive = SplitParameter(&Params);
  CHAR16 *Lun = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, 8);
  if (Node != nullptr) {
    UINT8 *Bytes = NodeBytes(Node);
    Bytes[4] = static_cast<UINT8>(ParseWordOrNumber(Controller, kAtaControllerWords, 0));
    Bytes[5] = static_cast<UINT8>(ParseWordOrNumber(Drive, kAtaDriveWords, 0));
    WriteUnaligned<UINT16>(Bytes + 6, static_cast<UINT16>(ParseNumber(Lun)));
  }
  return Node;
}

// The EUI-64 groups of the text fill the field from its last byte down.
EFI_DEVICE_PATH_PROTOCOL *BuildNvmeNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *Namespace = SplitParameter(&Params);
  const CHAR16 *Group = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 16);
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
