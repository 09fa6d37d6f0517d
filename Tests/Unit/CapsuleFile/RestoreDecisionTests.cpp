// SPDX-License-Identifier: BSD-2-Clause-Patent
// The restore decision: what a load takes, given a record with or without
// the identity block and what each of the three names holds.
#include <HostFirmware/HostFirmware.h>
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>
#include <Unit/CaseName.h>

namespace {

using namespace CapsuleTest;

// What a name holds. The committed image is one capsule of 44 bytes.
enum HOLDS { Nothing, TheImage, TheImageWithATail, OlderSameSize, OtherSize, Truncated, Corrupt };

BYTES Contents(HOLDS What) {
  switch (What) {
  case TheImage:
    return Capsule(44, 0x1F);
  case TheImageWithATail:
    return Concat({Capsule(44, 0x1F), BYTES(7, 0xEE)});
  case OlderSameSize:
    return Capsule(44, 0x2E);
  case OtherSize:
    return Capsule(48, 0xCA);
  case Truncated: {  // the image's first 30 of its 44 bytes
    BYTES Bytes = Capsule(44, 0x1F);
    Bytes.resize(30);
    return Bytes;
  }
  case Corrupt: {  // a CapsuleImageSize of 20, below the 28-byte header
    BYTES Bytes = Capsule(44, 0x1F);
    Bytes[24] = 20;
    return Bytes;
  }
  case Nothing:
    break;
  }
  return {};
}

struct DECISION_CASE {
  const char *Name;
  bool Identity;  // the record has the block, naming "IFWI.bin" (1)
  HOLDS Names[3];
  EFI_STATUS Status;
  HOLDS Taken;  // what the one capsule handed out is, on success
};

class RestoreDecision : public LOAD_TEST, public ::testing::WithParamInterface<DECISION_CASE> {};

TEST_P(RestoreDecision, TakesOnlyTheRecordedImageOrSaysWhyNot) {
  const DECISION_CASE &Case = GetParam();
  const char16_t *Names[] = {u"BIOS.Cap", u"IFWI.bin", u"IFWIcap.bin"};
  for (UINTN Index = 0; Index < 3; Index++) {
    if (Case.Names[Index] != Nothing) {
      Volume.AddFile(Names[Index], Contents(Case.Names[Index]));
    }
  }
  BYTES Image = Contents(TheImage);
  // The record as op 1 takes it: without the block only its 32-bit size.
  mPrivate->Stored.Vouch(
      {RecordedByRecord, TRUE, Case.Identity, 1, {}, 44, Case.Identity ? HostXxh64(Image.data(), Image.size()) : 0u});

  ASSERT_EQ(Load(1), Case.Status);

  if (Case.Status == EFI_SUCCESS) {
    ASSERT_EQ(Count, 1u);
    EXPECT_EQ(CapsuleAt(0), Contents(Case.Taken));
    EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  } else {
    EXPECT_EQ(Capsules[0], kUntouched);
    EXPECT_EQ(Volume.OpenHandleCount(), 0u);
    EXPECT_EQ(PoolBuffers(), 0u);
  }
  if (Case.Identity) {
    // Only the recorded name is ever opened.
    for (const HOST_OPEN_CALL &Open : Volume.OpenLog) {
      EXPECT_TRUE(Open.FileName == u"IFWI.bin" || Open.FileName == u"") << "opened another name";
    }
  }
}

constexpr HOLDS N = Nothing;

INSTANTIATE_TEST_SUITE_P(
    Records, RestoreDecision,
    ::testing::Values(
        DECISION_CASE{"BlockTheImage", true, {N, TheImage, N}, EFI_SUCCESS, TheImage},
        DECISION_CASE{"BlockTheImageWithATail", true, {N, TheImageWithATail, N}, EFI_SUCCESS, TheImage},
        DECISION_CASE{"BlockOlderSameSizeUnderTheName", true, {TheImage, OlderSameSize, N}, EFI_NOT_FOUND, N},
        DECISION_CASE{"BlockNothingUnderTheName", true, {TheImage, N, TheImage}, EFI_NOT_FOUND, N},
        DECISION_CASE{"BlockOtherSize", true, {N, OtherSize, N}, EFI_NOT_FOUND, N},
        DECISION_CASE{"BlockTruncated", true, {N, Truncated, TheImage}, EFI_VOLUME_CORRUPTED, N},
        DECISION_CASE{"BlockCorrupt", true, {N, Corrupt, N}, EFI_VOLUME_CORRUPTED, N},
        DECISION_CASE{"NoBlockTheImageFirst", false, {TheImage, OtherSize, N}, EFI_SUCCESS, TheImage},
        // Without the block an older image of the same size cannot be told
        // apart: the first name that holds an image of the size is taken.
        DECISION_CASE{"NoBlockOlderSameSizeFirst", false, {OlderSameSize, TheImage, N}, EFI_SUCCESS, OlderSameSize},
        DECISION_CASE{"NoBlockOtherSizeFirst", false, {OtherSize, TheImage, N}, EFI_SUCCESS, TheImage},
        DECISION_CASE{"NoBlockTruncatedFirst", false, {Truncated, TheImage, N}, EFI_SUCCESS, TheImage},
        DECISION_CASE{"NoBlockCorruptFirstImageLast", false, {Corrupt, N, TheImage}, EFI_SUCCESS, TheImage},
        DECISION_CASE{"NoBlockOnlyTruncated", false, {Truncated, N, N}, EFI_VOLUME_CORRUPTED, N},
        DECISION_CASE{"NoBlockCorruptThenOtherSize", false, {Corrupt, OtherSize, N}, EFI_VOLUME_CORRUPTED, N},
        DECISION_CASE{"NoBlockOnlyOtherSize", false, {N, N, OtherSize}, EFI_NOT_FOUND, N},
        DECISION_CASE{"NoBlockNothing", false, {N, N, N}, EFI_NOT_FOUND, N}),
    kCaseName);

}  // namespace
