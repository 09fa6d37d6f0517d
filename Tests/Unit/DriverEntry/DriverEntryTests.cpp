// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver entry on the host test firmware: the context record, the
// installed protocol, the pool it leaves behind, the switch to the runtime
// phase and the refusal of every operation after it.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <CapsuleStorage/Settings.h>
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostVariables.h>
#include <HostFirmware/HostVolume.h>
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Unit/CaseName.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::u16string Text(const CHAR16 *String) { return String == nullptr ? u"(null)" : std::u16string(String); }

// A raw snapshot of the whole record, padding included. Comparing two of them catches a change in
// any field without naming the fields.
std::vector<UINT8> RecordBytes(const CAPSULE_STORAGE_PRIVATE *Private) {
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Private);
  return std::vector<UINT8>(Start, Start + sizeof(*Private));
}

// Where the host firmware's conversion puts a pointer: its old value plus a constant offset. The
// result is a number to compare with, not an address the tests may follow.
UINTN Moved(const VOID *Pointer) { return reinterpret_cast<UINTN>(Pointer) + HOST_FIRMWARE::kConvertOffset; }

class DriverEntry : public ::testing::Test {
protected:
  // Most tests enter through ImageEntry. The install-failure test calls FirmwareServicesStart and
  // CapsuleStorageDriverEntry itself, so that it can set the failing status between them.
  EFI_STATUS Start() { return ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable); }

  HOST_FIRMWARE Firmware;
};

// {1C2B04A1-2C42-4D3B-D080-6A65335005E4}, the GUID integrators look up:
// Data1 to Data3 little-endian, then Data4 as written.
EFI_GUID PublishedProtocolGuid() {
  // Spelled out here instead of taken from gCapsuleStorageProtocolGuid, so that a change to the
  // driver's own constant makes the lookup fail. Data1 0x1C2B04A1 is stored as A1 04 2B 1C.
  const UINT8 Bytes[16] = {0xA1, 0x04, 0x2B, 0x1C, 0x42, 0x2C, 0x3B, 0x4D,
                           0xD0, 0x80, 0x6A, 0x65, 0x33, 0x50, 0x05, 0xE4};
  EFI_GUID Guid;
  std::memcpy(&Guid, Bytes, sizeof(Guid));
  return Guid;
}

TEST_F(DriverEntry, InstallsTheProtocolWithRevision0x1001AndTheSixSlotsInOrder) {
  ASSERT_EQ(Start(), EFI_SUCCESS);

  // Looked up by the published GUID, and exactly one handle may carry it. The size is asserted
  // before Handles[0] is read.
  std::vector<EFI_HANDLE> Handles = Firmware.HandlesWith(PublishedProtocolGuid());
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_NE(Handles[0], Firmware.ImageHandle);  // a new handle
  auto *Protocol = static_cast<CAPSULE_STORAGE_PROTOCOL *>(Firmware.FindProtocol(Handles[0], PublishedProtocolGuid()));
  // The installed interface must be the one embedded in the record, not a copy. Being an
  // assertion, this also stops the test before a null Protocol is dereferenced.
  ASSERT_EQ(Protocol, &mPrivate->Protocol);
  EXPECT_EQ(Protocol->Revision, UINT64(4097));
  static_assert(sizeof(Protocol->Revision) == 8, "Revision is a 64-bit field");
  EXPECT_EQ(Protocol->Control, &CapsuleStorageControl);
  EXPECT_EQ(Protocol->IsAvailable, &CapsuleStorageIsAvailable);
  EXPECT_EQ(Protocol->GetFreeSpace, &CapsuleStorageGetFreeSpace);
  EXPECT_EQ(Protocol->LoadCapsules, &CapsuleStorageLoadCapsules);
  EXPECT_EQ(Protocol->SaveCapsules, &CapsuleStorageSaveCapsules);
  EXPECT_EQ(Protocol->DeleteFile, &CapsuleStorageDeleteFile);
}

// One storage setting to start the driver with. A null text stands for a setting that was not
// made.
struct RECORD_CASE {
  const char *Name;
  const CHAR16 *StorageDevicePathText;
};

class FreshRecord : public DriverEntry, public ::testing::WithParamInterface<RECORD_CASE> {};

