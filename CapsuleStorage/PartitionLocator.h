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

// What a check learnt of a qualifying volume.
enum PARTITION_VERDICT : UINT8 {
  PartitionHoldsImage,  // the one looked for
  PartitionNotRead,     // a step failed before it was known: it may still be the one
  PartitionLacksImage,  // read, and not the one
};

// Tells what a qualifying volume is to the search.
typedef PARTITION_VERDICT (*PARTITION_CHECK)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const VOID *Context);

// The first qualifying partition's volume in *FileSystem (untouched on
// failure: EFI_NOT_FOUND, or EFI_INVALID_PARAMETER for a text that does not
// convert). With Check, when more than one partition qualifies (a disk
// cloned from another carries the same partition GUID), the first that
// holds the image is taken; when none does, the first that could not be
// read (a failed call is no proof that the image is not there, and the load
// reads it again), and only then the first qualifying one. A single
// qualifying partition is taken without asking Check.
EFI_STATUS LocateSystemPartition(LOCATE_MODE Mode, const CHAR16 *DevicePathText, EFI_GUID *PartitionGuid,
                                 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **FileSystem, PARTITION_CHECK Check = nullptr,
                                 const VOID *Context = nullptr);

#endif
