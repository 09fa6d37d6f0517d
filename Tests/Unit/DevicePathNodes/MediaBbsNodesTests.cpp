// SPDX-License-Identifier: BSD-2-Clause-Patent
// Media (0x04) and BIOS boot (BBS, 0x05) nodes from their text:
// the hard drive signature kinds, the RAM disk types and the BBS
// description.
#include "NodeTestSupport.h"

namespace {

// Checks media and BBS nodes byte by byte: each case pairs a device path text with the node it
// must convert to, and ExpectCases receives the whole list. An expected node starts from type,
// subtype and total length, and At or Text then places bytes at offsets counted from the start of
// the node, so the first field after the header is at 4. Numbers are expected low byte first. Many
// cases differ from their neighbour in one parameter only, which pins down what a missing,
// oversized or misspelled value turns into.
constexpr UINT8 kMedia = 0x04;
constexpr UINT8 kBbs = 0x05;

// The RAM disk type GUIDs as stored, from their registry forms.
// {77AB535A-45FC-624B-5560-F7B281D1F96E}
const NODE_BYTES kVirtualDisk = {0x5A, 0x53, 0xAB, 0x77, 0xFC, 0x45, 0x4B, 0x62,
                                 0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E};
// {3D5ABD30-4175-87CE-6D64-D2ADE523C4BB}
const NODE_BYTES kVirtualCd = {0x30, 0xBD, 0x5A, 0x3D, 0x75, 0x41, 0xCE, 0x87,
                               0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB};
// {5CEA02C9-4D07-69D3-269F-4496FBE096F9}
const NODE_BYTES kPersistentVirtualDisk = {0xC9, 0x02, 0xEA, 0x5C, 0x07, 0x4D, 0xD3, 0x69,
                                           0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9};
// {08018188-42CD-BB48-100F-5387D53DED3D}
const NODE_BYTES kPersistentVirtualCd = {0x88, 0x81, 0x01, 0x08, 0xCD, 0x42, 0x48, 0xBB,
                                         0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D};

// The text gives partition, type, signature, start and size, while the node holds partition at 4,
// start at 8, size at 16 and signature at 24. GPT sets both trailing bytes to 2 and MBR sets both
// to 1. The type words are case-sensitive, so gpt reads as the number 0 and its GUID is dropped. A
// numeric type keeps its low 8 bits: 0x102 is stored as 0x02.
TEST_F(DevicePathNodeTest, HardDriveSignatureKinds) {
  const std::u16string Guid = kGuidText;
  ExpectCases({
      // Partition format at 40, signature type at 41.
      {u"HD(1,GPT," + Guid + u",0x22,0x100)", EXPECTED_NODE(kMedia, 0x01, 42)
                                                  .At(4, {0x01})
                                                  .At(8, {0x22})
                                                  .At(16, {0x00, 0x01})
                                                  .At(24, kGuidBytes)
                                                  .At(40, {2, 2})},
      {u"HD(2,MBR,0xABC,63,7)",
       EXPECTED_NODE(kMedia, 0x01, 42).At(4, {0x02}).At(8, {63}).At(16, {7}).At(24, {0xBC, 0x0A}).At(40, {1, 1})},
      // An MBR signature keeps its low 32 bits.
      {u"HD(3,MBR,0x123456789,1,2)", EXPECTED_NODE(kMedia, 0x01, 42)
                                         .At(4, {3})
                                         .At(8, {1})
                                         .At(16, {2})
                                         .At(24, {0x89, 0x67, 0x45, 0x23})
                                         .At(40, {1, 1})},
      // Any other type is the signature type number; no format, no signature.
      {u"HD(1,3," + Guid + u",0,0)", EXPECTED_NODE(kMedia, 0x01, 42).At(4, {1}).At(41, {3})},
      {u"HD(1,gpt," + Guid + u",0,0)", EXPECTED_NODE(kMedia, 0x01, 42).At(4, {1})},
      {u"HD(1,0x102,0xABC,0,0)", EXPECTED_NODE(kMedia, 0x01, 42).At(4, {1}).At(41, {0x02})},
      {u"HD()", EXPECTED_NODE(kMedia, 0x01, 42)},
      {u"HD(0x80000001,MBR,1,0x1122334455667788,0x8877665544332211)",
       EXPECTED_NODE(kMedia, 0x01, 42)
           .At(4, {0x01, 0x00, 0x00, 0x80})
           .At(8, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})
           .At(16, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})
           .At(24, {0x01})
           .At(40, {1, 1})},
  });
}