// The record comes from pool the host firmware fills with a nonzero byte, so
// comparing every byte also shows that the rest of it, padding included, was
// cleared: "CPSR", the storage setting, the three file names, the protocol,
// and zero everywhere else.
TEST_P(FreshRecord, HoldsTheSettingTheNamesAndTheProtocolAndZeroElsewhere) {
  const CHAR16 *Saved = StorageDevicePathText;
  StorageDevicePathText = GetParam().StorageDevicePathText;
  EFI_STATUS Status = Start();
  StorageDevicePathText = Saved;
  ASSERT_EQ(Status, EFI_SUCCESS);

  // The expected bytes, field by field into zeros (the record holds owners
  // and is never copied).
  std::vector<UINT8> Expected(sizeof(CAPSULE_STORAGE_PRIVATE), 0);
  auto Put = [&Expected](UINTN Offset, const VOID *Field, UINTN Size) { std::memcpy(&Expected[Offset], Field, Size); };
  const UINT8 Signature[4] = {'C', 'P', 'S', 'R'};
  Put(offsetof(CAPSULE_STORAGE_PRIVATE, Signature), Signature, sizeof(Signature));
  const CHAR16 *DevicePathText = GetParam().StorageDevicePathText;
  Put(offsetof(CAPSULE_STORAGE_PRIVATE, DevicePathText), &DevicePathText, sizeof(DevicePathText));
  const CAPSULE_FILE_NAME *FileNames = mCapsuleFileNames;
  Put(offsetof(CAPSULE_STORAGE_PRIVATE, FileNames), &FileNames, sizeof(FileNames));
  const UINTN FileNameCount = 3;
  Put(offsetof(CAPSULE_STORAGE_PRIVATE, FileNameCount), &FileNameCount, sizeof(FileNameCount));
  Put(offsetof(CAPSULE_STORAGE_PRIVATE, Protocol), &mPrivate->Protocol, sizeof(mPrivate->Protocol));
  EXPECT_EQ(RecordBytes(mPrivate), Expected);
  EXPECT_EQ(Text(mPrivate->DevicePathText), Text(GetParam().StorageDevicePathText));
}

INSTANTIATE_TEST_SUITE_P(Settings, FreshRecord,
                         ::testing::Values(RECORD_CASE{"StoragePathSet", u"PciRoot(0x0)/Pci(0x1F,0x2)"},
                                           RECORD_CASE{"StoragePathUnset", nullptr}),
                         kCaseName);

TEST_F(DriverEntry, LeavesNothingAllocatedButTheRecordInRuntimePool) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // The count over all pool types must equal the runtime count: one buffer in both means that the
  // only live buffer is the runtime one. A temporary buffer left by the entry would raise only the
  // first count.
  HOST_POOL_COUNT All = Firmware.LivePool();
  HOST_POOL_COUNT Runtime = Firmware.LivePool(EfiRuntimeServicesData);
  EXPECT_EQ(All.Buffers, 1u);
  EXPECT_EQ(All.Bytes, sizeof(CAPSULE_STORAGE_PRIVATE));
  EXPECT_EQ(Runtime.Buffers, 1u);
  EXPECT_EQ(Runtime.Bytes, sizeof(CAPSULE_STORAGE_PRIVATE));
  EXPECT_EQ(Firmware.LivePoolSize(mPrivate), sizeof(CAPSULE_STORAGE_PRIVATE));
}

