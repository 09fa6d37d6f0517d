// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool and text helpers of the harness application, which links none of the
// driver's code. Copies, fills, comparisons and the four functions the
// compiler may call are the support library's, as in the driver.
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
