// SPDX-License-Identifier: BSD-2-Clause-Patent
// Combining CRC-32 values in GF(2) polynomial arithmetic, reflected: bit 31
// of a value is the coefficient of x^0, bit 0 that of x^31.
#include "Crc32.h"

#include "FirmwareServices.h"

namespace {

constexpr UINT32 kPolynomial = 0xEDB88320u;
constexpr UINT32 kOne = 0x80000000u;           // x^0
constexpr UINT32 kXToTheEighth = 0x00800000u;  // x^8: one byte

// A times B modulo the polynomial.
UINT32 MultiplyModulo(UINT32 A, UINT32 B) {
  UINT32 Product = 0;
  for (UINT32 Bit = kOne; Bit != 0; Bit >>= 1) {
    if ((A & Bit) != 0) {
      Product ^= B;
    }
    B = (B & 1) != 0 ? (B >> 1) ^ kPolynomial : B >> 1;
  }
  return Product;
}

}  // namespace

UINT32 CalculateCrc32Bs(const VOID *Data, UINTN Size) {
  UINT32 Crc = 0;
  if (Size != 0) {
    // Fails only for a NULL buffer or a size of 0, neither of which comes here.
    (VOID) mBootServices->CalculateCrc32(const_cast<VOID *>(Data), Size, &Crc);
  }
  return Crc;
}

// The register preset and final inversion cancel out: the CRC-32 of A then B
// is the CRC-32 of A times x^(8 * length of B), plus the CRC-32 of B.
UINT32 CombineCrc32(UINT32 First, UINT32 Second, UINT64 SecondSize) {
  UINT32 Shift = kOne;
  for (UINT32 Power = kXToTheEighth; SecondSize != 0; SecondSize >>= 1) {
    if ((SecondSize & 1) != 0) {
      Shift = MultiplyModulo(Power, Shift);
    }
    Power = MultiplyModulo(Power, Power);
  }
  return MultiplyModulo(Shift, First) ^ Second;
}
