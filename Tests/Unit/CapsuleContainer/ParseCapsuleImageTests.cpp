// SPDX-License-Identifier: BSD-2-Clause-Patent
// The walk of an image read back from disk: every truncated or lying image
// is refused with what is wrong and where; sound images, with or without an
// ignored tail, give their capsules' addresses.
#include "CapsuleTestSupport.h"
#include <Unit/CaseName.h>

namespace {

using namespace CapsuleTest;

// Count must not exceed Bytes.size(), or the end iterator lies outside the vector.
BYTES Take(const BYTES &Bytes, UINTN Count) { return BYTES(Bytes.begin(), Bytes.begin() + Count); }

// A 28-byte capsule header that claims Size bytes.
BYTES LyingHeader(UINT32 Size) {
  // The size is patched in at offset 24, behind the GUID (16 bytes), HeaderSize (4) and Flags (4).
  // Asking Capsule for the claimed size instead would allocate that many bytes, 4 GB for
  // 0xFFFFFFFF.
  BYTES Header = Capsule(28, 1);
  std::memcpy(Header.data() + 24, &Size, 4);
  return Header;
}

// FaultIndex counts capsules from 0, and FaultOffset is where the faulty capsule starts in the
// image: with two 40-byte capsules behind a list header, a broken third one is index 2 at 16 + 80
// = 96. Count is what the image claims, not what was found: 255 if the list header says so, 1 for
// an image without the signature, and 0 when the list header itself is cut short.
struct PARSE_CASE {
  const char *Name;
  BYTES Image;
  CAPSULE_IMAGE_FAULT Fault;
  UINTN FaultIndex;
  UINTN FaultOffset;
  UINTN Count;
  BOOLEAN IsContainer;
};

// An image with fewer than the four signature bytes counts as a single capsule, so even an empty
// one is reported as a truncated capsule header with Count 1. From four matching bytes on, it is a
// container, and a missing rest is a truncated list header.
class RefusedImage : public ::testing::TestWithParam<PARSE_CASE> {};

TEST_P(RefusedImage, IsVolumeCorruptedWithTheFaultAndItsOffset) {
  const PARSE_CASE &Case = GetParam();
  // The image sits in a buffer of exactly its size, so a read past it is
  // caught by the address sanitizer.
  std::vector<UINT8> Exact(Case.Image);
  // Left uninitialized on purpose of the check: a refused image must still have every field
  // compared below filled in by the parser.
  CAPSULE_IMAGE_LAYOUT Layout;
  EXPECT_EQ(ParseCapsuleImage(Exact.data(), Exact.size(), &Layout), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Layout.Fault, Case.Fault);
  EXPECT_EQ(Layout.FaultIndex, Case.FaultIndex);
  EXPECT_EQ(Layout.FaultOffset, Case.FaultOffset);
  EXPECT_EQ(Layout.Count, Case.Count);
  EXPECT_EQ(Layout.IsContainer, Case.IsContainer);
}

// Capsules of 40 bytes: two of them after a list header end at 16 + 80 = 96.
INSTANTIATE_TEST_SUITE_P(
    TruncatedOrLying, RefusedImage,
    ::testing::Values(
        PARSE_CASE{"Empty", {}, CapsuleImageCapsuleHeaderTruncated, 0, 0, 1, FALSE},
        PARSE_CASE{"ThreeBytesOfSignature", {0x4C, 0x53, 0x50}, CapsuleImageCapsuleHeaderTruncated, 0, 0, 1, FALSE},
        PARSE_CASE{"SignatureOnly", {0x4C, 0x53, 0x50, 0x43}, CapsuleImageListHeaderTruncated, 0, 0, 0, TRUE},
        PARSE_CASE{"FifteenHeaderBytes", Take(ListHeader(2), 15), CapsuleImageListHeaderTruncated, 0, 0, 0, TRUE},
        PARSE_CASE{"CapsuleHeaderCutAt27", Take(Capsule(40, 1), 27), CapsuleImageCapsuleHeaderTruncated, 0, 0, 1,
                   FALSE},
        PARSE_CASE{"SizeZero", Capsule(0, 1), CapsuleImageCapsuleTooSmall, 0, 0, 1, FALSE},
        PARSE_CASE{"Size27", Concat({Capsule(27, 1), BYTES(30)}), CapsuleImageCapsuleTooSmall, 0, 0, 1, FALSE},
        PARSE_CASE{"OneByteShort", Take(Capsule(100, 1), 99), CapsuleImageCapsuleTruncated, 0, 0, 1, FALSE},
        PARSE_CASE{"SizeFourGigabytes", Concat({LyingHeader(0xFFFFFFFF), BYTES(64)}), CapsuleImageCapsuleTruncated, 0,
                   0, 1, FALSE},
        PARSE_CASE{"ContainerWithNoCapsules", ListHeader(2), CapsuleImageCapsuleHeaderTruncated, 0, 16, 2, TRUE},
        PARSE_CASE{"SecondCapsuleMissing", Concat({ListHeader(2), Capsule(40, 1)}), CapsuleImageCapsuleHeaderTruncated,
                   1, 56, 2, TRUE},
        PARSE_CASE{"SecondHeaderCut", Concat({ListHeader(2), Capsule(40, 1), Take(Capsule(40, 2), 20)}),
                   CapsuleImageCapsuleHeaderTruncated, 1, 56, 2, TRUE},
        PARSE_CASE{"ThirdOneByteShort",
                   Concat({ListHeader(3), Capsule(40, 1), Capsule(40, 2), Take(Capsule(50, 3), 49)}),
                   CapsuleImageCapsuleTruncated, 2, 96, 3, TRUE},
        PARSE_CASE{"SecondTooSmallToWalk", Concat({ListHeader(3), Capsule(40, 1), Capsule(8, 2), Capsule(40, 3)}),
                   CapsuleImageCapsuleTooSmall, 1, 56, 3, TRUE},
        PARSE_CASE{"CountLargerThanStored", Concat({ListHeader(255), Capsule(40, 1), Capsule(40, 2)}),
                   CapsuleImageCapsuleHeaderTruncated, 2, 96, 255, TRUE}),
    kCaseName);

// A count of zero is sound, not corrupted: the walk ends right behind the 16-byte header, which is
// all that UsedSize covers.
TEST(ParseCapsuleImage, ContainerWithCountZeroHoldsNoCapsules) {
  BYTES Image = ListHeader(0);
  CAPSULE_IMAGE_LAYOUT Layout;
  ASSERT_EQ(ParseCapsuleImage(Image.data(), Image.size(), &Layout), EFI_SUCCESS);
  EXPECT_TRUE(Layout.IsContainer);
  EXPECT_EQ(Layout.Count, 0u);
  EXPECT_EQ(Layout.UsedSize, 16u);
  EXPECT_EQ(Layout.Fault, CapsuleImageIntact);
}

TEST(ParseCapsuleImage, IgnoresTheTailOfAnOlderLongerImage) {
  // A 40-byte capsule written over a 2 + 100 + 100 + 16-byte container.
  BYTES Older = Concat({ListHeader(2), Capsule(100, 7), Capsule(100, 8)});
  BYTES Image = Older;
  BYTES Newer = Capsule(40, 1);
  // The copy replaces the old signature with the start of a GUID, so the 216 bytes now read as one
  // 40-byte capsule followed by 176 bytes of the old container.
  std::copy(Newer.begin(), Newer.end(), Image.begin());
  CAPSULE_IMAGE_LAYOUT Layout;
  ASSERT_EQ(ParseCapsuleImage(Image.data(), Image.size(), &Layout), EFI_SUCCESS);
  EXPECT_FALSE(Layout.IsContainer);
  EXPECT_EQ(Layout.Count, 1u);
  EXPECT_EQ(Layout.FirstCapsuleOffset, 0u);
  EXPECT_EQ(Layout.UsedSize, 40u);
}

TEST(ParseCapsuleImage, ListsEachCapsuleWhereItStarts) {
  // 16 + 40 + 28 + 33: the capsules start at 16, 56 and 84; 117 bytes used.
  BYTES Image = Concat({ListHeader(3), Capsule(40, 1), Capsule(28, 2), Capsule(33, 3), BYTES(5, 0xEE)});
  CAPSULE_IMAGE_LAYOUT Layout;
  ASSERT_EQ(ParseCapsuleImage(Image.data(), Image.size(), &Layout), EFI_SUCCESS);
  EXPECT_EQ(Layout.Count, 3u);
  EXPECT_EQ(Layout.UsedSize, 117u);
  VOID *Capsules[3] = {};
  // ListCapsules walks by the layout that a successful ParseCapsuleImage filled in, and the array
  // needs a slot for each of Layout.Count capsules. The addresses point into Image itself, so they
  // are good only as long as that buffer.
  ListCapsules(Image.data(), &Layout, Capsules);
  EXPECT_EQ(Capsules[0], Image.data() + 16);
  EXPECT_EQ(Capsules[1], Image.data() + 56);
  EXPECT_EQ(Capsules[2], Image.data() + 84);
}

// 28 bytes is the smallest capsule accepted, a header without payload, and it also ends exactly at
// the end of the file, so both limits are met with nothing to spare.
TEST(ParseCapsuleImage, SingleCapsuleFillingTheFileExactly) {
  BYTES Image = Capsule(28, 1);
  CAPSULE_IMAGE_LAYOUT Layout;
  ASSERT_EQ(ParseCapsuleImage(Image.data(), Image.size(), &Layout), EFI_SUCCESS);
  EXPECT_EQ(Layout.Count, 1u);
  EXPECT_EQ(Layout.UsedSize, 28u);
}

TEST(ParseCapsuleImage, VersionAndReservedBytesAreNotExamined) {
  // A container of one capsule is valid to read, although PackCapsules stores a single capsule
  // without a header.
  BYTES Header = ListHeader(1);
  // Byte 4 is the version, and bytes 6 and 15 are the first and last of the ten zero bytes. Byte
  // 5, the count, stays 1, so the walk still ends at 16 + 30 = 46.
  Header[4] = 9;
  Header[6] = 0xFF;
  Header[15] = 0x80;
  BYTES Image = Concat({Header, Capsule(30, 1)});
  CAPSULE_IMAGE_LAYOUT Layout;
  ASSERT_EQ(ParseCapsuleImage(Image.data(), Image.size(), &Layout), EFI_SUCCESS);
  EXPECT_EQ(Layout.Count, 1u);
  EXPECT_EQ(Layout.UsedSize, 46u);
}

}  // namespace
