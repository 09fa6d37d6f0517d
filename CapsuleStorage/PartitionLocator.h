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

// Tells whether a qualifying volume is the one looked for.
typedef BOOLEAN (*PARTITION_CHECK)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const VOID *Context);

// The first qualifying partition's volume in *FileSystem (untouched on
// failure: EFI_NOT_FOUND, or EFI_INVALID_PARAMETER for a text that does not
// convert). With Check, when more than one partition qualifies (a disk
// cloned from another carries the same partition GUID), the first that
// Check accepts is taken, and the first qualifying one when none is; a single
// qualifying partition is taken without asking Check.
EFI_STATUS LocateSystemPartition(LOCATE_MODE Mode, const CHAR16 *DevicePathText, EFI_GUID *PartitionGuid,
                                 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **FileSystem, PARTITION_CHECK Check = nullptr,
                                 const VOID *Context = nullptr);

#endif
