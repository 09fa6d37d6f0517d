// SPDX-License-Identifier: BSD-2-Clause-Patent
// The capsules the harness stores. Capsule k (0, 1, 2 are passed by the
// caller, 3 is the display companion placed right behind capsule 2):
//   CapsuleGuid   k < 3: {C0FFEE00+k-1234-5678-9ABC-DEF011223344};
//                 k = 3: the display capsule {3B8C8162-188C-46A4-AEC9-BE43F1D65697}
//   HeaderSize 28, Flags 0, CapsuleImageSize from kSizes
//   byte i (28 <= i < size) = (7 i + 31 k + (i >> 8)) mod 256
// Harness/harness/capsules.py builds the same bytes on the host.
#include "HarnessApp.h"

namespace {

constexpr UINT32 kSizes[TEST_STORED_COUNT] = {1048576 + 123, 200, 77, 300};
constexpr UINT32 kHeaderSize = sizeof(EFI_CAPSULE_HEADER);

EFI_GUID CapsuleGuid(UINTN Index) {
  if (Index == 3) {
    return {0x3B8C8162, 0x188C, 0x46A4, {0xAE, 0xC9, 0xBE, 0x43, 0xF1, 0xD6, 0x56, 0x97}};
  }
  return {static_cast<UINT32>(0xC0FFEE00 + Index), 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};
}

UINT8 BodyByte(UINTN Index, UINT32 Offset) { return static_cast<UINT8>(7 * Offset + 31 * Index + (Offset >> 8)); }

VOID FillCapsule(UINTN Index, UINT8 *Bytes) {
  EFI_CAPSULE_HEADER Header;
  Header.CapsuleGuid = CapsuleGuid(Index);
  Header.HeaderSize = kHeaderSize;
  Header.Flags = 0;
  Header.CapsuleImageSize = kSizes[Index];
  CopyBuffer(Bytes, &Header, sizeof(Header));
  for (UINT32 Offset = kHeaderSize; Offset < kSizes[Index]; Offset++) {
    Bytes[Offset] = BodyByte(Index, Offset);
  }
}

}  // namespace

UINT32 TestCapsuleSize(UINTN Index) { return Index < TEST_STORED_COUNT ? kSizes[Index] : 0; }

BOOLEAN MakeTestCapsules(HARNESS_CONTEXT *Context, TEST_CAPSULES *Capsules) {
  for (UINTN Index = 0; Index < TEST_CAPSULE_COUNT; Index++) {
    Capsules->Passed[Index] = nullptr;
  }
  for (UINTN Index = 0; Index < TEST_CAPSULE_COUNT; Index++) {
    // The last passed capsule shares its buffer with the companion behind it.
    const UINTN Size = kSizes[Index] + (Index == TEST_CAPSULE_COUNT - 1 ? kSizes[3] : 0);
    Capsules->Allocations[Index].Reset(static_cast<UINT8 *>(AppAllocate(Context, Size)));
    UINT8 *Bytes = Capsules->Allocations[Index].Get();
    if (Bytes == nullptr) {
      return FALSE;
    }
    FillCapsule(Index, Bytes);
    if (Index == TEST_CAPSULE_COUNT - 1) {
      FillCapsule(3, Bytes + kSizes[Index]);
    }
    Capsules->Passed[Index] = reinterpret_cast<EFI_CAPSULE_HEADER *>(Bytes);
  }
  return TRUE;
}

BOOLEAN TestCapsuleMatches(UINTN Index, const EFI_CAPSULE_HEADER *Capsule, HARNESS_LINE *Why) {
  const EFI_GUID Guid = CapsuleGuid(Index);
  if (!AppEqual(&Capsule->CapsuleGuid, &Guid, sizeof(Guid))) {
    LineAppend(Why, "guid ");
    LineAppendGuid(Why, &Capsule->CapsuleGuid);
    return FALSE;
  }
  if (Capsule->HeaderSize != kHeaderSize || Capsule->Flags != 0 || Capsule->CapsuleImageSize != kSizes[Index]) {
    LineAppend(Why, "header size/flags/image size ");
    LineAppendDecimal(Why, Capsule->HeaderSize);
    LineAppend(Why, "/");
    LineAppendHex(Why, Capsule->Flags);
    LineAppend(Why, "/");
    LineAppendDecimal(Why, Capsule->CapsuleImageSize);
    return FALSE;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Capsule);
  for (UINT32 Offset = kHeaderSize; Offset < kSizes[Index]; Offset++) {
    if (Bytes[Offset] != BodyByte(Index, Offset)) {
      LineAppend(Why, "byte ");
      LineAppendDecimal(Why, Offset);
      LineAppend(Why, " is ");
      LineAppendHex(Why, Bytes[Offset]);
      return FALSE;
    }
  }
  return TRUE;
}
