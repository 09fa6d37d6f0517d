// SPDX-License-Identifier: BSD-2-Clause-Patent
// The pending-update record on the host variable store: the bytes and
// attributes written, and how a stored record of any size and content is
// judged when it is read back after the reset.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <CapsuleStorage/PendingRecord.h>
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostVariables.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Unit/CaseName.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using BYTES = std::vector<UINT8>;

// The record variable is the 160-byte one that the reset must preserve. The second variable gets
// eight zero bytes and is written after it. Both live under gEfiCapsuleVendorGuid, so a lookup
// needs the name and that GUID together.
const std::u16string kRecordName = u"CapsuleUpdateDataHDD";
const std::u16string kCapsuleDataName = u"CapsuleUpdateData";

// {11223344-5566-7788-99AA-BBCCDDEEFF00} and its 16 bytes as stored.
const EFI_GUID kPartitionGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
// The first three GUID fields are stored little-endian, so 0x11223344 becomes 44 33 22 11 and
// 0x5566 becomes 66 55. The last eight bytes keep their written order.
const BYTES kPartitionGuidBytes = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                                   0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
// What the context holds before a read, so a read that takes no GUID shows.

// Size bytes: zero but for the partition GUID at offset 16, as far as Size
// reaches, and the given (offset, value) bytes.
BYTES Record(UINTN Size, std::vector<std::pair<UINTN, UINT8>> Bytes = {}) {
  BYTES Data(Size, 0);
  // The bound on Size lets short records be built too: Record(40) holds the whole GUID at 16 to
  // 31, while Record(8) ends before it starts.
  for (UINTN Index = 0; Index < kPartitionGuidBytes.size() && 16 + Index < Size; Index++) {
    Data[16 + Index] = kPartitionGuidBytes[Index];
  }
  // These bytes go in last, so they can overwrite part of the GUID. The offsets are not checked
  // here: each must be below Size, so {32, 0x01} needs a record of at least 33 bytes.
  for (const auto &Byte : Bytes) {
    Data[Byte.first] = Byte.second;
  }
  return Data;
}

class PendingRecordTest : public ::testing::Test {
protected:
  // The variable store is attached before the driver's entry point runs. The pool baseline is
  // taken after it, so buffers the driver keeps from its start do not count as leaks in a test. A
  // failed ASSERT here keeps the test body from running.
  VOID SetUp() override {
    Variables.Attach(Firmware);
    ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    ASSERT_NE(mPrivate, nullptr);
    BootPoolBefore = Firmware.LivePool(EfiBootServicesData);
  }

  // Both the number of buffers and their bytes must be back at the baseline, so swapping one
  // buffer for another of a different size is noticed as well.
  VOID ExpectNoBootPoolLeft() {
    HOST_POOL_COUNT Now = Firmware.LivePool(EfiBootServicesData);
    EXPECT_EQ(Now.Buffers, BootPoolBefore.Buffers);
    EXPECT_EQ(Now.Bytes, BootPoolBefore.Bytes);
  }

  // Puts the variable straight into the store without adding to Variables.Log; the tests that
  // count log entries rely on that. Attributes 7 is non-volatile (1), boot-service access (2) and
  // runtime access (4).
  VOID StoreRecord(const BYTES &Data) { Variables.Set(kRecordName, gEfiCapsuleVendorGuid, 7, Data); }

  EFI_STATUS Read() { return ReadPendingRecord(&Recorded); }

  RECORDED_IMAGE Recorded = {};
  const RECORDED_IMAGE Nothing = {};  // what a boot with no save vouches for

  HOST_FIRMWARE Firmware;
  HOST_VARIABLES Variables;
  HOST_POOL_COUNT BootPoolBefore;
};

