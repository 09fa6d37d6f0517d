// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot-services pool allocation. Failure is a NULL result only; the
// firmware's status and whatever it left in its output are not passed on.
#include "FirmwareServices.h"

VOID *AllocatePoolBs(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mBootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *AllocateZeroPoolBs(UINTN Size) {
  VOID *Buffer = AllocatePoolBs(Size);
  if (Buffer != nullptr) {
    ZeroBuffer(Buffer, Size);
  }
  return Buffer;
}

VOID *AllocateCopyPoolBs(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocatePoolBs(Size);
  if (Buffer != nullptr) {
    CopyBuffer(Buffer, Source, Size);
  }
  return Buffer;
}

// On failure OldBuffer is neither copied nor released: it stays the caller's.
VOID *ReallocatePoolBs(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = AllocateZeroPoolBs(NewSize);
  if (NewBuffer == nullptr) {
    return nullptr;
  }
  if (OldBuffer == nullptr) {
    return NewBuffer;
  }
  CopyBuffer(NewBuffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
  // The caller's buffer is from the pool, so FreePool does not refuse it.
  (void)mBootServices->FreePool(OldBuffer);
  return NewBuffer;
}
