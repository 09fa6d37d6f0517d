/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Choosing the GPT EFI system partition that holds the capsule file.
#ifndef PARTITION_LOCATOR_H_
#define PARTITION_LOCATOR_H_

#include <Uefi/Uefi.h>

// What the search does with the partition GUID; the values are the op codes
// that search.
enum LOCATE_MODE : UINTN {
  LOCATE_MODE_RESTORE = 1,  // take only the partition whose GUID is *PartitionGuid (zero or NULL: any)
  LOCATE_MODE_STORE = 3,    // record the GUID of the partition found in *PartitionGuid
};

EFI_STATUS LocateSystemPartition(LOCATE_MODE Mode, const CHAR16 *DevicePathText, EFI_GUID *PartitionGuid,
                                 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **FileSystem);

#endif
