// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's XXH64 (seed 0) against libxxhash's XXH64 as the oracle: every
// short length at every start within a word, a whole image's worth of bytes,
// the same bytes in pieces split anywhere, and Value() taken mid-run. A few
// digests the algorithm's author and its Python binding publish are kept as
// literals, so that the oracle itself is checked too.
#include <Library/FirmwareServices/Xxh64.h>

#include <Unit/CaseName.h>

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

namespace {

// Bytes of a fixed sequence, none of them patterned on the stripe length.
std::vector<UINT8> Sequence(UINTN Size) {
  std::vector<UINT8> Bytes(Size);
  UINT64 State = 0x2545F4914F6CDD1Dull;
  for (UINT8 &Byte : Bytes) {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    Byte = static_cast<UINT8>(State >> 56);
  }
  return Bytes;
}

UINT64 Oracle(const UINT8 *Data, UINTN Size) { return XXH64(Data, Size, 0); }

// The buffer of the reference implementation's own sanity check: byte i is
// the top byte of 2654435761 times 11400714785074694797 to the power i.
std::vector<UINT8> ReferenceTestBuffer(UINTN Size) {
  std::vector<UINT8> Bytes(Size);
  UINT64 Generator = 2654435761ull;
  for (UINT8 &Byte : Bytes) {
    Byte = static_cast<UINT8>(Generator >> 56);
    Generator *= 11400714785074694797ull;
  }
  return Bytes;
}

struct KNOWN_ANSWER {
  const char *Name;
  const char *Text;  // or nullptr: the first Length bytes of the reference test buffer
  UINTN Length;
  UINT64 Value;
};

class Xxh64KnownAnswer : public ::testing::TestWithParam<KNOWN_ANSWER> {};

TEST_P(Xxh64KnownAnswer, GivesThePublishedDigest) {
  const KNOWN_ANSWER &Case = GetParam();
  std::vector<UINT8> Bytes = ReferenceTestBuffer(Case.Length);
  if (Case.Text != nullptr) {
    Bytes.assign(Case.Text, Case.Text + std::strlen(Case.Text));
  }
  EXPECT_EQ(Xxh64(Bytes.data(), Bytes.size()), Case.Value);
  EXPECT_EQ(Oracle(Bytes.data(), Bytes.size()), Case.Value);  // and the oracle agrees
}

// The empty input takes the short path alone; 1 byte a single-byte step, 4
// bytes the 4-byte step, 14 bytes one of each; 222 bytes six stripes and a
// 30-byte tail.
INSTANTIATE_TEST_SUITE_P(Published, Xxh64KnownAnswer,
                         ::testing::Values(KNOWN_ANSWER{"Empty", "", 0, 0xEF46DB3751D8E999ull},
                                           KNOWN_ANSWER{"A", "a", 0, 0xD24EC4F1A98C6E5Bull},
                                           KNOWN_ANSWER{"Abc", "abc", 0, 0x44BC2CF5AD770999ull},
                                           KNOWN_ANSWER{"Xxhash", "xxhash", 0, 0x32DD38952C4BC720ull},
                                           KNOWN_ANSWER{"TestBuffer1", nullptr, 1, 0xE934A84ADB052768ull},
                                           KNOWN_ANSWER{"TestBuffer4", nullptr, 4, 0x9136A0DCA57457EEull},
                                           KNOWN_ANSWER{"TestBuffer14", nullptr, 14, 0x8282DCC4994E35C8ull},
                                           KNOWN_ANSWER{"TestBuffer222", nullptr, 222, 0xB641AE8CB691C174ull}),
                         kCaseName);

// Lengths 0 to 300 reach the short path, every tail of 8-, 4- and 1-byte
// steps, and up to nine stripes; starts 0 to 7 put the words at every
// alignment.
TEST(Xxh64, MatchesTheOracleAtEveryLengthToThreeHundredFromEveryStart) {
  constexpr UINTN kMaxLength = 300;
  const std::vector<UINT8> Bytes = Sequence(kMaxLength + 8);
  for (UINTN Start = 0; Start < 8; Start++) {
    for (UINTN Length = 0; Length <= kMaxLength; Length++) {
      const UINT8 *Data = Bytes.data() + Start;
      ASSERT_EQ(Xxh64(Data, Length), Oracle(Data, Length)) << "start " << Start << ", length " << Length;
    }
  }
}

// The largest image the driver stores, in one piece and in the driver's
// read-sized pieces (64 KiB and an odd byte, so the carry is never empty
// between them).
TEST(Xxh64, MatchesTheOracleOverThirtyTwoMebibytes) {
  constexpr UINTN kSize = 32u << 20;
  const std::vector<UINT8> Bytes = Sequence(kSize + 1);
  const UINT64 Expected = Oracle(Bytes.data() + 1, kSize);
  EXPECT_EQ(Xxh64(Bytes.data() + 1, kSize), Expected);

  XXH64_CALCULATOR Digest;
  constexpr UINTN kPiece = (64u << 10) + 1;
  for (UINTN Offset = 0; Offset < kSize; Offset += kPiece) {
    Digest.Add(Bytes.data() + 1 + Offset, kSize - Offset < kPiece ? kSize - Offset : kPiece);
  }
  EXPECT_EQ(Digest.Value(), Expected);
}

// Every buffer of 0 to 200 bytes split in two at every point, the empty
// first and last pieces included.
TEST(Xxh64, TwoPiecesSplitAtEveryPointGiveTheDigestOfTheWhole) {
  constexpr UINTN kMaxLength = 200;
  const std::vector<UINT8> Bytes = Sequence(kMaxLength);
  for (UINTN Length = 0; Length <= kMaxLength; Length++) {
    const UINT64 Expected = Oracle(Bytes.data(), Length);
    for (UINTN Split = 0; Split <= Length; Split++) {
      XXH64_CALCULATOR Digest;
      Digest.Add(Bytes.data(), Split);
      Digest.Add(Bytes.data() + Split, Length - Split);
      ASSERT_EQ(Digest.Value(), Expected) << "length " << Length << ", split at " << Split;
    }
  }
}

struct THREE_PIECES {
  const char *Name;
  UINTN First;
  UINTN Second;
  UINTN Third;
};

class Xxh64ThreePieces : public ::testing::TestWithParam<THREE_PIECES> {};

TEST_P(Xxh64ThreePieces, GiveTheDigestOfTheWhole) {
  const THREE_PIECES &Case = GetParam();
  const UINTN Length = Case.First + Case.Second + Case.Third;
  const std::vector<UINT8> Bytes = Sequence(Length);
  XXH64_CALCULATOR Digest;
  Digest.Add(Bytes.data(), Case.First);
  Digest.Add(Bytes.data() + Case.First, Case.Second);
  Digest.Add(Bytes.data() + Case.First + Case.Second, Case.Third);
  EXPECT_EQ(Digest.Value(), Oracle(Bytes.data(), Length));
}

// Pieces that leave the carry empty, part full, or full to its last byte,
// that finish a stripe exactly, or that stay within one stripe throughout.
INSTANTIATE_TEST_SUITE_P(
    Splits, Xxh64ThreePieces,
    ::testing::Values(THREE_PIECES{"AllInOneStripe", 3, 5, 7}, THREE_PIECES{"CarryFilledToTheLastByte", 31, 1, 40},
                      THREE_PIECES{"MiddleFinishesAStripe", 5, 27, 50},
                      THREE_PIECES{"MiddleSpansStripesAndLeavesACarry", 7, 100, 13},
                      THREE_PIECES{"WholeStripesEach", 32, 64, 96}, THREE_PIECES{"EmptyMiddle", 17, 0, 80},
                      THREE_PIECES{"EmptyFirstAndLast", 0, 150, 0}, THREE_PIECES{"OddAcrossManyStripes", 33, 65, 199}),
    kCaseName);

TEST(Xxh64, OneBytePiecesGiveTheDigestOfTheWhole) {
  constexpr UINTN kLength = 333;
  const std::vector<UINT8> Bytes = Sequence(kLength);
  XXH64_CALCULATOR Digest;
  for (UINTN Offset = 0; Offset < kLength; Offset++) {
    Digest.Add(Bytes.data() + Offset, 1);
  }
  EXPECT_EQ(Digest.Value(), Oracle(Bytes.data(), kLength));
}

// Value() after every piece is the digest of the bytes so far, and the run
// goes on to the digest of the whole as if it had not been asked.
TEST(Xxh64, ValueMidRunIsTheDigestSoFarAndLeavesTheRunAlone) {
  const std::vector<UINT8> Bytes = Sequence(400);
  const UINTN Pieces[] = {0, 1, 6, 20, 5, 32, 3, 64, 1, 100, 29, 139};  // 400 bytes in all
  XXH64_CALCULATOR Digest;
  EXPECT_EQ(Digest.Value(), 0xEF46DB3751D8E999ull);  // nothing added yet: the empty input
  UINTN Offset = 0;
  for (UINTN Piece : Pieces) {
    Digest.Add(Bytes.data() + Offset, Piece);
    Offset += Piece;
    EXPECT_EQ(Digest.Value(), Oracle(Bytes.data(), Offset)) << "after " << Offset << " bytes";
    EXPECT_EQ(Digest.Value(), Oracle(Bytes.data(), Offset)) << "asked again after " << Offset << " bytes";
  }
  ASSERT_EQ(Offset, Bytes.size());
}

}  // namespace
