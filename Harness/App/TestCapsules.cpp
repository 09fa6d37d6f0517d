// SPDX-License-Identifier: BSD-2-Clause-Patent
// The capsules the harness stores, one set per update (u: 0 first, 1 second,
// 2 the lone "LSPC" capsule). Capsule k of update u (for the first two, 0, 1
// and 2 are passed by the caller and 3 is the display companion placed right
// behind capsule 2; the third has capsule 0 alone):
//   CapsuleGuid   u < 2, k < 3: {C0FFEE00+16u+k-1234-5678-9ABC-DEF011223344};
//                 u < 2, k = 3: the display capsule {3B8C8162-188C-46A4-AEC9-BE43F1D65697};
//                 u = 2: {4350534C-1234-5678-9ABC-DEF011223344}, whose first four bytes read "LSPC"
//   HeaderSize 28, Flags 0, CapsuleImageSize from kSizes (u < 2) or kLspcSize
//   byte i (28 <= i < size) = (7 i + 31 k + 101 u + (i >> 8)) mod 256
// Harness/harness/capsules.py builds the same bytes on the host.
#include "HarnessApp.h"

namespace {

constexpr UINT32 kSizes[TEST_STORED_COUNT] = {1048576 + 123, 200, 77, 300};
constexpr UINT32 kLspcSize = 65536 + 1234;
constexpr UINT32 kHeaderSize = sizeof(EFI_CAPSULE_HEADER);
constexpr UINT32 kListSignature = 0x4350534C;  // "LSPC" as a little-endian UINT32

EFI_GUID CapsuleGuid(UINTN Index, TEST_UPDATE Update) {
  if (Update == TestUpdateLspc) {
    return {kListSignature, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};
  }
  if (Index == 3) {
    return {0x3B8C8162, 0x188C, 0x46A4, {0xAE, 0xC9, 0xBE, 0x43, 0xF1, 0xD6, 0x56, 0x97}};
  }
  return {static_cast<UINT32>(0xC0FFEE00 + 16 * Update + Index),
          0x1234,
          0x5678,
          {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};
}

UINT8 BodyByte(UINTN Index, TEST_UPDATE Update, UINT32 Offset) {
  return static_cast<UINT8>(7 * Offset + 31 * Index + 101 * Update + (Offset >> 8));
}

VOID FillCapsule(UINTN Index, TEST_UPDATE Update, UINT8 *Bytes) {
  EFI_CAPSULE_HEADER Header;
  Header.CapsuleGuid = CapsuleGuid(Index, Update);
  Header.HeaderSize = kHeaderSize;
  Header.Flags = 0;
  Header.CapsuleImageSize = TestCapsuleSize(Index, Update);
  CopyBuffer(Bytes, &Header, sizeof(Header));
  for (UINT32 Offset = kHeaderSize; Offset < Header.CapsuleImageSize; Offset++) {
    Bytes[Offset] = BodyByte(Index, Update, Offset);
  }
}

}  // namespace

UINTN TestPassedCount(TEST_UPDATE Update) { return Update == TestUpdateLspc ? 1 : TEST_CAPSULE_COUNT; }

UINTN TestStoredCount(TEST_UPDATE Update) { return Update == TestUpdateLspc ? 1 : TEST_STORED_COUNT; }

const char *TestUpdateDescription(TEST_UPDATE Update) {
  switch (Update) {
  case TestUpdateSecond:
    return "3 capsules and a companion, the second update";
  case TestUpdateLspc:
    return "1 capsule whose GUID begins with LSPC";
  default:
    return "3 capsules and a companion";
  }
}

UINT32 TestCapsuleSize(UINTN Index, TEST_UPDATE Update) {
  if (Index >= TestStoredCount(Update)) {
    return 0;
  }
  return Update == TestUpdateLspc ? kLspcSize : kSizes[Index];
}

BOOLEAN MakeTestCapsules(HARNESS_CONTEXT *Context, TEST_CAPSULES *Capsules, TEST_UPDATE Update) {
  for (UINTN Index = 0; Index < TEST_CAPSULE_COUNT; Index++) {
    Capsules->Passed[Index] = nullptr;
  }
  Capsules->PassedCount = 0;
  const UINTN Passed = TestPassedCount(Update);
  // With a companion, the last passed capsule shares its buffer with it.
  const BOOLEAN Companion = TestStoredCount(Update) > Passed;
  for (UINTN Index = 0; Index < Passed; Index++) {
    const BOOLEAN Last = Index == Passed - 1;
    const UINTN Size = TestCapsuleSize(Index, Update) + (Last && Companion ? TestCapsuleSize(Passed, Update) : 0);
    Capsules->Allocations[Index].Reset(static_cast<UINT8 *>(AppAllocate(Context, Size)));
    UINT8 *Bytes = Capsules->Allocations[Index].Get();
    if (Bytes == nullptr) {
      return FALSE;
    }
    FillCapsule(Index, Update, Bytes);
    if (Last && Companion) {
      FillCapsule(Passed, Update, Bytes + TestCapsuleSize(Index, Update));
    }
    Capsules->Passed[Index] = reinterpret_cast<EFI_CAPSULE_HEADER *>(Bytes);
  }
  Capsules->PassedCount = Passed;
  return TRUE;
}

BOOLEAN TestCapsuleMatches(UINTN Index, const EFI_CAPSULE_HEADER *Capsule, HARNESS_LINE *Why, TEST_UPDATE Update) {
  const EFI_GUID Guid = CapsuleGuid(Index, Update);
  if (!AppEqual(&Capsule->CapsuleGuid, &Guid, sizeof(Guid))) {
    LineAppend(Why, "guid ");
    LineAppendGuid(Why, &Capsule->CapsuleGuid);
    return FALSE;
  }
  const UINT32 Size = TestCapsuleSize(Index, Update);
  if (Capsule->HeaderSize != kHeaderSize || Capsule->Flags != 0 || Capsule->CapsuleImageSize != Size) {
    LineAppend(Why, "header size/flags/image size ");
    LineAppendDecimal(Why, Capsule->HeaderSize);
    LineAppend(Why, "/");
    LineAppendHex(Why, Capsule->Flags);
    LineAppend(Why, "/");
    LineAppendDecimal(Why, Capsule->CapsuleImageSize);
    return FALSE;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Capsule);
  for (UINT32 Offset = kHeaderSize; Offset < Size; Offset++) {
    if (Bytes[Offset] != BodyByte(Index, Update, Offset)) {
      LineAppend(Why, "byte ");
      LineAppendDecimal(Why, Offset);
      LineAppend(Why, " is ");
      LineAppendHex(Why, Bytes[Offset]);
      return FALSE;
    }
  }
  return TRUE;
}
