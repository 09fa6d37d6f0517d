// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool devpath: a text device path converted as the driver converts
// its settings, shown as hexadecimal or as a table of nodes.
#include "Commands.h"
#include "ToolSupport.h"

#include <Library/DevicePathCheck/DevicePathTextCheck.h>
#include <Library/DevicePathText/DevicePathText.h>
#include <Library/FirmwareServices/PoolBuffer.h>

#include <cstdio>
#include <iostream>

namespace {

// Converts one text argument to a binary device path and prints it as JSON, as plain hexadecimal
// or as a table. With --strict the text is checked before the conversion; in either case a result
// without a node is refused before anything is printed. The JSON and table forms walk the packed
// nodes by their own lengths and get a readable kind for each from NodeKind, which looks it up in
// kNodeKinds.
const char kUsage[] = "usage: capsule-tool devpath [--json] [--hex] [--strict] TEXT\n"
                      "Converts a UEFI text device path as the driver does.\n"
                      "  --hex     the whole binary path, end node included, as one line of hexadecimal\n"
                      "  --strict  refuse text the driver would read otherwise than written: unbalanced\n"
                      "            parentheses, text after a node, an unknown or miscased keyword (which\n"
                      "            would become a file path), a value too large for its field, no node\n"
                      "  --json    the text, the whole path as hexadecimal and its nodes as one JSON object\n"
                      "Without --hex: one row per node with its offset, type, subtype, length, kind and bytes.\n";

// One row of the lookup table; Type and SubType form the key together, as the same subtype number
// means something else under another type.
struct NODE_KIND {
  UINT8 Type;
  UINT8 SubType;
  const char *Name;
};

// Searched from the top for an exact pair, so the order of the rows has no effect on the result as
// long as no pair appears twice. A node kind missing here is still shown, under its type's name.
constexpr NODE_KIND kNodeKinds[] = {
    {0x01, 0x01, "Hardware / PCI"},
    {0x01, 0x02, "Hardware / PC Card"},
    {0x01, 0x03, "Hardware / Memory mapped"},
    {0x01, 0x04, "Hardware / Vendor"},
    {0x01, 0x05, "Hardware / Controller"},
    {0x01, 0x06, "Hardware / BMC"},
    {0x02, 0x01, "ACPI / ACPI"},
    {0x02, 0x02, "ACPI / Expanded ACPI"},
    {0x02, 0x03, "ACPI / ADR"},
    {0x03, 0x01, "Messaging / ATAPI"},
    {0x03, 0x02, "Messaging / SCSI"},
    {0x03, 0x03, "Messaging / Fibre Channel"},
    {0x03, 0x04, "Messaging / 1394"},
    {0x03, 0x05, "Messaging / USB"},
    {0x03, 0x06, "Messaging / I2O"},
    {0x03, 0x09, "Messaging / InfiniBand"},
    {0x03, 0x0A, "Messaging / Vendor"},
    {0x03, 0x0B, "Messaging / MAC address"},
    {0x03, 0x0C, "Messaging / IPv4"},
    {0x03, 0x0D, "Messaging / IPv6"},
    {0x03, 0x0E, "Messaging / UART"},
    {0x03, 0x0F, "Messaging / USB class"},
    {0x03, 0x10, "Messaging / USB WWID"},
    {0x03, 0x11, "Messaging / Logical unit"},
    {0x03, 0x12, "Messaging / SATA"},
    {0x03, 0x13, "Messaging / iSCSI"},
    {0x03, 0x14, "Messaging / VLAN"},
    {0x03, 0x15, "Messaging / Fibre Channel Ex"},
    {0x03, 0x16, "Messaging / SAS Ex"},
    {0x03, 0x17, "Messaging / NVMe namespace"},
    {0x03, 0x18, "Messaging / URI"},
    {0x03, 0x19, "Messaging / UFS"},
    {0x03, 0x1A, "Messaging / SD"},
    {0x03, 0x1B, "Messaging / Bluetooth"},
    {0x03, 0x1C, "Messaging / Wi-Fi"},
    {0x04, 0x01, "Media / Hard drive"},
    {0x04, 0x02, "Media / CD-ROM"},
    {0x04, 0x03, "Media / Vendor"},
    {0x04, 0x04, "Media / File path"},
    {0x04, 0x05, "Media / Media protocol"},
    {0x04, 0x06, "Media / Firmware file"},
    {0x04, 0x07, "Media / Firmware volume"},
    {0x04, 0x08, "Media / Relative offset range"},
    {0x04, 0x09, "Media / RAM disk"},
    {0x05, 0x01, "BBS / BBS"},
    {0x7F, 0x01, "End / End of instance"},
    {0x7F, 0xFF, "End / End of path"},
};

// Tries the exact pair first and then falls back to the type alone: type 0x03 with subtype 0x20
// gives "Messaging / unknown subtype", and type 0x06 gives "Unknown / unknown subtype".
std::string NodeKind(UINT8 Type, UINT8 SubType) {
  for (const NODE_KIND &Kind : kNodeKinds) {
    if (Kind.Type == Type && Kind.SubType == SubType) {
      return Kind.Name;
    }
  }
  static const char *const kTypeNames[] = {"Unknown", "Hardware", "ACPI", "Messaging", "Media", "BBS"};
  // The names are indexed by type, so the bound of 6 must match their number. 0x7F lies far
  // outside the array and is handled before the index is used.
  const char *TypeName = Type == 0x7F ? "End" : Type < 6 ? kTypeNames[Type] : "Unknown";
  return std::string(TypeName) + " / unknown subtype";
}

}  // namespace

int DevicePathCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"--hex", false}, {"--strict", false}, {"--json", false}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  // A path with spaces must be quoted in the shell; otherwise it arrives as several arguments and
  // is refused here.
  if (Parsed.Positional.size() != 1) {
    throw USAGE_ERROR("exactly one TEXT is expected");
  }
  std::u16string Text = Utf8ToUcs2(Parsed.Positional[0]);
  DEVICE_PATH_TEXT_FAULT Fault;
  // The check runs only with --strict, and Fault is read only after the check has failed. Without
  // the option the text goes to the converter as it is, which may read it otherwise than written.
  if (Parsed.Has("--strict") && !CheckDevicePathText(Text.c_str(), &Fault)) {
    char Description[768];
    DescribeDevicePathTextFault(Text.c_str(), &Fault, Description, sizeof(Description));
    throw TOOL_ERROR("\"" + Parsed.Positional[0] + "\": " + Description);
  }
  // The converted path is allocated from the pool and released by its owner on each return and
  // throw; Bytes below points into it and is valid only as long as Path.
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(ConvertTextToDevicePath(Text.c_str()));
  UINTN Size = Path ? GetDevicePathSize(Path.Get()) : 0;
  if (Size == 0) {
    throw TOOL_ERROR("\"" + Parsed.Positional[0] + "\" converts to no device path");
  }
  // The size of one node header, 4 bytes, is that of an end node alone: the conversion worked but
  // found no node in the text.
  if (Size == sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    throw TOOL_ERROR("\"" + Parsed.Positional[0] + "\" converts to the empty device path (no node)");
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path.Get());
  // Tested before --hex, so JSON is printed when both options are given; it carries the
  // hexadecimal form anyway.
  if (Parsed.Has("--json")) {
    std::string Out = "{\"schemaVersion\": 1, \"text\": " + JsonText(Parsed.Positional[0]) +
                      ", \"size\": " + std::to_string(Size) + ", \"hex\": " + JsonText(HexText(Bytes, Size)) +
                      ", \"nodes\": [";
    // PciRoot(0x0)/Pci(0x1,0x0) has nodes of 12, 6 and 4 bytes, which gives the offsets 0, 12 and
    // 18 and a size of 22.
    for (UINTN Offset = 0; Offset < Size;) {
      const EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
      UINT16 Length = DevicePathNodeLength(Node);
      // Numbers are decimal in the JSON, so the end node's type reads 127 where the table shows
      // 0x7f. The comma is left out at offset 0, which only the first node has.
      Out += std::string(Offset == 0 ? "" : ", ") + "{\"offset\": " + std::to_string(Offset) +
             ", \"type\": " + std::to_string(Node->Type) + ", \"subtype\": " + std::to_string(Node->SubType) +
             ", \"length\": " + std::to_string(Length) +
             ", \"kind\": " + JsonText(NodeKind(Node->Type, Node->SubType)) +
             ", \"bytes\": " + JsonText(HexText(Bytes + Offset, Length)) + "}";
      // Tested after the node has been added, so the end node is part of the list.
      if (IsDevicePathEnd(Node)) {
        break;
      }
      Offset += Length;
    }
    std::cout << Out << "]}\n";
    return kExitSuccess;
  }
  if (Parsed.Has("--hex")) {
    std::cout << HexText(Bytes, Size) << "\n";
    return kExitSuccess;
  }
  std::printf("%-6s  %-4s  %-7s  %-6s  %-30s  %s\n", "offset", "type", "subtype", "length", "kind", "bytes");
  // GetDevicePathSize has walked this path already: every node lies inside Size.
  for (UINTN Offset = 0; Offset < Size;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    UINT16 Length = DevicePathNodeLength(Node);
    // The wider gap after the subtype keeps the columns under their headings: four characters and
    // five spaces equal the heading's seven and two. The offset is cast because %llu needs that
    // exact type whatever the width of UINTN.
    std::printf("%-6llu  0x%02x  0x%02x     %-6u  %-30s  %s\n", static_cast<unsigned long long>(Offset), Node->Type,
                Node->SubType, Length, NodeKind(Node->Type, Node->SubType).c_str(),
                HexText(Bytes + Offset, Length).c_str());
    if (IsDevicePathEnd(Node)) {
      break;
    }
    Offset += Length;
  }
  return kExitSuccess;
}
