// SPDX-License-Identifier: BSD-2-Clause-Patent
// SaveCapsules: the file it writes, the names it falls back to, the status
// when every name fails, and what it keeps and releases.
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>
#include <Unit/CaseName.h>

namespace {

using namespace CapsuleTest;

// Runs the driver's save against a host volume and checks what is left behind: the stored bytes,
// the open handles, the pool buffers and the private record. The fixture lays two capsules in
// caller memory that the memory map lists as boot services data, and a test then injects faults by
// file name or by call number before it saves. One capsule is stored as it is, two or more behind
// a 16-byte list header. The tests at the end use STORAGE_TEST directly, for sizes refused before
// any file is touched and for a load with nothing recorded.
class SaveCapsules : public STORAGE_TEST {
protected:
  VOID SetUp() override {
    STORAGE_TEST::SetUp();
    MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
    First = Memory.Place(0, Capsule(40, 0x10));
    // Offset 0x100 keeps the two apart, since First ends at 0x28. In the file they follow each
    // other without the gap or any padding: 16 + 40 + 33 = 89 bytes.
    Second = Memory.Place(0x100, Capsule(33, 0x80));
  }

  // A member, so that the capsules outlive the save, which writes from this memory and not from a
  // copy. It has to hold the largest capsule placed here, 12288 bytes at 0x200, ending at 0x3200.
  CALLER_MEMORY Memory{8};
  EFI_CAPSULE_HEADER *First = nullptr;
  EFI_CAPSULE_HEADER *Second = nullptr;
};

TEST_F(SaveCapsules, WritesTheImageToBiosCapAndKeepsItOpen) {
  ASSERT_EQ(Save({First}), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"BIOS.Cap"), Capsule(40, 0x10));
  EXPECT_NE(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);  // the file; the root is closed
  EXPECT_EQ(Volume.CallCount("Flush"), 1u);
  EXPECT_EQ(PoolBuffers(), 0u);  // the image is written from the caller's memory, never copied
  EXPECT_EQ(mPrivate->Stored.Copy(), nullptr);
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 40u);
}

TEST_F(SaveCapsules, CreatesTheFileWithCreateReadWriteAndNoAttributes) {
  ASSERT_EQ(Save({First, Second}), EFI_SUCCESS);
  // The file is created with create, read and write and no attributes; any
  // other open of the save reads and writes, and none creates anything else.
  UINTN Creates = 0;
  for (const HOST_OPEN_CALL &Call : Volume.OpenLog) {
    EXPECT_EQ(Call.FileName, u"BIOS.Cap");
    EXPECT_EQ(Call.Attributes, 0u);
    EXPECT_TRUE(Call.OpenMode == 0x8000000000000003ull || Call.OpenMode == 3u) << Call.OpenMode;
    Creates += Call.OpenMode == 0x8000000000000003ull && Call.Status == EFI_SUCCESS ? 1 : 0;
  }
  EXPECT_EQ(Creates, 1u);
  EXPECT_EQ(Stored().size(), 89u);
}

// Names are tried in the order BIOS.Cap, IFWI.bin, IFWIcap.bin. StoredIn is the first of them that
// has no entry in Faults.
struct FALLBACK_CASE {
  const char *Name;
  std::vector<std::pair<std::u16string, HOST_FILE_FAULTS>> Faults;
  const char16_t *StoredIn;
};

HOST_FILE_FAULTS OpenRefused() {
  HOST_FILE_FAULTS Faults;
  Faults.OpenStatus = EFI_WRITE_PROTECTED;
  return Faults;
}
// The status is a parameter so that a test can give the last name a failure that differs from the
// one on the name before it.
HOST_FILE_FAULTS WriteError(EFI_STATUS Status = EFI_DEVICE_ERROR) {
  HOST_FILE_FAULTS Faults;
  Faults.WriteStatus = Status;
  return Faults;
}
// Ten bytes is less than any image saved here (40 or 89), so the write always falls short. The
// save has to compare the byte count, because the status alone does not show the failure.
HOST_FILE_FAULTS ShortWrite() {
  HOST_FILE_FAULTS Faults;
  Faults.WriteLimit = 10;
  return Faults;
}

class SaveFallback : public SaveCapsules, public ::testing::WithParamInterface<FALLBACK_CASE> {};

