// SPDX-License-Identifier: BSD-2-Clause-Patent
// PackCapsules on its own: the layout it produces and its capacity check.
#include "CapsuleTestSupport.h"

namespace {

using namespace CapsuleTest;

// The pointer refers to the vector's own storage, so it holds only while Bytes lives and is not
// resized.
EFI_CAPSULE_HEADER *AsCapsule(BYTES &Bytes) { return reinterpret_cast<EFI_CAPSULE_HEADER *>(Bytes.data()); }

TEST(PackCapsules, TwoCapsulesFollowTheListHeader) {
  BYTES First = Capsule(40, 0x10);
  BYTES Second = Capsule(29, 0x60);
  EFI_CAPSULE_HEADER *List[] = {AsCapsule(First), AsCapsule(Second)};
  BYTES Image(85, 0xCC);  // 16 + 40 + 29
  // Size is the capacity on the way in and the number of bytes used on the way out.
  UINTN Size = Image.size();
  ASSERT_EQ(PackCapsules(Image.data(), &Size, List, 2), EFI_SUCCESS);
  EXPECT_EQ(Size, 85u);
  EXPECT_EQ(Image, Concat({ListHeader(2), First, Second}));
}

TEST(PackCapsules, OneCapsuleHasNoHeader) {
  BYTES Only = Capsule(33, 0x20);
  EFI_CAPSULE_HEADER *List[] = {AsCapsule(Only)};
  // Seven bytes more than the capsule needs, so the size handed back (33) can be told from the
  // capacity passed in (40).
  BYTES Image(40, 0xCC);
  UINTN Size = Image.size();
  ASSERT_EQ(PackCapsules(Image.data(), &Size, List, 1), EFI_SUCCESS);
  EXPECT_EQ(Size, 33u);
  EXPECT_EQ(BYTES(Image.begin(), Image.begin() + 33), Only);
  EXPECT_EQ(Image[33], 0xCC);  // nothing written past the capsule
}

struct CAPACITY_CASE {
  UINTN Count;
  UINTN Capacity;
  EFI_STATUS Status;
};

class PackCapacity : public ::testing::TestWithParam<CAPACITY_CASE> {};

// Capsules of 40 and 30 bytes: one needs 40, two need 16 + 70 = 86.
TEST_P(PackCapacity, RefusesAnImageLargerThanTheBuffer) {
  BYTES First = Capsule(40, 1);
  BYTES Second = Capsule(30, 2);
  EFI_CAPSULE_HEADER *List[] = {AsCapsule(First), AsCapsule(Second)};
  // Guard bytes follow the capacity, so the byte checked below exists and still holds 0xCC if
  // nothing ran over.
  BYTES Image(GetParam().Capacity + 8, 0xCC);
  UINTN Size = GetParam().Capacity;
  EXPECT_EQ(PackCapsules(Image.data(), &Size, List, GetParam().Count), GetParam().Status);
  EXPECT_EQ(Image[GetParam().Capacity], 0xCC);  // never beyond the capacity
}

// 39 and 85 are one byte short of the need. With two capsules, 56 bytes hold the header and the
// first capsule (16 + 40) but not the second, and 15 cannot hold even the header.
INSTANTIATE_TEST_SUITE_P(
    Capacities, PackCapacity,
    ::testing::Values(CAPACITY_CASE{1, 40, EFI_SUCCESS}, CAPACITY_CASE{1, 39, EFI_OUT_OF_RESOURCES},
                      CAPACITY_CASE{2, 86, EFI_SUCCESS}, CAPACITY_CASE{2, 85, EFI_OUT_OF_RESOURCES},
                      CAPACITY_CASE{2, 56, EFI_OUT_OF_RESOURCES}, CAPACITY_CASE{2, 15, EFI_OUT_OF_RESOURCES}));

TEST(PackCapsules, ACapsuleAlreadyInPlaceStaysAsItIs) {
  BYTES Image = Capsule(48, 0x30);
  BYTES Before = Image;
  // The capsule to pack and the buffer to pack into are the same address, so the call must leave
  // the bytes intact although they overlap completely.
  EFI_CAPSULE_HEADER *List[] = {AsCapsule(Image)};
  UINTN Size = Image.size();
  ASSERT_EQ(PackCapsules(Image.data(), &Size, List, 1), EFI_SUCCESS);
  EXPECT_EQ(Size, 48u);
  EXPECT_EQ(Image, Before);
}

}  // namespace
