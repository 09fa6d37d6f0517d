// SPDX-License-Identifier: BSD-2-Clause-Patent
// The readers of the storage messaging nodes (type 0x03) with rules of
// their own: the SAS device topology word, the ATA controller and drive,
// the NVMe EUI-64.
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

UINTN ParseAtaController(const CHAR16 *Text) { return ParseWordOrNumber(Text, kAtaControllerWords, 0); }

UINTN ParseAtaDrive(const CHAR16 *Text) { return ParseWordOrNumber(Text, kAtaDriveWords, 0); }

VOID ParseNvmeEui64(const CHAR16 *Text, UINT8 Eui64[8]) {
  const CHAR16 *Group = Text;
  for (UINTN Index = 0; Index < 8 && *Group != 0; Index++) {
    // ParseHexNumber stops at the '-', so the group needs no cutting.
    Eui64[7 - Index] = static_cast<UINT8>(ParseHexNumber(Group));
    while (*Group != 0 && *Group != u'-') {
      Group++;
    }
    if (*Group == u'-') {
      Group++;
    }
  }
}
