// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CRC-32 of the host firmware's CalculateCrc32 against the check value
// of IEEE 802.3 ("123456789" gives 0xCBF43926), and the driver's combination
// of the CRC-32 values of pieces into that of the whole.
#include <HostFirmware/HostFirmware.h>
#include <Library/FirmwareServices/Crc32.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <Unit/CaseName.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr char kCheckText[] = "123456789";
constexpr UINT32 kCheckValue = 0xCBF43926u;

class Crc32Test : public ::testing::Test {
protected:
  VOID SetUp() override { mBootServices = &Firmware.BootServices; }
  VOID TearDown() override { mBootServices = nullptr; }
  HOST_FIRMWARE Firmware;
};

TEST_F(Crc32Test, TheHostFirmwareComputesTheCheckValue) {
  UINT32 Crc = 0;
  ASSERT_EQ(Firmware.BootServices.CalculateCrc32(const_cast<char *>(kCheckText), 9, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, kCheckValue);
  // One byte: "a" is 0xE8B7BE43.
  ASSERT_EQ(Firmware.BootServices.CalculateCrc32(const_cast<char *>("a"), 1, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, 0xE8B7BE43u);
  EXPECT_EQ(Firmware.BootServices.CalculateCrc32(nullptr, 9, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Firmware.BootServices.CalculateCrc32(const_cast<char *>(kCheckText), 0, &Crc), EFI_INVALID_PARAMETER);
}

TEST_F(Crc32Test, NoBytesHaveTheCrcZeroWithoutAskingTheFirmware) {
  EXPECT_EQ(CalculateCrc32Bs(kCheckText, 9), kCheckValue);
  UINTN Calls = Firmware.CallCount("CalculateCrc32");
  EXPECT_EQ(CalculateCrc32Bs(kCheckText, 0), 0u);
  EXPECT_EQ(Firmware.CallCount("CalculateCrc32"), Calls);
}

// Every split of the check text, the empty first and last pieces included.
TEST_F(Crc32Test, ThePiecesOfTheCheckTextCombineToItsValue) {
  for (UINTN Split = 0; Split <= 9; Split++) {
    UINT32 First = CalculateCrc32Bs(kCheckText, Split);
    UINT32 Second = CalculateCrc32Bs(kCheckText + Split, 9 - Split);
    EXPECT_EQ(CombineCrc32(First, Second, 9 - Split), kCheckValue) << "split at " << Split;
  }
}

TEST_F(Crc32Test, ThreePiecesCombineOneAfterTheOther) {
  UINT32 Crc = 0;
  for (const auto &Piece : {std::pair<UINTN, UINTN>{0, 2}, {2, 5}, {7, 2}}) {
    Crc = CombineCrc32(Crc, CalculateCrc32Bs(kCheckText + Piece.first, Piece.second), Piece.second);
  }
  EXPECT_EQ(Crc, kCheckValue);
}

// Bytes of a fixed sequence, so that every table entry is reached.
std::vector<UINT8> Sequence(UINTN Size) {
  std::vector<UINT8> Bytes(Size);
  UINT32 State = 0x12345678u;
  for (UINT8 &Byte : Bytes) {
    State = State * 1103515245u + 12345u;
    Byte = static_cast<UINT8>(State >> 16);
  }
  return Bytes;
}

struct CALCULATOR_CASE {
  const char *Name;
  bool Tables;  // pool for the tables, or the firmware path without it
};

class Crc32Calculator : public Crc32Test, public ::testing::WithParamInterface<CALCULATOR_CASE> {};

// Pieces of every length from 0 to 19 at every offset of a buffer, one
// after the other: the value is that of the bytes back to back.
TEST_P(Crc32Calculator, GivesTheCrcOfThePiecesBackToBack) {
  const std::vector<UINT8> Bytes = Sequence(4096 + 190);
  if (!GetParam().Tables) {
    Firmware.FailAllocation(1);
  }
  CRC32_CALCULATOR Crc;
  EXPECT_EQ(static_cast<bool>(Crc.HasTables()), GetParam().Tables);
  UINTN Offset = 0;
  for (UINTN Length = 0; Length < 20; Length++) {
    Crc.Add(Bytes.data() + Offset, Length);
    Offset += Length;
  }
  Crc.Add(Bytes.data() + Offset, 4096);
  Offset += 4096;
  EXPECT_EQ(Crc.Value(), HostCrc32(Bytes.data(), Offset));
}

TEST_P(Crc32Calculator, GivesTheCheckValue) {
  if (!GetParam().Tables) {
    Firmware.FailAllocation(1);
  }
  CRC32_CALCULATOR Crc;
  Crc.Add(kCheckText, 9);
  EXPECT_EQ(Crc.Value(), kCheckValue);
  CRC32_CALCULATOR None;
  EXPECT_EQ(None.Value(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32Calculator,
                         ::testing::Values(CALCULATOR_CASE{"ByTable", true}, CALCULATOR_CASE{"ThroughTheFirmware", false}),
                         kCaseName);

TEST_F(Crc32Test, TheTablesAreFreedWithTheCalculator) {
  {
    CRC32_CALCULATOR Crc;
    EXPECT_EQ(Firmware.LivePool(EfiBootServicesData).Bytes, 8192u);
  }
  EXPECT_EQ(Firmware.LivePool(EfiBootServicesData).Buffers, 0u);
}

}  // namespace
