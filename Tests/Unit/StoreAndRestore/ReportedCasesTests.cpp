// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole cycles as platforms met them: one or two failed calls, a second disk
// cloned from the first, the operations called in another order. In each,
// the update handed out is the one committed, byte for byte, or nothing is
// handed out; never an older image of the same size, never twice.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <CapsuleStorage/PendingRecordFormat.h>
#include <HostFirmware/HostDevices.h>
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostMemoryMap.h>
#include <HostFirmware/HostVariables.h>
#include <HostFirmware/HostVolume.h>
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>

#include <Unit/CaseName.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace CapsuleTest;

const std::u16string kRecordName = u"CapsuleUpdateDataHDD";
// {7A7B7C7D-0102-0304-0506-B0B1B2B3B4B5}, the partition and its clone.
const EFI_GUID kPartitionGuid = {0x7A7B7C7D, 0x0102, 0x0304, {0x05, 0x06, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}};

// This update: two capsules, 300 and 41 bytes; its image 16 + 341 = 357
// bytes. The older update has the same sizes and other bytes.
BYTES NewImage() { return Concat({ListHeader(2), Capsule(300, 0x11), Capsule(41, 0x22)}); }
BYTES OlderImage() { return Concat({ListHeader(2), Capsule(300, 0x61), Capsule(41, 0x62)}); }

// The capsules of an update, as the caller passes them.
using UPDATE = std::vector<BYTES>;
const UPDATE kThisUpdate = {Capsule(300, 0x11), Capsule(41, 0x22)};
// A second update of one boot, of the same sizes.
const UPDATE kSecondUpdate = {Capsule(300, 0x33), Capsule(41, 0x44)};

BYTES PartitionPath(UINT8 Device) {
  return HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(Device, 0),
                               HostDevicePath::GptHardDriveNode(1, 2048, 131072, kPartitionGuid)});
}

struct PLATFORM {
  // With a clone, it comes after the disk before the reset and first after it.
  explicit PLATFORM(bool WithClone = false) {
    if (WithClone) {
      Clone.AddFile(u"BIOS.Cap", OlderImage());
      AfterReset.AddSystemPartition(PartitionPath(2), Clone.Protocol());
    }
    BeforeReset.AddSystemPartition(PartitionPath(1), Volume.Protocol());
    AfterReset.AddSystemPartition(PartitionPath(1), Volume.Protocol());
    if (WithClone) {
      BeforeReset.AddSystemPartition(PartitionPath(2), Clone.Protocol());
    }
    MemoryMap.Add(Memory.At(0), Memory.Size(), EfiLoaderData);
  }

  HOST_VARIABLES Variables;
  HOST_VOLUME Volume;
  HOST_VOLUME Clone;
  HOST_DEVICES BeforeReset;
  HOST_DEVICES AfterReset;
  HOST_MEMORY_MAP MemoryMap;
  CALLER_MEMORY Memory{1};
};

struct BOOT {
  BOOT(PLATFORM &Platform, bool AfterReset) {
    Platform.Variables.Attach(Firmware);
    (AfterReset ? Platform.AfterReset : Platform.BeforeReset).Attach(Firmware);
    Platform.MemoryMap.Attach(Firmware);
    Firmware.InstallProtocol(Firmware.CreateHandle(), gCapsuleStorageEnableGuid, &EnableInterface);
    EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    Protocol = &mPrivate->Protocol;
    EXPECT_EQ(Control(0), EFI_SUCCESS);
  }

  EFI_STATUS Control(INT32 Operation) { return Protocol->Control(Protocol, Operation, nullptr, nullptr); }

  // The capsules of an update, laid out again by the caller, 1 KiB apart.
  EFI_STATUS Save(PLATFORM &Platform, const UPDATE &Update = kThisUpdate) {
    std::vector<EFI_CAPSULE_HEADER *> List;
    for (UINTN Index = 0; Index < Update.size(); Index++) {
      List.push_back(Platform.Memory.Place(Index * 0x400, Update[Index]));
    }
    return Protocol->SaveCapsules(Protocol, List.data(), List.size());
  }