// The identity block from offset 34: "CSID", major version 1, minor 0, the
// name index, the 64-bit size, the 64-bit digest; zeros after it.
TEST_F(PendingRecordTest, WritesTheRecordWithImageSizeGuidAndIdentityThenEightZeroBytes) {
  const RECORDED_IMAGE Saved = {RecordedBySave, TRUE, TRUE, 2, kPartitionGuid, 0x00012345, 0x0123456789ABCDEFull};

  ASSERT_EQ(WritePendingRecord(&Saved), EFI_SUCCESS);

  // Starting from zeros makes the comparison cover the reserved bytes too: 0 to 11, 32 and 33, and
  // everything after the identity block, which fills 34 to 57.
  BYTES Expected(160, 0);
  Expected[12] = 0x45;
  Expected[13] = 0x23;
  Expected[14] = 0x01;
  std::memcpy(&Expected[16], kPartitionGuidBytes.data(), 16);
  const BYTES Block = {'C',  'S',  'I',  'D',  0x01, 0x00, 0x02, 0x00, 0x45, 0x23, 0x01, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  // From offset 34 the block's 64-bit size lands at 42 and the digest at 50. Neither is a multiple
  // of 8, so the layout has to be packed.
  std::copy(Block.begin(), Block.end(), Expected.begin() + 34);
  const HOST_VARIABLE *Written = Variables.Find(kRecordName, gEfiCapsuleVendorGuid);
  ASSERT_NE(Written, nullptr);
  EXPECT_EQ(Written->Attributes, 7u);
  EXPECT_EQ(Written->Data, Expected);

  const HOST_VARIABLE *CapsuleData = Variables.Find(kCapsuleDataName, gEfiCapsuleVendorGuid);
  ASSERT_NE(CapsuleData, nullptr);
  EXPECT_EQ(CapsuleData->Attributes, 7u);
  EXPECT_EQ(CapsuleData->Data, BYTES(8, 0));

  // The order is part of the contract: the record goes first, so a failure there stops before the
  // capsule variable is touched, and a failure on the second write leaves just the record to undo.
  ASSERT_EQ(Variables.Log.size(), 2u);
  EXPECT_EQ(Variables.Log[0].Name, kRecordName);
  EXPECT_EQ(Variables.Log[1].Name, kCapsuleDataName);
  ExpectNoBootPoolLeft();
}

// Earlier readers see the low 32 bits at offset 12; the block has them all.
TEST_F(PendingRecordTest, KeepsTheLow32BitsOfTheImageSizeAtTwelveAndAllInTheBlock) {
  // The low half, 0x80000010, is stored as 10 00 00 80 at 12 to 15. Bit 32 shows up only in the
  // block, as the 0x01 in the fifth byte of its size, at offset 46. The zero GUID, name index and
  // digest leave the other bytes zero.
  const RECORDED_IMAGE Saved = {RecordedBySave, TRUE, TRUE, 0, {}, 0x0000000180000010ull, 0};

  ASSERT_EQ(WritePendingRecord(&Saved), EFI_SUCCESS);

  const HOST_VARIABLE *Written = Variables.Find(kRecordName, gEfiCapsuleVendorGuid);
  ASSERT_NE(Written, nullptr);
  BYTES Expected(160, 0);
  Expected[12] = 0x10;
  Expected[15] = 0x80;
  const BYTES Block = {'C', 'S', 'I', 'D', 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x80, 0x01};
  std::copy(Block.begin(), Block.end(), Expected.begin() + 34);
  EXPECT_EQ(Written->Data, Expected);
}

// The fault hits the first SetVariable call. A call count of 1 shows that neither the second write
// nor a cleanup deletion was tried.
TEST_F(PendingRecordTest, AFailingRecordWriteLeavesTheCapsuleVariableUnwritten) {
  Variables.FailCall("SetVariable", 1, EFI_WRITE_PROTECTED);

  EXPECT_EQ(WritePendingRecord(&Nothing), EFI_WRITE_PROTECTED);

  EXPECT_EQ(Variables.Count(), 0u);
  EXPECT_EQ(Variables.CallCount("SetVariable"), 1u);
}

// The fault is tied to the capsule variable's name, so writing and deleting the record still work.
// The caller must get the error of the failed write, not the success of the deletion that follows.
// A record left behind would announce an update whose write was reported as failed.
TEST_F(PendingRecordTest, AFailingCapsuleVariableWriteIsReturnedAndTheRecordDeletedAgain) {
  Variables.FailName(kCapsuleDataName, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(WritePendingRecord(&Nothing), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);
  EXPECT_EQ(Variables.Find(kCapsuleDataName, gEfiCapsuleVendorGuid), nullptr);
  // Record, capsule variable, then the record's deletion (size 0).
  ASSERT_EQ(Variables.Log.size(), 3u);
  EXPECT_EQ(Variables.Log[2].Name, kRecordName);
  EXPECT_EQ(Variables.Log[2].DataSize, 0u);
  EXPECT_EQ(Variables.Log[2].Status, EFI_SUCCESS);
}

// The second call reaches the store, gets EFI_NOT_FOUND and turns it into success, so consuming
// twice is harmless to the caller.
TEST_F(PendingRecordTest, ConsumeDeletesTheRecordAndCountsOneAlreadyGoneAsConsumed) {
  StoreRecord(Record(160));

  EXPECT_EQ(ConsumePendingRecord(), EFI_SUCCESS);
  EXPECT_EQ(Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);

  EXPECT_EQ(ConsumePendingRecord(), EFI_SUCCESS);
  ASSERT_EQ(Variables.Log.size(), 2u);
  EXPECT_EQ(Variables.Log[1].Name, kRecordName);
  EXPECT_EQ(Variables.Log[1].DataSize, 0u);
  EXPECT_EQ(Variables.Log[1].Status, EFI_NOT_FOUND);
}

// EFI_NOT_FOUND is the status treated as done; a device error must reach the caller, because the
// record is still there and would be read again on a later boot.
TEST_F(PendingRecordTest, AConsumeThatCannotDeleteIsReturned) {
  StoreRecord(Record(160));
  Variables.FailName(kRecordName, EFI_DEVICE_ERROR);

  EXPECT_EQ(ConsumePendingRecord(), EFI_DEVICE_ERROR);

  EXPECT_NE(Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);
}

// The size-0 probe already answers the question when the variable is absent, so no buffer is
// needed and no second read follows.
TEST_F(PendingRecordTest, NoRecordIsNotFoundWithoutAllocating) {
  UINTN AllocationsBefore = Firmware.AllocationCount();

  EXPECT_EQ(Read(), EFI_NOT_FOUND);

  EXPECT_EQ(Firmware.AllocationCount(), AllocationsBefore);
  ASSERT_EQ(Variables.Log.size(), 1u);
  EXPECT_EQ(Variables.Log[0].Service, "GetVariable");
  EXPECT_EQ(Variables.Log[0].DataSize, 0u);
}

// TakesGuid is separate from Expected because a record can be accepted and still give no
// partition: 40 zero-led bytes return EFI_SUCCESS without a GUID.
struct STORED_RECORD_CASE {
  const char *Name;
  BYTES Stored;
  EFI_STATUS Expected;
  bool TakesGuid;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class StoredRecordTest : public PendingRecordTest, public ::testing::WithParamInterface<STORED_RECORD_CASE> {};

// The rules the rows pin down: fewer than 8 bytes, or a nonzero byte among the first 8, is
// EFI_UNSUPPORTED at any size. At exactly 160 bytes, bytes 32 and 33 must be zero as well, and the
// GUID is taken. Other sizes from 8 up are accepted with no GUID and no image size.
TEST_P(StoredRecordTest, IsJudgedByItsSizeAndReservedFields) {
  const STORED_RECORD_CASE &Case = GetParam();
  StoreRecord(Case.Stored);

  EXPECT_EQ(Read(), Case.Expected);

  // Only a full record names the image size ("UncheckedFieldsSet": 0x34 at 12).
  if (Case.Expected == EFI_SUCCESS) {
    EXPECT_EQ(Recorded.PartitionGuid, Case.TakesGuid ? kPartitionGuid : EFI_GUID{});
    // One byte is enough here because no row sets bytes 13 to 15. A row with a larger size would
    // need the full 32-bit value.
    EXPECT_EQ(Recorded.ImageSize, Case.Stored.size() == 160 ? Case.Stored[12] : 0u);
    EXPECT_EQ(Recorded.HasPartition, Case.TakesGuid);
    EXPECT_FALSE(Recorded.HasIdentity);
  }
  // The probe with size 0, then the read with the size it reported.
  ASSERT_EQ(Variables.Log.size(), 2u);
  EXPECT_EQ(Variables.Log[0].DataSize, 0u);
  EXPECT_EQ(Variables.Log[1].DataSize, Case.Stored.size());
  ExpectNoBootPoolLeft();
  // The record itself is left for the control operation to delete.
  EXPECT_NE(Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);
}

// Rows sit on both sides of each limit: 7 and 8 bytes, then 159, 160 and 161. Setting a low and a
// high byte of each reserved field shows that its full width is checked, while bytes 8 and 11 may
// hold anything.
INSTANTIATE_TEST_SUITE_P(
    PendingRecord, StoredRecordTest,
    ::testing::Values(STORED_RECORD_CASE{"FullSizeRecord", Record(160), EFI_SUCCESS, true},
                      STORED_RECORD_CASE{"UncheckedFieldsSet",
                                         Record(160, {{8, 0xFF}, {11, 0xFF}, {12, 0x34}, {34, 0x01}, {159, 0xEE}}),
                                         EFI_SUCCESS, true},
                      STORED_RECORD_CASE{"FirstWordLowByteSet", Record(160, {{0, 0x01}}), EFI_UNSUPPORTED, false},
                      STORED_RECORD_CASE{"FirstWordHighByteSet", Record(160, {{7, 0x80}}), EFI_UNSUPPORTED, false},
                      STORED_RECORD_CASE{"Reserved2Is1", Record(160, {{32, 0x01}}), EFI_UNSUPPORTED, false},
                      STORED_RECORD_CASE{"Reserved2HighByteSet", Record(160, {{33, 0x80}}), EFI_UNSUPPORTED, false},
                      STORED_RECORD_CASE{"FortyBytes", Record(40), EFI_SUCCESS, false},
                      STORED_RECORD_CASE{"FortyBytesReserved2Set", Record(40, {{32, 0x01}}), EFI_SUCCESS, false},
                      STORED_RECORD_CASE{"FortyBytesFirstWordSet", Record(40, {{3, 0x10}}), EFI_UNSUPPORTED, false},
                      STORED_RECORD_CASE{"EightZeroBytes", Record(8), EFI_SUCCESS, false},
                      STORED_RECORD_CASE{"SevenZeroBytes", Record(7), EFI_UNSUPPORTED, false},
                      STORED_RECORD_CASE{"FourZeroBytes", Record(4), EFI_UNSUPPORTED, false},
                      STORED_RECORD_CASE{"OneByteShort", Record(159), EFI_SUCCESS, false},
                      STORED_RECORD_CASE{"OneByteLong", Record(161), EFI_SUCCESS, false}),
    kCaseName);

// The probe has already shown that a record exists, so a failure now is reported as a malformed
// record rather than a missing one.
TEST_F(PendingRecordTest, AFailingSecondReadIsMalformedAndFreesTheBuffer) {
  StoreRecord(Record(160));
  Variables.FailCall("GetVariable", 2, EFI_DEVICE_ERROR);
  UINTN FreesBefore = Firmware.FreePoolCount();

  EXPECT_EQ(Read(), EFI_UNSUPPORTED);

  // Exactly one more free: the read buffer is released on the error path, and not twice.
  EXPECT_EQ(Firmware.FreePoolCount(), FreesBefore + 1);
  ExpectNoBootPoolLeft();
}

// A size-0 probe of an existing variable normally returns EFI_BUFFER_TOO_SMALL with the size
// needed. With any other error there is no size to allocate, so the read ends as EFI_NOT_FOUND
// even though a record is stored.
TEST_F(PendingRecordTest, AProbeFailingOtherThanTooSmallIsNotFoundWithoutAllocating) {
  StoreRecord(Record(160));
  Variables.FailCall("GetVariable", 1, EFI_DEVICE_ERROR);
  UINTN AllocationsBefore = Firmware.AllocationCount();

  EXPECT_EQ(Read(), EFI_NOT_FOUND);

  EXPECT_EQ(Firmware.AllocationCount(), AllocationsBefore);
  EXPECT_EQ(Variables.CallCount("GetVariable"), 1u);
}

// The record's size is known but its content cannot be judged, so the answer is EFI_UNSUPPORTED
// and the second GetVariable is not attempted.
TEST_F(PendingRecordTest, NoPoolForTheRecordIsUnsupported) {
  StoreRecord(Record(160));
  Firmware.FailAllocation(1);

  EXPECT_EQ(Read(), EFI_UNSUPPORTED);

  EXPECT_EQ(Variables.CallCount("GetVariable"), 1u);
  ExpectNoBootPoolLeft();
}

// Another writer between the probe and the read: a record that grew no
// longer fits the buffer and is malformed; one that shrank is judged by the
// size the read reports, not by the bytes the buffer had left over.
TEST_F(PendingRecordTest, ARecordThatGrewAfterTheProbeIsMalformed) {
  StoreRecord(Record(160));
  // The hook runs before each GetVariable. Call 2 is the real read, made with the 160 bytes the
  // probe reported, so 200 bytes no longer fit; the reader does not probe again.
  Variables.BeforeGetVariable = [this](UINTN CallNumber) {
    if (CallNumber == 2) {
      StoreRecord(Record(200));
    }
  };

  EXPECT_EQ(Read(), EFI_UNSUPPORTED);

  ExpectNoBootPoolLeft();
}

TEST_F(PendingRecordTest, ARecordThatShrankAfterTheProbeIsJudgedAtItsNewSize) {
  StoreRecord(Record(160));
  Variables.BeforeGetVariable = [this](UINTN CallNumber) {
    // 40 bytes fit the 160-byte buffer, so this read succeeds and reports the smaller size.
    if (CallNumber == 2) {
      StoreRecord(Record(40));
    }
  };

  EXPECT_EQ(Read(), EFI_SUCCESS);

  ExpectNoBootPoolLeft();
}

TEST(JudgePendingRecord, ReadsAShortRecordOnlyWithinItsOwnBytes) {
  // Exactly-sized heap buffers, so a read past the end is caught by the
  // address sanitizer build.
  for (UINTN Size : {0u, 1u, 4u, 7u, 8u, 33u, 40u}) {
    std::vector<UINT8> Data(Size, 0);
    RECORDED_IMAGE Image;
    // The 0xA5 fill shows that the function itself clears the output, also when it refuses the
    // record. Without it, zeros could be left over from the caller.
    std::memset(&Image, 0xA5, sizeof(Image));
    EFI_STATUS Expected = Size < 8 ? EFI_UNSUPPORTED : EFI_SUCCESS;
    // A size of 0 comes with a null pointer, so the size has to be checked before the data is
    // touched. Size 33 ends in the middle of the two-byte field at 32.
    EXPECT_EQ(JudgePendingRecord(Data.empty() ? nullptr : Data.data(), Size, &Image), Expected) << Size;
    EXPECT_FALSE(Image.HasPartition) << Size;
    EXPECT_FALSE(Image.HasIdentity) << Size;
    EXPECT_EQ(Image.ImageSize, 0u) << Size;
  }
}

TEST(JudgePendingRecord, TakesTheGuidOfAFullRecordAtAnyAlignment) {
  BYTES Stored = Record(160);
  // The record starts one byte into the buffer, at an odd address, so its fields must be read in a
  // way that does not depend on alignment.
  BYTES Shifted(161, 0xCC);
  std::memcpy(&Shifted[1], Stored.data(), Stored.size());
  RECORDED_IMAGE Image = {};

  EXPECT_EQ(JudgePendingRecord(&Shifted[1], 160, &Image), EFI_SUCCESS);

  EXPECT_TRUE(Image.HasPartition);
  EXPECT_EQ(Image.PartitionGuid, kPartitionGuid);
  EXPECT_EQ(Image.Source, RecordedByRecord);
}

// A record with ImageSize 0x34 at 12 and, from 34, the given block bytes.
BYTES RecordWithBlock(UINTN Size, const BYTES &Block) {
  // Offset 12 gets 0x34 so that the block's own size can agree or disagree with it. Size must be
  // at least 34 plus the block's length, since the copy does not check.
  BYTES Data = Record(Size, {{12, 0x34}});
  std::copy(Block.begin(), Block.end(), Data.begin() + 34);
  return Data;
}

// The columns after Expected count only for accepted records; the test returns before looking at
// them when a refusal is expected.
struct IDENTITY_CASE {
  const char *Name;
  BYTES Stored;
  EFI_STATUS Expected;
  bool HasIdentity;
  UINT16 NameIndex;
  UINT64 ImageSize;
  UINT64 ImageDigest;
};

class IdentityBlock : public ::testing::TestWithParam<IDENTITY_CASE> {};

// A foreign signature, or a record not 160 bytes long, just means no identity, and the record is
// still accepted. Once "CSID" matches in a full record, a wrong major version, name index 3 or a
// size that disagrees with offset 12 refuses the whole record. The comparison uses the low 32
// bits: 0x100000034 agrees with 0x34, but 0x35 does not.
TEST_P(IdentityBlock, IsTakenOnlyWhenItsSignatureVersionNameAndSizeHold) {
  const IDENTITY_CASE &Case = GetParam();
  RECORDED_IMAGE Image = {};
  ASSERT_EQ(JudgePendingRecord(Case.Stored.data(), Case.Stored.size(), &Image), Case.Expected);
  if (Case.Expected != EFI_SUCCESS) {
    return;
  }
  EXPECT_EQ(Image.HasIdentity, Case.HasIdentity);
  EXPECT_EQ(Image.NameIndex, Case.NameIndex);
  // With an identity the full 64-bit size from the block is reported; without one, the 32-bit
  // value at offset 12, or 0 for a short record.
  EXPECT_EQ(Image.ImageSize, Case.ImageSize);
  EXPECT_EQ(Image.ImageDigest, Case.ImageDigest);
}

// Block bytes: "CSID", major and minor version, name index, 64-bit size,
// 64-bit digest.
INSTANTIATE_TEST_SUITE_P(
    JudgePendingRecord, IdentityBlock,
    ::testing::Values(
        IDENTITY_CASE{"Sound", RecordWithBlock(160, {'C', 'S', 'I', 'D',  1,    0,    1,    0,    0x34, 0,    0,   0, 0,
                                                     0,   0,   0,   0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A}),
                      EFI_SUCCESS, true, 1, 0x34, 0x9ABCDEF012345678ull},
        IDENTITY_CASE{"SizeAbove32Bits", RecordWithBlock(160, {'C', 'S', 'I', 'D', 1, 0, 2, 0, 0x34, 0, 0, 0,
                                                               1,   0,   0,   0,   1, 0, 0, 0, 0,    0, 0, 0}),
                      EFI_SUCCESS, true, 2, 0x100000034ull, 1},
        // A later minor version appends fields: read as the fields known,
        // what follows them ignored.
        IDENTITY_CASE{"MinorVersionWithAppendedFields",
                      RecordWithBlock(160, {'C', 'S', 'I', 'D', 1, 7, 1, 0, 0x34, 0,    0,    0,    0,    0,
                                            0,   0,   2,   0,   0, 0, 0, 0, 0,    0x80, 0xFF, 0xFF, 0xFF, 0xFF}),
                      EFI_SUCCESS, true, 1, 0x34, 0x8000000000000002ull},
        IDENTITY_CASE{"OtherSignature",
                      RecordWithBlock(160, {'C', 'S', 'I', 'E', 1, 0, 1, 0, 0x34, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}),
                      EFI_SUCCESS, false, 0, 0x34, 0},
        IDENTITY_CASE{"InAShortRecord",
                      RecordWithBlock(159, {'C', 'S', 'I', 'D', 1, 0, 1, 0, 0x34, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}),
                      EFI_SUCCESS, false, 0, 0, 0},
        IDENTITY_CASE{"MajorVersionTwo",
                      RecordWithBlock(160, {'C', 'S', 'I', 'D', 2, 0, 1, 0, 0x34, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}),
                      EFI_UNSUPPORTED, false, 0, 0, 0},
        IDENTITY_CASE{"NamePastTheThird",
                      RecordWithBlock(160, {'C', 'S', 'I', 'D', 1, 0, 3, 0, 0x34, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}),
                      EFI_UNSUPPORTED, false, 0, 0, 0},
        IDENTITY_CASE{"SizeDisagreesWithOffsetTwelve",
                      RecordWithBlock(160, {'C', 'S', 'I', 'D', 1, 0, 1, 0, 0x35, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}),
                      EFI_UNSUPPORTED, false, 0, 0, 0}),
    kCaseName);

TEST(BuildPendingRecord, WithoutIdentityFillsOnlyImageSizeAndPartitionGuid) {
  CAPSULE_STORAGE_PENDING_RECORD Built;
  // Filling with 0xA5 first proves that the builder sets each byte, reserved ones included, so no
  // stale memory ends up in the stored variable.
  std::memset(&Built, 0xA5, sizeof(Built));
  // The name index and digest are nonzero although the identity flag is FALSE; the builder must go
  // by the flag and leave the block zero.
  RECORDED_IMAGE Image = {RecordedByRecord, TRUE, FALSE, 2, kPartitionGuid, 0xDEADBEEF, 0x1111111111111111ull};

  BuildPendingRecord(&Image, &Built);

  BYTES Expected(160, 0);
  Expected[12] = 0xEF;
  Expected[13] = 0xBE;
  Expected[14] = 0xAD;
  Expected[15] = 0xDE;
  std::memcpy(&Expected[16], kPartitionGuidBytes.data(), 16);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Built);
  // Comparing sizeof(Built) bytes with a 160-byte vector also pins the structure's size, so added
  // padding or a new field would fail here.
  EXPECT_EQ(BYTES(Bytes, Bytes + sizeof(Built)), Expected);
}

}  // namespace
