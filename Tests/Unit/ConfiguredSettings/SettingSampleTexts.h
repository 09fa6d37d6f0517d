/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The texts whose configure-time bytes are held to the runtime converter:
// the sample of every keyword row, then whole paths as settings are written
// (a disk's controller chain on each firmware, several instances, a file
// path node, the empty result). The build runs the configure step's
// conversion on this list (Tests/Settings/ListSettingSampleTexts.cpp) and
// compiles what it emits into ConfiguredSettingBytes.inc.
#ifndef SETTING_SAMPLE_TEXTS_H_
#define SETTING_SAMPLE_TEXTS_H_

#include <Unit/DevicePathNodes/KeywordSamples.h>

#include <string>
#include <vector>

// The whole paths, and the one among them the configure step refuses.
inline const std::vector<std::u16string> kWholePathSamples = {
    u"PciRoot(0x0)/Pci(0x5,0x0)",
    u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)",
    u"PciRoot(0x0)/Pci(0x2,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)",
    u"PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)/USB(0x0,0x0)/USB(0x2,0x0)",
    u"VenHw(E61D73B9-A384-4ACC-AEAB-82E828F3628B)/VenHw(63293792-ADF5-9325-B99F-4E0E455C1B1E,01)",
    u"PciRoot(0x0)/Pci(0x4,0x0),PciRoot(0x0)/Pci(0x5,0x0)",
    u"PciRoot(0x0)/Pci(0x4,0x0),PciRoot(0x0)/Pci(0x5,0x0),PciRoot(0x1)",
    u"PciRoot(0x0)/Pci(0x4,0x0)/HD(1,GPT,15E39A00-1DD2-1000-8D7F-00A0C92408FC,0x800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI",
    u"/",
};
inline const std::u16string kEmptyResultSample = u"/";

inline std::vector<std::u16string> SettingSampleTexts() {
  std::vector<std::u16string> Texts;
  for (const KEYWORD_SAMPLE &Sample : kKeywordSamples) {
    Texts.push_back(Sample.Keyword + u"(" + Sample.Params + u")");
  }
  Texts.insert(Texts.end(), kWholePathSamples.begin(), kWholePathSamples.end());
  return Texts;
}

#endif