  // The load; *Delivered tells whether it handed out Update, capsule for
  // capsule.
  EFI_STATUS Load(bool *Delivered, const UPDATE &Update = kThisUpdate) {
    VOID *Capsules[4] = {};
    UINTN Count = 4;
    EFI_STATUS Status = Protocol->LoadCapsules(Protocol, Capsules, &Count);
    *Delivered = false;
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Count, Update.size());
      bool Same = Count == Update.size();
      for (UINTN Index = 0; Same && Index < Count; Index++) {
        Same = std::memcmp(Capsules[Index], Update[Index].data(), Update[Index].size()) == 0;
      }
      EXPECT_TRUE(Same) << "a capsule handed out is not one of this update";
      *Delivered = Same;
    } else {
      EXPECT_EQ(Capsules[0], nullptr);
    }
    return Status;
  }

  HOST_FIRMWARE Firmware;
  UINT8 EnableInterface = 0;
  CAPSULE_STORAGE_PROTOCOL *Protocol = nullptr;
};

// Boot 1: op 3, the save, op 9, all succeeding.
VOID Commit(PLATFORM &Platform) {
  BOOT Boot(Platform, false);
  ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
  ASSERT_EQ(Boot.Save(Platform), EFI_SUCCESS);
  ASSERT_EQ(Boot.Control(9), EFI_SUCCESS);
}

// After the reset: op 1 (after op 3 when asked) and the load deliver
// Update.
VOID ExpectRestored(PLATFORM &Platform, bool Op3First = false, const UPDATE &Update = kThisUpdate) {
  Platform.Volume.Reset();
  BOOT Boot(Platform, true);
  if (Op3First) {
    EXPECT_EQ(Boot.Control(3), EFI_SUCCESS);
  }
  ASSERT_EQ(Boot.Control(1), EFI_SUCCESS);
  bool Delivered = false;
  EXPECT_EQ(Boot.Load(&Delivered, Update), EFI_SUCCESS);
  EXPECT_TRUE(Delivered);
}

struct SAVE_FAULT_CASE {
  const char *Name;
  const char *Function;  // the first such call of the save fails
  EFI_STATUS Status;
};

class OlderSameSizeBiosCap : public ::testing::TestWithParam<SAVE_FAULT_CASE> {};

// Case 1: the save goes to "IFWI.bin" past an older "BIOS.Cap" of the same
// size; after the reset the new image comes back, not the older one.
TEST_P(OlderSameSizeBiosCap, BehindAFailedCallOfTheSaveIsNotHandedOut) {
  PLATFORM Platform;
  Platform.Volume.AddFile(u"BIOS.Cap", OlderImage());
  Platform.Volume.FailCall(GetParam().Function, 1, GetParam().Status);
  Commit(Platform);
  EXPECT_EQ(Platform.Volume.FileData(u"IFWI.bin"), NewImage());
  ExpectRestored(Platform);
}

INSTANTIATE_TEST_SUITE_P(Faults, OlderSameSizeBiosCap,
                         ::testing::Values(SAVE_FAULT_CASE{"Open", "Open", EFI_DEVICE_ERROR},
                                           SAVE_FAULT_CASE{"GetInfo", "GetInfo", EFI_DEVICE_ERROR}),
                         kCaseName);

// Case 2 and case 6: a clone of the disk comes first after the reset and
// holds the older image, with op 3 before op 1 or not.
TEST(ReportedCases, ACloneFirstAfterTheResetNeverStandsInForTheDisk) {
  for (bool Op3First : {false, true}) {
    PLATFORM Platform(true);
    Commit(Platform);
    ExpectRestored(Platform, Op3First);
    EXPECT_EQ(Platform.Clone.FileData(u"BIOS.Cap"), OlderImage()) << Op3First;
  }
}

