// SPDX-License-Identifier: BSD-2-Clause-Patent
// Network messaging nodes from their text: MAC digits, the IP address
// fields and their drop rules, iSCSI login options and protocol comparison,
// the URI cut, the reversed Bluetooth address and the Wi-Fi SSID.
#include "NodeTestSupport.h"

namespace {

// Checks network messaging nodes byte by byte, from the text to the stored fields. The cases
// concentrate on places where text and node disagree: parameters stored in another order, bytes
// stored in reverse, and optional values kept only as a pair. Others feed missing, misspelled or
// overlong input and fix the result, since conversion still yields a node then. Offsets count from
// the start of the node, header included.
constexpr UINT8 kMsg = 0x03;

// The address field is 32 bytes at 4 and the interface type is one byte at 36, so the node is 37
// bytes however many digits are given. An odd last digit goes into the high nibble: 0A1B2 ends in
// 0x20.
TEST_F(DevicePathNodeTest, MacAddressDigitsUpToTheFirstNonDigit) {
  std::u16string Digits64;
  NODE_BYTES Bytes32;
  // Builds the digits and bytes of 01 to 20 hexadecimal, high nibble first. All values are
  // distinct and nonzero, so a lost or shifted byte shows up. The "21" added in the last case
  // would be byte 33 and would land on the interface type at 36.
  for (UINT8 Byte = 1; Byte <= 32; Byte++) {
    Digits64 += static_cast<char16_t>(u"0123456789ABCDEF"[Byte >> 4]);
    Digits64 += static_cast<char16_t>(u"0123456789ABCDEF"[Byte & 0xF]);
    Bytes32.push_back(Byte);
  }
  ExpectCases({
      {u"MAC(0A1B2C,1)", EXPECTED_NODE(kMsg, 0x0B, 37).At(4, {0x0A, 0x1B, 0x2C}).At(36, {0x01})},
      {u"MAC(001122334455,0)", EXPECTED_NODE(kMsg, 0x0B, 37).At(4, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55})},
      {u"MAC(0A1B2,0)", EXPECTED_NODE(kMsg, 0x0B, 37).At(4, {0x0A, 0x1B, 0x20})},
      {u"MAC(0A-1B,0)", EXPECTED_NODE(kMsg, 0x0B, 37).At(4, {0x0A})},
      {u"MAC(aBcD,0x106)", EXPECTED_NODE(kMsg, 0x0B, 37).At(4, {0xAB, 0xCD}).At(36, {0x06})},
      // 33 bytes of digits: the field takes 32 and the interface type stays its own.
      {u"MAC(" + Digits64 + u"21,6)", EXPECTED_NODE(kMsg, 0x0B, 37).At(4, Bytes32).At(36, {0x06})},
  });
}

// The text names the remote address first, but the node stores the local one at 4 and the remote
// one at 8. Protocol is at 16, the static flag at 18, gateway at 19 and mask at 23. TCP is 6 and
// UDP is 17; other protocols are given as numbers.
TEST_F(DevicePathNodeTest, Ipv4FieldsAndTheGatewayMaskPair) {
  ExpectCases({
      {u"IPv4(192.168.0.2,TCP,Static,192.168.0.1)",
       EXPECTED_NODE(kMsg, 0x0C, 27).At(4, {192, 168, 0, 1, 192, 168, 0, 2}).At(16, {6, 0, 1})},
      {u"IPv4(10.0.0.2,UDP,DHCP,10.0.0.1,10.0.0.254,255.255.255.0)", EXPECTED_NODE(kMsg, 0x0C, 27)
                                                                         .At(4, {10, 0, 0, 1, 10, 0, 0, 2})
                                                                         .At(16, {17, 0, 0})
                                                                         .At(19, {10, 0, 0, 254, 255, 255, 255, 0})},
      // A gateway without a mask is dropped, and a mask without a gateway.
      {u"IPv4(10.0.0.2,UDP,DHCP,10.0.0.1,10.0.0.254)",
       EXPECTED_NODE(kMsg, 0x0C, 27).At(4, {10, 0, 0, 1, 10, 0, 0, 2}).At(16, {17})},
      {u"IPv4(10.0.0.2,UDP,DHCP,10.0.0.1,,255.0.0.0)",
       EXPECTED_NODE(kMsg, 0x0C, 27).At(4, {10, 0, 0, 1, 10, 0, 0, 2}).At(16, {17})},
      {u"IPv4(10.0.0.2,47)", EXPECTED_NODE(kMsg, 0x0C, 27).At(8, {10, 0, 0, 2}).At(16, {47})},
      // A port after the address is not read.
      {u"IPv4(10.0.0.2:80,TCP)", EXPECTED_NODE(kMsg, 0x0C, 27).At(8, {10, 0, 0, 2}).At(16, {6})},
      // Words are case-sensitive: tcp reads as 0, static is not Static.
      {u"IPv4(1.2.3.4,tcp,static)", EXPECTED_NODE(kMsg, 0x0C, 27).At(8, {1, 2, 3, 4})},
      {u"IPv4()", EXPECTED_NODE(kMsg, 0x0C, 27)},
  });
}

