// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's life on a platform: boot services ending without an address
// switch, notifications that cannot be registered, and a second copy of the
// image started after the first.
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>
#include <Unit/CaseName.h>

#include <array>
#include <map>
#include <string>

namespace {

using namespace CapsuleTest;

std::vector<UINT8> RecordBytes(const CAPSULE_STORAGE_PRIVATE *Private) {
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Private);
  return std::vector<UINT8>(Start, Start + sizeof(*Private));
}

// The driver with work to do in every operation: enabled, connected, a
// volume chosen and a loaded file open.
class ExitBootServices : public STORAGE_TEST {
protected:
  VOID SetUp() override {
    STORAGE_TEST::SetUp();
    mPrivate->Ready = TRUE;
    mPrivate->Connected = TRUE;
    Volume.AddFile(u"BIOS.Cap", Capsule(40, 1));
    VOID *Loaded[1] = {};
    UINTN Count = 1;
    ASSERT_EQ(Protocol()->LoadCapsules(Protocol(), Loaded, &Count), EFI_SUCCESS);
  }
};

TEST_F(ExitBootServices, TheNotificationIsRegisteredForTheEndOfBootServices) {
  const HOST_EVENT *Found = nullptr;
  for (EFI_EVENT Event : Firmware.LiveEvents()) {
    if (Firmware.FindEvent(Event)->NotifyFunction == &CapsuleStorageExitBootServicesNotify) {
      EXPECT_EQ(Found, nullptr) << "registered twice";
      Found = Firmware.FindEvent(Event);
    }
  }
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->Type, 0x201u);  // EVT_SIGNAL_EXIT_BOOT_SERVICES
  EXPECT_EQ(Found->NotifyTpl, TPL_NOTIFY);
  EXPECT_EQ(Found->NotifyContext, nullptr);
  EXPECT_FALSE(Found->HasGroup);
}

TEST_F(ExitBootServices, TheNotificationMarksTheRecordAndCallsNothing) {
  const std::vector<UINT8> Before = RecordBytes(mPrivate);
  const std::map<std::string, UINTN> Calls = Firmware.Calls;
  const std::map<std::string, UINTN> FileCalls = Volume.Calls;
  Firmware.ExitBootServices();

  EXPECT_EQ(mPrivate->BootServicesEnded, TRUE);
  EXPECT_EQ(mPrivate->AtRuntime, FALSE);
  std::vector<UINT8> Unmarked = RecordBytes(mPrivate);
  Unmarked[offsetof(CAPSULE_STORAGE_PRIVATE, BootServicesEnded)] = FALSE;
  EXPECT_EQ(Unmarked, Before);
  EXPECT_EQ(Firmware.Calls, Calls);
  EXPECT_EQ(Volume.Calls, FileCalls);
}

