/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* EFI_BOOT_SERVICES: the table header, then one pointer per slot in the
   order the UEFI specification fixes. A slot out of place compiles and calls
   the wrong service, so every offset is asserted below. */
#ifndef UEFI_BOOT_SERVICES_H_
#define UEFI_BOOT_SERVICES_H_

#include "UefiBaseTypes.h"
#include "UefiDevicePath.h"

/* Describes the firmware's boot services as a table of function pointers, so that a call through a
   field reaches the service the firmware put at that offset. The typedefs give each slot its
   signature, the structure gives the order, and the checks at the end tie both to fixed byte
   offsets. Many services return a status and deliver their results through pointer arguments. Some
   depend on each other: the MapKey from GetMemoryMap is what ExitBootServices demands, and memory
   must go back through the free call that matches its allocation. */
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
/* Pages counts 4096-byte units, so 10000 bytes need 3. Memory is input as well as output: with
   AllocateMaxAddress it holds the highest acceptable address and with AllocateAddress the exact
   one, so set it before the call in those modes. */
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
/* MemoryMapSize goes in as the buffer's size and comes back as the map's size. A buffer that is
   too small yields EFI_BUFFER_TOO_SMALL and the size needed. Allocating the larger buffer can
   itself add descriptors, so leave room for a few more. */
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                               UINTN *DescriptorSize, UINT32 *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
/* NotifyContext comes back unchanged as the Context argument of NotifyFunction, so what it points
   to must outlive the event. */
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID *NotifyContext, EFI_EVENT *Event);
/* TriggerTime is in units of 100 ns: one second is 10000000 here, but 1000000 for Stall, which
   takes microseconds. */
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, UINT32 Type, UINT64 TriggerTime);
/* Index receives the position in the Event array of the event that ended the wait, not the event
   itself. */
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
/* Takes the address of a handle: if the handle is null, the firmware creates one and writes it
   back. The Interface pointer itself is recorded, so the structure must stay in place until it is
   uninstalled with that same pointer. */
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *OldInterface, VOID *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
/* BufferSize is in bytes, not handles: room for 3 handles is 24. LocateHandleBuffer reports a
   count instead, so the two results are not interchangeable. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);
/* DevicePath is input and output: on success it is moved forward to the part of the path that the
   found device did not match. Pass a copy of the pointer if the start is still needed. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   EFI_HANDLE *Device);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(EFI_GUID *Guid, VOID *Table);
/* A non-null SourceBuffer supplies the image from memory, with SourceSize as its length; otherwise
   DevicePath says where to load it from. Loading does not run the image; StartImage does that with
   the handle returned here. */
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);
/* Returns when the started image returns or calls Exit, and the status is then the image's own.
   ExitData, if the image set any, is pool memory that the caller frees. */
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16 *ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
/* MapKey must come from the latest GetMemoryMap. An allocation or free in between makes it stale
   and the call fails with EFI_INVALID_PARAMETER; fetch the map again and retry. After success no
   boot service may be called, including FreePool for the map's own buffer. */
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(UINT64 *Count);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
/* Timeout is in seconds, unlike the microseconds of Stall, and 0 turns the watchdog off. */
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16 *WatchdogData);
/* DriverImageHandle is a list ended by a null handle here, but a single handle in
   DisconnectController. */
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                              UINT32 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                               EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **EntryBuffer,
                                                          UINTN *EntryCount);
/* Returns an allocated array of pointers to GUIDs. The caller frees the array with FreePool but
   not the GUIDs, which belong to the firmware. */
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                     UINTN *ProtocolBufferCount);
/* Unlike LocateHandle, this allocates the array itself, so no sizing call is needed, but the
   caller must release it with FreePool. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
/* Returns one matching interface without telling which handle carries it. Where several devices
   offer the protocol, enumerate the handles instead. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
/* Variadic: never called by this project (one InstallProtocolInterface per protocol instead). */
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
/* Takes the handle by value, while the install counterpart takes its address. The ellipsis accepts
   either, but the first parameter is still type-checked in C++ only as far as void pointers allow. */
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
/* Source is not const, so copying from constant data needs a cast in C++. There is no status to
   check. */
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
/* Size comes before Value, the reverse of the C library's memset. Arguments in the wrong order
   still compile, because both are integers. */
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
/* EventGroup names a GUID, and signalling one event of the group notifies the others in it.
   Context and group are const here, unlike the pointers in CreateEvent. */
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                                EFI_EVENT *Event);