TEST_P(SaveFallback, TheImageGoesToTheFirstNameThatTakesItWhole) {
  // Faults belong to a name, not to a call, so they hold for every open or write the save tries on
  // that name.
  for (const auto &Fault : GetParam().Faults) {
    Volume.FaultsFor(Fault.first) = Fault.second;
  }
  ASSERT_EQ(Save({First, Second}), EFI_SUCCESS);
  EXPECT_EQ(Stored(GetParam().StoredIn), Concat({ListHeader(2), Capsule(40, 0x10), Capsule(33, 0x80)}));
  // A name that failed leaves no file behind.
  for (const std::u16string Name : {u"BIOS.Cap", u"IFWI.bin", u"IFWIcap.bin"}) {
    // The equality checks both directions: the file must exist under StoredIn and must be absent
    // under the other two. In TwoNamesFail only IFWIcap.bin may exist. The name is narrowed
    // character by character for the message, which works because the names are ASCII.
    EXPECT_EQ(Volume.Exists(Name), Name == GetParam().StoredIn) << std::string(Name.begin(), Name.end());
  }
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(PoolBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Names, SaveFallback,
                         ::testing::Values(FALLBACK_CASE{"CreateRefused", {{u"BIOS.Cap", OpenRefused()}}, u"IFWI.bin"},
                                           FALLBACK_CASE{"WriteError", {{u"BIOS.Cap", WriteError()}}, u"IFWI.bin"},
                                           FALLBACK_CASE{"ShortWrite", {{u"BIOS.Cap", ShortWrite()}}, u"IFWI.bin"},
                                           FALLBACK_CASE{"TwoNamesFail",
                                                         {{u"BIOS.Cap", OpenRefused()}, {u"IFWI.bin", ShortWrite()}},
                                                         u"IFWIcap.bin"}),
                         kCaseName);

struct ALL_FAIL_CASE {
  const char *Name;
  HOST_FILE_FAULTS Last;  // on "IFWIcap.bin"; the others refuse the create
  EFI_STATUS Status;
};

class SaveAllNamesFail : public SaveCapsules, public ::testing::WithParamInterface<ALL_FAIL_CASE> {};

TEST_P(SaveAllNamesFail, ReturnsTheLastFailureAndKeepsNoFile) {
  Volume.FaultsFor(u"BIOS.Cap") = OpenRefused();
  Volume.FaultsFor(u"IFWI.bin") = WriteError();
  Volume.FaultsFor(u"IFWIcap.bin") = GetParam().Last;
  EXPECT_EQ(Save({First}), GetParam().Status);
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap") || Volume.Exists(u"IFWI.bin") || Volume.Exists(u"IFWIcap.bin"));
}

INSTANTIATE_TEST_SUITE_P(LastFailures, SaveAllNamesFail,
                         ::testing::Values(ALL_FAIL_CASE{"CreateRefused", OpenRefused(), EFI_WRITE_PROTECTED},
                                           ALL_FAIL_CASE{"WriteError", WriteError(EFI_VOLUME_FULL), EFI_VOLUME_FULL},
                                           // A write that reports success with fewer bytes stored nothing usable.
                                           ALL_FAIL_CASE{"ShortWrite", ShortWrite(), EFI_DEVICE_ERROR}),
                         kCaseName);

TEST_F(SaveCapsules, AFullVolumeIsReported) {
  HOST_VOLUME Small(8 * 1024, 4096);  // two clusters
  mPrivate->FileSystem = Small.Protocol();
  // 12288 bytes need three clusters of 4096 and the volume has two, so the image fits under none
  // of the names.
  EFI_CAPSULE_HEADER *Large = Memory.Place(0x200, Capsule(3 * 4096, 1));
  EXPECT_EQ(Save({Large}), EFI_VOLUME_FULL);
  EXPECT_EQ(Small.OpenHandleCount(), 0u);
  // All 8192 bytes are free again, which shows that no partly written file was left under any
  // name.
  EXPECT_EQ(Small.FreeSpace(), 8u * 1024);
}

TEST_F(SaveCapsules, AVolumeThatCannotBeOpenedFailsTheSave) {
  Volume.OpenVolumeStatus = EFI_NO_MEDIA;
  EXPECT_EQ(Save({First}), EFI_NO_MEDIA);
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
}

TEST_F(SaveCapsules, OverAnOlderLongerFileTheFileHoldsExactlyTheNewImage) {
  // The older file has 16 + 100 + 100 = 216 bytes. Writing 40 bytes over it would leave 176 old
  // bytes behind, so the longer file has to go before the new one is written.
  BYTES Older = Concat({ListHeader(2), Capsule(100, 0x40), Capsule(100, 0x50)});
  Volume.AddFile(u"BIOS.Cap", Older);
  ASSERT_EQ(Save({First}), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Capsule(40, 0x10));
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
}

TEST_F(SaveCapsules, OverAnOlderShorterFileTheFileIsWrittenOverInPlace) {
  // The 40 new bytes cover all 30 old ones, so nothing stale can remain and no delete is needed.
  Volume.AddFile(u"BIOS.Cap", Capsule(30, 0x77));
  ASSERT_EQ(Save({First}), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Capsule(40, 0x10));
  EXPECT_EQ(Volume.CallCount("Delete"), 0u);
}

TEST_F(SaveCapsules, AnOlderFileThatCannotBeRemovedIsWrittenOverAndStillLoadsBack) {
  BYTES Older = Concat({ListHeader(2), Capsule(100, 0x40), Capsule(100, 0x50)});
  Volume.AddFile(u"BIOS.Cap", Older);
  // EFI_WARN_DELETE_FAILURE is a warning, for which EFI_ERROR is false. The file is still there
  // afterwards, and the save goes on with it instead of moving to the next name.
  Volume.FailCall("Delete", 1, EFI_WARN_DELETE_FAILURE);
  ASSERT_EQ(Save({First}), EFI_SUCCESS);
  // The first 40 bytes are new and the other 176 are still the old file's. The load below must
  // hand out one capsule of 40 bytes and not take the tail for more.
  BYTES Expected = Older;
  BYTES Newer = Capsule(40, 0x10);
  std::copy(Newer.begin(), Newer.end(), Expected.begin());
  EXPECT_EQ(Stored(), Expected);

  VOID *Capsules[4] = {};
  UINTN Count = 4;
  ASSERT_EQ(Protocol()->LoadCapsules(Protocol(), Capsules, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(BYTES(static_cast<UINT8 *>(Capsules[0]), static_cast<UINT8 *>(Capsules[0]) + 40), Newer);
}

TEST_F(SaveCapsules, ADirectoryUnderAFileNameIsSkippedAndKept) {
  Volume.AddDirectory(u"BIOS.Cap");
  ASSERT_EQ(Save({First}), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"IFWI.bin"), Capsule(40, 0x10));
  EXPECT_TRUE(Volume.Exists(u"BIOS.Cap"));
  // A directory must never be removed to make room for the image; the save leaves it and takes the
  // next name.
  EXPECT_EQ(Volume.CallCount("Delete"), 0u);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
}

TEST_F(SaveCapsules, AFailedFlushFailsTheNameWhichIsDeleted) {
  // Flush call 1 belongs to BIOS.Cap and call 2 to IFWI.bin. All bytes of BIOS.Cap were written by
  // then, but a name counts as saved only once its flush succeeds.
  Volume.FailCall("Flush", 1, EFI_DEVICE_ERROR);
  ASSERT_EQ(Save({First}), EFI_SUCCESS);
  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap"));
  EXPECT_EQ(Stored(u"IFWI.bin"), Capsule(40, 0x10));
  EXPECT_EQ(Volume.CallCount("Flush"), 2u);
}

TEST_F(SaveCapsules, AFlushThatFailsForEveryNameFailsTheSave) {
  for (UINTN Call = 1; Call <= 3; Call++) {
    Volume.FailCall("Flush", Call, EFI_DEVICE_ERROR);
  }
  EXPECT_EQ(Save({First}), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap") || Volume.Exists(u"IFWI.bin") || Volume.Exists(u"IFWIcap.bin"));
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
}

TEST_F(SaveCapsules, ASecondSaveClosesTheFirstHandleAndFreesTheFirstImage) {
  ASSERT_EQ(Save({First}), EFI_SUCCESS);
  ASSERT_EQ(Save({First, Second}), EFI_SUCCESS);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(PoolBuffers(), 0u);
  EXPECT_EQ(mPrivate->Stored.Copy(), nullptr);
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 89u);
  EXPECT_EQ(Stored().size(), 89u);
}

TEST_F(SaveCapsules, ASaveAfterALoadKeepsTheLoadedBuffer) {
  Volume.AddFile(u"BIOS.Cap", Capsule(50, 0x33));
  VOID *Capsules[1] = {};
  UINTN Count = 1;
  ASSERT_EQ(Protocol()->LoadCapsules(Protocol(), Capsules, &Count), EFI_SUCCESS);
  ASSERT_EQ(Save({First}), EFI_SUCCESS);
  // The caller may still hold Capsules[0]: its buffer stays.
  EXPECT_TRUE(Firmware.IsLivePoolBuffer(Capsules[0]));
  EXPECT_EQ(BYTES(static_cast<UINT8 *>(Capsules[0]), static_cast<UINT8 *>(Capsules[0]) + 50), Capsule(50, 0x33));
  // The one buffer is the load's copy; the save adds none of its own.
  EXPECT_EQ(PoolBuffers(), 1u);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
}

}  // namespace

namespace {

using namespace CapsuleTest;

// A capsule header whose CapsuleImageSize claims Size bytes; only the 28
// header bytes are in memory, and the save must refuse before it reads more.
BYTES HeaderClaiming(UINT32 Size) {
  // CapsuleImageSize lies at offset 24 of the header, low byte first: a Size of 0x7FFFFFF0 is
  // stored as F0 FF FF 7F.
  BYTES Header = Capsule(28, 0x10);
  for (UINTN Index = 0; Index < 4; Index++) {
    Header[24 + Index] = static_cast<UINT8>(Size >> (8 * Index));
  }
  return Header;
}

// Cut to 32 bits the two totals would be 0 and 16, which look like small images. The sum therefore
// has to be made and checked in a wider type.
struct TOO_BIG_CASE {
  const char *Name;
  UINT32 First;
  UINT32 Second;  // with the 16-byte list header: 2^32 bytes or more
};

class SaveTooBig : public STORAGE_TEST, public ::testing::WithParamInterface<TOO_BIG_CASE> {};

TEST_P(SaveTooBig, IsBadBufferSizeBeforeAnythingIsWritten) {
  CALLER_MEMORY Memory{1};
  MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
  EFI_CAPSULE_HEADER *First = Memory.Place(0, HeaderClaiming(GetParam().First));
  EFI_CAPSULE_HEADER *Second = Memory.Place(0x100, HeaderClaiming(GetParam().Second));
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 0x33));

  EXPECT_EQ(Save({First, Second}), EFI_BAD_BUFFER_SIZE);

  EXPECT_EQ(Volume.CallCount("Open"), 0u);
  EXPECT_EQ(Volume.CallCount("Write"), 0u);
  EXPECT_EQ(Stored(), Capsule(40, 0x33));
  EXPECT_NE(mPrivate->Stored.Vouched().Source, RecordedBySave);
}

// 16 + 0x80000000 + 0x7FFFFFF0 is 2^32; 16 + 2 * 0x80000000 above it.
INSTANTIATE_TEST_SUITE_P(Sizes, SaveTooBig,
                         ::testing::Values(TOO_BIG_CASE{"ExactlyFourGiB", 0x80000000u, 0x7FFFFFF0u},
                                           TOO_BIG_CASE{"AboveFourGiB", 0x80000000u, 0x80000000u}),
                         kCaseName);

TEST_F(STORAGE_TEST, ALoadWithNothingSavedOrRestoredIsNotReadyAndReadsNothing) {
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 0x33));
  mPrivate->Stored.Vouch(RecordedBy(RecordedNothing));
  VOID *Capsules[2] = {};
  UINTN Count = 2;

  EXPECT_EQ(Protocol()->LoadCapsules(Protocol(), Capsules, &Count), EFI_NOT_READY);

  EXPECT_EQ(Volume.CallCount("OpenVolume"), 0u);
  EXPECT_EQ(Capsules[0], nullptr);
  EXPECT_EQ(PoolBuffers(), 0u);
}

}  // namespace
