// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot-services pool primitives on the host test firmware: pool type,
// contents, and what each leaves allocated when the firmware refuses.
#include <HostFirmware/HostFirmware.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks what the pool primitives return and what they leave allocated, using a host firmware that
// tracks live buffers and calls. GoogleTest builds a new fixture for each test, so each has its
// own HOST_FIRMWARE. The constructor runs FirmwareServicesStart first because the tests release
// their buffers through the global mBootServices, which that call points at this instance. Live
// counts are read before a test's own final FreePool, which would change them.
class PoolPrimitives : public ::testing::Test {
protected:
  PoolPrimitives() { FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable); }

  // Copying into a vector lets one EXPECT_EQ compare length and contents. Size is not checked
  // against the allocation, so it must not exceed it.
  std::vector<UINT8> Bytes(const VOID *Buffer, UINTN Size) {
    const UINT8 *Start = static_cast<const UINT8 *>(Buffer);
    return std::vector<UINT8>(Start, Start + Size);
  }

  HOST_FIRMWARE Firmware;
};

TEST_F(PoolPrimitives, AllocatePoolBsTakesBootServicesData) {
  VOID *Buffer = AllocatePoolBs(24);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Firmware.LivePoolSize(Buffer), 24u);
  // The count for one type and the count over the whole pool are both 1, so the request took no
  // second buffer of another type.
  EXPECT_EQ(Firmware.LivePool(EfiBootServicesData).Buffers, 1u);
  EXPECT_EQ(Firmware.LivePool().Buffers, 1u);
  mBootServices->FreePool(Buffer);
}

// The host firmware writes a non-NULL value to the output of a failed
// allocation: the primitives must go by the status alone.
TEST_F(PoolPrimitives, EachAllocationPrimitiveGivesNullWhenTheFirmwareRefuses) {
  const UINT8 Source[4] = {1, 2, 3, 4};
  Firmware.FailAllocationsFrom(1);
  EXPECT_EQ(AllocatePoolBs(8), nullptr);
  EXPECT_EQ(AllocateZeroPoolBs(8), nullptr);
  EXPECT_EQ(AllocateCopyPoolBs(4, Source), nullptr);
  EXPECT_EQ(ReallocatePoolBs(0, 8, nullptr), nullptr);
  // Refused requests count too: four calls, one request each, so no primitive retries or gives up
  // before asking.
  EXPECT_EQ(Firmware.AllocationCount(), 4u);
  EXPECT_EQ(Firmware.LivePool().Buffers, 0u);
}

TEST_F(PoolPrimitives, AllocateZeroPoolBsGivesZeroBytes) {
  VOID *Buffer = AllocateZeroPoolBs(13);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Firmware.LivePoolSize(Buffer), 13u);
  EXPECT_EQ(Bytes(Buffer, 13), std::vector<UINT8>(13, 0));
  mBootServices->FreePool(Buffer);
}

TEST_F(PoolPrimitives, AllocateCopyPoolBsCopiesSizeBytes) {
  const UINT8 Source[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  // One byte less than Source holds, so copying the whole array would show up as a trailing 0 and
  // a size of 10.
  VOID *Buffer = AllocateCopyPoolBs(9, Source);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Firmware.LivePoolSize(Buffer), 9u);
  EXPECT_EQ(Bytes(Buffer, 9), (std::vector<UINT8>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  mBootServices->FreePool(Buffer);
}

TEST_F(PoolPrimitives, ReallocateShrinkingCopiesTheFirstBytesAndReleasesTheOld) {
  const UINT8 Source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  VOID *Old = AllocateCopyPoolBs(8, Source);
  ASSERT_NE(Old, nullptr);
  // The arguments are old size, new size, old buffer. The smaller size bounds the copy: here 4 of
  // the 8 bytes.
  VOID *New = ReallocatePoolBs(8, 4, Old);
  ASSERT_NE(New, nullptr);
  EXPECT_FALSE(Firmware.IsLivePoolBuffer(Old));
  EXPECT_EQ(Firmware.LivePoolSize(New), 4u);
  EXPECT_EQ(Bytes(New, 4), (std::vector<UINT8>{1, 2, 3, 4}));
  EXPECT_EQ(Firmware.LivePool().Buffers, 1u);
  mBootServices->FreePool(New);
}

TEST_F(PoolPrimitives, ReallocateGrowingCopiesTheOldBytesAndZeroesTheRest) {
  const UINT8 Source[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  VOID *Old = AllocateCopyPoolBs(4, Source);
  ASSERT_NE(Old, nullptr);
  VOID *New = ReallocatePoolBs(4, 8, Old);
  ASSERT_NE(New, nullptr);
  EXPECT_FALSE(Firmware.IsLivePoolBuffer(Old));
  EXPECT_EQ(Firmware.LivePoolSize(New), 8u);
  EXPECT_EQ(Bytes(New, 8), (std::vector<UINT8>{0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0}));
  EXPECT_EQ(Firmware.LivePool().Buffers, 1u);
  mBootServices->FreePool(New);
}

TEST_F(PoolPrimitives, ReallocateFromNullGivesZeroBytesAndReleasesNothing) {
  // The old size of 16 exceeds the new 6, yet with a null old buffer it must not cause any read.
  VOID *New = ReallocatePoolBs(16, 6, nullptr);
  ASSERT_NE(New, nullptr);
  EXPECT_EQ(Bytes(New, 6), std::vector<UINT8>(6, 0));
  EXPECT_EQ(Firmware.FreePoolCount(), 0u);
  EXPECT_EQ(Firmware.CallCount("FreePool"), 0u);
  mBootServices->FreePool(New);
}

TEST_F(PoolPrimitives, ReallocateFailureLeavesTheOldBufferAllocatedAndUnchanged) {
  const UINT8 Source[4] = {5, 6, 7, 8};
  VOID *Old = AllocateCopyPoolBs(4, Source);
  ASSERT_NE(Old, nullptr);
  // Armed after Old exists, so the refused allocation is the one inside ReallocatePoolBs.
  Firmware.FailAllocation(1);
  EXPECT_EQ(ReallocatePoolBs(4, 32, Old), nullptr);
  // On failure the caller still owns Old and has to free it, whereas success releases it.
  EXPECT_TRUE(Firmware.IsLivePoolBuffer(Old));
  EXPECT_EQ(Firmware.CallCount("FreePool"), 0u);
  EXPECT_EQ(Bytes(Old, 4), (std::vector<UINT8>{5, 6, 7, 8}));
  EXPECT_EQ(Firmware.LivePool().Buffers, 1u);
  mBootServices->FreePool(Old);
}

}  // namespace
