// Little-endian fields at any address, read and written byte by byte:
// device path nodes and on-disk records are packed with no alignment.
#ifndef UNALIGNED_H_
#define UNALIGNED_H_

#include <Uefi/UefiBaseTypes.h>

template <typename T>
constexpr T ReadUnaligned(const VOID *Address) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Address);
  T Value = 0;
  for (UINTN Index = sizeof(T); Index > 0; Index--) {
    Value = static_cast<T>((Value << 8) | Bytes[Index - 1]);
  }
  return Value;
}

template <typename T>
constexpr VOID WriteUnaligned(VOID *Address, T Value) {
  UINT8 *Bytes = static_cast<UINT8 *>(Address);
  for (UINTN Index = 0; Index < sizeof(T); Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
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