/* The field order is the contract and the names are local. Adding, removing or reordering a field
   moves the ones after it, and calls would then land in a different service. */
typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;                       /* slot 0 */
  EFI_RESTORE_TPL RestoreTPL;                   /* slot 1 */
  EFI_ALLOCATE_PAGES AllocatePages;             /* slot 2 */
  EFI_FREE_PAGES FreePages;                     /* slot 3 */
  EFI_GET_MEMORY_MAP GetMemoryMap;              /* slot 4 */
  EFI_ALLOCATE_POOL AllocatePool;               /* slot 5 */
  EFI_FREE_POOL FreePool;                       /* slot 6 */
  EFI_CREATE_EVENT CreateEvent;                 /* slot 7 */
  EFI_SET_TIMER SetTimer;                       /* slot 8 */
  EFI_WAIT_FOR_EVENT WaitForEvent;              /* slot 9 */
  EFI_SIGNAL_EVENT SignalEvent;                 /* slot 10 */
  EFI_CLOSE_EVENT CloseEvent;                   /* slot 11 */
  EFI_CHECK_EVENT CheckEvent;                   /* slot 12 */
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;     /* slot 13 */
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface; /* slot 14 */
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface; /* slot 15 */
  EFI_HANDLE_PROTOCOL HandleProtocol;           /* slot 16 */
  /* Holds its place although it is not callable. It sits at 24 + 8 * 17 = 160; without it
     RegisterProtocolNotify would move from 168 to 160, and each later slot would shift with it. */
  VOID *Reserved;                               /* slot 17 */
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;         /* slot 18 */
  EFI_LOCATE_HANDLE LocateHandle;               /* slot 19 */
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;      /* slot 20 */
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;   /* slot 21 */
  EFI_IMAGE_LOAD LoadImage;                     /* slot 22 */
  EFI_IMAGE_START StartImage;                   /* slot 23 */
  EFI_EXIT Exit;                                /* slot 24 */
  EFI_IMAGE_UNLOAD UnloadImage;                 /* slot 25 */
  EFI_EXIT_BOOT_SERVICES ExitBootServices;      /* slot 26 */
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;          /* slot 27 */
  EFI_STALL Stall;                              /* slot 28 */
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;      /* slot 29 */
  EFI_CONNECT_CONTROLLER ConnectController;     /* slot 30 */
  EFI_DISCONNECT_CONTROLLER DisconnectController;              /* slot 31 */
  EFI_OPEN_PROTOCOL OpenProtocol;               /* slot 32 */
  EFI_CLOSE_PROTOCOL CloseProtocol;             /* slot 33 */
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;       /* slot 34 */
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;  /* slot 35 */
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;  /* slot 36 */
  EFI_LOCATE_PROTOCOL LocateProtocol;           /* slot 37 */
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;     /* slot 38 */
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces; /* slot 39 */
  EFI_CALCULATE_CRC32 CalculateCrc32;           /* slot 40 */
  EFI_COPY_MEM CopyMem;                         /* slot 41 */
  EFI_SET_MEM SetMem;                           /* slot 42 */
  EFI_CREATE_EVENT_EX CreateEventEx;            /* slot 43 */
} EFI_BOOT_SERVICES;

/* A slot is one 8-byte pointer after the 24-byte header, so OpenProtocol in slot 32 must be at 24
   + 8 * 32 = 280. The parentheses around Slot keep the product right if an expression is passed,
   and #Field puts the name of the misplaced field in the error. */
#define EFI_BOOT_SERVICES_SLOT(Field, Slot) \
  UEFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, Field) == 24 + 8 * (Slot), "boot services slot " #Field)
