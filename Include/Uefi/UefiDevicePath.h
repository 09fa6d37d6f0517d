/* The device path node header. Nodes are packed back to back, so a node may
   start at any address: Length is two bytes, low byte first. */
#ifndef UEFI_DEVICE_PATH_H_
#define UEFI_DEVICE_PATH_H_

#include "UefiBaseTypes.h"

typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
UEFI_STATIC_ASSERT(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path header is 4 bytes");
UEFI_STATIC_ASSERT(UEFI_ALIGNOF(EFI_DEVICE_PATH_PROTOCOL) == 1, "device path nodes are unaligned");

#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F

#define HW_PCI_DP 0x01
#define ACPI_DP 0x01
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_FILEPATH_DP 0x04
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

/* Media / Hard Drive node: the fields the partition search reads. */
#define HARDDRIVE_NODE_LENGTH 42
#define HARDDRIVE_SIGNATURE_OFFSET 24
#define HARDDRIVE_MBR_TYPE_OFFSET 40
#define HARDDRIVE_SIGNATURE_TYPE_OFFSET 41
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

#endif
