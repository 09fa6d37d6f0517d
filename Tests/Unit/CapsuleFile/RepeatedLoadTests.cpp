// SPDX-License-Identifier: BSD-2-Clause-Patent
// LoadCapsules called again on the file whose capsules it handed out: the
// same pointers into the same copy, with no read and no allocation, until a
// save or a delete makes the next load read the file again.
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>

namespace {

using namespace CapsuleTest;

class RepeatedLoad : public LOAD_TEST {
protected:
  VOID SetUp() override {
    STORAGE_TEST::SetUp();
    // 16 + 40 + 28 + 33: the capsules start at 16, 56 and 84.
    Volume.AddFile(u"BIOS.Cap", Concat({ListHeader(3), Capsule(40, 1), Capsule(28, 2), Capsule(33, 3)}));
  }
};

TEST_F(RepeatedLoad, FortyLoadsAllocateOnceAndHandOutTheSamePointers) {
  ASSERT_EQ(Load(3), EFI_SUCCESS);
  const UINT8 *Buffer = static_cast<const UINT8 *>(mPrivate->Stored.Copy());
  const std::vector<VOID *> First = {const_cast<UINT8 *>(Buffer + 16), const_cast<UINT8 *>(Buffer + 56),
                                     const_cast<UINT8 *>(Buffer + 84), kUntouched};
  ASSERT_EQ(Capsules, First);
  const UINTN Allocations = Firmware.AllocationCount();
  const std::map<std::string, UINTN> FileCalls = Volume.Calls;
  EFI_FILE_PROTOCOL *File = mPrivate->Stored.File();

  for (int Round = 2; Round <= 40; Round++) {
    ASSERT_EQ(Load(3), EFI_SUCCESS) << "load " << Round;
    ASSERT_EQ(Count, 3u) << "load " << Round;
    ASSERT_EQ(Capsules, First) << "load " << Round;
  }
  EXPECT_EQ(Firmware.AllocationCount(), Allocations);
  EXPECT_EQ(Volume.Calls, FileCalls);  // not opened, not read
  EXPECT_EQ(PoolBuffers(), 1u);
  EXPECT_EQ(mPrivate->Stored.Copy(), Buffer);
  EXPECT_EQ(mPrivate->Stored.File(), File);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(CapsuleAt(2), Capsule(33, 3));
}

// The file changing on the volume behind the driver's back changes nothing:
// the driver hands out the copy its callers may already hold.
TEST_F(RepeatedLoad, AFileChangedBehindTheOpenHandleIsNotReadAgain) {
  ASSERT_EQ(Load(3), EFI_SUCCESS);
  const std::vector<VOID *> First = Capsules;
  Volume.AddFile(u"BIOS.Cap", Capsule(70, 9));
  ASSERT_EQ(Load(3), EFI_SUCCESS);
  EXPECT_EQ(Count, 3u);
  EXPECT_EQ(Capsules, First);
  EXPECT_EQ(CapsuleAt(0), Capsule(40, 1));
}

TEST_F(RepeatedLoad, TooSmallAnArrayGetsTheCountAndTheNextLoadTheSamePointers) {
  ASSERT_EQ(Load(3), EFI_SUCCESS);
  const std::vector<VOID *> First = Capsules;
  const UINTN Allocations = Firmware.AllocationCount();

  ASSERT_EQ(Load(2), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, 3u);
  for (VOID *Slot : Capsules) {
    EXPECT_EQ(Slot, kUntouched);
  }
  ASSERT_EQ(Load(3), EFI_SUCCESS);
  EXPECT_EQ(Capsules, First);
  EXPECT_EQ(Firmware.AllocationCount(), Allocations);
  EXPECT_EQ(PoolBuffers(), 1u);
}

// A save replaces the open file, so the next load reads it; the copy handed
// out before stays allocated for the callers that hold it.
TEST_F(RepeatedLoad, ALoadAfterASaveReadsTheSavedFile) {
  ASSERT_EQ(Load(3), EFI_SUCCESS);
  const VOID *Held = mPrivate->Stored.Copy();
  VOID *HeldCapsule = Capsules[0];
  CALLER_MEMORY Memory(1);
  MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
  ASSERT_EQ(Save({Memory.Place(0, Capsule(50, 7))}), EFI_SUCCESS);
  const UINTN Reads = Volume.CallCount("Read");

  ASSERT_EQ(Load(3), EFI_SUCCESS);
  EXPECT_EQ(Volume.CallCount("Read"), Reads + 1);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(CapsuleAt(0), Capsule(50, 7));
  EXPECT_NE(Capsules[0], HeldCapsule);
  EXPECT_TRUE(Firmware.IsLivePoolBuffer(Held));
  EXPECT_EQ(PoolBuffers(), 2u);  // the held copy and the new one; the packed image is gone
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
}

}  // namespace
