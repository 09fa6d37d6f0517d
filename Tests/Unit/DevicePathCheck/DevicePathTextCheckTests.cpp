// SPDX-License-Identifier: BSD-2-Clause-Patent
// The strict check of text device paths: sound texts pass, and each fault
// the lenient conversion would hide is found with its place in the text.
#include <Tests/Unit/DevicePath/DevicePathTestSupport.h>

#include <Library/DevicePathCheck/DevicePathTextCheck.h>

namespace {

using DevicePathTextCheckTest = DevicePathTest;

// Offset and Length count characters in the whole text, not within the node.
struct FAULT_CASE {
  std::u16string Text;
  DEVICE_PATH_TEXT_FAULT_KIND Kind;
  UINTN Offset;  // of the characters at fault
  UINTN Length;
};

TEST_F(DevicePathTextCheckTest, SoundTextsPass) {
  for (const std::u16string Text : {
           u"PciRoot(0x0)/Pci(0x5,0x0)",
           u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/"
           u"HD(1,GPT,11111111-2222-3333-4444-555555555555,0x800,0x1000)",
           u"PciRoot(0x0)/Pci(0xFF,0x7)",                 // the largest values that fit
           u"PciRoot(0xFFFFFFFF)",                        // a 4-byte UID
           u"PciRoot(0x0)/Pci(0x4,0x0),PciRoot(0x1)",     // two instances
           u"\\EFI\\BOOT",                                // a file path, written as one
           u"PciRoot(0x0)/\\EFI\\Vendor (x86)\\App.efi",  // one too: it begins with '\\'
           u"UsbClass(0xFFFF,0xFFFF,0xFF,0xFF,0xFF)", u"NVMe(0xFFFFFFFF,00-00-00-00-00-00-00-01)",
           u"Msg(5,A/B)",  // '/' inside parentheses
       }) {
    DEVICE_PATH_TEXT_FAULT Fault;
    EXPECT_TRUE(CheckDevicePathText(Text.c_str(), &Fault)) << Narrow(Text) << ": kind " << Fault.Kind;
  }
}

// The kind decides how much is marked. Unbalanced parentheses mark the whole node: "PciRoot(0x0)/"
// is 13 characters, so the second node starts at 13. A value marks only itself: "Pci(" adds 4,
// which puts 0x100 at 17 with length 5. An unknown keyword marks the name without its parameters,
// and an empty path the whole text. In the Offset row the 16 low digits are all zero, so the value
// would wrap to a harmless-looking 0 if it were judged after the 64-bit conversion.
TEST_F(DevicePathTextCheckTest, EachFaultIsFoundWhereItIs) {
  const FAULT_CASE Cases[] = {
      {u"PciRoot(0x0)/Pci(0x5,0x0", DevicePathTextUnbalanced, 13, 11},
      {u"PciRoot(0x0)/Pci(0x5,0x0))", DevicePathTextUnbalanced, 13, 13},
      {u"(PciRoot(0x0))", DevicePathTextStrayParenthesis, 0, 1},
      {u"PciRoot(0x0)/)", DevicePathTextStrayParenthesis, 13, 1},
      {u"PciRoot(0x0)\\Pci(0x5,0x0)", DevicePathTextLeftOver, 12, 13},
      {u"PciRoot(0x0)x", DevicePathTextLeftOver, 12, 1},
      {u"pciroot(0x0)", DevicePathTextUnknownKeyword, 0, 7},
      {u"PciRoot(0x0)/SATA(0,0,0)", DevicePathTextUnknownKeyword, 13, 4},
      {u"Frob(1)", DevicePathTextUnknownKeyword, 0, 4},
      {u"PciRoot(0x0)/Pci(0x100,0x0)", DevicePathTextValueTooLarge, 17, 5},
      {u"PciRoot(0x0)/Pci(0x0,256)", DevicePathTextValueTooLarge, 21, 3},
      {u"PciRoot(0x100000000)", DevicePathTextValueTooLarge, 8, 11},
      {u"Sata(0x0,0x10000,0x0)", DevicePathTextValueTooLarge, 9, 7},
      {u"UsbClass(0x1,0x2,0x100,0x0,0x0)", DevicePathTextValueTooLarge, 17, 5},
      {u"NVMe(0x100000000,00)", DevicePathTextValueTooLarge, 5, 11},
      {u"Offset(0x10000000000000000,0)", DevicePathTextValueTooLarge, 7, 19},
      {u"/", DevicePathTextEmpty, 0, 1},
      {u",/", DevicePathTextEmpty, 0, 2},
  };
  for (const FAULT_CASE &Case : Cases) {
    DEVICE_PATH_TEXT_FAULT Fault;
    EXPECT_FALSE(CheckDevicePathText(Case.Text.c_str(), &Fault)) << Narrow(Case.Text);
    EXPECT_EQ(Fault.Kind, Case.Kind) << Narrow(Case.Text);
    EXPECT_EQ(Fault.Offset, Case.Offset) << Narrow(Case.Text);
    EXPECT_EQ(Fault.Length, Case.Length) << Narrow(Case.Text);
  }
}

// The suggestion needs the whole name to match apart from case, and gives the keyword in its
// proper spelling. "Pcie" and "PciRootX" merely begin like a known keyword, so MeantKeyword is
// NULL for them.
TEST_F(DevicePathTextCheckTest, AKeywordInAnotherCaseNamesTheKeywordMeant) {
  const std::pair<std::u16string, const char *> Cases[] = {
      {u"pciroot(0x0)", "PciRoot"}, {u"SATA(0,0,0)", "Sata"}, {u"usb(1,0)", "USB"},
      {u"wi-fi(x)", "Wi-Fi"},       {u"Pcie(1)", nullptr},    {u"PciRootX(0)", nullptr},
  };
  for (const auto &Case : Cases) {
    DEVICE_PATH_TEXT_FAULT Fault;
    // Fatal, because the checks below read a Fault that is only meaningful once the check has
    // failed.
    ASSERT_FALSE(CheckDevicePathText(Case.first.c_str(), &Fault)) << Narrow(Case.first);
    ASSERT_EQ(Fault.Kind, DevicePathTextUnknownKeyword) << Narrow(Case.first);
    if (Case.second == nullptr) {
      EXPECT_EQ(Fault.MeantKeyword, nullptr) << Narrow(Case.first);
    } else {
      ASSERT_NE(Fault.MeantKeyword, nullptr) << Narrow(Case.first);
      EXPECT_STREQ(Fault.MeantKeyword, Case.second) << Narrow(Case.first);
    }
  }
}

// Both values are one above the largest that fits: 0xFFFF + 1 for 2 bytes and 0xFFFFFFFF + 1 for
// 4.
TEST_F(DevicePathTextCheckTest, AValueTooLargeNamesItsFieldWidth) {
  DEVICE_PATH_TEXT_FAULT Fault;
  ASSERT_FALSE(CheckDevicePathText(u"Scsi(0x10000,0)", &Fault));
  EXPECT_EQ(Fault.FieldBytes, 2u);
  ASSERT_FALSE(CheckDevicePathText(u"Ctrl(0x100000000)", &Fault));
  EXPECT_EQ(Fault.FieldBytes, 4u);
}

// The fault is filled in even without a text, so a caller can report it without a NULL check of
// its own. The kind is the same as for "/", which has separators but no node.
TEST_F(DevicePathTextCheckTest, NullAndEmptyTextAreNoPath) {
  DEVICE_PATH_TEXT_FAULT Fault;
  EXPECT_FALSE(CheckDevicePathText(nullptr, &Fault));
  EXPECT_EQ(Fault.Kind, DevicePathTextEmpty);
  EXPECT_FALSE(CheckDevicePathText(u"", &Fault));
  EXPECT_EQ(Fault.Kind, DevicePathTextEmpty);
}

// A node the conversion cannot build (data too long for a 16-bit length).
TEST_F(DevicePathTextCheckTest, ATextThatDoesNotConvertFails) {
  // Two digits make a byte, so this is 65536 bytes of data, and 65540 with the 4-byte header,
  // above the 65535 a node length can hold. Keyword and parentheses are sound, so the fault comes
  // from the conversion itself.
  std::u16string Text = u"Msg(1," + std::u16string(2 * 0x10000, u'A') + u")";
  DEVICE_PATH_TEXT_FAULT Fault;
  EXPECT_FALSE(CheckDevicePathText(Text.c_str(), &Fault));
  EXPECT_EQ(Fault.Kind, DevicePathTextNotConverted);
}

TEST_F(DevicePathTextCheckTest, TheDescriptionQuotesTheFault) {
  const std::pair<std::u16string, std::string> Cases[] = {
      {u"PciRoot(0x0)/Pci(0x5,0x0", "unbalanced parentheses in node \"Pci(0x5,0x0\" at offset 13"},
      // The node quoted is the keyword and its parameters, not the text up to the next '/'.
      {u"PciRoot(0x0)\\Pci(0x5,0x0)", "text left over after node \"PciRoot(0x0)\": \"\\Pci(0x5,0x0)\" "
                                      "at offset 12 (nodes are separated by '/'; '\\' separates the folders of a file "
                                      "path)"},
      {u"PciRoot(0x0)/Pci(0x1F,0x2)\\Sata(0,0,0)/Pci(0x0,0x0)",
       "text left over after node \"Pci(0x1F,0x2)\": \"\\Sata(0,0,0)\" at offset 26 (nodes are separated by '/'; "
       "'\\' separates the folders of a file path)"},
      {u"PciRoot(0x0)x", "text left over after node \"PciRoot(0x0)\": \"x\" at offset 12 (nodes are separated by '/')"},
      {u"SATA(0,0,0)", "unknown keyword \"SATA\" at offset 0 (keywords are case-sensitive: did you mean \"Sata\"?); "
                       "it would become a file path node"},
      {u"Pci(0x100,0)", "value \"0x100\" in node \"Pci(0x100,0)\" at offset 4 does not fit its 1-byte field"},
      {u"/", "converts to the empty device path (no node)"},
  };
  for (const auto &Case : Cases) {
    DEVICE_PATH_TEXT_FAULT Fault;
    ASSERT_FALSE(CheckDevicePathText(Case.first.c_str(), &Fault)) << Narrow(Case.first);
    char Description[512];
    DescribeDevicePathTextFault(Case.first.c_str(), &Fault, Description, sizeof(Description));
    EXPECT_EQ(std::string(Description), Case.second);
  }
}

}  // namespace