// Nodes that hold only a GUID are 4 + 16 = 20 bytes, and Fv() keeps that length without one.
// VenMedia grows with its data digits: FF adds one byte, giving 21. Offset puts its first number
// at 8, leaving bytes 4 to 7 unused.
TEST_F(DevicePathNodeTest, MediaNodes) {
  const std::u16string Guid = kGuidText;
  ExpectCases({
      {u"CDROM(1,0x10,0x20)", EXPECTED_NODE(kMedia, 0x02, 24).At(4, {1}).At(8, {0x10}).At(16, {0x20})},
      {u"VenMedia(" + Guid + u",FF)", EXPECTED_NODE(kMedia, 0x03, 21).At(4, kGuidBytes).At(20, {0xFF})},
      {u"VenMedia(" + Guid + u")", EXPECTED_NODE(kMedia, 0x03, 20).At(4, kGuidBytes)},
      {u"Media(" + Guid + u")", EXPECTED_NODE(kMedia, 0x05, 20).At(4, kGuidBytes)},
      {u"Fv(" + Guid + u")", EXPECTED_NODE(kMedia, 0x07, 20).At(4, kGuidBytes)},
      {u"FvFile(" + Guid + u")", EXPECTED_NODE(kMedia, 0x06, 20).At(4, kGuidBytes)},
      {u"Fv()", EXPECTED_NODE(kMedia, 0x07, 20)},
      {u"Offset(0x10,0x20)", EXPECTED_NODE(kMedia, 0x08, 24).At(8, {0x10}).At(16, {0x20})},
  });
}

// RamDisk takes its type GUID from the fourth parameter, and without one the type is 16 zero
// bytes. The other four keywords bring their own GUID.
TEST_F(DevicePathNodeTest, RamDiskNodesAndTheirFixedTypes) {
  const std::u16string Guid = kGuidText;
  // The addresses are fixed here, 0x100 at 4 and 0x1FF at 12, so only texts with exactly these two
  // may use the helper. Instance fills just the low byte of the 16-bit field at 36, which is why
  // the case with wide values spells out its node: there 0x10001 is cut to 0x0001.
  auto RamDisk = [](const NODE_BYTES &Type, UINT8 Instance) {
    return EXPECTED_NODE(kMedia, 0x09, 38).At(4, {0x00, 0x01}).At(12, {0xFF, 0x01}).At(20, Type).At(36, {Instance});
  };
  ExpectCases({
      {u"RamDisk(0x100,0x1FF,0)", RamDisk(NODE_BYTES(16, 0), 0)},
      {u"RamDisk(0x100,0x1FF,2," + Guid + u")", RamDisk(kGuidBytes, 2)},
      {u"VirtualDisk(0x100,0x1FF,1)", RamDisk(kVirtualDisk, 1)},
      // The keyword fixes the type: a fourth parameter is ignored.
      {u"VirtualDisk(0x100,0x1FF,1," + Guid + u")", RamDisk(kVirtualDisk, 1)},
      {u"VirtualCD(0x100,0x1FF,0)", RamDisk(kVirtualCd, 0)},
      {u"PersistentVirtualDisk(0x100,0x1FF,3)", RamDisk(kPersistentVirtualDisk, 3)},
      {u"PersistentVirtualCD(0x100,0x1FF,4)", RamDisk(kPersistentVirtualCd, 4)},
      // Both addresses are eight bytes, low half first; the instance is 16 bits.
      {u"RamDisk(0x1122334455667788,0x99AABBCCDDEEFF00,0x10001)",
       EXPECTED_NODE(kMedia, 0x09, 38)
           .At(4, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})
           .At(12, {0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99})
           .At(36, {0x01, 0x00})},
  });
}

// The text order is device type, description, status; the node stores type at 4, status at 6 and
// the description last, at 8, with a closing NUL. "Boot" therefore gives 8 + 4 + 1 = 13 bytes, and
// an empty description still gives 9. An unknown word such as usb reads as type 0. Numbers are cut
// to 16 bits, 0x10203 to 0x0203, and each description character to its low 8 bits.
TEST_F(DevicePathNodeTest, BbsDeviceTypeWordsAndDescription) {
  ExpectCases({
      {u"BBS(HD,Boot,0)", EXPECTED_NODE(kBbs, 0x01, 13).At(4, {0x02, 0x00, 0x00, 0x00}).Text(8, "Boot")},
      {u"BBS(7,,1)", EXPECTED_NODE(kBbs, 0x01, 9).At(4, {0x07, 0x00, 0x01, 0x00})},
      {u"BBS(Floppy,A,0)", EXPECTED_NODE(kBbs, 0x01, 10).At(4, {0x01}).Text(8, "A")},
      {u"BBS(CDROM,,0)", EXPECTED_NODE(kBbs, 0x01, 9).At(4, {0x03})},
      {u"BBS(PCMCIA,,0)", EXPECTED_NODE(kBbs, 0x01, 9).At(4, {0x04})},
      {u"BBS(USB,,0)", EXPECTED_NODE(kBbs, 0x01, 9).At(4, {0x05})},
      {u"BBS(Network,PXE,0x8001)", EXPECTED_NODE(kBbs, 0x01, 12).At(4, {0x06, 0x00, 0x01, 0x80}).Text(8, "PXE")},
      {u"BBS(usb,x,0)", EXPECTED_NODE(kBbs, 0x01, 10).Text(8, "x")},
      {u"BBS(0x10203,\u0142b)", EXPECTED_NODE(kBbs, 0x01, 11).At(4, {0x03, 0x02}).At(8, {0x42, 'b', 0x00})},
  });
}

}  // namespace
