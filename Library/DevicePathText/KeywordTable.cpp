// SPDX-License-Identifier: BSD-2-Clause-Patent
// The keyword table: every keyword of the text notation this driver
// understands, with its builder and that builder's data, and above it the
// layouts of the fixed-layout keywords. A keyword matches only when '('
// follows it, so no two rows can match the same text and the order changes
// no result.
//
// The rows are written with their keyword, builder and layout by name
// (kKeywordRows); the compiler packs them into the table the image holds
// (mDevicePathKeywordTable): four-byte rows, one block of keyword text, and the
// layouts in row order as a header each and one list of all their fields.
#include "NodeBuilders.h"
#include "NodeFields.h"

namespace {

// Fields in parameter order: {offset, width, reader}.
// clang-format off
// Hardware.
// The text names the PCI device first; the node stores the function first.
constexpr FIXED_NODE_LAYOUT kPciLayout = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, NodeGuidNone,
    {{5, 1, NodeFieldNumber}, {4, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kPcCardLayout = {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, 5, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kMemoryMappedLayout = {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, 24, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}, {8, 8, NodeFieldNumber}, {16, 8, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kCtrlLayout = {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}}};
// The base address is unaligned, at offset 5.
constexpr FIXED_NODE_LAYOUT kBmcLayout = {HARDWARE_DEVICE_PATH, HW_BMC_DP, 13, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}, {5, 8, NodeFieldHexNumber}}};

// ACPI.
constexpr FIXED_NODE_LAYOUT kAcpiLayout = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, NodeGuidNone,
    {{4, 4, NodeFieldEisaId}, {8, 4, NodeFieldNumber}}};

