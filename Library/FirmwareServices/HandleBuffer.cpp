// SPDX-License-Identifier: BSD-2-Clause-Patent
// HANDLE_BUFFER: one copy of the locate call for every handle search.
#include "HandleBuffer.h"

EFI_STATUS HANDLE_BUFFER::Locate(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol) {
  Handles.Reset(nullptr);
  HandleCount = 0;
  UINTN Found = 0;
  EFI_HANDLE *Array = nullptr;
  EFI_STATUS Status = mBootServices->LocateHandleBuffer(SearchType, Protocol, nullptr, &Found, &Array);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Handles.Reset(Array);
  HandleCount = Array != nullptr ? Found : 0;
  return Status;
}
