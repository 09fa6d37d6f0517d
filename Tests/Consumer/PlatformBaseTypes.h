/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* A platform's base types as a firmware tree would bring them, reduced to
   what a consumer of the capsule storage protocol touches. Written apart
   from the project's type layer on purpose: the protocol header must build
   on these alone. No standard header; plain C99. */
#ifndef PLATFORM_BASE_TYPES_H_
#define PLATFORM_BASE_TYPES_H_

/* The x64 UEFI target's own calling convention is the UEFI one. */
#define EFIAPI

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef int INT32;
typedef UINT64 UINTN;
typedef unsigned char BOOLEAN;
typedef void VOID;

#define TRUE 1
#define FALSE 0
#define NULL ((VOID *)0)

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;

#define EFI_SUCCESS 0
#define EFI_UNSUPPORTED 0x8000000000000003ULL
#define EFI_NOT_FOUND 0x800000000000000EULL
#define EFI_ERROR(Status) (((Status) & 0x8000000000000000ULL) != 0)

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  short TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;

typedef struct {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
} EFI_CAPSULE_HEADER;

#endif
