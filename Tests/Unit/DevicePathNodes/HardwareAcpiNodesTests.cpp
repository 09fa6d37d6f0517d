// SPDX-License-Identifier: BSD-2-Clause-Patent
// Hardware (0x01) and ACPI (0x02) nodes from their text: field order,
// EISA ids, the extended ACPI strings, the growing _ADR list and the vendor
// data rule.
#include "NodeTestSupport.h"

namespace {

constexpr UINT8 kHw = 0x01;
constexpr UINT8 kAcpi = 0x02;

TEST_F(DevicePathNodeTest, HardwareNodes) {
  ExpectCases({
      // The text names the device first, the node stores the function first.
      {u"Pci(0x1C,2)", EXPECTED_NODE(kHw, 0x01, 6).At(4, {0x02, 0x1C})},
      {u"Pci()", EXPECTED_NODE(kHw, 0x01, 6)},
      {u"Pci(1,2,3)", EXPECTED_NODE(kHw, 0x01, 6).At(4, {0x02, 0x01})},
      {u"Pci(0x1FF,0x102)", EXPECTED_NODE(kHw, 0x01, 6).At(4, {0x02, 0xFF})},
      {u"Pci( 3,junk)", EXPECTED_NODE(kHw, 0x01, 6).At(4, {0x00, 0x03})},
      {u"PcCard(5)", EXPECTED_NODE(kHw, 0x02, 5).At(4, {0x05})},
      {u"MemoryMapped(11,0x100,0x1FF)",
       EXPECTED_NODE(kHw, 0x03, 24).At(4, {0x0B}).At(8, {0x00, 0x01}).At(16, {0xFF, 0x01})},
      // Memory type names are not accepted: the word reads as 0.
      {u"MemoryMapped(EfiMemoryMappedIO,0x1122334455667788,2)",
       EXPECTED_NODE(kHw, 0x03, 24).At(8, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}).At(16, {0x02})},
      {u"Ctrl(3)", EXPECTED_NODE(kHw, 0x05, 8).At(4, {0x03})},
      {u"Ctrl(0x12345678)", EXPECTED_NODE(kHw, 0x05, 8).At(4, {0x78, 0x56, 0x34, 0x12})},
      // The base address is hexadecimal with or without 0x, at the odd offset 5.
      {u"BMC(1,100)", EXPECTED_NODE(kHw, 0x06, 13).At(4, {0x01, 0x00, 0x01})},
      {u"BMC(1,0x100)", EXPECTED_NODE(kHw, 0x06, 13).At(4, {0x01, 0x00, 0x01})},
      {u"BMC(2,FEDCBA9876543210)",
       EXPECTED_NODE(kHw, 0x06, 13).At(4, {0x02, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE})},
  });
}

TEST_F(DevicePathNodeTest, VendorHardwareNodeTakesCeilingOfDataDigits) {
  const std::u16string Guid = kGuidText;
  ExpectCases({
      {u"VenHw(" + Guid + u")", EXPECTED_NODE(kHw, 0x04, 20).At(4, kGuidBytes)},
      // An odd digit count adds a byte holding the last digit in its high nibble.
      {u"VenHw(" + Guid + u",ABC)", EXPECTED_NODE(kHw, 0x04, 22).At(4, kGuidBytes).At(20, {0xAB, 0xC0})},
      {u"VenHw(" + Guid + u",0102030405)",
       EXPECTED_NODE(kHw, 0x04, 25).At(4, kGuidBytes).At(20, {0x01, 0x02, 0x03, 0x04, 0x05})},
      // A bad digit stops the data there; the length still counts every character.
      {u"VenHw(" + Guid + u",12G4)", EXPECTED_NODE(kHw, 0x04, 22).At(4, kGuidBytes).At(20, {0x12, 0x00})},
      {u"VenHw(,FF)", EXPECTED_NODE(kHw, 0x04, 21).At(20, {0xFF})},
  });
}

