/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* The device path node header. Nodes are packed back to back, so a node may
   start at any address: Length is two bytes, low byte first. */
#ifndef UEFI_DEVICE_PATH_H_
#define UEFI_DEVICE_PATH_H_

#include "UefiBaseTypes.h"

/* Defines how to recognise the nodes of a device path and how to step through them. A walker reads
   Type first, then SubType, whose meaning depends on the type, and moves on by Length, which
   covers the header too. Bytes 2A 00 give 0x2A + 0x00 * 256 = 42, the hard drive node. The walk
   stops at an end node, and a Length below 4 can never be valid. */
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
UEFI_STATIC_ASSERT(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path header is 4 bytes");
/* A UINT16 Length would raise the alignment to 2 and make access to a node at an odd address
   undefined. */
UEFI_STATIC_ASSERT(UEFI_ALIGNOF(EFI_DEVICE_PATH_PROTOCOL) == 1, "device path nodes are unaligned");

#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F

/* Subtypes by type. */
#define HW_PCI_DP 0x01
#define HW_PCCARD_DP 0x02
#define HW_MEMMAP_DP 0x03
#define HW_VENDOR_DP 0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP 0x06

/* Subtype values repeat between types: 0x01 is HW_PCI_DP, ACPI_DP or MSG_ATAPI_DP, so compare Type
   before SubType. */
#define ACPI_DP 0x01
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP 0x03

#define MSG_ATAPI_DP 0x01
#define MSG_SCSI_DP 0x02
#define MSG_FIBRECHANNEL_DP 0x03
#define MSG_1394_DP 0x04
#define MSG_USB_DP 0x05
#define MSG_I2O_DP 0x06
#define MSG_INFINIBAND_DP 0x09
#define MSG_VENDOR_DP 0x0A
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MSG_IPv6_DP 0x0D
#define MSG_UART_DP 0x0E
#define MSG_USB_CLASS_DP 0x0F
#define MSG_USB_WWID_DP 0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP 0x12
#define MSG_ISCSI_DP 0x13
#define MSG_VLAN_DP 0x14
#define MSG_FIBRECHANNELEX_DP 0x15
#define MSG_SASEX_DP 0x16
#define MSG_NVME_NAMESPACE_DP 0x17
#define MSG_URI_DP 0x18
#define MSG_UFS_DP 0x19
#define MSG_SD_DP 0x1A
#define MSG_BLUETOOTH_DP 0x1B
#define MSG_WIFI_DP 0x1C

#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_CDROM_DP 0x02
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_PROTOCOL_DP 0x05
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define MEDIA_PIWG_FW_VOL_DP 0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP 0x09

#define BBS_BBS_DP 0x01

#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
/* Ends one instance, with another path following; only subtype 0xFF ends the whole. */
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

/* Media / Hard Drive node: the fields the partition search reads. */
#define HARDDRIVE_NODE_LENGTH 42
/* The signature takes 16 bytes, 24 to 39, and the two type bytes at 40 and 41 complete the 42-byte
   node. */
#define HARDDRIVE_SIGNATURE_OFFSET 24
#define HARDDRIVE_MBR_TYPE_OFFSET 40
#define HARDDRIVE_SIGNATURE_TYPE_OFFSET 41
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

#endif