// Messaging: storage and bus.
constexpr FIXED_NODE_LAYOUT kAtaLayout = {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, 8, 0, NodeGuidNone,
    {{4, 1, NodeFieldAtaController}, {5, 1, NodeFieldAtaDrive}, {6, 2, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kNvmeLayout = {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 16, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}, {8, 8, NodeFieldEui64}}};
constexpr FIXED_NODE_LAYOUT kScsiLayout = {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, 8, 0, NodeGuidNone,
    {{4, 2, NodeFieldNumber}, {6, 2, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kFibreLayout = {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, 24, 0, NodeGuidNone,
    {{8, 8, NodeFieldNumber}, {16, 8, NodeFieldNumber}}};
// "FibreEx" stores its world wide name and LUN most significant byte first.
constexpr FIXED_NODE_LAYOUT kFibreExLayout = {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, 24, 0, NodeGuidNone,
    {{8, 8, NodeFieldNumberBigEndian}, {16, 8, NodeFieldNumberBigEndian}}};
constexpr FIXED_NODE_LAYOUT kI1394Layout = {MESSAGING_DEVICE_PATH, MSG_1394_DP, 16, 0, NodeGuidNone,
    {{8, 8, NodeFieldHexNumber}}};
constexpr FIXED_NODE_LAYOUT kUsbLayout = {MESSAGING_DEVICE_PATH, MSG_USB_DP, 6, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}, {5, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kI2oLayout = {MESSAGING_DEVICE_PATH, MSG_I2O_DP, 8, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kInfinibandLayout = {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, 48, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}, {8, 16, NodeFieldGuid}, {24, 8, NodeFieldNumber}, {32, 8, NodeFieldNumber},
     {40, 8, NodeFieldNumber}}};
// Address, LUN, relative target port, topology (four parameters), reserved.
constexpr FIXED_NODE_LAYOUT kSasLayout = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 44, 4, NodeGuidSas,
    {{24, 8, NodeFieldNumber}, {32, 8, NodeFieldNumber}, {42, 2, NodeFieldNumber}, {40, 2, NodeFieldSasTopology},
     {20, 4, NodeFieldNumber}}};
// Like "SAS" without GUID and reserved field, address and LUN big-endian.
constexpr FIXED_NODE_LAYOUT kSasExLayout = {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, 24, 0, NodeGuidNone,
    {{4, 8, NodeFieldNumberBigEndian}, {12, 8, NodeFieldNumberBigEndian}, {22, 2, NodeFieldNumber},
     {20, 2, NodeFieldSasTopology}}};
constexpr FIXED_NODE_LAYOUT kUfsLayout = {MESSAGING_DEVICE_PATH, MSG_UFS_DP, 6, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}, {5, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kSdLayout = {MESSAGING_DEVICE_PATH, MSG_SD_DP, 5, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kUnitLayout = {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, 5, 0, NodeGuidNone,
    {{4, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kSataLayout = {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, 0, NodeGuidNone,
    {{4, 2, NodeFieldNumber}, {6, 2, NodeFieldNumber}, {8, 2, NodeFieldNumber}}};

// Messaging: terminal types and the debug port, vendor nodes whose GUID the
// keyword fixes (the text is ignored), and UART flow control.
constexpr FIXED_NODE_LAYOUT kPcAnsiLayout = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, 4, NodeGuidPcAnsi, {}};
constexpr FIXED_NODE_LAYOUT kVt100Layout = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, 4, NodeGuidVt100, {}};
constexpr FIXED_NODE_LAYOUT kVt100PlusLayout = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, 4, NodeGuidVt100Plus, {}};
constexpr FIXED_NODE_LAYOUT kVtUtf8Layout = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, 4, NodeGuidVtUtf8, {}};
// The debug port node is 21 bytes: one zero byte follows its GUID.
constexpr FIXED_NODE_LAYOUT kDebugPortLayout = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 21, 4, NodeGuidDebugPort, {}};
// Baud rate, data bits, parity, stop bits.
constexpr FIXED_NODE_LAYOUT kUartLayout = {MESSAGING_DEVICE_PATH, MSG_UART_DP, 19, 0, NodeGuidNone,
    {{8, 8, NodeFieldUartBaudRate}, {16, 1, NodeFieldUartDataBits}, {17, 1, NodeFieldUartParity},
     {18, 1, NodeFieldUartStopBits}}};
constexpr FIXED_NODE_LAYOUT kUartFlowCtrlLayout = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 24, 4, NodeGuidUartFlowControl,
    {{20, 4, NodeFieldFlowControl}}};

// Messaging: network.
// The address digits fill the 32-byte field up to the first non-digit.
constexpr FIXED_NODE_LAYOUT kMacLayout = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37, 0, NodeGuidNone,
    {{4, 32, NodeFieldHexBytes}, {36, 1, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kVlanLayout = {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, 0, NodeGuidNone,
    {{4, 2, NodeFieldNumber}}};

// Media.
constexpr FIXED_NODE_LAYOUT kCdromLayout = {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 24, 0, NodeGuidNone,
    {{4, 4, NodeFieldNumber}, {8, 8, NodeFieldNumber}, {16, 8, NodeFieldNumber}}};
constexpr FIXED_NODE_LAYOUT kMediaLayout = {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, 20, 0, NodeGuidNone,
    {{4, 16, NodeFieldGuid}}};
constexpr FIXED_NODE_LAYOUT kFvLayout = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, 0, NodeGuidNone,
    {{4, 16, NodeFieldGuid}}};
constexpr FIXED_NODE_LAYOUT kFvFileLayout = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0, NodeGuidNone,
    {{4, 16, NodeFieldGuid}}};
constexpr FIXED_NODE_LAYOUT kOffsetLayout = {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, 24, 0, NodeGuidNone,
    {{8, 8, NodeFieldNumber}, {16, 8, NodeFieldNumber}}};

// RAM disk node: start and end addresses (8 bytes each at the unaligned
// offsets 4 and 12), instance, and the disk type GUID, from the fourth
// parameter or fixed by the keyword.
constexpr NODE_FIELD kRamDiskStart = {4, 8, NodeFieldNumber};
constexpr NODE_FIELD kRamDiskEnd = {12, 8, NodeFieldNumber};
constexpr NODE_FIELD kRamDiskInstance = {36, 2, NodeFieldNumber};
constexpr FIXED_NODE_LAYOUT kRamDiskLayout = {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 38, 0, NodeGuidNone,
    {kRamDiskStart, kRamDiskEnd, kRamDiskInstance, {20, 16, NodeFieldGuid}}};
constexpr FIXED_NODE_LAYOUT RamDiskLayoutOfType(NODE_GUID DiskType) {
  return {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 38, 20, DiskType, {kRamDiskStart, kRamDiskEnd, kRamDiskInstance}};
}
// clang-format on
constexpr FIXED_NODE_LAYOUT kVirtualDiskLayout = RamDiskLayoutOfType(NodeGuidVirtualDisk);
constexpr FIXED_NODE_LAYOUT kVirtualCdLayout = RamDiskLayoutOfType(NodeGuidVirtualCd);
constexpr FIXED_NODE_LAYOUT kPersistentVirtualDiskLayout = RamDiskLayoutOfType(NodeGuidPersistentVirtualDisk);
constexpr FIXED_NODE_LAYOUT kPersistentVirtualCdLayout = RamDiskLayoutOfType(NodeGuidPersistentVirtualCd);

// USB class keywords: the class alone fixed, or class and subclass.
constexpr USB_CLASS_SELECTOR UsbClassOf(UINT8 Class) { return {Class, kUsbClassFromText}; }
constexpr USB_CLASS_SELECTOR UsbSubClassOf(UINT8 Class, UINT8 SubClass) { return {Class, SubClass}; }

constexpr NODE_KIND kHardwareVendor = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP};
constexpr NODE_KIND kMessagingVendor = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP};
constexpr NODE_KIND kMediaVendor = {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP};