TEST_F(DevicePathNodeTest, AcpiNodesAndTheirPnpShorthands) {
  ExpectCases({
      {u"Acpi(PNP0A03,0)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x03, 0x0A})},
      {u"PciRoot(0)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x03, 0x0A})},
      // Letters are not case-folded, but lower case gives the same five bits.
      {u"Acpi(pnp0a03,1)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x03, 0x0A, 0x01})},
      // A=1, B=2, C=3: 1*0x400 + 2*0x20 + 3 = 0x443; product 0x1234.
      {u"Acpi(ABC1234,0x10)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0x43, 0x04, 0x34, 0x12, 0x10})},
      // Only the low 16 bits of the product count; trailing non-digits are ignored.
      {u"Acpi(PNP12345,0)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x45, 0x23})},
      {u"Acpi(PNP0A03X9,0)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x03, 0x0A})},
      // Shorter than three letters: the missing letters and the product read as 0.
      {u"Acpi(PN,7)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xC0, 0x41, 0x00, 0x00, 0x07})},
      {u"Acpi(P,0)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0x00, 0x40})},
      {u"Acpi(PNP,0)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41})},
      {u"Acpi(,1)", EXPECTED_NODE(kAcpi, 0x01, 12).At(8, {0x01})},
      {u"PciRoot(0x10)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x03, 0x0A, 0x10})},
      {u"PcieRoot(1)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x08, 0x0A, 0x01})},
      {u"Floppy(0)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x04, 0x06})},
      {u"Keyboard(2)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x01, 0x03, 0x02})},
      {u"Serial(1)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x01, 0x05, 0x01})},
      {u"ParallelPort(0x1234567)",
       EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x01, 0x04, 0x67, 0x45, 0x23, 0x01})},
      // The UID is a number only.
      {u"PciRoot(UID1)", EXPECTED_NODE(kAcpi, 0x01, 12).At(4, {0xD0, 0x41, 0x03, 0x0A})},
  });
}

TEST_F(DevicePathNodeTest, AcpiExStoresItsStringsInNodeOrder) {
  ExpectCases({
      // Text order HIDSTR, CIDSTR, UIDSTR; node order HIDSTR, UIDSTR, CIDSTR.
      {u"AcpiEx(PNP0A03,PNP0A08,0,AB,CD,EF)", EXPECTED_NODE(kAcpi, 0x02, 25)
                                                  .At(4, {0xD0, 0x41, 0x03, 0x0A})
                                                  .At(12, {0xD0, 0x41, 0x08, 0x0A})
                                                  .At(16, {'A', 'B', 0, 'E', 'F', 0, 'C', 'D', 0})},
      // HID at 4, UID at 8, CID at 12, although the text gives CID before UID.
      {u"AcpiEx(PNP0501,ABC1234,0x20,,,)",
       EXPECTED_NODE(kAcpi, 0x02, 19).At(4, {0xD0, 0x41, 0x01, 0x05}).At(8, {0x20}).At(12, {0x43, 0x04, 0x34, 0x12})},
      {u"AcpiEx(PNP0A03)", EXPECTED_NODE(kAcpi, 0x02, 19).At(4, {0xD0, 0x41, 0x03, 0x0A})},
      // Each UCS-2 character contributes its low 8 bits.
      {u"AcpiEx(,,0,\u0141x,,\u2032)", EXPECTED_NODE(kAcpi, 0x02, 22).At(16, {0x41, 'x', 0, 0x32, 0, 0})},
      {u"AcpiExp(PNP0A03,PNP0A08,U1)", EXPECTED_NODE(kAcpi, 0x02, 21)
                                           .At(4, {0xD0, 0x41, 0x03, 0x0A})
                                           .At(12, {0xD0, 0x41, 0x08, 0x0A})
                                           .At(16, {0, 'U', '1', 0, 0})},
      // "AcpiExp" has no numeric UID: a third-parameter number is the UID string.
      {u"AcpiExp(PNP0A03,,5)", EXPECTED_NODE(kAcpi, 0x02, 20).At(4, {0xD0, 0x41, 0x03, 0x0A}).At(16, {0, '5', 0, 0})},
      {u"AcpiExp()", EXPECTED_NODE(kAcpi, 0x02, 19)},
  });
}

TEST_F(DevicePathNodeTest, AcpiAdrReadsAddressesUpToTheFirstEmptyOne) {
  ExpectCases({
      {u"AcpiAdr(1,2,3)", EXPECTED_NODE(kAcpi, 0x03, 16).At(4, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0})},
      {u"AcpiAdr(1,,3)", EXPECTED_NODE(kAcpi, 0x03, 8).At(4, {1})},
      {u"AcpiAdr()", EXPECTED_NODE(kAcpi, 0x03, 8)},
      {u"AcpiAdr(,5)", EXPECTED_NODE(kAcpi, 0x03, 8)},
      {u"AcpiAdr(0x80010100,x)", EXPECTED_NODE(kAcpi, 0x03, 12).At(4, {0x00, 0x01, 0x01, 0x80, 0, 0, 0, 0})},
  });
}

TEST_F(DevicePathNodeTest, AcpiAdrWithManyAddressesKeepsEveryOne) {
  std::u16string Text = u"AcpiAdr(";
  EXPECTED_NODE Expected(kAcpi, 0x03, 4 + 4 * 300);
  for (UINTN Index = 0; Index < 300; Index++) {
    Text += (Index == 0 ? u"" : u",") + std::u16string(u"0x") + static_cast<char16_t>(u'A' + Index % 6) + u"0";
    Expected.At(4 + 4 * Index, {static_cast<UINT8>(0xA0 + (Index % 6) * 0x10)});
  }
  Text += u")";
  EXPECT_EQ(Convert(Text), NODE_BYTES(Expected));
}

}  // namespace
