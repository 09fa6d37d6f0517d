/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The capsule file in the root directory of the chosen volume.
#ifndef CAPSULE_FILE_H_
#define CAPSULE_FILE_H_

#include "CapsuleContainer.h"
#include "PendingRecordFormat.h"
#include "StoredImage.h"

#include <Library/FirmwareServices/FileHandle.h>
#include <Library/FirmwareServices/PoolBuffer.h>

// Writes the image of List, straight from the caller's capsules, under the
// first of the volume's names that takes it whole, flushed, and leaves it
// open in *File; *Written then describes it (partition PartitionGuid, name,
// size and the XXH64 of the bytes written, Source RecordedBySave). The name
// KeptName (the one a pending record names on this partition;
// FileNameCount or more for none) is neither written nor deleted. A name
// that fails is deleted (a directory under it is skipped, never deleted) and
// the next is tried; when none takes it, the status of the last failing step
// (EFI_NOT_FOUND when no name was tried), and *File is empty.
EFI_STATUS WriteCapsuleFile(const CAPSULE_VOLUME &Volume, const EFI_GUID &PartitionGuid, const CAPSULE_SAVE_LIST *List,
                            UINTN KeptName, FILE_HANDLE *File, RECORDED_IMAGE *Written);
// Reads, among the names that may hold *Image, the first that reads
// completely and holds it (JudgeCapsuleFile): a file that is corrupt or
// holds another image is closed and the next name tried. On success hands
// out the open file in *File, its contents in *Buffer (*BufferSize bytes)
// and their layout; on failure both are left as they were and the status is
// EFI_VOLUME_CORRUPTED when a name held a corrupt file, else that of the
// last name's failure (EFI_NOT_FOUND for one that holds another image).
// *Finding (when not NULL) is the worst of what the names held, in the
// order of the CAPSULE_STORAGE_FOUND_ values: no file, another image, a
// corrupt one, and worst a step that failed before what a name holds was
// learnt (the volume, a file or the pool could not be had);
// CAPSULE_STORAGE_FOUND_IMAGE on success.
EFI_STATUS OpenCapsuleFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const CAPSULE_FILE_NAME *FileNames,
                           UINTN FileNameCount, const RECORDED_IMAGE *Image, FILE_HANDLE *File,
                           POOL_BUFFER<VOID> *Buffer, UINTN *BufferSize, CAPSULE_IMAGE_LAYOUT *Layout,
                           UINT8 *Finding = nullptr);
// What a candidate volume of op 1 holds of the recorded image.
enum CANDIDATE_VERDICT : UINT8 {
  CandidateHoldsImage,  // a name holds it, as OpenCapsuleFile finds it
  CandidateNotRead,     // a step failed before that was learnt: it may still hold it
  CandidateLacksImage,  // read, and no name holds it
};
CANDIDATE_VERDICT JudgeCandidate(const CAPSULE_VOLUME &Volume, const RECORDED_IMAGE *Image);

// Removes the file under FileNames[NameIndex] on FileSystem, a directory
// under that name excepted (EFI_ACCESS_DENIED): the failing step's status,
// EFI_SUCCESS when it is gone or was not there.
EFI_STATUS RemoveCapsuleFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const CAPSULE_FILE_NAME *FileNames,
                             UINTN NameIndex);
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
