/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Little-endian fields at any address: device path nodes and on-disk
// records are packed with no alignment. Both builds run on little-endian
// x86-64, so a field is a plain copy of its bytes, which the compiler turns
// into one unaligned move.
#ifndef UNALIGNED_H_
#define UNALIGNED_H_

#include <Uefi/UefiBaseTypes.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "fields are copied as they lie in memory");

template <typename T>
inline T ReadUnaligned(const VOID *Address) {
  T Value;
  __builtin_memcpy(&Value, Address, sizeof(T));
  return Value;
}

template <typename T>
inline VOID WriteUnaligned(VOID *Address, T Value) {
  __builtin_memcpy(Address, &Value, sizeof(T));
}

// Most significant byte first, for the few big-endian node fields.
template <typename T>
constexpr VOID WriteUnalignedBigEndian(VOID *Address, T Value) {
  UINT8 *Bytes = static_cast<UINT8 *>(Address);
  for (UINTN Index = 0; Index < sizeof(T); Index++) {
    Bytes[sizeof(T) - 1 - Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

#endif