// Local address is at 4, remote at 20, protocol at 40, origin at 42, prefix length at 43 and
// gateway at 44. Each group is stored high byte first, filling from the front: 1:2 becomes 0, 1,
// 0, 2. Origin is 0 for Static and 1 for StatelessAutoConfigure; an empty or unknown word gives 2,
// so even IPv6() has a nonzero byte.
TEST_F(DevicePathNodeTest, Ipv6FieldsOriginAndThePrefixGatewayPair) {
  ExpectCases({
      // fe80::1 reads as fe80, 0, 1, 0, 0, 0, 0, 0: '::' is not expanded.
      {u"IPv6(fe80::2,TCP,StatefulAutoConfigure,fe80::1)", EXPECTED_NODE(kMsg, 0x0D, 60)
                                                               .At(4, {0xFE, 0x80, 0x00, 0x00, 0x00, 0x01})
                                                               .At(20, {0xFE, 0x80, 0x00, 0x00, 0x00, 0x02})
                                                               .At(40, {6, 0, 2, 0})},
      {u"IPv6(2001:db8:0:0:0:0:0:2,UDP,Static,2001:db8:0:0:0:0:0:1,64,2001:db8:0:0:0:0:0:fe)",
       EXPECTED_NODE(kMsg, 0x0D, 60)
           .At(4, {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01})
           .At(20, {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02})
           .At(40, {17, 0, 0, 64})
           .At(44, {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFE})},
      // A prefix without a gateway is dropped, and a gateway without a prefix.
      {u"IPv6(::1,6,StatelessAutoConfigure,::2,64)",
       EXPECTED_NODE(kMsg, 0x0D, 60).At(8, {0x00, 0x02}).At(24, {0x00, 0x01}).At(40, {6, 0, 1, 0})},
      {u"IPv6(1:2,TCP,Static,3:4,,5:6)",
       EXPECTED_NODE(kMsg, 0x0D, 60).At(4, {0, 3, 0, 4}).At(20, {0, 1, 0, 2}).At(40, {6, 0, 0, 0})},
      {u"IPv6()", EXPECTED_NODE(kMsg, 0x0D, 60).At(42, {2})},
      {u"IPv6(1,UDP,static)", EXPECTED_NODE(kMsg, 0x0D, 60).At(20, {0, 1}).At(40, {17, 0, 2})},
  });
}

