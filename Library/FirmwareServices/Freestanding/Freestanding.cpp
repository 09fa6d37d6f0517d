// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware image has no C library, yet the compiler may emit calls to
// these four for struct copies and large initialisers. Only the firmware
// build links this file; the host build has its C library.
#include <Library/FirmwareServices/FirmwareServices.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  return CopyBuffer(Destination, Source, Length);
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  return CopyBuffer(Destination, Source, Length);
}

void *memset(void *Buffer, int Value, size_t Length) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value);
  }
  return Buffer;
}

int memcmp(const void *First, const void *Second, size_t Length) {
  return Length == 0 ? 0 : static_cast<int>(CompareBuffer(First, Second, Length));
}
}
