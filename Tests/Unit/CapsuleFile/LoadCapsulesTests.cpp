// SPDX-License-Identifier: BSD-2-Clause-Patent
// LoadCapsules: the pointers it hands out, the names it falls back to, the
// capacity check, and the refusal of files whose capsules do not lie inside
// their bytes.
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>
#include <Unit/CaseName.h>

namespace {

using namespace CapsuleTest;

class LoadCapsules : public LOAD_TEST {};

TEST_F(LoadCapsules, ASingleCapsuleFileGivesOnePointerToItsCopy) {
  Volume.AddFile(u"BIOS.Cap", Capsule(70, 0x21));
  ASSERT_EQ(Load(4), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Capsules[0], mPrivate->Stored.Copy());
  EXPECT_EQ(CapsuleAt(0), Capsule(70, 0x21));
  EXPECT_EQ(Capsules[1], kUntouched);
  EXPECT_NE(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(PoolBuffers(), 1u);
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 0u);  // set by saves only
}

TEST_F(LoadCapsules, OpensForReadAndWriteWithoutCreate) {
  Volume.AddFile(u"BIOS.Cap", Capsule(70, 0x21));
  ASSERT_EQ(Load(1), EFI_SUCCESS);
  ASSERT_EQ(Volume.OpenLog.size(), 1u);
  EXPECT_EQ(Volume.OpenLog[0].FileName, u"BIOS.Cap");
  EXPECT_EQ(Volume.OpenLog[0].OpenMode, 3u);
  EXPECT_EQ(Volume.OpenLog[0].Attributes, 0u);
}

TEST_F(LoadCapsules, AContainerGivesOnePointerPerCapsuleInOrder) {
  // 16 + 40 + 28 + 33: the capsules start at 16, 56 and 84.
  BYTES File = Concat({ListHeader(3), Capsule(40, 1), Capsule(28, 2), Capsule(33, 3)});
  Volume.AddFile(u"BIOS.Cap", File);
  ASSERT_EQ(Load(3), EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);
  const UINT8 *Buffer = static_cast<const UINT8 *>(mPrivate->Stored.Copy());
  EXPECT_EQ(Capsules[0], Buffer + 16);
  EXPECT_EQ(Capsules[1], Buffer + 56);
  EXPECT_EQ(Capsules[2], Buffer + 84);
  EXPECT_EQ(CapsuleAt(2), Capsule(33, 3));
  EXPECT_EQ(Capsules[3], kUntouched);
}

TEST_F(LoadCapsules, ACountOfZeroLoadsAsNoCapsules) {
  Volume.AddFile(u"BIOS.Cap", Concat({ListHeader(0), Capsule(40, 1)}));
  ASSERT_EQ(Load(2), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Capsules[0], kUntouched);
}

struct CAPACITY_CASE {
  const char *Name;
  UINTN Stored;
  UINTN Capacity;
};

class LoadCapacity : public LoadCapsules, public ::testing::WithParamInterface<CAPACITY_CASE> {};

TEST_P(LoadCapacity, TooSmallAnArrayGetsTheCountNeededAndNoPointer) {
  BYTES File =
      GetParam().Stored == 1 ? Capsule(40, 1) : Concat({ListHeader(3), Capsule(40, 1), Capsule(40, 2), Capsule(40, 3)});
  Volume.AddFile(u"BIOS.Cap", File);
  EXPECT_EQ(Load(GetParam().Capacity), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, GetParam().Stored);
  for (VOID *Slot : Capsules) {
    EXPECT_EQ(Slot, kUntouched);
  }
  // The file stays open and its contents stay in Buffer for the next try.
  EXPECT_NE(mPrivate->Stored.File(), nullptr);
  const UINT8 *Copy = static_cast<const UINT8 *>(mPrivate->Stored.Copy());
  EXPECT_EQ(BYTES(Copy, Copy + File.size()), File);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(PoolBuffers(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Capacities, LoadCapacity,
                         ::testing::Values(CAPACITY_CASE{"OneIntoNone", 1, 0}, CAPACITY_CASE{"ThreeIntoTwo", 3, 2}),
                         kCaseName);

TEST_F(LoadCapsules, NoCountOrNoArrayIsRefused) {
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 1));
  EXPECT_EQ(Protocol()->LoadCapsules(Protocol(), Capsules.data(), nullptr), EFI_INVALID_PARAMETER);
  Count = 1;
  EXPECT_EQ(Protocol()->LoadCapsules(Protocol(), nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(PoolBuffers(), 0u);
}

// A NULL array with a capacity below the stored count is a size probe: it
// gets the count needed, as an array that is too small does.
TEST_F(LoadCapsules, NoArrayWithTooSmallACapacityGetsTheCountNeeded) {
  Volume.AddFile(u"BIOS.Cap", Concat({ListHeader(3), Capsule(40, 1), Capsule(28, 2), Capsule(33, 3)}));
  Count = 2;
  EXPECT_EQ(Protocol()->LoadCapsules(Protocol(), nullptr, &Count), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, 3u);
  Count = 1;
  EXPECT_EQ(Protocol()->LoadCapsules(Protocol(), nullptr, &Count), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, 3u);
  // Room for all three behind a NULL array is still refused, and leaves the
  // count passed in as it was.
  Count = 3;
  EXPECT_EQ(Protocol()->LoadCapsules(Protocol(), nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Count, 3u);
  // A load that handed out pointers is listed again from its copy: a NULL
  // array is refused there too.
  ASSERT_EQ(Load(3), EFI_SUCCESS);
  Count = 5;
  EXPECT_EQ(Protocol()->LoadCapsules(Protocol(), nullptr, &Count), EFI_INVALID_PARAMETER);
  Count = 2;
  EXPECT_EQ(Protocol()->LoadCapsules(Protocol(), nullptr, &Count), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, 3u);
}

struct FALLBACK_CASE {
  const char *Name;
  bool BiosCapPresent;
  HOST_FILE_FAULTS BiosCap;
};

HOST_FILE_FAULTS ShortRead() {
  HOST_FILE_FAULTS Faults;
  Faults.ReadLimit = 20;
  return Faults;
}
HOST_FILE_FAULTS ReadError(EFI_STATUS Status = EFI_DEVICE_ERROR) {
  HOST_FILE_FAULTS Faults;
  Faults.ReadStatus = Status;
  return Faults;
}
HOST_FILE_FAULTS InfoError() {
  HOST_FILE_FAULTS Faults;
  Faults.GetInfoStatus = EFI_DEVICE_ERROR;
  return Faults;
}

class LoadFallback : public LoadCapsules, public ::testing::WithParamInterface<FALLBACK_CASE> {};

TEST_P(LoadFallback, ANameThatCannotBeReadWholeIsSkipped) {
  if (GetParam().BiosCapPresent) {
    Volume.AddFile(u"BIOS.Cap", Capsule(40, 0xB1));
  }
  Volume.FaultsFor(u"BIOS.Cap") = GetParam().BiosCap;
  Volume.AddFile(u"IFWI.bin", Capsule(44, 0x1F));
  Volume.AddFile(u"IFWIcap.bin", Capsule(48, 0xCA));
  ASSERT_EQ(Load(1), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(CapsuleAt(0), Capsule(44, 0x1F));
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(PoolBuffers(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Names, LoadFallback,
                         ::testing::Values(FALLBACK_CASE{"Missing", false, {}},
                                           FALLBACK_CASE{"ShortRead", true, ShortRead()},
                                           FALLBACK_CASE{"ReadError", true, ReadError()},
                                           FALLBACK_CASE{"GetInfoFails", true, InfoError()}),
                         kCaseName);

BYTES WithSize(BYTES Capsule, UINT32 Size);

struct RECORDED_SIZE_CASE {
  const char *Name;
  UINT32 RecordedImageSize;
  EFI_STATUS Status;
  UINT32 LoadedSize;  // of the one capsule handed out
};

class LoadRecordedSize : public LoadCapsules, public ::testing::WithParamInterface<RECORDED_SIZE_CASE> {};

// "BIOS.Cap" holds an older update (a container of 16 + 40 + 40 = 96 bytes,
// with a tail), "IFWI.bin" one capsule of 44 bytes, "IFWIcap.bin" one of 48.
TEST_P(LoadRecordedSize, OnlyAFileWhoseImageHasTheRecordedSizeIsTaken) {
  Volume.AddFile(u"BIOS.Cap", Concat({ListHeader(2), Capsule(40, 1), Capsule(40, 2), BYTES(100, 0xEE)}));
  Volume.AddFile(u"IFWI.bin", Capsule(44, 0x1F));
  Volume.AddFile(u"IFWIcap.bin", Capsule(48, 0xCA));
  mPrivate->Stored.Vouch(RECORDED_IMAGE{RecordedByRecord, TRUE, FALSE, 0, {}, GetParam().RecordedImageSize, 0});
  ASSERT_EQ(Load(2), GetParam().Status);
  if (GetParam().Status == EFI_SUCCESS) {
    EXPECT_EQ(CapsuleAt(Count - 1).size(), GetParam().LoadedSize);
    EXPECT_EQ(Volume.OpenHandleCount(), 1u);
    EXPECT_EQ(PoolBuffers(), 1u);
  } else {
    EXPECT_EQ(mPrivate->Stored.File(), nullptr);
    EXPECT_EQ(Volume.OpenHandleCount(), 0u);
    EXPECT_EQ(PoolBuffers(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoadRecordedSize,
                         ::testing::Values(RECORDED_SIZE_CASE{"NoneRecorded", 0, EFI_SUCCESS, 40},
                                           RECORDED_SIZE_CASE{"TheFirstNamesImageWithoutItsTail", 96, EFI_SUCCESS, 40},
                                           RECORDED_SIZE_CASE{"TheSecondName", 44, EFI_SUCCESS, 44},
                                           RECORDED_SIZE_CASE{"TheThirdName", 48, EFI_SUCCESS, 48},
                                           RECORDED_SIZE_CASE{"TheFirstNamesFileSize", 196, EFI_NOT_FOUND, 0},
                                           RECORDED_SIZE_CASE{"NoNameMatches", 45, EFI_NOT_FOUND, 0}),
                         kCaseName);

TEST_F(LoadCapsules, ACorruptFileNoLongerHidesALaterNameWithTheRecordedImage) {
  Volume.AddFile(u"BIOS.Cap", WithSize(Capsule(40, 1), 41));
  Volume.AddFile(u"IFWI.bin", Capsule(44, 0x1F));
  mPrivate->Stored.Vouch(RECORDED_IMAGE{RecordedByRecord, TRUE, FALSE, 0, {}, 44, 0});
  ASSERT_EQ(Load(1), EFI_SUCCESS);
  EXPECT_EQ(CapsuleAt(0), Capsule(44, 0x1F));
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
}

TEST_F(LoadCapsules, AReadOnlyFileCannotBeOpenedForWritingAndIsSkipped) {
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 0xB1), EFI_FILE_READ_ONLY);
  Volume.AddFile(u"IFWIcap.bin", Capsule(48, 0xCA));
  ASSERT_EQ(Load(1), EFI_SUCCESS);
  EXPECT_EQ(CapsuleAt(0), Capsule(48, 0xCA));
  EXPECT_EQ(Volume.OpenLog[0].Status, EFI_ACCESS_DENIED);
}

struct ALL_FAIL_CASE {
  const char *Name;
  bool Present;
  HOST_FILE_FAULTS Last;  // on "IFWIcap.bin"; the other names are missing
  EFI_STATUS Status;
};

class LoadAllNamesFail : public LoadCapsules, public ::testing::WithParamInterface<ALL_FAIL_CASE> {};

TEST_P(LoadAllNamesFail, ReturnsTheLastFailureAndKeepsNothing) {
  if (GetParam().Present) {
    Volume.AddFile(u"IFWIcap.bin", Capsule(48, 0xCA));
  }
  Volume.FaultsFor(u"IFWIcap.bin") = GetParam().Last;
  EXPECT_EQ(Load(1), GetParam().Status);
  EXPECT_EQ(Capsules[0], kUntouched);
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(mPrivate->Stored.Copy(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(PoolBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(LastFailures, LoadAllNamesFail,
                         ::testing::Values(ALL_FAIL_CASE{"NoFile", false, {}, EFI_NOT_FOUND},
                                           ALL_FAIL_CASE{"ShortRead", true, ShortRead(), EFI_DEVICE_ERROR},
                                           ALL_FAIL_CASE{"ReadError", true, ReadError(EFI_NO_MEDIA), EFI_NO_MEDIA},
                                           ALL_FAIL_CASE{"GetInfoFails", true, InfoError(), EFI_DEVICE_ERROR}),
                         kCaseName);

TEST_F(LoadCapsules, OutOfPoolForTheContentsStopsAtOnce) {
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 1));
  Volume.AddFile(u"IFWI.bin", Capsule(40, 2));
  Firmware.FailAllocation(2);  // the first is the file information
  EXPECT_EQ(Load(1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Volume.OpenLog.size(), 1u);  // no further name tried
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(PoolBuffers(), 0u);
}

TEST_F(LoadCapsules, OutOfPoolForTheFileInformationSkipsTheName) {
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 1));
  Volume.AddFile(u"IFWI.bin", Capsule(40, 2));
  Firmware.FailAllocation(1);
  ASSERT_EQ(Load(1), EFI_SUCCESS);
  EXPECT_EQ(CapsuleAt(0), Capsule(40, 2));
  EXPECT_EQ(PoolBuffers(), 1u);
}

// The pool's own status reaches the caller when no later name is left to try.
TEST_F(LoadCapsules, OutOfPoolForTheFileInformationOfTheLastNameIsOutOfResources) {
  Volume.AddFile(u"IFWIcap.bin", Capsule(40, 3));
  Firmware.FailAllocation(1);
  EXPECT_EQ(Load(1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Capsules[0], kUntouched);
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(PoolBuffers(), 0u);
}

struct CORRUPT_CASE {
  const char *Name;
  BYTES File;
};

class CorruptFile : public LoadCapsules, public ::testing::WithParamInterface<CORRUPT_CASE> {};

TEST_P(CorruptFile, IsRefusedAndHandsOutNothing) {
  Volume.AddFile(u"BIOS.Cap", GetParam().File);
  EXPECT_EQ(Load(20), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Count, 0u);
  for (VOID *Slot : Capsules) {
    EXPECT_EQ(Slot, kUntouched);
  }
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(mPrivate->Stored.Copy(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(PoolBuffers(), 0u);
}

BYTES WithSize(BYTES Capsule, UINT32 Size) {
  std::memcpy(Capsule.data() + 24, &Size, 4);
  return Capsule;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptFile,
    ::testing::Values(CORRUPT_CASE{"Empty", {}}, CORRUPT_CASE{"HalfAHeader", BYTES(14, 0x41)},
                      CORRUPT_CASE{"ListHeaderCut", {0x4C, 0x53, 0x50, 0x43, 0x01, 0x02, 0, 0}},
                      CORRUPT_CASE{"SizePastTheEnd", WithSize(Capsule(40, 1), 41)},
                      CORRUPT_CASE{"SizeBelowTheHeader", WithSize(Capsule(40, 1), 12)},
                      CORRUPT_CASE{"SecondCapsulePastTheEnd",
                                   Concat({ListHeader(2), Capsule(40, 1), WithSize(Capsule(40, 2), 0x10000)})},
                      CORRUPT_CASE{"CountBeyondTheCapsules", Concat({ListHeader(3), Capsule(40, 1), Capsule(40, 2)})}),
    kCaseName);

// The first load hands nothing out (too small an array), so the second one
// reads the file again rather than listing the first copy.
TEST_F(LoadCapsules, ACorruptFileAfterAGoodLoadLeavesTheGoodOneInPlace) {
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 1));
  ASSERT_EQ(Load(0), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Count, 1u);
  EFI_FILE_PROTOCOL *File = mPrivate->Stored.File();
  const VOID *Buffer = mPrivate->Stored.Copy();
  Volume.AddFile(u"BIOS.Cap", WithSize(Capsule(40, 1), 400));
  EXPECT_EQ(Load(1), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(mPrivate->Stored.File(), File);
  EXPECT_EQ(mPrivate->Stored.Copy(), Buffer);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(PoolBuffers(), 1u);
}

// After a delete the next load reads whatever file is there now.
TEST_F(LoadCapsules, ALoadAfterADeleteReadsAgainAndKeepsTheHandedOutBuffer) {
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 1));
  ASSERT_EQ(Load(1), EFI_SUCCESS);
  VOID *Held = Capsules[0];
  ASSERT_EQ(Protocol()->DeleteFile(Protocol()), EFI_SUCCESS);
  Volume.AddFile(u"BIOS.Cap", Capsule(50, 2));
  ASSERT_EQ(Load(1), EFI_SUCCESS);
  EXPECT_NE(Capsules[0], Held);
  EXPECT_EQ(CapsuleAt(0), Capsule(50, 2));
  EXPECT_TRUE(Firmware.IsLivePoolBuffer(Held));
  EXPECT_EQ(PoolBuffers(), 2u);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
}

// A load that handed out no pointer (too small an array, or no capsule in
// the file) leaves a buffer nobody can hold: the next load frees it.
TEST_F(LoadCapsules, ABufferThatHandedOutNothingIsFreedByTheNextLoad) {
  Volume.AddFile(u"BIOS.Cap", Concat({ListHeader(2), Capsule(40, 1), Capsule(30, 2)}));
  ASSERT_EQ(Load(0), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Count, 2u);
  ASSERT_EQ(Load(2), EFI_SUCCESS);
  EXPECT_EQ(CapsuleAt(1), Capsule(30, 2));
  EXPECT_EQ(PoolBuffers(), 1u);

  // Deleted, so that the next load reads the file put there after it.
  ASSERT_EQ(Protocol()->DeleteFile(Protocol()), EFI_SUCCESS);
  Volume.AddFile(u"BIOS.Cap", Concat({ListHeader(0), Capsule(40, 1)}));
  ASSERT_EQ(Load(2), EFI_SUCCESS);
  ASSERT_EQ(Count, 0u);
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 3));
  ASSERT_EQ(Load(1), EFI_SUCCESS);
  // The buffer of the first good load stays, the empty one's is gone.
  EXPECT_EQ(PoolBuffers(), 2u);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
}

TEST_F(LoadCapsules, ALoadAfterASaveFreesThePackedImage) {
  CALLER_MEMORY Memory(1);
  MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
  std::vector<EFI_CAPSULE_HEADER *> List = {Memory.Place(0, Capsule(40, 1)), Memory.Place(40, Capsule(30, 2))};
  ASSERT_EQ(Save(List), EFI_SUCCESS);
  ASSERT_EQ(Load(2), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(CapsuleAt(1), Capsule(30, 2));
  EXPECT_EQ(PoolBuffers(), 1u);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 86u);  // still the save's
}

}  // namespace