// Cases 3 and 4: the write over "BIOS.Cap" fails half way and its deletion
// only warns, with an older same-size file there or none: the update comes
// back from "IFWI.bin", never the half-written "BIOS.Cap".
TEST(ReportedCases, AHalfWrittenBiosCapThatStaysIsNeitherHandedOutNorInTheWay) {
  for (bool Older : {true, false}) {
    PLATFORM Platform;
    if (Older) {
      Platform.Volume.AddFile(u"BIOS.Cap", OlderImage());
    }
    Platform.Volume.FailCall("Write", 1, EFI_DEVICE_ERROR, HostWriteHalfThenFails);
    Platform.Volume.FailCall("Delete", 1, EFI_WARN_DELETE_FAILURE);
    Commit(Platform);
    EXPECT_TRUE(Platform.Volume.Exists(u"BIOS.Cap")) << Older;
    EXPECT_NE(Platform.Volume.FileData(u"BIOS.Cap"), NewImage()) << Older;
    ExpectRestored(Platform);
  }
}

// Case 5: a load in the save boot takes the file this boot wrote.
TEST(ReportedCases, ALoadInTheSaveBootTakesOnlyTheFileItWrote) {
  PLATFORM Platform;
  Platform.Volume.AddFile(u"BIOS.Cap", OlderImage());
  Platform.Volume.FailCall("Open", 1, EFI_DEVICE_ERROR);
  BOOT Boot(Platform, false);
  ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
  ASSERT_EQ(Boot.Save(Platform), EFI_SUCCESS);
  bool Delivered = false;
  EXPECT_EQ(Boot.Load(&Delivered), EFI_SUCCESS);
  EXPECT_TRUE(Delivered);
}

// Case 7: op 3, then an op 1 whose record deletion fails: nothing is handed
// out in that boot; the next boot restores once, and the one after nothing.
TEST(ReportedCases, AnOp1ThatFailedHandsOutNothingAndTheUpdateComesBackOnce) {
  PLATFORM Platform;
  Commit(Platform);
  Platform.Volume.Reset();
  {
    BOOT Boot(Platform, true);
    ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
    Platform.Variables.FailCall("SetVariable", 1, EFI_WRITE_PROTECTED);
    EXPECT_EQ(Boot.Control(1), EFI_WRITE_PROTECTED);
    bool Delivered = false;
    EXPECT_EQ(Boot.Load(&Delivered), EFI_NOT_READY);
  }
  Platform.Variables.FailCall("SetVariable", 0, EFI_SUCCESS);
  {
    BOOT Boot(Platform, true);
    ASSERT_EQ(Boot.Control(1), EFI_SUCCESS);
    bool Delivered = false;
    EXPECT_EQ(Boot.Load(&Delivered), EFI_SUCCESS);
    EXPECT_TRUE(Delivered);
    // The deletion only warns: the file stays.
    Platform.Volume.FailCall("Delete", 1, EFI_WARN_DELETE_FAILURE);
    EXPECT_EQ(Boot.Protocol->DeleteFile(Boot.Protocol), EFI_DEVICE_ERROR);
  }
  EXPECT_TRUE(Platform.Volume.Exists(u"BIOS.Cap"));
  {
    BOOT Boot(Platform, true);
    EXPECT_EQ(Boot.Control(3), EFI_SUCCESS);
    EXPECT_EQ(Boot.Control(1), EFI_UNSUPPORTED);
    bool Delivered = false;
    EXPECT_EQ(Boot.Load(&Delivered), EFI_NOT_READY);
  }
}

