// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CRC-32 a piece at a time: by table, eight bytes a step, or through the
// firmware with the values combined in GF(2) polynomial arithmetic.
// Reflected values: bit 31 is the coefficient of x^0, bit 0 that of x^31.
#include "Crc32.h"

#include "FirmwareServices.h"
#include "Unaligned.h"

namespace {

constexpr UINT32 kPolynomial = 0xEDB88320u;
constexpr UINT32 kOne = 0x80000000u;           // x^0
constexpr UINT32 kXToTheEighth = 0x00800000u;  // x^8: one byte
constexpr UINTN kTableEntries = 256;
constexpr UINTN kTables = 8;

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

// Table 0: the register after one byte of value Index; table k: after that
// byte and k zero bytes behind it, so that eight bytes are one step.
VOID FillTables(UINT32 *Tables) {
  for (UINTN Index = 0; Index < kTableEntries; Index++) {
    UINT32 Value = static_cast<UINT32>(Index);
    for (UINTN Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) != 0 ? (Value >> 1) ^ kPolynomial : Value >> 1;
    }
    Tables[Index] = Value;
  }
  for (UINTN Index = kTableEntries; Index < kTables * kTableEntries; Index++) {
    UINT32 Previous = Tables[Index - kTableEntries];
    Tables[Index] = (Previous >> 8) ^ Tables[Previous & 0xFF];
  }
}

}  // namespace

UINT32 CalculateCrc32Bs(const VOID *Data, UINTN Size) {
  UINT32 Crc = 0;
  if (Size != 0) {
    // Fails only for a NULL buffer or a size of 0, neither of which comes here.
    (void)mBootServices->CalculateCrc32(const_cast<VOID *>(Data), Size, &Crc);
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

CRC32_CALCULATOR::CRC32_CALCULATOR()
    : mTables(static_cast<UINT32 *>(AllocatePoolBs(kTables * kTableEntries * sizeof(UINT32)))) {
  if (mTables) {
    FillTables(mTables.Get());
  }
}

VOID CRC32_CALCULATOR::Add(const VOID *Data, UINTN Size) {
  if (!mTables) {
    mCrc = CombineCrc32(mCrc, CalculateCrc32Bs(Data, Size), Size);
    return;
  }
  const UINT32 *T = mTables.Get();
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  UINT32 Register = ~mCrc;
  for (; Size >= 8; Size -= 8, Bytes += 8) {
    UINT32 Low = ReadUnaligned<UINT32>(Bytes) ^ Register;
    UINT32 High = ReadUnaligned<UINT32>(Bytes + 4);
    Register = T[7 * 256 + (Low & 0xFF)] ^ T[6 * 256 + ((Low >> 8) & 0xFF)] ^ T[5 * 256 + ((Low >> 16) & 0xFF)] ^
               T[4 * 256 + (Low >> 24)] ^ T[3 * 256 + (High & 0xFF)] ^ T[2 * 256 + ((High >> 8) & 0xFF)] ^
               T[1 * 256 + ((High >> 16) & 0xFF)] ^ T[High >> 24];
  }
  for (; Size != 0; Size--, Bytes++) {
    Register = (Register >> 8) ^ T[(Register ^ *Bytes) & 0xFF];
  }
  mCrc = ~Register;
}
