// SPDX-License-Identifier: BSD-2-Clause-Patent
// The capsule sets the benchmark stores, each built in one buffer as the
// image the driver must write for it, so that the plain Write it is compared
// with writes the very same bytes.
#include "Benchmark.h"

namespace {

constexpr UINT32 kHeaderSize = sizeof(EFI_CAPSULE_HEADER);
constexpr UINTN kListHeaderSize = 16;
// An odd multiplier, so Word * kWordStep gives a different value for every word of a capsule, even
// where the product wraps at 64 bits.
constexpr UINT64 kWordStep = 0x9E3779B97F4A7C15ull;

// A 64-bit load from any address; the compiler makes it one move.
UINT64 LoadWord(const UINT8 *Bytes) {
  UINT64 Word;
  __builtin_memcpy(&Word, Bytes, sizeof(Word));
  return Word;
}

VOID StoreWord(UINT8 *Bytes, UINT64 Word) { __builtin_memcpy(Bytes, &Word, sizeof(Word)); }

// Size must be at least kHeaderSize, because the whole header is copied in whatever Size is. The
// index goes into the top byte of each word, so words at the same offset differ between capsules
// as long as Index is below 256.
VOID FillCapsule(UINT8 *Bytes, UINTN Index, UINT32 Size) {
  UINTN Offset = 0;
  // With Size 30 this writes words at 0, 8 and 16 and stops at 24; the loop below fills bytes 24
  // to 29 with their own offsets.
  for (UINT64 Word = 0; Offset + sizeof(UINT64) <= Size; Word++, Offset += sizeof(UINT64)) {
    StoreWord(Bytes + Offset, (Word * kWordStep) ^ (static_cast<UINT64>(Index) << 56));
  }
  for (; Offset < Size; Offset++) {
    Bytes[Offset] = static_cast<UINT8>(Offset);
  }
  EFI_CAPSULE_HEADER Header;
  // The index makes each GUID distinct: capsule 19 gets 0xBE4C0013 as its first field.
  Header.CapsuleGuid = {
      static_cast<UINT32>(0xBE4C0000 + Index), 0x5A7E, 0x4D1C, {0x8F, 0x00, 0x32, 0xA1, 0xB0, 0xC0, 0xFF, 0xEE}};
  Header.HeaderSize = kHeaderSize;
  Header.Flags = 0;
  Header.CapsuleImageSize = Size;
  // Must come after the pattern, which starts at offset 0 and would otherwise overwrite the
  // header.
  CopyBuffer(Bytes, &Header, sizeof(Header));
}

}  // namespace

// The Capsules entries point into Image, so they hold only while the set keeps that buffer. Count
// must fit both the Capsules array and the one count byte of the list header. On FALSE the name
// and sizes are set, but the capsule pointers are all null.
BOOLEAN MakeBenchmarkSet(HARNESS_CONTEXT *Context, const char *Name, UINTN Count, UINT32 CapsuleSize,
                         BENCHMARK_SET *Set) {
  ZeroBuffer(Set->Capsules, sizeof(Set->Capsules));
  Set->Name = Name;
  Set->Count = Count;
  Set->CapsuleSize = CapsuleSize;
  // A single capsule is stored bare. 20 capsules of 1 MiB take 16 + 20971520 = 20971536 bytes,
  // with capsule 0 at offset 16.
  const UINTN HeaderSize = Count > 1 ? kListHeaderSize : 0;
  Set->ImageSize = HeaderSize + Count * CapsuleSize;
  Set->Image.Reset(static_cast<UINT8 *>(AppAllocate(Context, Set->ImageSize)));
  if (!Set->Image) {
    return FALSE;
  }
  if (Count > 1) {
    // "LSPC", version 1, the count, ten reserved zero bytes.
    const UINT8 ListHeader[kListHeaderSize] = {'L', 'S', 'P', 'C', 1, static_cast<UINT8>(Count)};
    CopyBuffer(Set->Image.Get(), ListHeader, sizeof(ListHeader));
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8 *Capsule = Set->Image.Get() + HeaderSize + Index * CapsuleSize;
    FillCapsule(Capsule, Index, CapsuleSize);
    Set->Capsules[Index] = reinterpret_cast<EFI_CAPSULE_HEADER *>(Capsule);
  }
  return TRUE;
}

BOOLEAN SameBytes(const VOID *First, const VOID *Second, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(First);
  const UINT8 *B = static_cast<const UINT8 *>(Second);
  UINTN Offset = 0;
  for (; Offset + sizeof(UINT64) <= Length; Offset += sizeof(UINT64)) {
    if (LoadWord(A + Offset) != LoadWord(B + Offset)) {
      return FALSE;
    }
  }
  return AppEqual(A + Offset, B + Offset, Length - Offset);
}

// Copies upwards, so Destination must not overlap Source from above: words would be overwritten
// before they are read.
VOID CopyWords(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  UINTN Offset = 0;
  for (; Offset + sizeof(UINT64) <= Length; Offset += sizeof(UINT64)) {
    StoreWord(To + Offset, LoadWord(From + Offset));
  }
  CopyBuffer(To + Offset, From + Offset, Length - Offset);
}

// The sum wraps at 64 bits, and tail bytes are added one by one. It gives a timed pass a result
// that depends on the loads; it is not a checksum to compare data by.
UINT64 SumWords(const VOID *Bytes, UINTN Length) {
  const UINT8 *From = static_cast<const UINT8 *>(Bytes);
  UINT64 Sum = 0;
  UINTN Offset = 0;
  for (; Offset + sizeof(UINT64) <= Length; Offset += sizeof(UINT64)) {
    Sum += LoadWord(From + Offset);
  }
  for (; Offset < Length; Offset++) {
    Sum += From[Offset];
  }
  return Sum;
}