// Case 8: an image of 4 GiB is refused before anything is written, and
// nothing can be committed.
TEST(ReportedCases, AnImageOfFourGiBIsNeitherWrittenNorCommitted) {
  PLATFORM Platform;
  BOOT Boot(Platform, false);
  ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
  // Headers only: 16 + 0x80000000 + 0x7FFFFFF0 is 2^32.
  BYTES First = Capsule(28, 0x11);
  BYTES Second = Capsule(28, 0x22);
  First[27] = 0x80;
  Second[24] = 0xF0;
  Second[25] = Second[26] = 0xFF;
  Second[27] = 0x7F;
  EFI_CAPSULE_HEADER *List[] = {Platform.Memory.Place(0, First), Platform.Memory.Place(0x400, Second)};
  EXPECT_EQ(Boot.Protocol->SaveCapsules(Boot.Protocol, List, 2), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Boot.Control(9), EFI_NOT_READY);
  EXPECT_EQ(Platform.Volume.CallCount("Write"), 0u);
  EXPECT_EQ(Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);
}

// {0D0C0B0A-...}: a partition the record names that is not on this machine.
const EFI_GUID kGonePartitionGuid = {0x0D0C0B0A, 0x0F0E, 0x1110, {0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}};

// A committed record of an older update under "BIOS.Cap" on the partition
// Partition, as an earlier boot left it.
BYTES RecordOfOlderUpdate(const EFI_GUID &Partition) {
  BYTES Image = OlderImage();
  RECORDED_IMAGE Older = {
      RecordedBySave, TRUE, TRUE, 0, Partition, Image.size(), HostXxh64(Image.data(), Image.size())};
  CAPSULE_STORAGE_PENDING_RECORD Record;
  BuildPendingRecord(&Older, &Record);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Record);
  return BYTES(Bytes, Bytes + sizeof(Record));
}

enum OP1_FAULT { RecordedPartitionGone, RecordNotDeleted };

struct FAILED_OP1_CASE {
  const char *Name;
  OP1_FAULT Fault;
  EFI_STATUS Op1Status;
};

class AfterAFailedOp1 : public ::testing::TestWithParam<FAILED_OP1_CASE> {};

// Op 3 chose this disk; an op 1 that then failed (the partition its record
// names is gone, or the record could not be deleted) lends nothing to the
// save and the commit after it: the record names this disk, and the next
// boot restores the new update from it.
TEST_P(AfterAFailedOp1, ASaveAndACommitRecordThePartitionOp3Chose) {
  PLATFORM Platform;
  Platform.Variables.Set(kRecordName, gEfiCapsuleVendorGuid, 7, RecordOfOlderUpdate(kGonePartitionGuid));
  {
    BOOT Boot(Platform, false);
    ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
    if (GetParam().Fault == RecordNotDeleted) {
      Platform.Variables.FailCall("SetVariable", 1, EFI_WRITE_PROTECTED);
    }
    EXPECT_EQ(Boot.Control(1), GetParam().Op1Status);
    ASSERT_EQ(Boot.Save(Platform), EFI_SUCCESS);
    ASSERT_EQ(Boot.Control(9), EFI_SUCCESS);
  }
  ExpectRestored(Platform);
}

INSTANTIATE_TEST_SUITE_P(Faults, AfterAFailedOp1,
                         ::testing::Values(FAILED_OP1_CASE{"PartitionGone", RecordedPartitionGone, EFI_NOT_FOUND},
                                           FAILED_OP1_CASE{"RecordNotDeleted", RecordNotDeleted, EFI_WRITE_PROTECTED}),
                         kCaseName);

struct READ_FAULT_CASE {
  const char *Name;
  const char *Function;  // its first call on the real disk after the reset fails
};

class CloneFirstAndAFailedRead : public ::testing::TestWithParam<READ_FAULT_CASE> {};