// Generic keywords: only the type matters.
constexpr NODE_KIND OfType(UINT8 Type) { return {Type, 0}; }

// A row as written: keyword, builder and data, or keyword and layout.
struct KEYWORD_ROW {
  constexpr KEYWORD_ROW(const char *Text, DEVICE_NODE_BUILDER RowBuilder, KEYWORD_DATA RowData = {})
      : Keyword(Text), Builder(RowBuilder), Data(RowData), Layout(nullptr) {}
  constexpr KEYWORD_ROW(const char *Text, const FIXED_NODE_LAYOUT &RowLayout)
      : Keyword(Text), Builder(BuildFixedNode), Data(), Layout(&RowLayout) {}

  const char *Keyword;
  DEVICE_NODE_BUILDER Builder;
  KEYWORD_DATA Data;
  const FIXED_NODE_LAYOUT *Layout;  // NULL: not a fixed-layout row
};

// Every builder a row may name, once; a row stores its index here.
constexpr DEVICE_NODE_BUILDER kNodeBuilders[] = {
    BuildPathNode,   BuildGenericNode, BuildFixedNode,     BuildVendorNode,  BuildPnpAcpiNode, BuildUsbClassNode,
    BuildAcpiExNode, BuildAcpiExpNode, BuildAcpiAdrNode,   BuildUsbWwidNode, BuildIpv4Node,    BuildIpv6Node,
    BuildIscsiNode,  BuildUriNode,     BuildBluetoothNode, BuildWiFiNode,    BuildHdNode,      BuildBbsNode,
};
constexpr UINTN kNodeBuilderCount = sizeof(kNodeBuilders) / sizeof(kNodeBuilders[0]);

