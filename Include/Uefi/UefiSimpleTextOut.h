/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL: only OutputString is called. */
#ifndef UEFI_SIMPLE_TEXT_OUT_H_
#define UEFI_SIMPLE_TEXT_OUT_H_

#include "UefiBaseTypes.h"

/* Lays out the firmware's text console protocol so that OutputString can be reached through its
   slot in the table. The other members are untyped pointers that hold their places, 8 bytes each,
   which puts OutputString at 8 and Mode at 72. The typedef comes before the struct because the
   function type takes a pointer to the very protocol that contains it. */
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  EFI_TEXT_STRING OutputString;
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  VOID *Mode;
};
/* The layout is a binary contract with the firmware; a member added, dropped or moved stops the
   build here. */
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8, "OutputString");
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, TestString) == 16, "TestString");
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode) == 24, "QueryMode");
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetMode) == 32, "SetMode");
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 40, "SetAttribute");
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 48, "ClearScreen");
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition) == 56, "SetCursorPosition");
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor) == 64, "EnableCursor");
UEFI_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 72, "Mode");

#endif
