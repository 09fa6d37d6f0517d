// The capsule file in the root directory of the chosen volume.
#ifndef CAPSULE_FILE_H_
#define CAPSULE_FILE_H_

#include "CapsuleContainer.h"
#include "CapsuleStoragePrivate.h"

// Writes the image of List, straight from the caller's capsules, under the
// first name that takes it whole, flushed, and leaves it open in
// Private->File. A name that fails is deleted (a directory under it is
// skipped, never deleted) and the next is tried; when none takes it, the
// status of the last failing step.
EFI_STATUS WriteCapsuleFile(CAPSULE_STORAGE_PRIVATE *Private, const CAPSULE_SAVE_LIST *List);
// Reads the first name that opens and reads completely and, when
// ExpectedImageSize is not 0, whose image has that size (a sound image of
// another size is closed as stale, EFI_NOT_FOUND); on success hands out the
// open file and a pool buffer with its contents.
EFI_STATUS OpenCapsuleFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const CHAR16 *const *FileNames,
                           UINTN FileNameCount, UINTN ExpectedImageSize, EFI_FILE_PROTOCOL **File, VOID **Buffer,
                           UINTN *BufferSize);
// The file's EFI_FILE_INFO in a new pool buffer, or NULL.
EFI_FILE_INFO *GetFileInfo(EFI_FILE_PROTOCOL *File);
EFI_STATUS GetVolumeInfo(EFI_FILE_SYSTEM_INFO **Info, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem);

#endif
