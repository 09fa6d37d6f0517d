/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The GPT EFI system partitions that may hold the capsule file, one after
// the other in the firmware's handle order.
#ifndef PARTITION_LOCATOR_H_
#define PARTITION_LOCATOR_H_

#include <Uefi/Uefi.h>

#include <Library/FirmwareServices/HandleBuffer.h>

#include <CapsuleStorage/SettingDevicePath.h>

// One qualifying partition: its volume and its GPT partition GUID.
struct SYSTEM_PARTITION {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  EFI_GUID PartitionGuid;
};

// The handles with the system partition marker, a file system, a device
// path and block I/O, whose first Hard Drive node carries a GUID signature
// and whose path starts with the storage device path (when one is set; a
// text that converts to the empty path lets none pass).
class SYSTEM_PARTITIONS {
public:
  // Takes the path of the storage setting DevicePathText (NULL: no
  // narrowing) from DevicePathBytes, the bytes the configure step converted
  // it to, or converts the text (SETTING_DEVICE_PATH), and lists the marked
  // handles: EFI_INVALID_PARAMETER the setting gives no path; EFI_NOT_FOUND
  // no handle carries the marker (or no pool for the list).
  EFI_STATUS Start(const CHAR16 *DevicePathText, const UINT8 *DevicePathBytes);
  // The next qualifying partition in *Partition; FALSE after the last.
  BOOLEAN Next(SYSTEM_PARTITION *Partition);

private:
  const CHAR16 *mText = nullptr;
  SETTING_DEVICE_PATH mPrefix;
  UINTN mPrefixLength = 0;
  HANDLE_BUFFER mHandles;
  UINTN mNext = 0;
};

#endif
