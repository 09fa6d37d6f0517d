// SPDX-License-Identifier: BSD-2-Clause-Patent
// Nodes whose length comes from the text: the largest that fits the 16-bit
// Length is built whole, one byte more gives NULL and leaves no pool behind.
#include "NodeTestSupport.h"

namespace {

std::u16string Repeat(char16_t Character, UINTN Count) { return std::u16string(Count, Character); }

struct LIMIT_CASE {
  const char *Name;
  std::u16string Text;
  UINTN Length;  // 0: no node
};

// The refused texts go well past the limit too: a length cut to 16 bits
// would otherwise wrap to a small node that its contents overrun.
TEST_F(DevicePathNodeTest, VariableLengthNodesStopAt65535Bytes) {
  const std::u16string Guid = kGuidText;
  const std::vector<LIMIT_CASE> Cases = {
      // 19 + the three strings.
      {"AcpiEx fits",
       u"AcpiEx(,,0," + Repeat('H', 21839) + u"," + Repeat('C', 21839) + u"," + Repeat('U', 21838) + u")", 65535},
      {"AcpiEx wraps",
       u"AcpiEx(,,0," + Repeat('H', 30000) + u"," + Repeat('C', 30000) + u"," + Repeat('U', 30000) + u")", 0},
      {"AcpiEx over",
       u"AcpiEx(,,0," + Repeat('H', 21839) + u"," + Repeat('C', 21839) + u"," + Repeat('U', 21839) + u")", 0},
      {"AcpiExp fits", u"AcpiExp(,," + Repeat('U', 65516) + u")", 65535},
      {"AcpiExp over", u"AcpiExp(,," + Repeat('U', 65517) + u")", 0},
      {"AcpiExp wraps", u"AcpiExp(,," + Repeat('U', 65537) + u")", 0},
      // 20 + ceil(digits / 2): 131030 digits fit, 131031 round up past the limit.
      {"VenHw fits", u"VenHw(" + Guid + u"," + Repeat('A', 131030) + u")", 65535},
      {"VenHw over by an odd digit", u"VenHw(" + Guid + u"," + Repeat('A', 131031) + u")", 0},
      {"VenMsg wraps", u"VenMsg(" + Guid + u"," + Repeat('1', 131072) + u")", 0},
      {"VenMedia over", u"VenMedia(" + Guid + u"," + Repeat('1', 131031) + u")", 0},
      // 10 + 2 per serial character, counted after the quotes are removed.
      {"UsbWwid fits", u"UsbWwid(1,2,3," + Repeat('S', 32762) + u")", 65534},
      {"UsbWwid quoted fits", u"UsbWwid(1,2,3,\"" + Repeat('S', 32762) + u"\")", 65534},
      {"UsbWwid over", u"UsbWwid(1,2,3," + Repeat('S', 32763) + u")", 0},
      {"UsbWwid wraps", u"UsbWwid(1,2,3," + Repeat('S', 32800) + u")", 0},
      // 9 + the description.
      {"BBS fits", u"BBS(HD," + Repeat('D', 65526) + u",0)", 65535},
      {"BBS over", u"BBS(HD," + Repeat('D', 65527) + u",0)", 0},
      {"BBS wraps", u"BBS(HD," + Repeat('D', 65600) + u",0)", 0},
      // 19 + the target name.
      {"iSCSI fits", u"iSCSI(" + Repeat('t', 65516) + u",1,0)", 65535},
      {"iSCSI over", u"iSCSI(" + Repeat('t', 65517) + u",1,0)", 0},
      {"iSCSI wraps", u"iSCSI(" + Repeat('t', 65530) + u",1,0)", 0},
      // "Uri" cuts its text to 65531 characters instead.
      {"Uri cut", u"Uri(" + Repeat('u', 70000) + u")", 65535},
      {"Wi-Fi cut", u"Wi-Fi(" + Repeat('w', 70000) + u")", 36},
  };
  for (const LIMIT_CASE &Case : Cases) {
    NODE_BYTES Node = Convert(Case.Text);
    EXPECT_EQ(Node.size(), Case.Length) << Case.Name;
  }
}

TEST_F(DevicePathNodeTest, LongestNodesHoldTheirWholeText) {
  NODE_BYTES Bbs = Convert(u"BBS(HD," + Repeat('D', 65526) + u",0)");
  ASSERT_EQ(Bbs.size(), 65535u);
  EXPECT_EQ(Bbs[8], 'D');
  EXPECT_EQ(Bbs[65533], 'D');
  EXPECT_EQ(Bbs[65534], 0);

  NODE_BYTES Uri = Convert(u"Uri(" + Repeat('u', 65531) + u"x)");
  ASSERT_EQ(Uri.size(), 65535u);
  EXPECT_EQ(Uri[4], 'u');
  EXPECT_EQ(Uri[65534], 'u') << "the character after the 65531st is cut";

  NODE_BYTES Wwid = Convert(u"UsbWwid(1,2,3,\"" + Repeat('S', 32762) + u"\")");
  ASSERT_EQ(Wwid.size(), 65534u);
  EXPECT_EQ(Wwid[10], 'S');
  EXPECT_EQ(Wwid[65532], 'S');
  EXPECT_EQ(Wwid[65533], 0);
}

// 4 + 4 per address: 16383 addresses would make 65536 bytes.
TEST_F(DevicePathNodeTest, AcpiAdrRefusesTheAddressThatWouldPassTheLimit) {
  std::u16string Text = u"AcpiAdr(1";
  for (UINTN Index = 1; Index < 16383; Index++) {
    Text += u",1";
  }
  EXPECT_EQ(Convert(Text + u")").size(), 0u);
}

}  // namespace
