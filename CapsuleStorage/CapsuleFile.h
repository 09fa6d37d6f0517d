/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The capsule file in the root directory of the chosen volume.
#ifndef CAPSULE_FILE_H_
#define CAPSULE_FILE_H_

#include "CapsuleContainer.h"
#include "CapsuleStoragePrivate.h"

#include <Library/FirmwareServices/FileHandle.h>
#include <Library/FirmwareServices/PoolBuffer.h>

// Writes the image of List, straight from the caller's capsules, under the
// first name that takes it whole, flushed, and leaves it open in
// Private->File; *Written then describes it (partition, name, size and the
// CRC-32 of the bytes written, Source RecordedBySave). A name that fails is
// deleted (a directory under it is skipped, never deleted) and the next is
// tried; when none takes it, the status of the last failing step.
EFI_STATUS WriteCapsuleFile(CAPSULE_STORAGE_PRIVATE *Private, const CAPSULE_SAVE_LIST *List, RECORDED_IMAGE *Written);
// Reads, among the names that may hold *Image, the first that reads
// completely and holds it (JudgeCapsuleFile): a file that is corrupt or
// holds another image is closed and the next name tried. On success hands
// out the open file in *File, its contents in *Buffer (*BufferSize bytes)
// and their layout; on failure both are left as they were and the status is
// EFI_VOLUME_CORRUPTED when a name held a corrupt file, else that of the
// last name's failure (EFI_NOT_FOUND for one that holds another image).
EFI_STATUS OpenCapsuleFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const CHAR16 *const *FileNames,
                           UINTN FileNameCount, const RECORDED_IMAGE *Image, FILE_HANDLE *File,
                           POOL_BUFFER<VOID> *Buffer, UINTN *BufferSize, CAPSULE_IMAGE_LAYOUT *Layout);
// TRUE when a name on FileSystem holds *Image, as OpenCapsuleFile finds it.
BOOLEAN HoldsRecordedImage(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const CHAR16 *const *FileNames,
                           UINTN FileNameCount, const RECORDED_IMAGE *Image);
// What the driver reads of a file's EFI_FILE_INFO.
struct FILE_FACTS {
  UINT64 FileSize;
  UINT64 Attribute;
};
// Reads the file's EFI_FILE_INFO (through a pool buffer freed again) into
// *Facts: the firmware's failure to fill it, EFI_OUT_OF_RESOURCES, or
// EFI_DEVICE_ERROR for a record too short to read; *Facts is left as it was
// then.
EFI_STATUS GetFileFacts(EFI_FILE_PROTOCOL *File, FILE_FACTS *Facts);
// The volume's EFI_FILE_SYSTEM_INFO in *Info, read through its root folder:
// the firmware's failure, EFI_OUT_OF_RESOURCES, or EFI_DEVICE_ERROR for a
// record too short to read; *Info is left as it was then.
EFI_STATUS GetVolumeInfo(POOL_BUFFER<EFI_FILE_SYSTEM_INFO> *Info, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem);

#endif
