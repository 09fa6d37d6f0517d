// The capsule file in the root directory of the chosen volume.
#ifndef CAPSULE_FILE_H_
#define CAPSULE_FILE_H_

#include "CapsuleStoragePrivate.h"

EFI_STATUS WriteCapsuleFile(CAPSULE_STORAGE_PRIVATE *Private);
EFI_STATUS OpenCapsuleFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const CHAR16 *const *FileNames,
                           UINTN FileNameCount, EFI_FILE_PROTOCOL **File, VOID **Buffer, UINTN *BufferSize);
EFI_FILE_INFO *GetFileInfo(EFI_FILE_PROTOCOL *File);
EFI_STATUS GetVolumeInfo(EFI_FILE_SYSTEM_INFO **Info, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem);

#endif
