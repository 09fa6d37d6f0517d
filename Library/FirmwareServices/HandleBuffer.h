/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// A handle array from LocateHandleBuffer and its count, owned together and
// freed as one when the owner goes out of scope.
#ifndef HANDLE_BUFFER_H_
#define HANDLE_BUFFER_H_

#include "PoolBuffer.h"

class HANDLE_BUFFER {
public:
  HANDLE_BUFFER() = default;
  HANDLE_BUFFER(const HANDLE_BUFFER &) = delete;
  HANDLE_BUFFER &operator=(const HANDLE_BUFFER &) = delete;

  // Replaces the array held before with the handles the firmware lists for
  // SearchType (and Protocol). On failure the buffer is empty.
  EFI_STATUS Locate(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol);

  UINTN Count() const { return HandleCount; }
  EFI_HANDLE operator[](UINTN Index) const { return Handles[Index]; }
  const EFI_HANDLE *begin() const { return Handles.Get(); }
  const EFI_HANDLE *end() const { return Handles.Get() + HandleCount; }

private:
  POOL_BUFFER<EFI_HANDLE> Handles;
  UINTN HandleCount = 0;
};

#endif
