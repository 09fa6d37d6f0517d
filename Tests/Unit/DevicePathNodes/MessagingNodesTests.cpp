// SPDX-License-Identifier: BSD-2-Clause-Patent
// Storage and bus messaging nodes (0x03) from their text: the ATA words, the
// big-endian Fibre Channel and SAS fields, the SAS topology word and the
// NVMe EUI-64 byte order.
#include "NodeTestSupport.h"

namespace {

constexpr UINT8 kMsg = 0x03;

// {D487DDB4-008B-11D9-AFDC-001083FFCA4D} as stored.
const NODE_BYTES kSasGuid = {0xB4, 0xDD, 0x87, 0xD4, 0x8B, 0x00, 0xD9, 0x11,
                             0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D};

TEST_F(DevicePathNodeTest, AtaWordsAreWholeAndCaseSensitive) {
  ExpectCases({
      {u"Ata(Secondary,Slave,3)", EXPECTED_NODE(kMsg, 0x01, 8).At(4, {0x01, 0x01, 0x03, 0x00})},
      {u"Ata(1,0,0)", EXPECTED_NODE(kMsg, 0x01, 8).At(4, {0x01, 0x00})},
      {u"Ata(Secondary,Master,0)", EXPECTED_NODE(kMsg, 0x01, 8).At(4, {0x01, 0x00})},
      {u"Ata(Primary,Slave,0x1234)", EXPECTED_NODE(kMsg, 0x01, 8).At(4, {0x00, 0x01, 0x34, 0x12})},
      // Not the words: read as numbers, which give 0.
      {u"Ata(secondary,Master,0)", EXPECTED_NODE(kMsg, 0x01, 8)},
      {u"Ata( Secondary,Slaves,0)", EXPECTED_NODE(kMsg, 0x01, 8)},
      {u"Ata(0x101,2)", EXPECTED_NODE(kMsg, 0x01, 8).At(4, {0x01, 0x02})},
  });
}

TEST_F(DevicePathNodeTest, StorageAndBusNodes) {
  const std::u16string Guid = kGuidText;
  ExpectCases({
      {u"Scsi(1,2)", EXPECTED_NODE(kMsg, 0x02, 8).At(4, {0x01, 0x00, 0x02, 0x00})},
      {u"Scsi(0x10003,0x20001)", EXPECTED_NODE(kMsg, 0x02, 8).At(4, {0x03, 0x00, 0x01, 0x00})},
      {u"Fibre(0x102,1)", EXPECTED_NODE(kMsg, 0x03, 24).At(8, {0x02, 0x01}).At(16, {0x01})},
      // "FibreEx" stores both numbers most significant byte first.
      {u"FibreEx(0x102,1)",
       EXPECTED_NODE(kMsg, 0x15, 24).At(8, {0, 0, 0, 0, 0, 0, 0x01, 0x02}).At(16, {0, 0, 0, 0, 0, 0, 0, 0x01})},
      {u"FibreEx(0x0102030405060708,0x1112131415161718)",
       EXPECTED_NODE(kMsg, 0x15, 24)
           .At(8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})
           .At(16, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18})},
      // The 1394 GUID is hexadecimal even without 0x.
      {u"I1394(100)", EXPECTED_NODE(kMsg, 0x04, 16).At(8, {0x00, 0x01})},
      {u"I1394(0x0123456789ABCDEF)",
       EXPECTED_NODE(kMsg, 0x04, 16).At(8, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01})},
      {u"USB(1,2)", EXPECTED_NODE(kMsg, 0x05, 6).At(4, {0x01, 0x02})},
      {u"I2O(7)", EXPECTED_NODE(kMsg, 0x06, 8).At(4, {0x07})},
      {u"Infiniband(1," + Guid + u",2,3,0x0102030405060708)",
       EXPECTED_NODE(kMsg, 0x09, 48)
           .At(4, {0x01})
           .At(8, kGuidBytes)
           .At(24, {0x02})
           .At(32, {0x03})
           .At(40, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})},
      {u"VenMsg(" + Guid + u",0A)", EXPECTED_NODE(kMsg, 0x0A, 21).At(4, kGuidBytes).At(20, {0x0A})},
      {u"VenMsg(" + Guid + u",1)", EXPECTED_NODE(kMsg, 0x0A, 21).At(4, kGuidBytes).At(20, {0x10})},
      {u"UFS(1,2)", EXPECTED_NODE(kMsg, 0x19, 6).At(4, {0x01, 0x02})},
      {u"SD(3)", EXPECTED_NODE(kMsg, 0x1A, 5).At(4, {0x03})},
      {u"Unit(4)", EXPECTED_NODE(kMsg, 0x11, 5).At(4, {0x04})},
      {u"Sata(1,2,3)", EXPECTED_NODE(kMsg, 0x12, 10).At(4, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00})},
      {u"Sata(0x1234,,0xFFFF)", EXPECTED_NODE(kMsg, 0x12, 10).At(4, {0x34, 0x12, 0x00, 0x00, 0xFF, 0xFF})},
  });
}

