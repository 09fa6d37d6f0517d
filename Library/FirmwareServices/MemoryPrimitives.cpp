// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fill, copy and compare of byte regions. The word loops move 8 bytes at a
// time from the start of the region, whatever its alignment, and only the
// last Length mod 8 bytes singly.
#include "FirmwareServices.h"

namespace {

// An 8-byte access at any address: x86-64 allows it, and the may_alias type
// keeps the compiler from assuming the bytes hold a UINT64 object.
typedef UINT64 __attribute__((may_alias, aligned(1))) UNALIGNED_WORD;

}  // namespace

VOID *ZeroBuffer(VOID *Buffer, UINTN Length) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Words = Length / 8;
  for (UINTN Index = 0; Index < Words; Index++) {
    reinterpret_cast<UNALIGNED_WORD *>(Bytes)[Index] = 0;
  }
  for (UINTN Index = Words * 8; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
  return Buffer;
}

VOID *CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length == 0 || Destination == Source) {
    return Destination;
  }
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  UINTN ToAddress = reinterpret_cast<UINTN>(To);
  UINTN FromAddress = reinterpret_cast<UINTN>(From);
  // Forward is safe unless the destination starts inside the source, past
  // its first byte: then a forward copy would overwrite bytes not yet read.
  if (FromAddress >= ToAddress || FromAddress + Length - 1 < ToAddress) {
    UINTN Words = Length / 8;
    for (UINTN Index = 0; Index < Words; Index++) {
      reinterpret_cast<UNALIGNED_WORD *>(To)[Index] = reinterpret_cast<const UNALIGNED_WORD *>(From)[Index];
    }
    for (UINTN Index = Words * 8; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

// Length 0 compares nothing and gives 0.
INTN CompareBuffer(const VOID *First, const VOID *Second, UINTN Length) {
  if (First == Second) {
    return 0;
  }
  const UINT8 *Left = static_cast<const UINT8 *>(First);
  const UINT8 *Right = static_cast<const UINT8 *>(Second);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return static_cast<INTN>(Left[Index]) - static_cast<INTN>(Right[Index]);
    }
  }
  return 0;
}
