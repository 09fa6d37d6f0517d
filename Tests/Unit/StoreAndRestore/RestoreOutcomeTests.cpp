// SPDX-License-Identifier: BSD-2-Clause-Patent
// The outcome variable of a restore boot: what it says for each way a
// restore ends, how often it is written, and that a failed write of it
// leaves every operation's answer as it was.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <CapsuleStorage/RestoreOutcome.h>
#include <HostFirmware/HostDevices.h>
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostMemoryMap.h>
#include <HostFirmware/HostVariables.h>
#include <HostFirmware/HostVolume.h>
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>

#include <Unit/CaseName.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace CapsuleTest;

const std::u16string kOutcomeName = u"CapsuleStorageOutcome";
const std::u16string kRecordName = u"CapsuleUpdateDataHDD";
// {B478D75E-AE8C-4781-A8C1-12233407D377}, as the header gives it.
const EFI_GUID kOutcomeGuid = {0xB478D75E, 0xAE8C, 0x4781, {0xA8, 0xC1, 0x12, 0x23, 0x34, 0x07, 0xD3, 0x77}};
// {7A7B7C7D-0102-0304-0506-B0B1B2B3B4B5}
const EFI_GUID kPartitionGuid = {0x7A7B7C7D, 0x0102, 0x0304, {0x05, 0x06, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}};

// Two capsules of 300 and 41 bytes behind a 16-byte list header: 357 bytes.
const std::vector<BYTES> kUpdate = {Capsule(300, 0x11), Capsule(41, 0x22)};
BYTES UpdateImage() { return Concat({ListHeader(2), kUpdate[0], kUpdate[1]}); }

// Flags of a restore that got to the delete, with the record's identity.
constexpr UINT8 kAllSteps = 0x01 | 0x02 | 0x04 | 0x10 | 0x20 | 0x40;
// Flags of an op 1 that found the record's partition missing.
constexpr UINT8 kRestoreOnly = 0x01 | 0x02 | 0x04 | 0x10;

BYTES PartitionPath() {
  return HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(1, 0),
                               HostDevicePath::GptHardDriveNode(1, 2048, 131072, kPartitionGuid)});
}

struct PLATFORM {
  PLATFORM() {
    BeforeReset.AddSystemPartition(PartitionPath(), Volume.Protocol());
    AfterReset.AddSystemPartition(PartitionPath(), Volume.Protocol());
    MemoryMap.Add(Memory.At(0), Memory.Size(), EfiLoaderData);
  }

  // The outcome writes logged so far (successful or not).
  UINTN OutcomeWrites() const {
    UINTN Writes = 0;
    for (const HOST_VARIABLE_CALL &Call : Variables.Log) {
      Writes += Call.Service == "SetVariable" && Call.Name == kOutcomeName && Call.Guid == kOutcomeGuid ? 1 : 0;
    }
    return Writes;
  }
  // The stored outcome; FALSE when there is none of the right size.
  bool Outcome(CAPSULE_STORAGE_OUTCOME *Outcome) const {
    const HOST_VARIABLE *Stored = Variables.Find(kOutcomeName, kOutcomeGuid);
    if (Stored == nullptr || Stored->Data.size() != sizeof(*Outcome)) {
      return false;
    }
    EXPECT_EQ(Stored->Attributes, 7u);
    std::memcpy(Outcome, Stored->Data.data(), sizeof(*Outcome));
    return true;
  }

  HOST_VARIABLES Variables;
  HOST_VOLUME Volume;
  HOST_DEVICES BeforeReset;
  HOST_DEVICES AfterReset;
  HOST_DEVICES Empty;
  HOST_MEMORY_MAP MemoryMap;
  CALLER_MEMORY Memory{1};
};

struct BOOT {
  BOOT(PLATFORM &Platform, HOST_DEVICES &Devices) {
    Platform.Variables.Attach(Firmware);
    Devices.Attach(Firmware);
    Platform.MemoryMap.Attach(Firmware);
    Firmware.InstallProtocol(Firmware.CreateHandle(), gCapsuleStorageEnableGuid, &EnableInterface);
    EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    Protocol = &mPrivate->Protocol;
    EXPECT_EQ(Control(0), EFI_SUCCESS);
  }

  EFI_STATUS Control(INT32 Operation) { return Protocol->Control(Protocol, Operation, nullptr, nullptr); }
  EFI_STATUS Load(UINTN *Count) {
    VOID *Capsules[4] = {};
    return Protocol->LoadCapsules(Protocol, Capsules, Count);
  }
  EFI_STATUS Delete() { return Protocol->DeleteFile(Protocol); }

  HOST_FIRMWARE Firmware;
  UINT8 EnableInterface = 0;
  CAPSULE_STORAGE_PROTOCOL *Protocol = nullptr;
};