TEST_F(DevicePathNodeTest, SasNodeAndItsTopologyWord) {
  auto Sas = [](std::initializer_list<UINT8> Topology) {
    return EXPECTED_NODE(kMsg, 0x0A, 44).At(4, kSasGuid).At(24, {0x50}).At(40, Topology);
  };
  ExpectCases({
      // Bay 3: 0x0002 + 2 * 0x100; SATA 0x10; External 0x20; Expanded 0x40.
      {u"SAS(0x50,0,0,SATA,External,Expanded,3,0)", Sas({0x72, 0x02})},
      {u"SAS(0x50,0,0,SAS)", Sas({0x01, 0x00})},
      {u"SAS(0x50,0,0,SATA,Internal,Direct,0)", Sas({0x11, 0x00})},
      {u"SAS(0x50,0,0,NoTopology,External,Expanded,3)", Sas({0x00, 0x00})},
      {u"SAS(0x50,0,0,7,External)", Sas({0x07, 0x00})},
      {u"SAS(0x50,0,0,sata,External)", Sas({0x00, 0x00})},
      // Numbers for location and connection are masked to one and two bits.
      {u"SAS(0x50,0,0,SATA,2,4,1)", Sas({0x12, 0x00})},
      // Bay 0x102: (0x101 * 0x100 + 2) cut to 16 bits; 1 -> 0x20; 3 -> 0xC0.
      {u"SAS(0x50,0,0,SAS,1,3,0x102)", Sas({0xE2, 0x01})},
      // Address, LUN, relative target port and the reserved field in their places.
      {u"SAS(0x1122334455667788,0x99,0x1234,SAS,External,Direct,0,0x55)",
       EXPECTED_NODE(kMsg, 0x0A, 44)
           .At(4, kSasGuid)
           .At(20, {0x55, 0, 0, 0})
           .At(24, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})
           .At(32, {0x99})
           .At(40, {0x21, 0x00, 0x34, 0x12})},
      // "SasEx": address and LUN big-endian; an empty topology reads as the number 0.
      {u"SasEx(0x50,1)",
       EXPECTED_NODE(kMsg, 0x16, 24).At(4, {0, 0, 0, 0, 0, 0, 0, 0x50}).At(12, {0, 0, 0, 0, 0, 0, 0, 0x01})},
      {u"SasEx(0x0102030405060708,2,0x304,SATA,External,Direct,2,9)",
       EXPECTED_NODE(kMsg, 0x16, 24)
           .At(4, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})
           .At(12, {0, 0, 0, 0, 0, 0, 0, 0x02})
           .At(20, {0x32, 0x01, 0x04, 0x03})},
  });
}

TEST_F(DevicePathNodeTest, NvmeEui64FillsFromTheLastByteDown) {
  ExpectCases({
      {u"NVMe(1,00-11-22-33-44-55-66-77)",
       EXPECTED_NODE(kMsg, 0x17, 16).At(4, {0x01}).At(8, {0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00})},
      {u"NVMe(1,AB-CD)", EXPECTED_NODE(kMsg, 0x17, 16).At(4, {0x01}).At(14, {0xCD, 0xAB})},
      // Groups after the eighth are ignored.
      {u"NVMe(0x10,1-2-3-4-5-6-7-8-9)",
       EXPECTED_NODE(kMsg, 0x17, 16).At(4, {0x10}).At(8, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})},
      // Each group keeps its low 8 bits; an empty group is 0.
      {u"NVMe(3,1FF--0x20)", EXPECTED_NODE(kMsg, 0x17, 16).At(4, {0x03}).At(13, {0x20, 0x00, 0xFF})},
      {u"NVMe(0x12345678,)", EXPECTED_NODE(kMsg, 0x17, 16).At(4, {0x78, 0x56, 0x34, 0x12})},
  });
}

}  // namespace
