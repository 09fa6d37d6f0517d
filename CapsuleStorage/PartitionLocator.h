// Choosing the GPT EFI system partition that holds the capsule file.
#ifndef PARTITION_LOCATOR_H_
#define PARTITION_LOCATOR_H_

#include <Uefi/Uefi.h>

#define LOCATE_MODE_RESTORE 1 /* match the requested partition GUID */
#define LOCATE_MODE_STORE 3   /* record the GUID of the partition found */

EFI_STATUS LocateSystemPartition(UINTN Mode, const CHAR16 *DevicePathText, EFI_GUID *PartitionGuid,
                                 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **FileSystem);

#endif