/* The slot numbers are written out rather than counted from the structure, so this list catches a
   swap of two fields with the same signature, such as SignalEvent and CloseEvent, which type
   checking would miss. */
EFI_BOOT_SERVICES_SLOT(RaiseTPL, 0);
EFI_BOOT_SERVICES_SLOT(RestoreTPL, 1);
EFI_BOOT_SERVICES_SLOT(AllocatePages, 2);
EFI_BOOT_SERVICES_SLOT(FreePages, 3);
EFI_BOOT_SERVICES_SLOT(GetMemoryMap, 4);
EFI_BOOT_SERVICES_SLOT(AllocatePool, 5);
EFI_BOOT_SERVICES_SLOT(FreePool, 6);
EFI_BOOT_SERVICES_SLOT(CreateEvent, 7);
EFI_BOOT_SERVICES_SLOT(SetTimer, 8);
EFI_BOOT_SERVICES_SLOT(WaitForEvent, 9);
EFI_BOOT_SERVICES_SLOT(SignalEvent, 10);
EFI_BOOT_SERVICES_SLOT(CloseEvent, 11);
EFI_BOOT_SERVICES_SLOT(CheckEvent, 12);
EFI_BOOT_SERVICES_SLOT(InstallProtocolInterface, 13);
EFI_BOOT_SERVICES_SLOT(ReinstallProtocolInterface, 14);
EFI_BOOT_SERVICES_SLOT(UninstallProtocolInterface, 15);
EFI_BOOT_SERVICES_SLOT(HandleProtocol, 16);
EFI_BOOT_SERVICES_SLOT(Reserved, 17);
EFI_BOOT_SERVICES_SLOT(RegisterProtocolNotify, 18);
EFI_BOOT_SERVICES_SLOT(LocateHandle, 19);
EFI_BOOT_SERVICES_SLOT(LocateDevicePath, 20);
EFI_BOOT_SERVICES_SLOT(InstallConfigurationTable, 21);
EFI_BOOT_SERVICES_SLOT(LoadImage, 22);
EFI_BOOT_SERVICES_SLOT(StartImage, 23);
EFI_BOOT_SERVICES_SLOT(Exit, 24);
EFI_BOOT_SERVICES_SLOT(UnloadImage, 25);
EFI_BOOT_SERVICES_SLOT(ExitBootServices, 26);
EFI_BOOT_SERVICES_SLOT(GetNextMonotonicCount, 27);
EFI_BOOT_SERVICES_SLOT(Stall, 28);
EFI_BOOT_SERVICES_SLOT(SetWatchdogTimer, 29);
EFI_BOOT_SERVICES_SLOT(ConnectController, 30);
EFI_BOOT_SERVICES_SLOT(DisconnectController, 31);
EFI_BOOT_SERVICES_SLOT(OpenProtocol, 32);
EFI_BOOT_SERVICES_SLOT(CloseProtocol, 33);
EFI_BOOT_SERVICES_SLOT(OpenProtocolInformation, 34);
EFI_BOOT_SERVICES_SLOT(ProtocolsPerHandle, 35);
EFI_BOOT_SERVICES_SLOT(LocateHandleBuffer, 36);
EFI_BOOT_SERVICES_SLOT(LocateProtocol, 37);
EFI_BOOT_SERVICES_SLOT(InstallMultipleProtocolInterfaces, 38);
EFI_BOOT_SERVICES_SLOT(UninstallMultipleProtocolInterfaces, 39);
EFI_BOOT_SERVICES_SLOT(CalculateCrc32, 40);
EFI_BOOT_SERVICES_SLOT(CopyMem, 41);
EFI_BOOT_SERVICES_SLOT(SetMem, 42);
EFI_BOOT_SERVICES_SLOT(CreateEventEx, 43);
/* Guards the end of the table: a field appended after CreateEventEx leaves the offsets above
   intact, but changes the size from 24 + 352 = 376 bytes. */
UEFI_STATIC_ASSERT(sizeof(EFI_BOOT_SERVICES) == 24 + 8 * 44, "EFI_BOOT_SERVICES has 44 slots");

#endif