// A stale same-size clone comes first after the reset, and one call on the
// real disk fails while op 1 compares the two: a disk that could not be read
// is preferred to one that does not hold the image, and the load, reading
// it again, hands out the committed update from it.
TEST_P(CloneFirstAndAFailedRead, NeverGivesUpTheRealDisk) {
  PLATFORM Platform(true);
  Commit(Platform);
  Platform.Volume.Reset();
  BOOT Boot(Platform, true);
  Platform.Volume.FailCall(GetParam().Function, 1, EFI_DEVICE_ERROR);
  ASSERT_EQ(Boot.Control(1), EFI_SUCCESS);
  EXPECT_EQ(Platform.Volume.FiredCallFailures(), 1u);
  bool Delivered = false;
  EXPECT_EQ(Boot.Load(&Delivered), EFI_SUCCESS);
  EXPECT_TRUE(Delivered);
  EXPECT_EQ(Platform.Clone.FileData(u"BIOS.Cap"), OlderImage());
}

INSTANTIATE_TEST_SUITE_P(Faults, CloneFirstAndAFailedRead,
                         ::testing::Values(READ_FAULT_CASE{"OpenVolume", "OpenVolume"}, READ_FAULT_CASE{"Open", "Open"},
                                           READ_FAULT_CASE{"GetInfo", "GetInfo"}, READ_FAULT_CASE{"Read", "Read"}),
                         kCaseName);

// A pool allocation that fails once while op 1 reads the clone or the real
// disk is no mismatch either. Whichever allocation of op 1 fails: an op 1
// that chose a partition chose the one the load hands the committed update
// out from. (An op 1 that fails, as when the record's buffer or the handle
// list cannot be had, chooses none.)
TEST(ReportedCases, CloneFirstAndOneFailedAllocationInOp1) {
  UINTN Chosen = 0;
  for (UINTN Failing = 1; Failing <= 16; Failing++) {
    PLATFORM Platform(true);
    Commit(Platform);
    Platform.Volume.Reset();
    BOOT Boot(Platform, true);
    Boot.Firmware.FailAllocation(Failing);
    EFI_STATUS Status = Boot.Control(1);
    Boot.Firmware.FailAllocation(0);
    if (EFI_ERROR(Status)) {
      continue;
    }
    Chosen++;
    bool Delivered = false;
    EXPECT_EQ(Boot.Load(&Delivered), EFI_SUCCESS) << Failing;
    EXPECT_TRUE(Delivered) << Failing;
  }
  // The four allocations of the comparison (each disk's file information
  // and contents) are among those after which op 1 chose.
  EXPECT_GE(Chosen, 4u);
}

enum SECOND_SAVE { SecondNotCommitted, SecondRunsOutOfRoom, SecondCommitted, NextBootSavesBeforeOp1 };

struct SECOND_SAVE_CASE {
  const char *Name;
  SECOND_SAVE Kind;
};

class ASecondSave : public ::testing::TestWithParam<SECOND_SAVE_CASE> {};

// Update 1 is saved and committed; a second save follows, in the same boot
// or in the next one before op 1. Until a commit replaces the record, the
// file it names stays whole and the next boot restores update 1; once the
// commit is made, update 2 comes back and update 1's file is gone.
TEST_P(ASecondSave, NeverTakesTheFileALiveRecordNames) {
  SECOND_SAVE Kind = GetParam().Kind;
  PLATFORM Platform;
  {
    BOOT Boot(Platform, false);
    ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
    ASSERT_EQ(Boot.Save(Platform), EFI_SUCCESS);
    ASSERT_EQ(Boot.Control(9), EFI_SUCCESS);
    if (Kind != NextBootSavesBeforeOp1) {
      if (Kind == SecondRunsOutOfRoom) {
        for (UINTN Write = 1; Write <= 3; Write++) {
          Platform.Volume.FailCall("Write", Write, EFI_VOLUME_FULL);
        }
      }
      EXPECT_EQ(Boot.Save(Platform, kSecondUpdate), Kind == SecondRunsOutOfRoom ? EFI_VOLUME_FULL : EFI_SUCCESS);
      Platform.Volume.CancelCallFailures();
      if (Kind == SecondCommitted) {
        ASSERT_EQ(Boot.Control(9), EFI_SUCCESS);
      }
    }
  }
  if (Kind == NextBootSavesBeforeOp1) {
    Platform.Volume.Reset();
    BOOT Boot(Platform, false);
    ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
    ASSERT_EQ(Boot.Save(Platform, kSecondUpdate), EFI_SUCCESS);
  }
  EXPECT_EQ(Platform.Volume.FileData(u"BIOS.Cap"), Kind == SecondCommitted ? BYTES() : NewImage());
  ExpectRestored(Platform, false, Kind == SecondCommitted ? kSecondUpdate : kThisUpdate);
}

