/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The node builders behind the keyword table: those that serve a kind of
// keyword through the row's data, and those of the keywords with rules of
// their own (which ignore the data), grouped by node family.
#ifndef NODE_BUILDERS_H_
#define NODE_BUILDERS_H_

#include "KeywordTable.h"

// Builders that serve several keywords.
// "Path": type and subtype from the text, then hexadecimal data.
EFI_DEVICE_PATH_PROTOCOL *BuildPathNode(CHAR16 *Params, const KEYWORD_DATA &Data);
// "HardwarePath" and the like: Data.Node.Type, subtype from the text, data.
EFI_DEVICE_PATH_PROTOCOL *BuildGenericNode(CHAR16 *Params, const KEYWORD_DATA &Data);
// Vendor-defined node of Data.Node: GUID, then the data digits, an odd last
// digit adding a byte.
EFI_DEVICE_PATH_PROTOCOL *BuildVendorNode(CHAR16 *Params, const KEYWORD_DATA &Data);
// ACPI node with the HID PNP<Data.PnpProductId> and a numeric UID.
EFI_DEVICE_PATH_PROTOCOL *BuildPnpAcpiNode(CHAR16 *Params, const KEYWORD_DATA &Data);
// USB class node: VID, PID, class and subclass where Data.UsbClass leaves
// them to the text, then the protocol.
EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassNode(CHAR16 *Params, const KEYWORD_DATA &Data);

// Readers shared by several families.
// Compressed EISA id from three letters and a hexadecimal product number.
UINT32 ParseEisaId(const CHAR16 *Text);
// Device topology word of "SAS" and "SasEx".
UINT16 ParseSasTopology(CHAR16 *SasSata, CHAR16 *Location, CHAR16 *Connect, CHAR16 *DriveBay);
// "Ata": the controller ("Primary" 0, "Secondary" 1) and the drive
// ("Master" 0, "Slave" 1), otherwise a number.
UINTN ParseAtaController(const CHAR16 *Text);
UINTN ParseAtaDrive(const CHAR16 *Text);
// "NVMe": the EUI-64 groups of the text fill the 8 bytes from the last down.
VOID ParseNvmeEui64(const CHAR16 *Text, UINT8 Eui64[8]);
// "UartFlowCtrl": "XonXoff" 2, "Hardware" 1, any other text 0 (no number).
UINT32 ParseFlowControlMap(const CHAR16 *Text);
// "Uart": baud rate and data bits ("DEFAULT" 115200 and 8), parity (by its
// first letter, D N E O M S, or a number), stop bits (D 1 1.5 2, or a number).
UINT64 ParseUartBaudRate(const CHAR16 *Text);
UINTN ParseUartDataBits(const CHAR16 *Text);
UINTN ParseUartParity(const CHAR16 *Text);
UINTN ParseUartStopBits(const CHAR16 *Text);
// "UDP" 17, "TCP" 6, otherwise a number.
UINTN ParseIpProtocol(const CHAR16 *Text);

// ACPI (HardwareAcpiNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExNode(CHAR16 *Params, const KEYWORD_DATA &Data);
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExpNode(CHAR16 *Params, const KEYWORD_DATA &Data);
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiAdrNode(CHAR16 *Params, const KEYWORD_DATA &Data);

// Messaging: USB WWID (UsbNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildUsbWwidNode(CHAR16 *Params, const KEYWORD_DATA &Data);

// Messaging: network (NetworkNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildIpv4Node(CHAR16 *Params, const KEYWORD_DATA &Data);
EFI_DEVICE_PATH_PROTOCOL *BuildIpv6Node(CHAR16 *Params, const KEYWORD_DATA &Data);
EFI_DEVICE_PATH_PROTOCOL *BuildIscsiNode(CHAR16 *Params, const KEYWORD_DATA &Data);
EFI_DEVICE_PATH_PROTOCOL *BuildUriNode(CHAR16 *Params, const KEYWORD_DATA &Data);
EFI_DEVICE_PATH_PROTOCOL *BuildBluetoothNode(CHAR16 *Params, const KEYWORD_DATA &Data);
EFI_DEVICE_PATH_PROTOCOL *BuildWiFiNode(CHAR16 *Params, const KEYWORD_DATA &Data);

// Media and BIOS boot (MediaBbsNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildHdNode(CHAR16 *Params, const KEYWORD_DATA &Data);
EFI_DEVICE_PATH_PROTOCOL *BuildBbsNode(CHAR16 *Params, const KEYWORD_DATA &Data);

#endif