TEST_F(DriverEntry, AllocationFailureInstallsNothing) {
  // The very first allocation fails. The call count of 0 below shows that installation was never
  // tried, which is stricter than finding no handle afterwards.
  Firmware.FailAllocation(1);
  EXPECT_EQ(Start(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(mPrivate, nullptr);
  EXPECT_TRUE(Firmware.HandlesWith(gCapsuleStorageProtocolGuid).empty());
  EXPECT_EQ(Firmware.CallCount("InstallProtocolInterface"), 0u);
  EXPECT_EQ(Firmware.LivePool().Buffers, 0u);
  EXPECT_EQ(Firmware.LiveEventCount(), 0u);
}

TEST_F(DriverEntry, RegistersItsNotificationInTheAddressChangeGroup) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Other events may be live too, so the driver's is picked out by its notify function. It must
  // still be null when a match is found, otherwise the function was registered twice.
  const HOST_EVENT *Driver = nullptr;
  for (EFI_EVENT Event : Firmware.LiveEvents()) {
    if (Firmware.FindEvent(Event)->NotifyFunction == &CapsuleStorageAddressChangeNotify) {
      EXPECT_EQ(Driver, nullptr) << "registered twice";
      Driver = Firmware.FindEvent(Event);
    }
  }
  ASSERT_NE(Driver, nullptr);
  EXPECT_EQ(Driver->Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Driver->NotifyTpl, TPL_NOTIFY);
  EXPECT_EQ(Driver->NotifyContext, nullptr);
  ASSERT_TRUE(Driver->HasGroup);
  EXPECT_EQ(Driver->Group, gEfiEventVirtualAddressChangeGuid);
}

TEST_F(DriverEntry, InstallFailureReturnsItsStatusAndClosesTheDriversEvents) {
  FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable);
  // Makes the installation fail with a chosen status, which the entry must hand back unchanged.
  Firmware.InstallProtocolStatus = EFI_INVALID_PARAMETER;
  EXPECT_EQ(CapsuleStorageDriverEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_INVALID_PARAMETER);
  // Both of the driver's events were created and are closed again.
  EXPECT_EQ(Firmware.CallCount("CreateEvent") + Firmware.CallCount("CreateEventEx"), 2u);
  EXPECT_EQ(Firmware.LiveEventCount(), 0u);
  EXPECT_EQ(Firmware.CloseEventCount(), 2u);
  // The record is kept.
  EXPECT_EQ(Firmware.LivePool(EfiRuntimeServicesData).Buffers, 1u);
}

TEST_F(DriverEntry, IsAvailableSucceedsAndChangesNothing) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // With Ready set, a call that reset the flag would show up in the byte comparison.
  mPrivate->Ready = TRUE;
  const std::vector<UINT8> Before = RecordBytes(mPrivate);
  // Holds a count per service name, so equality afterwards shows that none of the counted services
  // was called, in any of the three rounds.
  const std::map<std::string, UINTN> CallsBefore = Firmware.Calls;
  for (int Round = 0; Round < 3; Round++) {
    EXPECT_EQ(mPrivate->Protocol.IsAvailable(&mPrivate->Protocol), EFI_SUCCESS);
  }
  EXPECT_EQ(RecordBytes(mPrivate), Before);
  EXPECT_EQ(Firmware.Calls, CallsBefore);
}

class AddressChange : public DriverEntry {
protected:
  void SetUp() override {
    // A failed assertion in SetUp makes the test framework skip the test body, so the tests below
    // can rely on a started driver.
    ASSERT_EQ(Start(), EFI_SUCCESS);
    // Both copies must be taken before the address change is signalled. After it, mPrivate and the
    // record's slots hold moved addresses that the test process cannot use.
    Record = mPrivate;
    Slots = mPrivate->Protocol;
    // Drops whatever was recorded during start, so that the list holds only what the signal
    // converts.
    Firmware.ConvertedAddresses.clear();
  }

  // The driver's conversions, without the support library's own.
  std::vector<VOID **> DriverConversions() const {
    std::vector<VOID **> Conversions;
    for (VOID **Address : Firmware.ConvertedAddresses) {
      // Matches on the address of the pointer variable, not on its value, since that is what the
      // firmware records for each conversion. The order of the remaining entries is kept.
      if (Address != reinterpret_cast<VOID **>(&mConvertedRuntimeServices)) {
        Conversions.push_back(Address);
      }
    }
    return Conversions;
  }

  CAPSULE_STORAGE_PRIVATE *Record = nullptr;  // the record at its boot-time address
  CAPSULE_STORAGE_PROTOCOL Slots = {};        // the slots before conversion
};

