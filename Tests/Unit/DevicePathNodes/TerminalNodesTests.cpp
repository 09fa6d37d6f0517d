// SPDX-License-Identifier: BSD-2-Clause-Patent
// Terminal, flow-control and debug-port vendor nodes with their fixed GUIDs,
// and the UART node with its words and first-character parity.
#include "NodeTestSupport.h"

namespace {

// Type byte of every node expected here. The UART cases pair it with subtype 0x0E, all the others
// with kVendor.
constexpr UINT8 kMsg = 0x03;
constexpr UINT8 kVendor = 0x0A;

// The GUIDs as stored, from their registry forms.
// {E0C14753-F9BE-11D2-9A0C-0090273FC14D}
const NODE_BYTES kPcAnsi = {0x53, 0x47, 0xC1, 0xE0, 0xBE, 0xF9, 0xD2, 0x11,
                            0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D};
// {DFA66065-B419-11D3-9A2D-0090273FC14D}
const NODE_BYTES kVt100 = {0x65, 0x60, 0xA6, 0xDF, 0x19, 0xB4, 0xD3, 0x11,
                           0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D};
// {7BAEC70B-57E0-4C76-8E87-2F9E28088343}
const NODE_BYTES kVt100Plus = {0x0B, 0xC7, 0xAE, 0x7B, 0xE0, 0x57, 0x76, 0x4C,
                               0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43};
// {AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88}
const NODE_BYTES kVtUtf8 = {0xD6, 0xA0, 0x15, 0xAD, 0xEC, 0x8B, 0xCF, 0x4A,
                            0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88};
// {EBA4E8D2-3858-41EC-A281-2647BA9660D0}
const NODE_BYTES kDebugPort = {0xD2, 0xE8, 0xA4, 0xEB, 0x58, 0x38, 0xEC, 0x41,
                               0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0};
// {37499A9D-542F-4C89-A026-35DA142094E4}
const NODE_BYTES kUartFlowControl = {0x9D, 0x9A, 0x49, 0x37, 0x2F, 0x54, 0x89, 0x4C,
                                     0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4};

// An empty text and a filled one must give the same bytes, so "VenPcAnsi(x)" expects what
// "VenPcAnsi()" does. Convert also checks that the pool buffer has exactly Length bytes, which
// separates the 20-byte nodes from the 21-byte debug port.
TEST_F(DevicePathNodeTest, FixedGuidVendorNodesIgnoreTheirText) {
  ExpectCases({
      {u"VenPcAnsi()", EXPECTED_NODE(kMsg, kVendor, 20).At(4, kPcAnsi)},
      {u"VenPcAnsi(x)", EXPECTED_NODE(kMsg, kVendor, 20).At(4, kPcAnsi)},
      {u"VenVt100()", EXPECTED_NODE(kMsg, kVendor, 20).At(4, kVt100)},
      {u"VenVt100Plus(1,2)", EXPECTED_NODE(kMsg, kVendor, 20).At(4, kVt100Plus)},
      {u"VenUtf8()", EXPECTED_NODE(kMsg, kVendor, 20).At(4, kVtUtf8)},
      // 21 bytes: one zero byte after the GUID.
      {u"DebugPort()", EXPECTED_NODE(kMsg, kVendor, 21).At(4, kDebugPort)},
      {u"DebugPort(FF)", EXPECTED_NODE(kMsg, kVendor, 21).At(4, kDebugPort)},
  });
}

// Anything but the two exact words gives 0, the same value as "None": a number such as "2" is not
// read as the map, and "xonxoff" fails on its case.
TEST_F(DevicePathNodeTest, UartFlowCtrlTakesOnlyItsTwoWords) {
  // Map lands at offset 20, after the 4-byte header and the 16-byte GUID. Bytes 21 to 23 stay
  // zero.
  auto FlowControl = [](UINT8 Map) { return EXPECTED_NODE(kMsg, kVendor, 24).At(4, kUartFlowControl).At(20, {Map}); };
  ExpectCases({
      {u"UartFlowCtrl(XonXoff)", FlowControl(2)},
      {u"UartFlowCtrl(Hardware)", FlowControl(1)},
      {u"UartFlowCtrl(None)", FlowControl(0)},
      {u"UartFlowCtrl(2)", FlowControl(0)},
      {u"UartFlowCtrl(xonxoff)", FlowControl(0)},
      {u"UartFlowCtrl()", FlowControl(0)},
  });
}

TEST_F(DevicePathNodeTest, UartWordsParityByFirstCharacterAndStopBits) {
  // Baud is given low byte first and may be shorter than its field: bytes 8 to 15 that are not
  // listed stay zero, as do bytes 4 to 7. Thus 9600 = 0x2580 is written {0x80, 0x25}.
  auto Uart = [](std::initializer_list<UINT8> Baud, UINT8 DataBits, UINT8 Parity, UINT8 StopBits) {
    return EXPECTED_NODE(kMsg, 0x0E, 19).At(8, Baud).At(16, {DataBits, Parity, StopBits});
  };
  // Stop bits know the whole words "1", "1.5" and "2" as 1, 2 and 3, so "1.50" is read as a number
  // that ends at the dot and gives 1, while "7" stays 7. Absent fields give 0, not the defaults.
  // The last case shows the widths: the baud rate keeps all five bytes, but 0x108, 0x103 and 0x102
  // are cut to their low bytes 8, 3 and 2.
  ExpectCases({
      // 115200 = 0x1C200.
      {u"Uart(DEFAULT,DEFAULT,Even,1.5)", Uart({0x00, 0xC2, 0x01}, 8, 2, 2)},
      {u"Uart(300,7,N,2)", Uart({0x2C, 0x01}, 7, 1, 3)},
      {u"Uart()", Uart({}, 0, 0, 0)},
      {u"Uart(9600,8,Odd,1)", Uart({0x80, 0x25}, 8, 3, 1)},
      {u"Uart(1,5,Mark,D)", Uart({0x01}, 5, 4, 0)},
      {u"Uart(1,6,S,7)", Uart({0x01}, 6, 5, 7)},
      {u"Uart(1,8,Dx,1.50)", Uart({0x01}, 8, 0, 1)},
      // Other first characters, lower case ones included, read the number.
      {u"Uart(1,8,5,1)", Uart({0x01}, 8, 5, 1)},
      {u"Uart(1,8,e,1)", Uart({0x01}, 8, 0, 1)},
      // Only the whole word "DEFAULT" gives the defaults.
      {u"Uart(default,DEFAULTS,N,1)", Uart({}, 0, 1, 1)},
      {u"Uart(0x123456789A,0x108,0x103,0x102)", Uart({0x9A, 0x78, 0x56, 0x34, 0x12}, 8, 3, 2)},
  });
}

}  // namespace