// After ExitBootServices every boot-services slot fails the test when
// called, and the volume counts every file protocol call.
TEST_F(ExitBootServices, EveryOperationRefusesAndTouchesNeitherBootServicesNorFiles) {
  CALLER_MEMORY Memory(1);
  MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
  EFI_CAPSULE_HEADER *List[1] = {Memory.Place(0, Capsule(40, 2))};
  Firmware.ExitBootServices();
  const std::vector<UINT8> Before = RecordBytes(mPrivate);
  const std::map<std::string, UINTN> Calls = Firmware.Calls;
  const std::map<std::string, UINTN> FileCalls = Volume.Calls;
  CAPSULE_STORAGE_PROTOCOL *This = Protocol();

  EXPECT_EQ(This->IsAvailable(This), EFI_UNSUPPORTED);
  for (INT32 Operation : {0, 1, 2, 3, 4, 7, 8, 9, -1, 10}) {
    EXPECT_EQ(This->Control(This, Operation, nullptr, nullptr), EFI_UNSUPPORTED) << "op " << Operation;
  }
  UINT64 FreeSpace = 0x1234;
  EXPECT_EQ(This->GetFreeSpace(This, nullptr, nullptr, &FreeSpace), EFI_UNSUPPORTED);
  EXPECT_EQ(FreeSpace, 0x1234u);
  VOID *Loaded[2] = {};
  UINTN Count = 2;
  EXPECT_EQ(This->LoadCapsules(This, Loaded, &Count), EFI_UNSUPPORTED);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Loaded[0], nullptr);
  EXPECT_EQ(This->SaveCapsules(This, List, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(This->DeleteFile(This), EFI_UNSUPPORTED);

  EXPECT_EQ(RecordBytes(mPrivate), Before);
  EXPECT_EQ(Firmware.Calls, Calls);
  EXPECT_EQ(Volume.Calls, FileCalls);
  EXPECT_TRUE(Volume.Exists(u"BIOS.Cap"));
}

// The address switch that may follow still converts the slots and the
// record, and the operations keep refusing.
TEST_F(ExitBootServices, AnAddressSwitchAfterwardsStillConvertsAndRefuses) {
  CAPSULE_STORAGE_PRIVATE *Record = mPrivate;
  CAPSULE_STORAGE_PROTOCOL Slots = Record->Protocol;
  Firmware.ExitBootServices();
  Firmware.SignalVirtualAddressChange();
  EXPECT_EQ(Record->AtRuntime, TRUE);
  EXPECT_EQ(reinterpret_cast<UINTN>(mPrivate), reinterpret_cast<UINTN>(Record) + HOST_FIRMWARE::kConvertOffset);
  EXPECT_EQ(Slots.IsAvailable(&Record->Protocol), EFI_UNSUPPORTED);
  EXPECT_EQ(Slots.DeleteFile(&Record->Protocol), EFI_UNSUPPORTED);
}

// Which CreateEvent or CreateEventEx of the image entry fails: the library's
// own (1, ignored), the driver's address-change event (2) or its
// exit-boot-services event (3).
struct EVENT_FAILURE_CASE {
  const char *Name;
  UINTN FailingCreation;
  EFI_STATUS Expected;
};

class EventCreationFailure : public ::testing::TestWithParam<EVENT_FAILURE_CASE> {
protected:
  HOST_FIRMWARE Firmware;
};

TEST_P(EventCreationFailure, FailsTheEntryAndLeavesNothingRegistered) {
  Firmware.FailEventCreation(GetParam().FailingCreation);
  ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), GetParam().Expected);
  if (!EFI_ERROR(GetParam().Expected)) {
    EXPECT_EQ(Firmware.HandlesWith(gCapsuleStorageProtocolGuid).size(), 1u);
    EXPECT_EQ(Firmware.LiveEventCount(), 2u);
    return;
  }
  EXPECT_EQ(Firmware.LiveEventCount(), 0u);
  EXPECT_TRUE(Firmware.HandlesWith(gCapsuleStorageProtocolGuid).empty());
  EXPECT_EQ(Firmware.CallCount("InstallProtocolInterface"), 0u);
  EXPECT_EQ(Firmware.LivePool().Buffers, 0u);
  EXPECT_EQ(mPrivate, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Events, EventCreationFailure,
                         ::testing::Values(EVENT_FAILURE_CASE{"LibraryEventIgnored", 1, EFI_SUCCESS},
                                           EVENT_FAILURE_CASE{"AddressChangeEvent", 2, EFI_OUT_OF_RESOURCES},
                                           EVENT_FAILURE_CASE{"ExitBootServicesEvent", 3, EFI_OUT_OF_RESOURCES}),
                         kCaseName);

// The host runs both starts with the one set of globals that real firmware
// gives each image copy separately; the library's start and stop around the
// second entry leave its event count as it was.
TEST(SecondStart, ReturnsAlreadyStartedAndLeavesPoolHandlesAndEventsAsTheyWere) {
  HOST_FIRMWARE Firmware;
  ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
  CAPSULE_STORAGE_PRIVATE *First = mPrivate;
  const HOST_POOL_COUNT Pool = Firmware.LivePool();
  const UINTN Handles = Firmware.Handles().size();
  const UINTN Events = Firmware.LiveEventCount();
  const UINTN Allocations = Firmware.AllocationCount();
  const UINTN Installs = Firmware.CallCount("InstallProtocolInterface");

  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_ALREADY_STARTED);
  EXPECT_EQ(Firmware.LivePool().Buffers, Pool.Buffers);
  EXPECT_EQ(Firmware.LivePool().Bytes, Pool.Bytes);
  EXPECT_EQ(Firmware.AllocationCount(), Allocations);
  EXPECT_EQ(Firmware.Handles().size(), Handles);
  EXPECT_EQ(Firmware.LiveEventCount(), Events);
  EXPECT_EQ(Firmware.CallCount("InstallProtocolInterface"), Installs);
  EXPECT_EQ(Firmware.HandlesWith(gCapsuleStorageProtocolGuid).size(), 1u);
  EXPECT_EQ(mPrivate, First);
  EXPECT_EQ(First->Protocol.IsAvailable(&First->Protocol), EFI_SUCCESS);
}

}  // namespace