constexpr KEYWORD_ROW kKeywordRows[] = {
    {"Path", BuildPathNode, {}},
    {"HardwarePath", BuildGenericNode, OfType(HARDWARE_DEVICE_PATH)},
    {"Pci", kPciLayout},
    {"PcCard", kPcCardLayout},
    {"MemoryMapped", kMemoryMappedLayout},
    {"VenHw", BuildVendorNode, kHardwareVendor},
    {"Ctrl", kCtrlLayout},
    {"BMC", kBmcLayout},
    {"AcpiPath", BuildGenericNode, OfType(ACPI_DEVICE_PATH)},
    {"Acpi", kAcpiLayout},
    {"PciRoot", BuildPnpAcpiNode, UINT16{0x0A03}},
    {"PcieRoot", BuildPnpAcpiNode, UINT16{0x0A08}},
    {"Floppy", BuildPnpAcpiNode, UINT16{0x0604}},
    {"Keyboard", BuildPnpAcpiNode, UINT16{0x0301}},
    {"Serial", BuildPnpAcpiNode, UINT16{0x0501}},
    {"ParallelPort", BuildPnpAcpiNode, UINT16{0x0401}},
    {"AcpiEx", BuildAcpiExNode, {}},
    {"AcpiExp", BuildAcpiExpNode, {}},
    {"AcpiAdr", BuildAcpiAdrNode, {}},
    {"Msg", BuildGenericNode, OfType(MESSAGING_DEVICE_PATH)},
    {"Ata", kAtaLayout},
    {"Scsi", kScsiLayout},
    {"Fibre", kFibreLayout},
    {"FibreEx", kFibreExLayout},
    {"I1394", kI1394Layout},
    {"USB", kUsbLayout},
    {"I2O", kI2oLayout},
    {"Infiniband", kInfinibandLayout},
    {"VenMsg", BuildVendorNode, kMessagingVendor},
    {"VenPcAnsi", kPcAnsiLayout},
    {"VenVt100", kVt100Layout},
    {"VenVt100Plus", kVt100PlusLayout},
    {"VenUtf8", kVtUtf8Layout},
    {"UartFlowCtrl", kUartFlowCtrlLayout},
    {"SAS", kSasLayout},
    {"SasEx", kSasExLayout},
    {"NVMe", kNvmeLayout},
    {"UFS", kUfsLayout},
    {"SD", kSdLayout},
    {"DebugPort", kDebugPortLayout},
    {"MAC", kMacLayout},
    {"IPv4", BuildIpv4Node, {}},
    {"IPv6", BuildIpv6Node, {}},
    {"Uart", kUartLayout},
    {"UsbClass", BuildUsbClassNode, USB_CLASS_SELECTOR{kUsbClassFromText, kUsbClassFromText}},
    {"UsbAudio", BuildUsbClassNode, UsbClassOf(0x01)},
    {"UsbCDCControl", BuildUsbClassNode, UsbClassOf(0x02)},
    {"UsbHID", BuildUsbClassNode, UsbClassOf(0x03)},
    {"UsbImage", BuildUsbClassNode, UsbClassOf(0x06)},
    {"UsbPrinter", BuildUsbClassNode, UsbClassOf(0x07)},
    {"UsbMassStorage", BuildUsbClassNode, UsbClassOf(0x08)},
    {"UsbHub", BuildUsbClassNode, UsbClassOf(0x09)},
    {"UsbCDCData", BuildUsbClassNode, UsbClassOf(0x0A)},
    {"UsbSmartCard", BuildUsbClassNode, UsbClassOf(0x0B)},
    {"UsbVideo", BuildUsbClassNode, UsbClassOf(0x0E)},
    {"UsbDiagnostic", BuildUsbClassNode, UsbClassOf(0xDC)},
    {"UsbWireless", BuildUsbClassNode, UsbClassOf(0xE0)},
    {"UsbDeviceFirmwareUpdate", BuildUsbClassNode, UsbSubClassOf(0xFE, 0x01)},
    {"UsbIrdaBridge", BuildUsbClassNode, UsbSubClassOf(0xFE, 0x02)},
    {"UsbTestAndMeasurement", BuildUsbClassNode, UsbSubClassOf(0xFE, 0x03)},
    {"UsbWwid", BuildUsbWwidNode, {}},
    {"Unit", kUnitLayout},
    {"iSCSI", BuildIscsiNode, {}},
    {"Vlan", kVlanLayout},
    {"Uri", BuildUriNode, {}},
    {"Bluetooth", BuildBluetoothNode, {}},
    {"Wi-Fi", BuildWiFiNode, {}},
    {"MediaPath", BuildGenericNode, OfType(MEDIA_DEVICE_PATH)},
    {"HD", BuildHdNode, {}},
    {"CDROM", kCdromLayout},
    {"VenMedia", BuildVendorNode, kMediaVendor},
    {"Media", kMediaLayout},
    {"Fv", kFvLayout},
    {"FvFile", kFvFileLayout},
    {"Offset", kOffsetLayout},
    {"RamDisk", kRamDiskLayout},
    {"VirtualDisk", kVirtualDiskLayout},
    {"VirtualCD", kVirtualCdLayout},
    {"PersistentVirtualDisk", kPersistentVirtualDiskLayout},
    {"PersistentVirtualCD", kPersistentVirtualCdLayout},
    {"BbsPath", BuildGenericNode, OfType(BBS_DEVICE_PATH)},
    {"BBS", BuildBbsNode, {}},
    {"Sata", kSataLayout},
};
constexpr UINTN kKeywordCount = sizeof(kKeywordRows) / sizeof(kKeywordRows[0]);

constexpr UINTN TextLength(const char *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    Length++;
  }
  return Length;
}

// The index of Builder in kNodeBuilders; kNodeBuilderCount when it is missing.
constexpr UINTN BuilderIndex(DEVICE_NODE_BUILDER Builder) {
  UINTN Index = 0;
  while (Index < kNodeBuilderCount && kNodeBuilders[Index] != Builder) {
    Index++;
  }
  return Index;
}

constexpr UINTN KeywordTextSize() {
  UINTN Size = 0;
  for (const KEYWORD_ROW &Row : kKeywordRows) {
    Size += TextLength(Row.Keyword) + 1;
  }
  return Size;
}

constexpr UINTN FieldCount(const FIXED_NODE_LAYOUT &Layout) {
  UINTN Count = 0;
  while (Count < kMaxNodeFields && Layout.Fields[Count].Width != 0) {
    Count++;
  }
  return Count;
}

constexpr UINTN FixedLayoutCount() {
  UINTN Count = 0;
  for (const KEYWORD_ROW &Row : kKeywordRows) {
    Count += Row.Layout != nullptr ? 1 : 0;
  }
  return Count;
}

constexpr UINTN FixedFieldCount() {
  UINTN Count = 0;
  for (const KEYWORD_ROW &Row : kKeywordRows) {
    Count += Row.Layout != nullptr ? FieldCount(*Row.Layout) : 0;
  }
  return Count;
}