// The protocol field at 4 holds the difference between the first unequal characters of the text
// and "TCP": 0 for TCP, 'U' - 'T' = 1 for UDP. The options at 6 add up: CRC32C gives 0x0002 for
// the header and 0x0008 for the data, CHAP_UNI gives 0x1000, so the first case is 0x100A.
// Authentication None is 0x0800 but an empty word is 0. The target name at 18 ends in a NUL.
TEST_F(DevicePathNodeTest, IscsiLoginOptionsAndProtocolComparison) {
  ExpectCases({
      {u"iSCSI(tgt,1,0,CRC32C,CRC32C,CHAP_UNI,TCP)",
       EXPECTED_NODE(kMsg, 0x13, 22).At(4, {0x00, 0x00, 0x0A, 0x10}).At(16, {0x01, 0x00}).Text(18, "tgt")},
      {u"iSCSI(tgt,1,0,None,None,None,TCP)",
       EXPECTED_NODE(kMsg, 0x13, 22).At(4, {0x00, 0x00, 0x00, 0x08}).At(16, {0x01}).Text(18, "tgt")},
      {u"iSCSI(tgt,1,0,CRC32C,None,CHAP_BI,UDP)",
       EXPECTED_NODE(kMsg, 0x13, 22).At(4, {0x01, 0x00, 0x02, 0x00}).At(16, {0x01}).Text(18, "tgt")},
      // Empty protocol: 0 - 'T' (0x54) as 16 bits.
      {u"iSCSI(tgt)", EXPECTED_NODE(kMsg, 0x13, 22).At(4, {0xAC, 0xFF}).Text(18, "tgt")},
      // 'X' against the NUL after "TCP"; NUL against 'P'.
      {u"iSCSI(iqn.x,0x102,0x1122334455667788,CRC32,CRC32C,None,TCPX)",
       EXPECTED_NODE(kMsg, 0x13, 24)
           .At(4, {0x58, 0x00, 0x08, 0x08})
           .At(8, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})
           .At(16, {0x02, 0x01})
           .Text(18, "iqn.x")},
      {u"iSCSI(,0,0,,,,TC)", EXPECTED_NODE(kMsg, 0x13, 19).At(4, {0xB0, 0xFF})},
      {u"iSCSI(a,0,0,,,,tcp)", EXPECTED_NODE(kMsg, 0x13, 20).At(4, {0x20, 0x00}).Text(18, "a")},
  });
}

// Uri stores its characters without a NUL and ends at the first comma. Bluetooth reads pairs from
// the left and fills from byte 9 down to 4; a lone last digit is a value of its own, so 12345
// gives 12, 34, 05, unlike the MAC rule. Wi-Fi has a fixed 32-byte field: longer names are cut,
// and a 32-character name leaves no room for a NUL.
TEST_F(DevicePathNodeTest, VlanUriBluetoothAndWiFi) {
  ExpectCases({
      {u"Vlan(100)", EXPECTED_NODE(kMsg, 0x14, 6).At(4, {100, 0})},
      {u"Vlan(0x1FFFF)", EXPECTED_NODE(kMsg, 0x14, 6).At(4, {0xFF, 0xFF})},
      {u"Uri(abc)", EXPECTED_NODE(kMsg, 0x18, 7).Text(4, "abc")},
      {u"Uri(a,b)", EXPECTED_NODE(kMsg, 0x18, 5).Text(4, "a")},
      {u"Uri()", EXPECTED_NODE(kMsg, 0x18, 4)},
      {u"Uri(http://h/p?q)", EXPECTED_NODE(kMsg, 0x18, 16).Text(4, "http://h/p?q")},
      // Written most significant byte first, stored in reverse.
      {u"Bluetooth(001122334455)", EXPECTED_NODE(kMsg, 0x1B, 10).At(4, {0x55, 0x44, 0x33, 0x22, 0x11, 0x00})},
      {u"Bluetooth(12345)", EXPECTED_NODE(kMsg, 0x1B, 10).At(7, {0x05, 0x34, 0x12})},
      {u"Bluetooth()", EXPECTED_NODE(kMsg, 0x1B, 10)},
      {u"Bluetooth(1z)", EXPECTED_NODE(kMsg, 0x1B, 10).At(9, {0x01})},
      {u"Bluetooth(z1AB)", EXPECTED_NODE(kMsg, 0x1B, 10).At(8, {0xAB, 0x00})},
      {u"Bluetooth(00112233445566778899)", EXPECTED_NODE(kMsg, 0x1B, 10).At(4, {0x55, 0x44, 0x33, 0x22, 0x11, 0x00})},
      {u"Wi-Fi(net)", EXPECTED_NODE(kMsg, 0x1C, 36).Text(4, "net")},
      {u"Wi-Fi(0123456789abcdefghijklmnopqrstuvwxyzABCD)",
       EXPECTED_NODE(kMsg, 0x1C, 36).Text(4, "0123456789abcdefghijklmnopqrstuv")},
      {u"Wi-Fi(0123456789abcdefghijklmnopqrstuv)",
       EXPECTED_NODE(kMsg, 0x1C, 36).Text(4, "0123456789abcdefghijklmnopqrstuv")},
      {u"Wi-Fi()", EXPECTED_NODE(kMsg, 0x1C, 36)},
  });
}

}  // namespace
