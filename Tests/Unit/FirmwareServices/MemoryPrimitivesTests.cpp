// SPDX-License-Identifier: BSD-2-Clause-Patent
// ZeroBuffer, CopyBuffer and CompareBuffer: exactly the bytes asked for,
// every overlap direction, and the sign of a difference.
#include <Library/FirmwareServices/FirmwareServices.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

constexpr UINT8 kGuard = 0xAA;

// A 64-byte arena: byte i holds 0x40 + i, so every byte is distinct and nonzero.
std::array<UINT8, 64> PatternArena() {
  std::array<UINT8, 64> Arena;
  for (UINTN Index = 0; Index < Arena.size(); Index++) {
    Arena[Index] = static_cast<UINT8>(0x40 + Index);
  }
  return Arena;
}

TEST(CopyBuffer, DestinationOneAboveSourceShiftsSixteenBytesUp) {
  std::array<UINT8, 64> Arena = PatternArena();
  EXPECT_EQ(CopyBuffer(&Arena[1], &Arena[0], 16), &Arena[1]);
  const UINT8 Expected[18] = {0x40, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                              0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x51};
  EXPECT_EQ(std::vector<UINT8>(Arena.begin(), Arena.begin() + 18), std::vector<UINT8>(Expected, Expected + 18));
}

TEST(CopyBuffer, DestinationOneBelowSourceShiftsSixteenBytesDown) {
  std::array<UINT8, 64> Arena = PatternArena();
  EXPECT_EQ(CopyBuffer(&Arena[0], &Arena[1], 16), &Arena[0]);
  const UINT8 Expected[18] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
                              0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x50, 0x51};
  EXPECT_EQ(std::vector<UINT8>(Arena.begin(), Arena.begin() + 18), std::vector<UINT8>(Expected, Expected + 18));
}

struct COPY_CASE {
  UINTN Destination;  // offsets into the arena
  UINTN Source;
  UINTN Length;
};

class CopyBufferOverlap : public ::testing::TestWithParam<COPY_CASE> {};

