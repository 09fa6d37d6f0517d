/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// One sample text per keyword, in keyword table order, with the type,
// subtype and length of the node it must build (worked out from the row's
// layout and, for the variable-length rows, from the sample's characters).
#ifndef KEYWORD_SAMPLES_H_
#define KEYWORD_SAMPLES_H_

#include <Uefi/Uefi.h>

#include <string>
#include <vector>

// Holds the expected keyword table as data: one ready-made parameter text per keyword, with the
// header values and size its node must have. The keyword table test walks the vector by index and
// compares each keyword with the table row at the same index, then requires that no row follows
// the last sample. A second test joins keyword, parentheses and parameters, converts the text and
// checks type, subtype and size. Neither test looks at the node's field contents, so swapped
// fields pass unnoticed here. A keyword added to or moved in the table needs the same change at
// the same position here.
struct KEYWORD_SAMPLE {
  std::u16string Keyword;
  // The text between the parentheses only; the test adds the parentheses itself. An empty string
  // still gives a call such as VenUtf8().
  std::u16string Params;
  UINT8 Type;
  UINT8 SubType;
  // Size of the whole node in bytes, including the 4-byte header. BBS with the description "ab"
  // gives 8 fixed bytes + 2 characters + 1 NUL = 11, while Uri with "ab" stores no NUL and gives 4
  // + 2 = 6.
  UINT16 Length;
};

// A macro rather than a constant, because the rows rely on the compiler joining adjacent literals,
// as in SAMPLE_GUID u",ABC". It is undefined after the list so that the name does not reach the
// including sources.
#define SAMPLE_GUID u"964E5B22-6459-11D2-8E39-00A0C969723B"

