// SPDX-License-Identifier: BSD-2-Clause-Patent
// XXH64 as its author published it: 32-byte stripes through four
// accumulators, the lanes merged into one word, the length added, the tail
// of 8-, 4- and 1-byte steps, then the avalanche. Words are read little-endian
// from any address.
#include "Xxh64.h"

#include "FirmwareServices.h"
#include "Unaligned.h"

namespace {

constexpr UINT64 kPrime1 = 0x9E3779B185EBCA87ull;
constexpr UINT64 kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr UINT64 kPrime3 = 0x165667B19E3779F9ull;
constexpr UINT64 kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr UINT64 kPrime5 = 0x27D4EB2F165667C5ull;
constexpr UINTN kStripe = 32;
// The lanes for seed 0, copied in rather than stored one constant at a time.
constexpr UINT64 kInitialLanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};

constexpr UINT64 RotateLeft(UINT64 Value, unsigned Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }

inline UINT64 Round(UINT64 Accumulator, UINT64 Lane) {
  Accumulator += Lane * kPrime2;
  return RotateLeft(Accumulator, 31) * kPrime1;
}

inline UINT64 MergeRound(UINT64 Hash, UINT64 Lane) {
  Hash ^= Round(0, Lane);
  return Hash * kPrime1 + kPrime4;
}

// Whole stripes from Bytes into the four lanes; the bytes taken.
UINTN ConsumeStripes(UINT64 *Lanes, const UINT8 *Bytes, UINTN Size) {
  UINT64 Lane0 = Lanes[0];
  UINT64 Lane1 = Lanes[1];
  UINT64 Lane2 = Lanes[2];
  UINT64 Lane3 = Lanes[3];
  UINTN Offset = 0;
  for (; Size - Offset >= kStripe; Offset += kStripe) {
    Lane0 = Round(Lane0, ReadUnaligned<UINT64>(Bytes + Offset));
    Lane1 = Round(Lane1, ReadUnaligned<UINT64>(Bytes + Offset + 8));
    Lane2 = Round(Lane2, ReadUnaligned<UINT64>(Bytes + Offset + 16));
    Lane3 = Round(Lane3, ReadUnaligned<UINT64>(Bytes + Offset + 24));
  }
  Lanes[0] = Lane0;
  Lanes[1] = Lane1;
  Lanes[2] = Lane2;
  Lanes[3] = Lane3;
  return Offset;
}

}  // namespace

XXH64_CALCULATOR::XXH64_CALCULATOR() { CopyBuffer(mLanes, kInitialLanes, sizeof(mLanes)); }

VOID XXH64_CALCULATOR::Add(const VOID *Data, UINTN Size) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  mTotal += Size;
  if (mCarrySize != 0) {
    UINTN Take = kStripe - mCarrySize;
    if (Take > Size) {
      Take = Size;
    }
    CopyBuffer(mCarry + mCarrySize, Bytes, Take);
    mCarrySize += Take;
    Bytes += Take;
    Size -= Take;
    if (mCarrySize < kStripe) {
      return;
    }
    (void)ConsumeStripes(mLanes, mCarry, kStripe);  // exactly one stripe
    mCarrySize = 0;
  }
  UINTN Taken = ConsumeStripes(mLanes, Bytes, Size);
  mCarrySize = Size - Taken;
  CopyBuffer(mCarry, Bytes + Taken, mCarrySize);
}

UINT64 XXH64_CALCULATOR::Value() const {
  UINT64 Hash;
  if (mTotal >= kStripe) {
    Hash = RotateLeft(mLanes[0], 1) + RotateLeft(mLanes[1], 7) + RotateLeft(mLanes[2], 12) + RotateLeft(mLanes[3], 18);
    for (UINT64 Lane : mLanes) {
      Hash = MergeRound(Hash, Lane);
    }
  } else {
    Hash = kPrime5;  // the seed, 0, plus the fifth prime
  }
  Hash += mTotal;

  UINTN Offset = 0;
  for (; mCarrySize - Offset >= 8; Offset += 8) {
    Hash ^= Round(0, ReadUnaligned<UINT64>(mCarry + Offset));
    Hash = RotateLeft(Hash, 27) * kPrime1 + kPrime4;
  }
  if (mCarrySize - Offset >= 4) {
    Hash ^= static_cast<UINT64>(ReadUnaligned<UINT32>(mCarry + Offset)) * kPrime1;
    Hash = RotateLeft(Hash, 23) * kPrime2 + kPrime3;
    Offset += 4;
  }
  for (; Offset < mCarrySize; Offset++) {
    Hash ^= mCarry[Offset] * kPrime5;
    Hash = RotateLeft(Hash, 11) * kPrime1;
  }

  Hash ^= Hash >> 33;
  Hash *= kPrime2;
  Hash ^= Hash >> 29;
  Hash *= kPrime3;
  Hash ^= Hash >> 32;
  return Hash;
}

UINT64 Xxh64(const VOID *Data, UINTN Size) {
  XXH64_CALCULATOR Digest;
  Digest.Add(Data, Size);
  return Digest.Value();
}
