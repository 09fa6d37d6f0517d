/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* Simple file system and file protocols, and the two GetInfo records. */
#ifndef UEFI_FILE_PROTOCOLS_H_
#define UEFI_FILE_PROTOCOLS_H_

#include "UefiBaseTypes.h"

/* Gives access to files on a volume through two tables of function pointers. OpenVolume yields the
   root directory as an EFI_FILE_PROTOCOL, and Open on that object yields further ones, each of
   which must be closed. Each call takes the object itself as This, since the firmware has no other
   way to know which file is meant. GetInfo and SetInfo carry the two records at the end, chosen by
   a GUID. */
typedef struct EFI_FILE_PROTOCOL EFI_FILE_PROTOCOL;
typedef struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                                        EFI_FILE_PROTOCOL **Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8, "OpenVolume");

#define EFI_FILE_MODE_READ 0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE 0x0000000000000002ULL
/* The top bit, so the mode needs all 64 bits. Creating is combined with reading and writing:
   0x8000000000000003. */
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

#define EFI_FILE_READ_ONLY 0x01ULL
#define EFI_FILE_HIDDEN 0x02ULL
#define EFI_FILE_SYSTEM 0x04ULL
#define EFI_FILE_DIRECTORY 0x10ULL
#define EFI_FILE_ARCHIVE 0x20ULL

/* FileName is looked up relative to This, so a directory's own handle can serve as the starting
   point. Attributes matters only when a file is created. */
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                          UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
/* Closes the handle whatever the outcome, so do not call Close afterwards. A failed deletion is
   reported as EFI_WARN_DELETE_FAILURE, which EFI_ERROR does not catch. */
typedef EFI_STATUS(EFIAPI *EFI_FILE_DELETE)(EFI_FILE_PROTOCOL *This);
/* BufferSize goes in as the capacity and comes back as the bytes read. At the end of a file the
   call succeeds with 0, so a read loop must test the size as well as the status. */
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
/* A position with all 64 bits set moves to the end of the file. */
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);
/* BufferSize is a pointer here because the needed size is returned through it, while SetInfo takes
   it by value. */
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                              VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_INFO)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize,
                                              VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);

/* Revision 1 members; revision 2 appends four more that nothing here uses. */
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
};
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, Open) == 8, "File.Open");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, Close) == 16, "File.Close");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, Delete) == 24, "File.Delete");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, Read) == 32, "File.Read");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, Write) == 40, "File.Write");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, GetPosition) == 48, "File.GetPosition");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56, "File.SetPosition");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 64, "File.GetInfo");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, SetInfo) == 72, "File.SetInfo");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, Flush) == 80, "File.Flush");
/* One 8-byte revision and ten pointers: 8 + 10 * 8 = 88. */
UEFI_STATIC_ASSERT(sizeof(EFI_FILE_PROTOCOL) == 88, "revision 1 file protocol is 88 bytes");

typedef struct {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  /* The name runs past the declared single element, up to its terminator. Size buffers from offset
     80, not from sizeof, which is 88 after padding: "a.txt" needs 80 + 6 * 2 = 92 bytes. */
  CHAR16 FileName[1];
} EFI_FILE_INFO;
#define SIZE_OF_EFI_FILE_INFO 80
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_INFO, FileSize) == 8, "FileInfo.FileSize");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_INFO, PhysicalSize) == 16, "FileInfo.PhysicalSize");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_INFO, CreateTime) == 24, "FileInfo.CreateTime");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_INFO, LastAccessTime) == 40, "FileInfo.LastAccessTime");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_INFO, ModificationTime) == 56, "FileInfo.ModificationTime");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_INFO, Attribute) == 72, "FileInfo.Attribute");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_INFO, FileName) == SIZE_OF_EFI_FILE_INFO, "FileInfo.FileName");

typedef struct {
  UINT64 Size;
  /* One byte, then 7 of padding before VolumeSize. */
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
} EFI_FILE_SYSTEM_INFO;
/* Smaller than sizeof, which rounds up to 40 for the 8-byte fields. A three-letter label needs 36
   + 4 * 2 = 44 bytes. */
#define SIZE_OF_EFI_FILE_SYSTEM_INFO 36
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_SYSTEM_INFO, ReadOnly) == 8, "FsInfo.ReadOnly");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16, "FsInfo.VolumeSize");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_SYSTEM_INFO, FreeSpace) == 24, "FsInfo.FreeSpace");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32, "FsInfo.BlockSize");
UEFI_STATIC_ASSERT(offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == SIZE_OF_EFI_FILE_SYSTEM_INFO, "FsInfo.VolumeLabel");

#endif
