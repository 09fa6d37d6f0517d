// The node builders behind mDevicePathKeywordTable, grouped by node family,
// and the helpers several families share.
#ifndef DEVICE_PATH_NODE_BUILDERS_H_
#define DEVICE_PATH_NODE_BUILDERS_H_

#include "DevicePathText.h"

// Generic forms: "Path", "HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath".
EFI_DEVICE_PATH_PROTOCOL *BuildPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildHardwarePathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildMsgNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildMediaPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildBbsPathNode(CHAR16 *Params);

// Shared helpers.
// Vendor-defined node: GUID, then the data digits, an odd last digit adding a byte.
EFI_DEVICE_PATH_PROTOCOL *CreateVendorNode(CHAR16 *Params, UINT8 NodeType, UINT8 NodeSubType);
// ACPI node with the HID PNP<ProductId> and a numeric UID.
EFI_DEVICE_PATH_PROTOCOL *CreatePnpAcpiNode(CHAR16 *Params, UINT32 ProductId);
// Compressed EISA id from three letters and a hexadecimal product number.
UINT32 ParseEisaId(const CHAR16 *Text);

// The fixed part of a USB class keyword: which of class and subclass the
// text supplies, and the fixed values of the others.
typedef struct {
  BOOLEAN ClassFromText;
  UINT8 FixedClass;
  BOOLEAN SubClassFromText;
  UINT8 FixedSubClass;
} USB_CLASS_SELECTOR;
static_assert(sizeof(USB_CLASS_SELECTOR) == 4, "USB_CLASS_SELECTOR is four bytes");

EFI_DEVICE_PATH_PROTOCOL *CreateUsbClassNode(CHAR16 *Params, const USB_CLASS_SELECTOR *Selector);
// Device topology word of "SAS" and "SasEx".
UINT16 ParseSasTopology(CHAR16 *SasSata, CHAR16 *Location, CHAR16 *Connect, CHAR16 *DriveBay);
// "UDP" 17, "TCP" 6, otherwise a number.
UINTN ParseIpProtocol(const CHAR16 *Text);

// Hardware (HardwareAcpiNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildPciNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildPcCardNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildMemoryMappedNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildVenHwNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildCtrlNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildBmcNode(CHAR16 *Params);

// ACPI (HardwareAcpiNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildPciRootNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildPcieRootNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildFloppyNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildKeyboardNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildSerialNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildParallelPortNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExpNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiAdrNode(CHAR16 *Params);

// Messaging: storage and bus (MessagingNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildAtaNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildScsiNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildFibreNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildFibreExNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildI1394Node(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildI2oNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildInfinibandNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildVenMsgNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildSasNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildSasExNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildNvmeNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUfsNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildSdNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUnitNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildSataNode(CHAR16 *Params);

// Messaging: terminals, serial lines and the debug port (TerminalNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildVenPcAnsiNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildVenVt100Node(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildVenVt100PlusNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildVenUtf8Node(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUartFlowCtrlNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildDebugPortNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUartNode(CHAR16 *Params);

// Messaging: USB classes and WWID (UsbNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbAudioNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbCdcControlNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbHidNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbImageNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbPrinterNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbMassStorageNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbHubNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbCdcDataNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbSmartCardNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbVideoNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbDiagnosticNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbWirelessNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbDeviceFirmwareUpdateNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbIrdaBridgeNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbTestAndMeasurementNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUsbWwidNode(CHAR16 *Params);

// Messaging: network (NetworkNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildMacNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildIpv4Node(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildIpv6Node(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildIscsiNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildVlanNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildUriNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildBluetoothNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildWiFiNode(CHAR16 *Params);

// Media and BIOS boot (MediaBbsNodes.cpp).
EFI_DEVICE_PATH_PROTOCOL *BuildHdNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildCdromNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildVenMediaNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildMediaNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildFvNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildFvFileNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildOffsetNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildRamDiskNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildVirtualDiskNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildVirtualCdNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildPersistentVirtualDiskNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildPersistentVirtualCdNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildBbsNode(CHAR16 *Params);

#endif