// After the copy, Destination holds what Source held before it, and no byte
// outside Destination has changed, whichever way the regions overlap.
TEST_P(CopyBufferOverlap, DestinationHoldsTheSourceAsItWasAndNothingElseChanges) {
  const COPY_CASE Case = GetParam();
  const std::array<UINT8, 64> Before = PatternArena();
  std::array<UINT8, 64> Arena = Before;
  EXPECT_EQ(CopyBuffer(&Arena[Case.Destination], &Arena[Case.Source], Case.Length), &Arena[Case.Destination]);
  for (UINTN Index = 0; Index < Arena.size(); Index++) {
    bool Inside = Index >= Case.Destination && Index < Case.Destination + Case.Length;
    UINT8 Expected = Inside ? Before[Case.Source + (Index - Case.Destination)] : Before[Index];
    EXPECT_EQ(Arena[Index], Expected) << "byte " << Index;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDirection, CopyBufferOverlap,
                         ::testing::Values(COPY_CASE{16, 0, 16},  // adjacent, destination above: no overlap
                                           COPY_CASE{15, 0, 16},  // one byte shared, destination above
                                           COPY_CASE{0, 16, 16},  // adjacent, destination below
                                           COPY_CASE{0, 15, 16},  // one byte shared, destination below
                                           COPY_CASE{1, 0, 16},   // destination just past the source start
                                           COPY_CASE{8, 0, 24},   // destination a word into the source
                                           COPY_CASE{3, 0, 29},   // overlap by more than a word, odd length
                                           COPY_CASE{0, 3, 29},   // the same, destination below
                                           COPY_CASE{0, 8, 24},   // destination a word below
                                           COPY_CASE{5, 37, 19},  // apart, both unaligned, words and a tail
                                           COPY_CASE{37, 5, 19},  // apart, destination above
                                           COPY_CASE{2, 9, 7}));  // apart, shorter than a word

TEST(CopyBuffer, LengthSevenTouchesExactlySevenBytes) {
  std::array<UINT8, 16> Destination;
  Destination.fill(kGuard);
  const UINT8 Source[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(CopyBuffer(&Destination[4], Source, 7), &Destination[4]);
  const std::array<UINT8, 16> Expected = {kGuard, kGuard, kGuard, kGuard, 1,      2,      3,      4,
                                          5,      6,      7,      kGuard, kGuard, kGuard, kGuard, kGuard};
  EXPECT_EQ(Destination, Expected);
}

TEST(CopyBuffer, LengthZeroTouchesNothingAndReturnsTheDestination) {
  std::array<UINT8, 8> Destination;
  Destination.fill(kGuard);
  // A NULL source shows that nothing is read either.
  EXPECT_EQ(CopyBuffer(Destination.data(), nullptr, 0), Destination.data());
  for (UINT8 Byte : Destination) {
    EXPECT_EQ(Byte, kGuard);
  }
}

TEST(CopyBuffer, SameSourceAndDestinationReturnsTheDestination) {
  std::array<UINT8, 64> Arena = PatternArena();
  EXPECT_EQ(CopyBuffer(&Arena[3], &Arena[3], 40), &Arena[3]);
  EXPECT_EQ(Arena, PatternArena());
}

struct ZERO_CASE {
  UINTN Offset;
  UINTN Length;
};

class ZeroBufferLengths : public ::testing::TestWithParam<ZERO_CASE> {};

TEST_P(ZeroBufferLengths, ZeroesExactlyLengthBytesAndReturnsTheBuffer) {
  const ZERO_CASE Case = GetParam();
  std::array<UINT8, 48> Arena;
  Arena.fill(kGuard);
  EXPECT_EQ(ZeroBuffer(&Arena[Case.Offset], Case.Length), &Arena[Case.Offset]);
  for (UINTN Index = 0; Index < Arena.size(); Index++) {
    bool Inside = Index >= Case.Offset && Index < Case.Offset + Case.Length;
    EXPECT_EQ(Arena[Index], Inside ? 0 : kGuard) << "byte " << Index;
  }
}

INSTANTIATE_TEST_SUITE_P(WordsAndTails, ZeroBufferLengths,
                         ::testing::Values(ZERO_CASE{4, 0}, ZERO_CASE{4, 1}, ZERO_CASE{4, 7}, ZERO_CASE{8, 8},
                                           ZERO_CASE{8, 9}, ZERO_CASE{3, 15}, ZERO_CASE{3, 16}, ZERO_CASE{3, 17},
                                           ZERO_CASE{1, 40}));

TEST(ZeroBuffer, LengthZeroTouchesNothingAtAll) {
  // No memory behind the pointer: a single write would fault.
  EXPECT_EQ(ZeroBuffer(nullptr, 0), nullptr);
}

struct COMPARE_CASE {
  std::vector<UINT8> First;
  std::vector<UINT8> Second;
  UINTN Length;
  INTN Expected;
};

class CompareBufferCases : public ::testing::TestWithParam<COMPARE_CASE> {};

TEST_P(CompareBufferCases, GivesTheDifferenceOfTheFirstUnequalPair) {
  const COMPARE_CASE &Case = GetParam();
  EXPECT_EQ(CompareBuffer(Case.First.data(), Case.Second.data(), Case.Length), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(Signs, CompareBufferCases,
                         ::testing::Values(COMPARE_CASE{{0x41, 0x42, 0x43}, {0x41, 0x42, 0x45}, 3, -2},
                                           COMPARE_CASE{{0x80}, {0x7F}, 1, 1},  // unsigned bytes: 0x80 is not negative
                                           COMPARE_CASE{{0x00}, {0xFF}, 1, -255}, COMPARE_CASE{{0xFF}, {0x00}, 1, 255},
                                           COMPARE_CASE{{0x01, 0xFF}, {0x02, 0x00}, 2, -1},  // the first pair decides
                                           COMPARE_CASE{{0x41, 0x42}, {0x41, 0x43}, 1, 0},   // difference beyond Length
                                           COMPARE_CASE{{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 0},
                                           COMPARE_CASE{
                                               {1, 2, 3, 4, 5, 6, 7, 8, 0x10}, {1, 2, 3, 4, 5, 6, 7, 8, 0x01}, 9, 15}));

TEST(CompareBuffer, SameRegionIsEqualWithoutReadingIt) {
  UINT8 Byte = 0;
  // Far more than the one readable byte: reading would run off into the stack.
  EXPECT_EQ(CompareBuffer(&Byte, &Byte, UINTN(1) << 40), 0);
}

}  // namespace