INSTANTIATE_TEST_SUITE_P(Orders, ASecondSave,
                         ::testing::Values(SECOND_SAVE_CASE{"NotCommitted", SecondNotCommitted},
                                           SECOND_SAVE_CASE{"RunsOutOfRoom", SecondRunsOutOfRoom},
                                           SECOND_SAVE_CASE{"Committed", SecondCommitted},
                                           SECOND_SAVE_CASE{"InTheNextBootBeforeOp1", NextBootSavesBeforeOp1}),
                         kCaseName);

// A single capsule whose GUID begins with the bytes "LSPC" is stored behind
// a one-capsule list header ("LSPC", 1, 1, ten zeros: 16 + 300 bytes) and
// comes back after the reset as itself.
TEST(ReportedCases, ALoneCapsuleWhoseGuidReadsLspcComesBackAsItself) {
  const EFI_GUID LspcGuid = {0x4350534C, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};
  const UPDATE Lone = {Capsule(300, 0x55, LspcGuid)};
  PLATFORM Platform;
  {
    BOOT Boot(Platform, false);
    ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
    ASSERT_EQ(Boot.Save(Platform, Lone), EFI_SUCCESS);
    ASSERT_EQ(Boot.Control(9), EFI_SUCCESS);
  }
  EXPECT_EQ(Platform.Volume.FileData(u"BIOS.Cap"), Concat({ListHeader(1), Lone[0]}));
  ExpectRestored(Platform, false, Lone);
}

EFI_STATUS EFIAPI FailingCalculateCrc32(VOID *, UINTN, UINT32 *) { return EFI_DEVICE_ERROR; }

// The save needs no checksum service and no pool for its digest: with both
// failing, what it records still vouches for the image it wrote. (The
// companion passed along spares the save the memory map.)
TEST(ReportedCases, ASaveWithoutPoolAndWithAFailingChecksumServiceRecordsTheImage) {
  const UPDATE WithCompanion = {Capsule(300, 0x11), Capsule(41, 0x22, kDisplayGuid)};
  PLATFORM Platform;
  {
    BOOT Boot(Platform, false);
    Boot.Firmware.BootServices.CalculateCrc32 = FailingCalculateCrc32;
    ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
    Boot.Firmware.FailAllocationsFrom(1);
    ASSERT_EQ(Boot.Save(Platform, WithCompanion), EFI_SUCCESS);
    ASSERT_EQ(Boot.Control(9), EFI_SUCCESS);
  }
  ExpectRestored(Platform, false, WithCompanion);
}

// Update 1 is committed; the next boot saves update 2 and loads it before
// op 1. Op 1 then names update 1, and the load hands out update 1, not the
// copy of update 2 it read before.
TEST(ReportedCases, Op1AfterALoadOfANewSaveHandsOutWhatTheRecordNames) {
  PLATFORM Platform;
  Commit(Platform);
  Platform.Volume.Reset();
  BOOT Boot(Platform, false);
  ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
  ASSERT_EQ(Boot.Save(Platform, kSecondUpdate), EFI_SUCCESS);
  bool Delivered = false;
  ASSERT_EQ(Boot.Load(&Delivered, kSecondUpdate), EFI_SUCCESS);
  ASSERT_TRUE(Delivered);
  ASSERT_EQ(Boot.Control(1), EFI_SUCCESS);
  EXPECT_EQ(Boot.Load(&Delivered), EFI_SUCCESS);
  EXPECT_TRUE(Delivered);
}

}  // namespace
