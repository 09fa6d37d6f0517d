// SPDX-License-Identifier: BSD-2-Clause-Patent
// The walk and the judge over reads at offsets: on every image of a table,
// cut at every length, the same status and layout as ParseCapsuleImage and
// JudgeCapsuleFile over the bytes held whole; only the headers read for the
// walk; a failing read is the answer.
#include "CapsuleTestSupport.h"

#include <CapsuleStorage/CapsuleImageReads.h>

#include <string>
#include <utility>

namespace {

using namespace CapsuleTest;

// A reader over bytes held here, counting what it was asked for; a read
// past the bytes fails the test. FailingRead: the read (from 0) that fails.
struct BYTE_READER {
  const BYTES *Image;
  UINTN Reads = 0;
  UINTN BytesRead = 0;
  UINTN FailingRead = ~UINTN(0);

  static EFI_STATUS Read(VOID *Context, UINTN Offset, VOID *Buffer, UINTN Size) {
    BYTE_READER *Self = static_cast<BYTE_READER *>(Context);
    if (Offset > Self->Image->size() || Size > Self->Image->size() - Offset) {
      ADD_FAILURE() << "read of " << Size << " bytes at " << Offset << " past " << Self->Image->size();
      return EFI_DEVICE_ERROR;
    }
    if (Self->Reads++ == Self->FailingRead) {
      return EFI_DEVICE_ERROR;
    }
    std::memcpy(Buffer, Self->Image->data() + Offset, Size);
    Self->BytesRead += Size;
    return EFI_SUCCESS;
  }