VOID Commit(PLATFORM &Platform) {
  BOOT Boot(Platform, Platform.BeforeReset);
  std::vector<EFI_CAPSULE_HEADER *> List = {Platform.Memory.Place(0, kUpdate[0]),
                                            Platform.Memory.Place(0x400, kUpdate[1])};
  ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
  ASSERT_EQ(Boot.Protocol->SaveCapsules(Boot.Protocol, List.data(), List.size()), EFI_SUCCESS);
  ASSERT_EQ(Boot.Control(9), EFI_SUCCESS);
}

// A restore boot: op 1, a load with room for four, DeleteFile; each status.
struct RESTORE_ANSWERS {
  EFI_STATUS Restore;
  EFI_STATUS Load;
  UINTN Count;
  EFI_STATUS Delete;
};
RESTORE_ANSWERS RestoreBoot(PLATFORM &Platform, HOST_DEVICES &Devices,
                            const std::function<VOID(HOST_FIRMWARE &)> &Before = nullptr) {
  Platform.Volume.Reset();
  BOOT Boot(Platform, Devices);
  if (Before) {
    Before(Boot.Firmware);
  }
  RESTORE_ANSWERS Answers = {};
  Answers.Restore = Boot.Control(1);
  Answers.Count = 4;
  Answers.Load = Boot.Load(&Answers.Count);
  Answers.Delete = Boot.Delete();
  return Answers;
}

struct OUTCOME_CASE {
  const char *Name;
  // Changes the platform after the commit, before the reset.
  std::function<VOID(PLATFORM &)> AfterCommit;
  bool PartitionGone;
  RESTORE_ANSWERS Answers;
  UINT8 Flags;
  UINT8 Finding;
  UINTN Writes;
};

const OUTCOME_CASE kOutcomeCases[] = {
    {"Restored", nullptr, false, {EFI_SUCCESS, EFI_SUCCESS, 2, EFI_SUCCESS}, kAllSteps, 0, 3},
    {"FileMissing",
     [](PLATFORM &Platform) { Platform.Volume.FaultsFor(u"BIOS.Cap").OpenStatus = EFI_NOT_FOUND; },
     false,
     {EFI_SUCCESS, EFI_NOT_FOUND, 4, EFI_UNSUPPORTED},
     kAllSteps,
     1,
     3},
    {"FileChangedSameSize",
     [](PLATFORM &Platform) {
       BYTES Changed = UpdateImage();
       Changed[200] ^= 0xFF;
       Platform.Volume.AddFile(u"BIOS.Cap", Changed);
     },
     false,
     {EFI_SUCCESS, EFI_NOT_FOUND, 4, EFI_UNSUPPORTED},
     kAllSteps,
     2,
     3},
    {"FileCorrupt",
     [](PLATFORM &Platform) {
       // The list header claims three capsules in the same 357 bytes.
       BYTES Changed = UpdateImage();
       Changed[5] = 3;
       Platform.Volume.AddFile(u"BIOS.Cap", Changed);
     },
     false,
     {EFI_SUCCESS, EFI_VOLUME_CORRUPTED, 0, EFI_UNSUPPORTED},
     kAllSteps,
     3,
     3},
    {"FileUnreadable",
     [](PLATFORM &Platform) { Platform.Volume.FaultsFor(u"BIOS.Cap").ReadStatus = EFI_DEVICE_ERROR; },
     false,
     {EFI_SUCCESS, EFI_DEVICE_ERROR, 4, EFI_UNSUPPORTED},
     kAllSteps,
     4,
     3},
    {"PartitionNotFound", nullptr, true, {EFI_NOT_FOUND, EFI_UNSUPPORTED, 4, EFI_UNSUPPORTED}, kRestoreOnly, 0, 1},
    {"DeleteFails",
     [](PLATFORM &Platform) { Platform.Volume.FailCall("Delete", 1, EFI_WRITE_PROTECTED); },
     false,
     {EFI_SUCCESS, EFI_SUCCESS, 2, EFI_WRITE_PROTECTED},
     kAllSteps,
     0,
     3},
};

class RestoreOutcomeTest : public ::testing::TestWithParam<OUTCOME_CASE> {};

