// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CRC-32 of the host firmware's CalculateCrc32 against the check value
// of IEEE 802.3 ("123456789" gives 0xCBF43926), and the driver's combination
// of the CRC-32 values of pieces into that of the whole.
#include <HostFirmware/HostFirmware.h>
#include <Library/FirmwareServices/Crc32.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <gtest/gtest.h>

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

}  // namespace