TEST_F(AddressChange, SetsAtRuntimeAndConvertsTheSixSlotsThenTheRecordPointer) {
  const std::vector<UINT8> Before = RecordBytes(Record);
  Firmware.SignalVirtualAddressChange();

  EXPECT_EQ(Record->AtRuntime, TRUE);
  std::vector<VOID **> Expected = {reinterpret_cast<VOID **>(&Record->Protocol.Control),
                                   reinterpret_cast<VOID **>(&Record->Protocol.IsAvailable),
                                   reinterpret_cast<VOID **>(&Record->Protocol.GetFreeSpace),
                                   reinterpret_cast<VOID **>(&Record->Protocol.LoadCapsules),
                                   reinterpret_cast<VOID **>(&Record->Protocol.SaveCapsules),
                                   reinterpret_cast<VOID **>(&Record->Protocol.DeleteFile),
                                   reinterpret_cast<VOID **>(&mPrivate)};
  EXPECT_EQ(DriverConversions(), Expected);
  EXPECT_EQ(reinterpret_cast<UINTN>(mPrivate), Moved(Record));
  EXPECT_EQ(reinterpret_cast<UINTN>(Record->Protocol.Control), Moved(reinterpret_cast<VOID *>(Slots.Control)));
  EXPECT_EQ(reinterpret_cast<UINTN>(Record->Protocol.DeleteFile), Moved(reinterpret_cast<VOID *>(Slots.DeleteFile)));

  // Nothing else in the record moved: only AtRuntime and the six slots differ.
  std::vector<UINT8> Unconverted = RecordBytes(Record);
  Unconverted[offsetof(CAPSULE_STORAGE_PRIVATE, AtRuntime)] = FALSE;
  std::memcpy(&Unconverted[offsetof(CAPSULE_STORAGE_PRIVATE, Protocol)], &Slots, sizeof(Slots));
  EXPECT_EQ(Unconverted, Before);
}

TEST_F(AddressChange, EveryOperationRefusesAtRuntimeAndTouchesNothing) {
  // A state in which each operation would otherwise have work to do: a
  // save's file open on a volume whose every call is counted (the display
  // capsule passed along spares the save the memory map).
  HOST_VARIABLES Variables;
  Variables.Attach(Firmware);
  HOST_VOLUME Volume;
  Record->Ready = TRUE;
  Record->Connected = TRUE;
  Record->FileSystem = Volume.Protocol();
  std::vector<UINT8> Update = CapsuleTest::Capsule(40, 0x10);
  std::vector<UINT8> Display = CapsuleTest::Capsule(30, 0x20, CapsuleTest::kDisplayGuid);
  EFI_CAPSULE_HEADER *Saved[] = {reinterpret_cast<EFI_CAPSULE_HEADER *>(Update.data()),
                                 reinterpret_cast<EFI_CAPSULE_HEADER *>(Display.data())};
  ASSERT_EQ(Slots.SaveCapsules(&Record->Protocol, Saved, 2), EFI_SUCCESS);
  const std::map<std::string, UINTN> FileCallsBefore = Volume.Calls;

  Firmware.SignalVirtualAddressChange();
  const std::vector<UINT8> Before = RecordBytes(Record);
  const std::map<std::string, UINTN> CallsBefore = Firmware.Calls;
  CAPSULE_STORAGE_PROTOCOL *This = &Record->Protocol;

  EXPECT_EQ(Slots.IsAvailable(This), EFI_UNSUPPORTED);
  for (INT32 Operation : {0, 1, 2, 3, 8, 9, -1}) {
    EXPECT_EQ(Slots.Control(This, Operation, nullptr, nullptr), EFI_UNSUPPORTED) << "op " << Operation;
  }
  UINT64 FreeSpace = 0x1234;
  EXPECT_EQ(Slots.GetFreeSpace(This, nullptr, nullptr, &FreeSpace), EFI_UNSUPPORTED);
  EXPECT_EQ(FreeSpace, 0x1234u);
  VOID *Loaded[4] = {};
  UINTN Count = 4;
  EXPECT_EQ(Slots.LoadCapsules(This, Loaded, &Count), EFI_UNSUPPORTED);
  EXPECT_EQ(Count, 4u);
  EXPECT_EQ(Loaded[0], nullptr);
  EFI_CAPSULE_HEADER Capsule = {};
  Capsule.HeaderSize = sizeof(Capsule);
  Capsule.CapsuleImageSize = sizeof(Capsule);
  EFI_CAPSULE_HEADER *List[1] = {&Capsule};
  EXPECT_EQ(Slots.SaveCapsules(This, List, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Slots.DeleteFile(This), EFI_UNSUPPORTED);

  EXPECT_EQ(RecordBytes(Record), Before);
  EXPECT_EQ(Firmware.Calls, CallsBefore);
  EXPECT_EQ(Volume.Calls, FileCallsBefore);
}

}  // namespace
