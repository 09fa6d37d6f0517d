/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* Base types, status codes, GUIDs and the calling convention of UEFI on x86-64.
   Plain C (C11) so that C firmware can include it; C++ sees the same layout. */
#ifndef UEFI_BASE_TYPES_H_
#define UEFI_BASE_TYPES_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* Fixes the binary layout that this code shares with the firmware: integer widths, status encoding
   and the structures passed across the boundary. A few macros bridge C11 and C++ so that one set
   of layout checks compiles in both languages. The structures are followed by asserts on their
   size, and mostly on their field offsets, so a changed field stops the build instead of silently
   shifting data. The other headers build their function pointer types from EFIAPI and these types,
   and check their own tables the same way. */
#define UEFI_STATIC_ASSERT(Cond, Msg) static_assert(Cond, Msg)
#define UEFI_EXTERN_C extern "C"
#define UEFI_ALIGNOF(Type) alignof(Type)
#else
#define UEFI_STATIC_ASSERT(Cond, Msg) _Static_assert(Cond, Msg)
#define UEFI_EXTERN_C
#define UEFI_ALIGNOF(Type) _Alignof(Type)
#endif

/* Every function the firmware calls, or that calls the firmware, uses the
   Microsoft x64 convention, on the host as in the image. */
#define EFIAPI __attribute__((ms_abi))

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
/* Fixed at 64 bits, the pointer size on x86-64. UINTN * arguments therefore point at 8 bytes, and
   passing the address of a 32-bit variable would let the callee overwrite its neighbour. */
typedef uint64_t UINTN;
typedef int64_t INTN;
/* One byte wide, not the language's own bool. Test for nonzero rather than comparing with TRUE,
   which matches the value 1 alone. */
typedef uint8_t BOOLEAN;
typedef char CHAR8;
#ifdef __cplusplus
/* char16_t is a distinct type in C++, so u"" literals convert without a cast. wchar_t would not
   do: it is 4 bytes on many hosts. */
typedef char16_t CHAR16;
#else
typedef __CHAR16_TYPE__ CHAR16;
#endif
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

typedef UINTN EFI_STATUS;
/* Handles and events are both plain void pointers, so the compiler does not notice when one is
   passed for the other. */
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

/* The top bit separates errors from success and warnings. EFIERR(5) gives 0x8000000000000005, so a
   comparison must use the full 64-bit value; truncating a status to 32 bits loses the error mark. */
#define EFI_ERROR_BIT (1ULL << 63)
#define EFIERR(Code) ((EFI_STATUS)(EFI_ERROR_BIT | (Code)))
#define EFI_ERROR(Status) (((EFI_STATUS)(Status) & EFI_ERROR_BIT) != 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_VOLUME_CORRUPTED EFIERR(10)
#define EFI_VOLUME_FULL EFIERR(11)
#define EFI_NO_MEDIA EFIERR(12)
#define EFI_MEDIA_CHANGED EFIERR(13)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_ALREADY_STARTED EFIERR(20)
#define EFI_ABORTED EFIERR(21)
#define EFI_SECURITY_VIOLATION EFIERR(26)
/* Has the same low number as EFI_INVALID_PARAMETER but a clear top bit, so EFI_ERROR is false for
   it. Code that must notice the warning has to compare with EFI_SUCCESS. */
#define EFI_WARN_DELETE_FAILURE ((EFI_STATUS)2)

/* The first three fields are integers, stored low byte first on x86-64, while Data4 is a plain
   byte sequence. A Data1 of 0x11223344 lies in memory as 44 33 22 11. */
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
UEFI_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
UEFI_STATIC_ASSERT(offsetof(EFI_GUID, Data2) == 4, "EFI_GUID.Data2");
UEFI_STATIC_ASSERT(offsetof(EFI_GUID, Data3) == 6, "EFI_GUID.Data3");
UEFI_STATIC_ASSERT(offsetof(EFI_GUID, Data4) == 8, "EFI_GUID.Data4");

/* 8 + 4 * 4 = 24 bytes without padding. The slot checks of both service tables use this 24 as the
   offset of slot 0. */
typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
UEFI_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");
UEFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, Revision) == 8, "Hdr.Revision");
UEFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, HeaderSize) == 12, "Hdr.HeaderSize");
UEFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, CRC32) == 16, "Hdr.CRC32");
UEFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, Reserved) == 20, "Hdr.Reserved");

typedef enum {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;
UEFI_STATIC_ASSERT(sizeof(EFI_MEMORY_TYPE) == 4, "EFI_MEMORY_TYPE is 32 bits");

#define EFI_PAGE_SIZE 4096u

typedef struct {
  /* A UINT32 followed by 4 bytes of padding, which puts PhysicalStart at 8. Walk a memory map by
     the DescriptorSize that GetMemoryMap reports, since firmware may use a stride larger than
     these 40 bytes. */
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;
UEFI_STATIC_ASSERT(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "EFI_MEMORY_DESCRIPTOR is 40 bytes");
UEFI_STATIC_ASSERT(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8, "Desc.PhysicalStart");
UEFI_STATIC_ASSERT(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16, "Desc.VirtualStart");
UEFI_STATIC_ASSERT(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24, "Desc.NumberOfPages");
UEFI_STATIC_ASSERT(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32, "Desc.Attribute");

#define EVT_NOTIFY_SIGNAL 0x00000200u
/* For CreateEvent only, alone: notified when boot services end. */
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u
#define TPL_APPLICATION ((EFI_TPL)4)
#define TPL_CALLBACK ((EFI_TPL)8)
#define TPL_NOTIFY ((EFI_TPL)16)

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

typedef enum { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 } EFI_LOCATE_SEARCH_TYPE;
typedef enum { EFI_NATIVE_INTERFACE = 0 } EFI_INTERFACE_TYPE;
typedef enum { AllocateAnyPages = 0, AllocateMaxAddress = 1, AllocateAddress = 2 } EFI_ALLOCATE_TYPE;
typedef enum { EfiResetCold = 0, EfiResetWarm = 1, EfiResetShutdown = 2, EfiResetPlatformSpecific = 3 } EFI_RESET_TYPE;

#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u
/* Writes carry an EFI_VARIABLE_AUTHENTICATION_2 header (the Secure Boot key variables). */
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020u

typedef struct {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
} EFI_CAPSULE_HEADER;
UEFI_STATIC_ASSERT(sizeof(EFI_CAPSULE_HEADER) == 28, "EFI_CAPSULE_HEADER is 28 bytes");
UEFI_STATIC_ASSERT(offsetof(EFI_CAPSULE_HEADER, HeaderSize) == 16, "Capsule.HeaderSize");
UEFI_STATIC_ASSERT(offsetof(EFI_CAPSULE_HEADER, Flags) == 20, "Capsule.Flags");
UEFI_STATIC_ASSERT(offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize) == 24, "Capsule.CapsuleImageSize");

typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  /* Explicit padding that brings Nanosecond to offset 8; together with Pad2 it makes the record
     exactly 16 bytes. EFI_FILE_INFO places three of these in a row and relies on that size. */
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;
UEFI_STATIC_ASSERT(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");

#endif
