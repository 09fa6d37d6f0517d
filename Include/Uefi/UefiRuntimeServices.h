/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* EFI_RUNTIME_SERVICES: header, then 14 slots. */
#ifndef UEFI_RUNTIME_SERVICES_H_
#define UEFI_RUNTIME_SERVICES_H_

#include "UefiBaseTypes.h"

/* Describes the firmware's runtime services, the table that stays usable after boot services end.
   As with the boot services, typedefs give the signatures, the structure gives the order and the
   asserts pin each slot. They cover time, variables, reset, capsules and the move to virtual
   addresses. */
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, VOID *Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);
/* Callable only after ExitBootServices, and once. The entries use DescriptorSize as their stride,
   with VirtualStart filled in by the caller. */
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR *VirtualMap);
/* Rewrites the pointer stored at Address in place, so pass the address of the pointer. It works
   only while SetVirtualAddressMap is notifying its listeners. */
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(UINTN DebugDisposition, VOID **Address);
/* DataSize is the capacity on input and the variable's size on output; EFI_BUFFER_TOO_SMALL also
   reports the size needed. */
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data);
/* An iterator whose state is its arguments: name and GUID from one call are the input of the next,
   so keep both unchanged between calls. VariableNameSize is in bytes, not characters, and
   EFI_NOT_FOUND marks the end. */
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                       EFI_GUID *VendorGuid);
/* DataSize is by value here. A size of 0 in a plain write deletes the variable, so an accidentally
   empty buffer loses its content. */
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(UINT32 *HighCount);
/* Does not return, hence no status; finish pending writes first. */
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
/* ResetType is an output: it tells which reset the capsules need, to be passed on to ResetSystem. */
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                           UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                                           EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                                    UINT64 *RemainingVariableStorageSize,
                                                    UINT64 *MaximumVariableSize);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME GetTime;                                 /* slot 0 */
  EFI_SET_TIME SetTime;                                 /* slot 1 */
  EFI_GET_WAKEUP_TIME GetWakeupTime;                    /* slot 2 */
  EFI_SET_WAKEUP_TIME SetWakeupTime;                    /* slot 3 */
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;     /* slot 4 */
  EFI_CONVERT_POINTER ConvertPointer;                   /* slot 5 */
  EFI_GET_VARIABLE GetVariable;                         /* slot 6 */
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;       /* slot 7 */
  EFI_SET_VARIABLE SetVariable;                         /* slot 8 */
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount; /* slot 9 */
  EFI_RESET_SYSTEM ResetSystem;                         /* slot 10 */
  EFI_UPDATE_CAPSULE UpdateCapsule;                     /* slot 11 */
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities; /* slot 12 */
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;            /* slot 13 */
} EFI_RUNTIME_SERVICES;

/* The same arithmetic as for the boot services: ResetSystem in slot 10 must be at 24 + 8 * 10 =
   104. */
#define EFI_RUNTIME_SERVICES_SLOT(Field, Slot) \
  UEFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, Field) == 24 + 8 * (Slot), "runtime services slot " #Field)
EFI_RUNTIME_SERVICES_SLOT(GetTime, 0);
EFI_RUNTIME_SERVICES_SLOT(SetTime, 1);
EFI_RUNTIME_SERVICES_SLOT(GetWakeupTime, 2);
EFI_RUNTIME_SERVICES_SLOT(SetWakeupTime, 3);
EFI_RUNTIME_SERVICES_SLOT(SetVirtualAddressMap, 4);
EFI_RUNTIME_SERVICES_SLOT(ConvertPointer, 5);
EFI_RUNTIME_SERVICES_SLOT(GetVariable, 6);
EFI_RUNTIME_SERVICES_SLOT(GetNextVariableName, 7);
EFI_RUNTIME_SERVICES_SLOT(SetVariable, 8);
EFI_RUNTIME_SERVICES_SLOT(GetNextHighMonotonicCount, 9);
EFI_RUNTIME_SERVICES_SLOT(ResetSystem, 10);
EFI_RUNTIME_SERVICES_SLOT(UpdateCapsule, 11);
EFI_RUNTIME_SERVICES_SLOT(QueryCapsuleCapabilities, 12);
EFI_RUNTIME_SERVICES_SLOT(QueryVariableInfo, 13);
/* Catches a field appended after slot 13: the size must stay 24 + 112 = 136. */
UEFI_STATIC_ASSERT(sizeof(EFI_RUNTIME_SERVICES) == 24 + 8 * 14, "EFI_RUNTIME_SERVICES has 14 slots");

#endif