  CAPSULE_IMAGE_READER Reader() { return {Read, this, Image->size()}; }
};

BYTES LyingCapsule(UINT32 Claimed, UINTN Held) {
  BYTES Bytes = Capsule(Held < 28 ? 28 : static_cast<UINT32>(Held), 3);
  std::memcpy(Bytes.data() + 24, &Claimed, 4);
  return Bytes;
}

const EFI_GUID kLspcGuid = {0x4350534C, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Sound and unsound images; each is also tried cut at every length.
std::vector<std::pair<std::string, BYTES>> Images() {
  return {
      {"one capsule", Capsule(40, 1)},
      {"one capsule and a tail", Concat({Capsule(40, 1), BYTES(9, 0xEE)})},
      {"container of three", Concat({ListHeader(3), Capsule(40, 1), Capsule(28, 2), Capsule(33, 3)})},
      {"container of one LSPC capsule", Concat({ListHeader(1), Capsule(45, 4, kLspcGuid)})},
      {"bare LSPC capsule", Capsule(45, 4, kLspcGuid)},
      {"container of none", ListHeader(0)},
      {"count larger than stored", Concat({ListHeader(255), Capsule(40, 1), Capsule(40, 2)})},
      {"second too small", Concat({ListHeader(3), Capsule(40, 1), Capsule(8, 2), Capsule(40, 3)})},
      {"size of 4 GiB", Concat({LyingCapsule(0xFFFFFFFFu, 28), BYTES(64)})},
      {"size 0", LyingCapsule(0, 40)},
  };
}

VOID ExpectSameLayout(const CAPSULE_IMAGE_LAYOUT &Actual, const CAPSULE_IMAGE_LAYOUT &Expected) {
  EXPECT_EQ(Actual.IsContainer, Expected.IsContainer);
  EXPECT_EQ(Actual.Count, Expected.Count);
  EXPECT_EQ(Actual.FirstCapsuleOffset, Expected.FirstCapsuleOffset);
  EXPECT_EQ(Actual.UsedSize, Expected.UsedSize);
  EXPECT_EQ(Actual.Fault, Expected.Fault);
  EXPECT_EQ(Actual.FaultIndex, Expected.FaultIndex);
  EXPECT_EQ(Actual.FaultOffset, Expected.FaultOffset);
}

TEST(ParseCapsuleImageByReads, AgreesWithTheWalkOverTheBytesAtEveryLength) {
  UINTN Intact = 0;
  for (const auto &[Name, Whole] : Images()) {
    for (UINTN Length = 0; Length <= Whole.size(); Length++) {
      SCOPED_TRACE(Name + " cut at " + std::to_string(Length));
      BYTES Image(Whole.begin(), Whole.begin() + Length);
      CAPSULE_IMAGE_LAYOUT Expected;
      EFI_STATUS ExpectedStatus = ParseCapsuleImage(Image.data(), Image.size(), &Expected);
      BYTE_READER Bytes{&Image};
      CAPSULE_IMAGE_READER Reader = Bytes.Reader();
      CAPSULE_IMAGE_LAYOUT Layout;
      UINTN Offsets[CAPSULE_IMAGE_MAX_COUNT] = {};
      ASSERT_EQ(ParseCapsuleImageByReads(&Reader, &Layout, Offsets), ExpectedStatus);
      ExpectSameLayout(Layout, Expected);
      if (ExpectedStatus == EFI_SUCCESS) {
        Intact++;
        VOID *Capsules[CAPSULE_IMAGE_MAX_COUNT] = {};
        ListCapsules(Image.data(), &Expected, Capsules);
        for (UINTN Index = 0; Index < Expected.Count; Index++) {
          EXPECT_EQ(Offsets[Index], static_cast<UINTN>(static_cast<UINT8 *>(Capsules[Index]) - Image.data()));
        }
      }
    }
  }
  // The intact lengths: 40 to 49 of the capsule with a tail, and the whole
  // capsule, container of three, LSPC container and empty container.
  EXPECT_EQ(Intact, 14u);
}

TEST(ParseCapsuleImageByReads, ReadsTheListHeaderAndEachCapsuleSizeAlone) {
  // 16 header bytes, then the 4-byte CapsuleImageSize of each of three capsules.
  BYTES Image = Concat({ListHeader(3), Capsule(4000, 1), Capsule(5000, 2), Capsule(6000, 3)});
  BYTE_READER Bytes{&Image};
  CAPSULE_IMAGE_READER Reader = Bytes.Reader();
  CAPSULE_IMAGE_LAYOUT Layout;
  ASSERT_EQ(ParseCapsuleImageByReads(&Reader, &Layout, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Layout.UsedSize, 15016u);
  EXPECT_EQ(Bytes.Reads, 4u);
  EXPECT_EQ(Bytes.BytesRead, 16u + 3 * 4);
}

// The recorded images a file is judged against, and the verdict on the
// sound 89-byte container for each.
struct RECORDED_CASE {
  const char *Name;
  BOOLEAN HasIdentity;
  UINT64 ImageSize;
  UINT64 DigestFlip;  // XORed into the image's true XXH64
  EFI_STATUS OnTheImage;
};

const RECORDED_CASE kRecorded[] = {
    {"identity of the image", TRUE, 89, 0, EFI_SUCCESS},    {"identity, another digest", TRUE, 89, 1, EFI_NOT_FOUND},
    {"identity, another size", TRUE, 88, 0, EFI_NOT_FOUND}, {"no identity, size 0", FALSE, 0, 0, EFI_SUCCESS},
    {"no identity, its size", FALSE, 89, 0, EFI_SUCCESS},   {"no identity, another size", FALSE, 90, 0, EFI_NOT_FOUND},
};

TEST(JudgeCapsuleFileByReads, GivesTheVerdictsOfTheJudgeOverTheBytes) {
  const BYTES Sound = Concat({ListHeader(2), Capsule(33, 1), Capsule(40, 2)});
  ASSERT_EQ(Sound.size(), 89u);
  std::vector<std::pair<std::string, BYTES>> Files = Images();
  Files.push_back({"the image", Sound});
  Files.push_back({"the image and a tail", Concat({Sound, BYTES(100, 0x5A)})});
  Files.push_back({"the image cut short", BYTES(Sound.begin(), Sound.end() - 1)});
  Files.push_back({"the image, one byte changed", Sound});
  Files.back().second[60] ^= 0x01;
  const UINT64 SoundDigest = HostXxh64(Sound.data(), Sound.size());

  for (const RECORDED_CASE &Case : kRecorded) {
    RECORDED_IMAGE Image = {RecordedByRecord,
                            TRUE,
                            Case.HasIdentity,
                            0,
                            {},
                            Case.ImageSize,
                            Case.HasIdentity ? SoundDigest ^ Case.DigestFlip : 0};
    for (const auto &[Name, File] : Files) {
      CAPSULE_IMAGE_LAYOUT Expected;
      EFI_STATUS ExpectedStatus = JudgeCapsuleFile(&Image, File.data(), File.size(), &Expected);
      if (Name == "the image" || Name == "the image and a tail") {
        EXPECT_EQ(ExpectedStatus, Case.OnTheImage) << Case.Name << ", " << Name;
      }
      for (UINTN BufferSize : {UINTN(1), UINTN(7), UINTN(32), UINTN(4096)}) {
        SCOPED_TRACE(std::string(Case.Name) + ", " + Name + ", buffer " + std::to_string(BufferSize));
        BYTE_READER Bytes{&File};
        CAPSULE_IMAGE_READER Reader = Bytes.Reader();
        BYTES Buffer(BufferSize);
        CAPSULE_IMAGE_LAYOUT Layout;
        EXPECT_EQ(JudgeCapsuleFileByReads(&Image, &Reader, Buffer.data(), Buffer.size(), &Layout), ExpectedStatus);
        ExpectSameLayout(Layout, Expected);
      }
    }
  }
}

TEST(JudgeCapsuleFileByReads, AFailingReadIsTheAnswer) {
  // Walk: the head, two sizes; then 89 bytes in 32-byte pieces: reads 3, 4 and 5.
  BYTES Sound = Concat({ListHeader(2), Capsule(33, 1), Capsule(40, 2)});
  RECORDED_IMAGE Image = {RecordedByRecord, TRUE, TRUE, 0, {}, 89, HostXxh64(Sound.data(), Sound.size())};
  for (UINTN Failing = 0; Failing < 6; Failing++) {
    SCOPED_TRACE("read " + std::to_string(Failing) + " fails");
    BYTE_READER Bytes{&Sound};
    Bytes.FailingRead = Failing;
    CAPSULE_IMAGE_READER Reader = Bytes.Reader();
    BYTES Buffer(32);
    CAPSULE_IMAGE_LAYOUT Layout;
    EXPECT_EQ(JudgeCapsuleFileByReads(&Image, &Reader, Buffer.data(), Buffer.size(), &Layout), EFI_DEVICE_ERROR);
    EXPECT_EQ(Bytes.Reads, Failing + 1);
  }
  BYTE_READER Bytes{&Sound};
  CAPSULE_IMAGE_READER Reader = Bytes.Reader();
  BYTES Buffer(32);
  CAPSULE_IMAGE_LAYOUT Layout;
  EXPECT_EQ(JudgeCapsuleFileByReads(&Image, &Reader, Buffer.data(), Buffer.size(), &Layout), EFI_SUCCESS);
  EXPECT_EQ(Bytes.Reads, 6u);
  EXPECT_EQ(JudgeCapsuleFileByReads(&Image, &Reader, Buffer.data(), 0, &Layout), EFI_INVALID_PARAMETER);
}

}  // namespace
