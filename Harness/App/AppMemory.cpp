// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory and text helpers of the harness application, which links none of the
// driver's code: pool through boot services, byte loops, and the four
// functions the compiler may call for copies and initialisers.
#include "HarnessApp.h"

VOID *AppAllocate(HARNESS_CONTEXT *Context, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Context->BootServices->AllocatePool(EfiLoaderData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID AppFree(HARNESS_CONTEXT *Context, VOID *Buffer) {
  if (Buffer != nullptr) {
    Context->BootServices->FreePool(Buffer);
  }
}

VOID AppCopy(VOID *Destination, const VOID *Source, UINTN Length) {
  // volatile: keeps the compiler from turning the loop back into memcpy.
  volatile UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (To < From) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
}

VOID AppZero(VOID *Buffer, UINTN Length) {
  volatile UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
}

BOOLEAN AppEqual(const VOID *First, const VOID *Second, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(First);
  const UINT8 *B = static_cast<const UINT8 *>(Second);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

UINTN AsciiLength(const char *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    Length++;
  }
  return Length;
}

BOOLEAN AsciiEqual(const char *First, const char *Second) {
  for (; *First != '\0' && *First == *Second; First++, Second++) {
  }
  return *First == *Second;
}

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  AppCopy(Destination, Source, Length);
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  AppCopy(Destination, Source, Length);
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  volatile UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value);
  }
  return Buffer;
}

int memcmp(const void *First, const void *Second, size_t Length) {
  const UINT8 *A = static_cast<const UINT8 *>(First);
  const UINT8 *B = static_cast<const UINT8 *>(Second);
  for (size_t Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}
}