TEST_P(RestoreOutcomeTest, TellsWhatBecameOfTheUpdate) {
  const OUTCOME_CASE &Case = GetParam();
  PLATFORM Platform;
  Commit(Platform);
  ASSERT_EQ(Platform.OutcomeWrites(), 0u) << "a commit writes no outcome";
  if (Case.AfterCommit) {
    Case.AfterCommit(Platform);
  }

  RESTORE_ANSWERS Answers = RestoreBoot(Platform, Case.PartitionGone ? Platform.Empty : Platform.AfterReset);

  EXPECT_EQ(Answers.Restore, Case.Answers.Restore);
  EXPECT_EQ(Answers.Load, Case.Answers.Load);
  EXPECT_EQ(Answers.Count, Case.Answers.Count);
  EXPECT_EQ(Answers.Delete, Case.Answers.Delete);
  EXPECT_EQ(Platform.OutcomeWrites(), Case.Writes);
  const HOST_VARIABLE *Stored = Platform.Variables.Find(kOutcomeName, kOutcomeGuid);
  ASSERT_NE(Stored, nullptr);
  ASSERT_EQ(Stored->Data.size(), 88u);
  // "CSOC", version 1.0, written by the driver.
  EXPECT_EQ(BYTES(Stored->Data.begin(), Stored->Data.begin() + 7), (BYTES{'C', 'S', 'O', 'C', 1, 0, 1}));
  CAPSULE_STORAGE_OUTCOME Outcome;
  ASSERT_TRUE(Platform.Outcome(&Outcome));
  EXPECT_EQ(Outcome.Flags, Case.Flags);
  EXPECT_EQ(Outcome.ImageSize, 357u);
  EXPECT_EQ(Outcome.ImageDigest, HostXxh64(UpdateImage().data(), 357));
  EXPECT_EQ(Outcome.PartitionGuid, kPartitionGuid);
  EXPECT_EQ(Outcome.NameIndex, 0u);
  EXPECT_EQ(Outcome.Time.Year, 2027u);
  EXPECT_EQ(Outcome.Time.Second, 5u);
  EXPECT_EQ(Outcome.RestoreStatus, Case.Answers.Restore);
  if ((Case.Flags & 0x20) != 0) {
    EXPECT_EQ(Outcome.LoadStatus, Case.Answers.Load);
    EXPECT_EQ(Outcome.LoadFinding, Case.Finding);
    EXPECT_EQ(Outcome.CapsuleCount, Case.Answers.Load == EFI_SUCCESS ? 2u : 0u);
    EXPECT_EQ(Outcome.DeleteStatus, Case.Answers.Delete);
  } else {
    EXPECT_EQ(Outcome.LoadStatus, 0u);
    EXPECT_EQ(Outcome.DeleteStatus, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, RestoreOutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const ::testing::TestParamInfo<OUTCOME_CASE> &Info) { return Info.param.Name; });

TEST(RestoreOutcome, ABootWithNothingPendingWritesNothing) {
  PLATFORM Platform;

  RESTORE_ANSWERS Answers = RestoreBoot(Platform, Platform.AfterReset);

  EXPECT_EQ(Answers.Restore, EFI_UNSUPPORTED);
  EXPECT_EQ(Platform.OutcomeWrites(), 0u);
  EXPECT_EQ(Platform.Variables.Find(kOutcomeName, kOutcomeGuid), nullptr);
}

// A malformed record stays in the store; its refusal is written in the first
// boot only, and a sound record after it is noted again.
TEST(RestoreOutcome, AKeptMalformedRecordIsNotedOnce) {
  PLATFORM Platform;
  Platform.Variables.Set(kRecordName, gEfiCapsuleVendorGuid, 7, BYTES(5, 0x42));

  RESTORE_ANSWERS First = RestoreBoot(Platform, Platform.AfterReset);
  CAPSULE_STORAGE_OUTCOME Outcome;
  ASSERT_TRUE(Platform.Outcome(&Outcome));
  RESTORE_ANSWERS Second =
      RestoreBoot(Platform, Platform.AfterReset, [](HOST_FIRMWARE &Firmware) { Firmware.Time.Day = 3; });

  EXPECT_EQ(First.Restore, EFI_UNSUPPORTED);
  EXPECT_EQ(Second.Restore, EFI_UNSUPPORTED);
  EXPECT_NE(Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);
  EXPECT_EQ(Platform.OutcomeWrites(), 1u);
  EXPECT_EQ(Outcome.Flags, 0x04 | 0x10);
  EXPECT_EQ(Outcome.RestoreStatus, EFI_UNSUPPORTED);
  EXPECT_EQ(Outcome.ImageSize, 0u);
  EXPECT_EQ(Outcome.Time.Day, 2u);

  Platform.Variables.Erase(kRecordName, gEfiCapsuleVendorGuid);
  Commit(Platform);
  RestoreBoot(Platform, Platform.AfterReset);
  ASSERT_TRUE(Platform.Outcome(&Outcome));
  EXPECT_EQ(Outcome.Flags, kAllSteps);
  EXPECT_EQ(Platform.OutcomeWrites(), 4u);
}

TEST(RestoreOutcome, AFailingOutcomeWriteChangesNoAnswer) {
  PLATFORM Platform;
  Commit(Platform);
  Platform.Variables.FailName(kOutcomeName, EFI_OUT_OF_RESOURCES);

  RESTORE_ANSWERS Answers = RestoreBoot(Platform, Platform.AfterReset);

  EXPECT_EQ(Answers.Restore, EFI_SUCCESS);
  EXPECT_EQ(Answers.Load, EFI_SUCCESS);
  EXPECT_EQ(Answers.Count, 2u);
  EXPECT_EQ(Answers.Delete, EFI_SUCCESS);
  EXPECT_EQ(Platform.OutcomeWrites(), 3u);
  EXPECT_FALSE(Platform.Volume.Exists(u"BIOS.Cap"));
  EXPECT_EQ(Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);
}

TEST(RestoreOutcome, AClockThatFailsGivesNoTime) {
  PLATFORM Platform;
  Commit(Platform);

  RestoreBoot(Platform, Platform.AfterReset,
              [](HOST_FIRMWARE &Firmware) { Firmware.GetTimeStatus = EFI_DEVICE_ERROR; });

  CAPSULE_STORAGE_OUTCOME Outcome;
  ASSERT_TRUE(Platform.Outcome(&Outcome));
  EXPECT_EQ(Outcome.Flags, kAllSteps & ~0x04);
  EXPECT_EQ(BYTES(reinterpret_cast<UINT8 *>(&Outcome.Time), reinterpret_cast<UINT8 *>(&Outcome.Time) + 16),
            BYTES(16, 0));
}

// A probe with too small an array is not the load's answer; a load that
// fails and then succeeds is noted twice; loads and deletes after that, and
// a save's load and delete in the same boot, are not noted.
TEST(RestoreOutcome, OnlyFinalLoadAnswersAreNoted) {
  PLATFORM Platform;
  Commit(Platform);
  Platform.Volume.Reset();
  BOOT Boot(Platform, Platform.AfterReset);
  ASSERT_EQ(Boot.Control(1), EFI_SUCCESS);
  UINTN Count = 1;
  EXPECT_EQ(Boot.Load(&Count), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Platform.OutcomeWrites(), 1u);
  Boot.Firmware.FailAllocation(1);
  Count = 4;
  EXPECT_EQ(Boot.Load(&Count), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Platform.OutcomeWrites(), 2u);
  CAPSULE_STORAGE_OUTCOME Outcome;
  ASSERT_TRUE(Platform.Outcome(&Outcome));
  EXPECT_EQ(Outcome.LoadStatus, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Outcome.LoadFinding, 4u);
  Count = 4;
  EXPECT_EQ(Boot.Load(&Count), EFI_SUCCESS);
  Count = 4;
  EXPECT_EQ(Boot.Load(&Count), EFI_SUCCESS);
  EXPECT_EQ(Platform.OutcomeWrites(), 3u);
  EXPECT_EQ(Boot.Delete(), EFI_SUCCESS);
  EXPECT_EQ(Boot.Delete(), EFI_UNSUPPORTED);
  EXPECT_EQ(Platform.OutcomeWrites(), 4u);
  ASSERT_TRUE(Platform.Outcome(&Outcome));
  EXPECT_EQ(Outcome.LoadStatus, EFI_SUCCESS);
  EXPECT_EQ(Outcome.CapsuleCount, 2u);
  EXPECT_EQ(Outcome.DeleteStatus, EFI_SUCCESS);

  std::vector<EFI_CAPSULE_HEADER *> List = {Platform.Memory.Place(0, kUpdate[0])};
  ASSERT_EQ(Boot.Protocol->SaveCapsules(Boot.Protocol, List.data(), List.size()), EFI_SUCCESS);
  Count = 4;
  EXPECT_EQ(Boot.Load(&Count), EFI_SUCCESS);
  EXPECT_EQ(Boot.Delete(), EFI_SUCCESS);
  EXPECT_EQ(Platform.OutcomeWrites(), 4u);
}

// Once boot services end the load and the delete refuse at once, and
// nothing more is written: the outcome says op 1 only.
TEST(RestoreOutcome, NothingIsWrittenAfterBootServicesEnd) {
  PLATFORM Platform;
  Commit(Platform);
  Platform.Volume.Reset();
  BOOT Boot(Platform, Platform.AfterReset);
  ASSERT_EQ(Boot.Control(1), EFI_SUCCESS);
  Boot.Firmware.ExitBootServices();
  UINTN Count = 4;

  EXPECT_EQ(Boot.Load(&Count), EFI_UNSUPPORTED);
  EXPECT_EQ(Boot.Delete(), EFI_UNSUPPORTED);

  EXPECT_EQ(Platform.OutcomeWrites(), 1u);
  CAPSULE_STORAGE_OUTCOME Outcome;
  ASSERT_TRUE(Platform.Outcome(&Outcome));
  EXPECT_EQ(Outcome.Flags, kRestoreOnly);
}

}  // namespace