// The order is part of the test, so Sata stays last although its type is 0x03. Changing the
// characters of a variable-length sample changes its Length: the three digits "ABC" of VenHw round
// up to 2 bytes, 20 + 2 = 22.
inline const std::vector<KEYWORD_SAMPLE> kKeywordSamples = {
    {u"Path", u"1,1,1C02", 0x01, 0x01, 6},
    {u"HardwarePath", u"2,AB", 0x01, 0x02, 5},
    {u"Pci", u"0,0", 0x01, 0x01, 6},
    {u"PcCard", u"0", 0x01, 0x02, 5},
    {u"MemoryMapped", u"0,0,0", 0x01, 0x03, 24},
    {u"VenHw", SAMPLE_GUID u",ABC", 0x01, 0x04, 22},
    {u"Ctrl", u"0", 0x01, 0x05, 8},
    {u"BMC", u"0,0", 0x01, 0x06, 13},
    {u"AcpiPath", u"3,ABCD", 0x02, 0x03, 6},
    {u"Acpi", u"PNP0A03,0", 0x02, 0x01, 12},
    {u"PciRoot", u"0", 0x02, 0x01, 12},
    {u"PcieRoot", u"0", 0x02, 0x01, 12},
    {u"Floppy", u"0", 0x02, 0x01, 12},
    {u"Keyboard", u"0", 0x02, 0x01, 12},
    {u"Serial", u"0", 0x02, 0x01, 12},
    {u"ParallelPort", u"0", 0x02, 0x01, 12},
    {u"AcpiEx", u"PNP0A03,,0,A,B,C", 0x02, 0x02, 22},
    {u"AcpiExp", u"PNP0A03,,UID", 0x02, 0x02, 22},
    {u"AcpiAdr", u"1,2", 0x02, 0x03, 12},
    {u"Msg", u"5,", 0x03, 0x05, 4},
    {u"Ata", u"0,0,0", 0x03, 0x01, 8},
    {u"Scsi", u"0,0", 0x03, 0x02, 8},
    {u"Fibre", u"0,0", 0x03, 0x03, 24},
    {u"FibreEx", u"0,0", 0x03, 0x15, 24},
    {u"I1394", u"0", 0x03, 0x04, 16},
    {u"USB", u"0,0", 0x03, 0x05, 6},
    {u"I2O", u"0", 0x03, 0x06, 8},
    {u"Infiniband", u"0," SAMPLE_GUID u",0,0,0", 0x03, 0x09, 48},
    {u"VenMsg", SAMPLE_GUID, 0x03, 0x0A, 20},
    {u"VenPcAnsi", u"", 0x03, 0x0A, 20},
    {u"VenVt100", u"", 0x03, 0x0A, 20},
    {u"VenVt100Plus", u"", 0x03, 0x0A, 20},
    {u"VenUtf8", u"", 0x03, 0x0A, 20},
    {u"UartFlowCtrl", u"XonXoff", 0x03, 0x0A, 24},
    {u"SAS", u"0x50,0,0,SATA,External,Expanded,3,0", 0x03, 0x0A, 44},
    {u"SasEx", u"0x50,0,0,SAS", 0x03, 0x16, 24},
    {u"NVMe", u"1,00-11", 0x03, 0x17, 16},
    {u"UFS", u"0,0", 0x03, 0x19, 6},
    {u"SD", u"0", 0x03, 0x1A, 5},
    {u"DebugPort", u"", 0x03, 0x0A, 21},
    {u"MAC", u"001122334455,1", 0x03, 0x0B, 37},
    {u"IPv4", u"10.0.0.2,TCP,Static,10.0.0.1", 0x03, 0x0C, 27},
    {u"IPv6", u"fe80::2,TCP,Static,fe80::1", 0x03, 0x0D, 60},
    {u"Uart", u"115200,8,N,1", 0x03, 0x0E, 19},
    {u"UsbClass", u"1,2,3,4,5", 0x03, 0x0F, 11},
    {u"UsbAudio", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbCDCControl", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbHID", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbImage", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbPrinter", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbMassStorage", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbHub", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbCDCData", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbSmartCard", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbVideo", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbDiagnostic", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbWireless", u"1,2,3,4", 0x03, 0x0F, 11},
    {u"UsbDeviceFirmwareUpdate", u"1,2,3", 0x03, 0x0F, 11},
    {u"UsbIrdaBridge", u"1,2,3", 0x03, 0x0F, 11},
    {u"UsbTestAndMeasurement", u"1,2,3", 0x03, 0x0F, 11},
    {u"UsbWwid", u"1,2,3,AB", 0x03, 0x10, 14},
    {u"Unit", u"0", 0x03, 0x11, 5},
    {u"iSCSI", u"ab,1,0,None,None,None,TCP", 0x03, 0x13, 21},
    {u"Vlan", u"1", 0x03, 0x14, 6},
    {u"Uri", u"ab", 0x03, 0x18, 6},
    {u"Bluetooth", u"001122334455", 0x03, 0x1B, 10},
    {u"Wi-Fi", u"net", 0x03, 0x1C, 36},
    {u"MediaPath", u"4,00", 0x04, 0x04, 5},
    {u"HD", u"1,GPT," SAMPLE_GUID u",0x22,0x100", 0x04, 0x01, 42},
    {u"CDROM", u"0,0,0", 0x04, 0x02, 24},
    {u"VenMedia", SAMPLE_GUID u",1", 0x04, 0x03, 21},
    {u"Media", SAMPLE_GUID, 0x04, 0x05, 20},
    {u"Fv", SAMPLE_GUID, 0x04, 0x07, 20},
    {u"FvFile", SAMPLE_GUID, 0x04, 0x06, 20},
    {u"Offset", u"0,0", 0x04, 0x08, 24},
    {u"RamDisk", u"0,0,0," SAMPLE_GUID, 0x04, 0x09, 38},
    {u"VirtualDisk", u"0,0,0", 0x04, 0x09, 38},
    {u"VirtualCD", u"0,0,0", 0x04, 0x09, 38},
    {u"PersistentVirtualDisk", u"0,0,0", 0x04, 0x09, 38},
    {u"PersistentVirtualCD", u"0,0,0", 0x04, 0x09, 38},
    {u"BbsPath", u"1,", 0x05, 0x01, 4},
    {u"BBS", u"HD,ab,0", 0x05, 0x01, 11},
    {u"Sata", u"0,0,0", 0x03, 0x12, 10},
};

#undef SAMPLE_GUID

#endif