constexpr BOOLEAN EveryBuilderListed() {
  for (const KEYWORD_ROW &Row : kKeywordRows) {
    if (BuilderIndex(Row.Builder) == kNodeBuilderCount) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(EveryBuilderListed(), "every builder a row names is in kNodeBuilders");
static_assert(FixedLayoutCount() <= 0xFF && FixedFieldCount() <= 0xFF, "layout and field indexes fit a byte");

typedef struct {
  DEVICE_PATH_KEYWORD Rows[kKeywordCount];
  PACKED_NODE_LAYOUT Layouts[FixedLayoutCount()];
  NODE_FIELD Fields[FixedFieldCount()];
  char Text[KeywordTextSize()];
} KEYWORD_TABLE;

constexpr KEYWORD_TABLE PackKeywordRows() {
  KEYWORD_TABLE Table = {};
  UINTN Offset = 0;
  UINTN Layouts = 0;
  UINTN Fields = 0;
  for (UINTN Index = 0; Index < kKeywordCount; Index++) {
    const KEYWORD_ROW &Row = kKeywordRows[Index];
    DEVICE_PATH_KEYWORD &Packed = Table.Rows[Index];
    Packed.Builder = static_cast<UINT8>(BuilderIndex(Row.Builder));
    Packed.Data = Row.Data;
    if (Row.Layout != nullptr) {
      const FIXED_NODE_LAYOUT &Layout = *Row.Layout;
      UINTN Count = FieldCount(Layout);
      Table.Layouts[Layouts] = {Layout.Type,
                                Layout.SubType,
                                Layout.Length,
                                Layout.GuidOffset,
                                Layout.Guid,
                                static_cast<UINT8>(Fields),
                                static_cast<UINT8>(Count)};
      for (UINTN Field = 0; Field < Count; Field++) {
        Table.Fields[Fields++] = Layout.Fields[Field];
      }
      Packed.Data = FIXED_LAYOUT_INDEX{static_cast<UINT8>(Layouts)};
      Layouts++;
    }
    for (const char *Character = Row.Keyword; *Character != '\0'; Character++) {
      Table.Text[Offset++] = *Character;
    }
    Table.Text[Offset++] = '\0';
  }
  return Table;
}

constexpr KEYWORD_TABLE mDevicePathKeywordTable = PackKeywordRows();

}  // namespace

const DEVICE_PATH_KEYWORD *DevicePathKeywordRow(UINTN Index) {
  return Index < kKeywordCount ? &mDevicePathKeywordTable.Rows[Index] : nullptr;
}

const char *DevicePathKeywordText(const DEVICE_PATH_KEYWORD *Row) {
  const char *Keyword = mDevicePathKeywordTable.Text;
  for (const DEVICE_PATH_KEYWORD *Earlier = mDevicePathKeywordTable.Rows; Earlier != Row; Earlier++) {
    Keyword += TextLength(Keyword) + 1;
  }
  return Keyword;
}

UINTN DevicePathKeywordLength(const DEVICE_PATH_KEYWORD *Row) { return TextLength(DevicePathKeywordText(Row)); }

DEVICE_NODE_BUILDER DevicePathKeywordBuilder(const DEVICE_PATH_KEYWORD *Row) { return kNodeBuilders[Row->Builder]; }

EFI_DEVICE_PATH_PROTOCOL *BuildDevicePathKeywordNode(const DEVICE_PATH_KEYWORD *Row, CHAR16 *Params) {
  return kNodeBuilders[Row->Builder](Params, Row->Data);
}

const PACKED_NODE_LAYOUT &FixedNodeLayout(const KEYWORD_DATA &Data) { return mDevicePathKeywordTable.Layouts[Data.Layout.Index]; }

const NODE_FIELD *FixedNodeFields(const PACKED_NODE_LAYOUT &Layout) { return &mDevicePathKeywordTable.Fields[Layout.FirstField]; }

// A row matches when its keyword, widened character by character, starts
// the text and a '(' follows with a ')' somewhere after it.
const DEVICE_PATH_KEYWORD *FindDevicePathKeyword(const CHAR16 *Text) {
  const char *Next = mDevicePathKeywordTable.Text;
  for (const DEVICE_PATH_KEYWORD &Row : mDevicePathKeywordTable.Rows) {
    const char *Keyword = Next;
    Next += TextLength(Next) + 1;
    const CHAR16 *Character = Text;
    while (*Keyword != '\0' && *Character == static_cast<UINT8>(*Keyword)) {
      Keyword++;
      Character++;
    }
    if (*Keyword != '\0' || *Character != u'(') {
      continue;
    }
    while (*Character != u'\0' && *Character != u')') {
      Character++;
    }
    if (*Character == u')') {
      return &Row;
    }
  }
  return nullptr;
}
