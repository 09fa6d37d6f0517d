// SPDX-License-Identifier: BSD-2-Clause-Patent
// The control operation on the host firmware: every op code of its table,
// the Ready / Connected / storage-chosen phases, and the pending-update
// record it commits and consumes, on host devices whose connection and
// settle wait are counted.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <CapsuleStorage/PendingRecord.h>
#include <HostFirmware/HostDevices.h>
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostVariables.h>
#include <HostFirmware/HostVolume.h>
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Unit/SettingOverride.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using BYTES = std::vector<UINT8>;

// Starts the driver through ImageEntry on host firmware with host variables and devices, sends op
// codes to its control function, and checks the status, the private record, the variables and the
// counted calls. The usual path is op 0 to enable, op 3 to connect devices and choose a partition,
// a save, and op 9 to write the pending record; op 1 later consumes that record and chooses the
// partition it names. Ready, Connected and FileSystem in mPrivate carry the phases from one call
// to the next. The save itself is not run here: AsSaved sets the fields it would leave.
const std::u16string kRecordName = u"CapsuleUpdateDataHDD";
const std::u16string kCapsuleDataName = u"CapsuleUpdateData";

// Partition GUIDs {A1A2A3A4-B1B2-C1C2-D1D2-E1E2E3E4E5E6} and
// {0F0E0D0C-0B0A-0908-0706-050403020100}, with their stored bytes.
const EFI_GUID kFirstGuid = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {0xD1, 0xD2, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6}};
// The first three fields are stored low byte first, so 0xA1A2A3A4 becomes A4 A3 A2 A1; the last
// eight bytes keep their order.
const BYTES kFirstGuidBytes = {0xA4, 0xA3, 0xA2, 0xA1, 0xB2, 0xB1, 0xC2, 0xC1,
                               0xD1, 0xD2, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};
const EFI_GUID kSecondGuid = {0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};
const BYTES kSecondGuidBytes = {0x0C, 0x0D, 0x0E, 0x0F, 0x0A, 0x0B, 0x08, 0x09,
                                0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00};

// A 160-byte record, zero except for the 32-bit image size at offset 12, low byte first, and the
// partition GUID at 16 to 31. A size of 0x1234 gives 34 12 00 00.
BYTES Record(const BYTES &GuidBytes, UINT32 ImageSize = 0) {
  BYTES Data(160, 0);
  Data[12] = static_cast<UINT8>(ImageSize);
  Data[13] = static_cast<UINT8>(ImageSize >> 8);
  Data[14] = static_cast<UINT8>(ImageSize >> 16);
  Data[15] = static_cast<UINT8>(ImageSize >> 24);
  std::memcpy(&Data[16], GuidBytes.data(), 16);
  return Data;
}

// The record with the identity block: "CSID", version 1.0, the name index,
// the 64-bit size and the 64-bit digest, from offset 34.
BYTES RecordWithIdentity(const BYTES &GuidBytes, UINT32 ImageSize, UINT16 NameIndex, UINT64 Digest) {
  BYTES Data = Record(GuidBytes, ImageSize);
  const BYTES Block = {'C', 'S', 'I', 'D', 1, 0, static_cast<UINT8>(NameIndex), static_cast<UINT8>(NameIndex >> 8)};
  std::copy(Block.begin(), Block.end(), Data.begin() + 34);
  for (UINTN Index = 0; Index < 4; Index++) {
    Data[42 + Index] = static_cast<UINT8>(ImageSize >> (8 * Index));
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    Data[50 + Index] = static_cast<UINT8>(Digest >> (8 * Index));
  }
  return Data;
}

class ControlTest : public ::testing::Test {
protected:
  VOID SetUp() override {
    // Variables and devices are attached before the entry point runs, so that everything the
    // driver does from its first call on goes to the host versions and is counted.
    Variables.Attach(Firmware);
    Devices.Attach(Firmware);
    // ImageEntry sets mPrivate, which the tests read directly, so nothing may use it or Protocol
    // before this has succeeded.
    ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    ASSERT_NE(mPrivate, nullptr);
    Protocol = &mPrivate->Protocol;
  }

  EFI_STATUS Control(INT32 Operation) { return Protocol->Control(Protocol, Operation, nullptr, nullptr); }

  // What a save of this boot vouches for: the image written under a name,
  // on the partition op 3 chose (its file plays no part in op 9).
  VOID AsSaved(UINT64 ImageSize, UINT16 NameIndex = 1, UINT64 Digest = 0x0123456789ABCDEFull) {
    mPrivate->Stored.Vouch({RecordedBySave, TRUE, TRUE, NameIndex, mPrivate->PartitionGuid, ImageSize, Digest});
  }

  // A save of one capsule (and the display capsule passed along, which
  // spares the save the memory map) onto a volume of the test's own, which
  // leaves its file open; the volume chosen before stays chosen.
  VOID SaveAFile() {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Chosen = mPrivate->FileSystem;
    mPrivate->FileSystem = Volume.Protocol();
    EFI_CAPSULE_HEADER *List[] = {Memory.Place(0, CapsuleTest::Capsule(40, 0x10)),
                                  Memory.Place(0x100, CapsuleTest::Capsule(30, 0x20, CapsuleTest::kDisplayGuid))};
    ASSERT_EQ(Protocol->SaveCapsules(Protocol, List, 2), EFI_SUCCESS);
    mPrivate->FileSystem = Chosen;
  }

  VOID InstallEnableProtocol() {
    // The interface is a single byte: what matters is that the protocol can be found, not what it
    // points to.
    Firmware.InstallProtocol(Firmware.CreateHandle(), gCapsuleStorageEnableGuid, &EnableInterface);
  }

  VOID Enable() {
    InstallEnableProtocol();
    // A failed ASSERT here ends only this helper, not the test that called it; the failure is
    // still reported.
    ASSERT_EQ(Control(0), EFI_SUCCESS);
  }

  // A system partition below PciRoot(0x0)/Pci(0x1,0x0); its file system
  // is only compared, never called.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *AddPartition(const EFI_GUID &Guid, bool Gpt = true) {
    FileSystems.emplace_back();
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = &FileSystems.back();
    // Without Gpt the node carries a 32-bit MBR signature, here Guid.Data1, instead of a partition
    // GUID, so op 3 has to pass the partition over.
    std::vector<UINT8> HardDrive = Gpt ? HostDevicePath::GptHardDriveNode(1, 2048, 65536, Guid)
                                       : HostDevicePath::MbrHardDriveNode(1, 2048, 65536, Guid.Data1);
    Devices.AddSystemPartition(
        HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(1, 0), HardDrive}), FileSystem);
    return FileSystem;
  }

  // Attributes 7 are non-volatile, boot service access and runtime access, the same as op 9
  // writes. Set does not go through the logged services, so a test can store a record and still
  // expect Variables.Log to be empty.
  VOID StoreRecord(const BYTES &Data) { Variables.Set(kRecordName, gEfiCapsuleVendorGuid, 7, Data); }
  bool HasRecord() const { return Variables.Find(kRecordName, gEfiCapsuleVendorGuid) != nullptr; }

  HOST_FIRMWARE Firmware;
  HOST_VARIABLES Variables;
  HOST_DEVICES Devices;
  CAPSULE_STORAGE_PROTOCOL *Protocol = nullptr;
  UINT8 EnableInterface = 0;
  std::deque<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL> FileSystems;  // stable addresses
  HOST_VOLUME Volume;
  CapsuleTest::CALLER_MEMORY Memory{1};
};

// --- op 0 and op 8: enabling ---

TEST_F(ControlTest, Op0WithoutTheEnablingProtocolIsUnsupportedAndStaysDisabled) {
  EXPECT_EQ(Control(0), EFI_UNSUPPORTED);
  EXPECT_FALSE(mPrivate->Ready);
  EXPECT_EQ(Control(8), EFI_UNSUPPORTED);
}

TEST_F(ControlTest, Op0FindsTheEnablingProtocolOnceAndOp8ReportsIt) {
  InstallEnableProtocol();
  // Op 8 does not look for the protocol itself. It stays unsupported while the protocol is
  // installed but op 0 has not run.
  EXPECT_EQ(Control(8), EFI_UNSUPPORTED);

  EXPECT_EQ(Control(0), EFI_SUCCESS);
  EXPECT_TRUE(mPrivate->Ready);
  EXPECT_EQ(Control(8), EFI_SUCCESS);

  UINTN Lookups = Firmware.CallCount("LocateProtocol");
  EXPECT_EQ(Control(0), EFI_SUCCESS);
  // Ready is already set, so the second op 0 succeeds without another search.
  EXPECT_EQ(Firmware.CallCount("LocateProtocol"), Lookups);
}

// --- the Ready precondition ---

TEST_F(ControlTest, Ops1And3And9RefuseBeforeOp0AndDoNothing) {
  // A partition, a matching record and the enabling protocol are all in place, so the missing op 0
  // is the one thing that can cause the refusals.
  AddPartition(kFirstGuid);
  StoreRecord(Record(kFirstGuidBytes));
  InstallEnableProtocol();  // present, but op 0 has not run
  for (INT32 Op : {1, 3, 9}) {
    EXPECT_EQ(Control(Op), EFI_UNSUPPORTED) << "op " << Op;
  }
  EXPECT_TRUE(Variables.Log.empty());
  EXPECT_EQ(Variables.Count(), 1u);
  EXPECT_EQ(Devices.Stalls.size(), 0u);
  EXPECT_EQ(Firmware.CallCount("LocateHandleBuffer"), 0u);
  EXPECT_FALSE(mPrivate->Connected);
  EXPECT_EQ(mPrivate->FileSystem, nullptr);
}

// --- codes without action ---

TEST_F(ControlTest, NoActionCodesSucceedWithoutAnyEffect) {
  for (bool Enabled : {false, true}) {
    if (Enabled) {
      Enable();
    }
    // The whole private record is compared byte by byte. The copy is made with memcpy so that
    // padding bytes match as well, and it is taken after Enable so that the effects of op 0 do not
    // count.
    CAPSULE_STORAGE_PRIVATE Before;
    std::memcpy(&Before, mPrivate, sizeof(Before));
    std::map<std::string, UINTN> CallsBefore = Firmware.Calls;
    // Codes just outside the table, far outside it and at both ends of INT32, so that a code used
    // as an index or negated would show up.
    for (INT32 Op : {5, 6, 10, 11, 100, -1, -9, INT_MIN, INT_MAX}) {
      EXPECT_EQ(Control(Op), EFI_SUCCESS) << "op " << Op << (Enabled ? " enabled" : " disabled");
    }
    EXPECT_EQ(std::memcmp(&Before, mPrivate, sizeof(Before)), 0);
    EXPECT_EQ(Firmware.Calls, CallsBefore);
    EXPECT_TRUE(Variables.Log.empty());
    EXPECT_TRUE(Devices.Stalls.empty());
  }
}

// --- ops 2, 4, 7: the file query ---

TEST_F(ControlTest, FileQueriesFollowTheOpenFileWhetherEnabledOrNot) {
  for (INT32 Op : {2, 4, 7}) {
    EXPECT_EQ(Control(Op), EFI_UNSUPPORTED) << "op " << Op;
  }
  SaveAFile();
  for (INT32 Op : {2, 4, 7}) {
    EXPECT_EQ(Control(Op), EFI_SUCCESS) << "op " << Op;
  }
  EXPECT_FALSE(mPrivate->Ready);
}

// --- op 3: prepare storage ---

TEST_F(ControlTest, Op3ConnectsOnceWaitsASecondAndRecordsTheFirstGptPartition) {
  Enable();
  // The MBR partition comes first and a second GPT partition last, so op 3 has to skip the one and
  // stop before the other.
  AddPartition(kSecondGuid, false);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *First = AddPartition(kFirstGuid);
  AddPartition(kSecondGuid);

  EXPECT_EQ(Control(3), EFI_SUCCESS);

  EXPECT_TRUE(mPrivate->Connected);
  EXPECT_EQ(mPrivate->FileSystem, First);
  EXPECT_EQ(mPrivate->PartitionGuid, kFirstGuid);
  // Stall counts in microseconds, so this is one wait of one second.
  EXPECT_EQ(Devices.Stalls, std::vector<UINTN>{1000000});
  EXPECT_GT(Devices.ConnectCalls.size(), 0u);
}

TEST_F(ControlTest, Op3TwiceNeitherConnectsNorSearchesAgain) {
  Enable();
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *First = AddPartition(kFirstGuid);
  ASSERT_EQ(Control(3), EFI_SUCCESS);
  // Taken after the first op 3. Equal counts below mean that the second made no counted firmware
  // call at all, although a new partition has appeared.
  std::map<std::string, UINTN> CallsBefore = Firmware.Calls;
  AddPartition(kSecondGuid);

  EXPECT_EQ(Control(3), EFI_SUCCESS);

  EXPECT_EQ(Firmware.Calls, CallsBefore);
  EXPECT_EQ(Devices.Stalls.size(), 1u);
  EXPECT_EQ(mPrivate->FileSystem, First);
  EXPECT_EQ(mPrivate->PartitionGuid, kFirstGuid);
}

TEST_F(ControlTest, Op3WithoutAGptPartitionIsNotFoundButLeavesDevicesConnected) {
  Enable();
  AddPartition(kFirstGuid, false);

  EXPECT_EQ(Control(3), EFI_NOT_FOUND);
  // Connecting and choosing are separate steps. Connected stays set after a failed search, so the
  // retry below skips the connection and its one-second wait.
  EXPECT_TRUE(mPrivate->Connected);
  EXPECT_EQ(mPrivate->FileSystem, nullptr);

  // The next try searches again but does not connect again.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Gpt = AddPartition(kSecondGuid);
  EXPECT_EQ(Control(3), EFI_SUCCESS);
  EXPECT_EQ(mPrivate->FileSystem, Gpt);
  EXPECT_EQ(Devices.Stalls.size(), 1u);
}

TEST_F(ControlTest, Op3WithAStorageTextThatDoesNotConvertIsInvalidParameter) {
  Enable();
  AddPartition(kFirstGuid);
  RUNTIME_CONVERTER_BUILD Build;
  mPrivate->DevicePathText = u"";

  EXPECT_EQ(Control(3), EFI_INVALID_PARAMETER);

  EXPECT_TRUE(mPrivate->Connected);
  EXPECT_EQ(mPrivate->FileSystem, nullptr);
}

// --- op 9: commit ---

TEST_F(ControlTest, Op9WritesTheImageSizeAndTheGuidOp3Recorded) {
  Enable();
  AddPartition(kFirstGuid);
  ASSERT_EQ(Control(3), EFI_SUCCESS);
  AsSaved(0x30);

  EXPECT_EQ(Control(9), EFI_SUCCESS);

  const HOST_VARIABLE *Written = Variables.Find(kRecordName, gEfiCapsuleVendorGuid);
  ASSERT_NE(Written, nullptr);
  EXPECT_EQ(Written->Attributes, 7u);
  EXPECT_EQ(Written->Data, RecordWithIdentity(kFirstGuidBytes, 0x30, 1, 0x0123456789ABCDEFull));
  const HOST_VARIABLE *CapsuleData = Variables.Find(kCapsuleDataName, gEfiCapsuleVendorGuid);
  ASSERT_NE(CapsuleData, nullptr);
  EXPECT_EQ(CapsuleData->Data, BYTES(8, 0));
}

TEST_F(ControlTest, Op9WithoutAnImageStoredInThisBootIsNotReadyAndWritesNothing) {
  Enable();
  AddPartition(kFirstGuid);
  ASSERT_EQ(Control(3), EFI_SUCCESS);
  EXPECT_EQ(Control(9), EFI_NOT_READY);

  // A save whose file was deleted since is no image either.
  SaveAFile();
  ASSERT_EQ(Protocol->DeleteFile(Protocol), EFI_SUCCESS);
  EXPECT_EQ(Control(9), EFI_NOT_READY);

  EXPECT_EQ(Variables.Count(), 0u);
  EXPECT_EQ(Variables.CallCount("SetVariable"), 0u);
}

TEST_F(ControlTest, Op9ReturnsAVariableWriteFailureUnchanged) {
  Enable();
  AsSaved(0x30);
  Variables.FailCall("SetVariable", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(Control(9), EFI_OUT_OF_RESOURCES);

  // The first SetVariable fails, and neither of op 9's two variables may be left behind.
  EXPECT_EQ(Variables.Count(), 0u);
}

// --- op 1: restore storage ---

TEST_F(ControlTest, Op1TakesTheRecordedPartitionAndDeletesTheRecord) {
  Enable();
  AddPartition(kFirstGuid);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Recorded = AddPartition(kSecondGuid);
  StoreRecord(Record(kSecondGuidBytes, 0x1234));

  EXPECT_EQ(Control(1), EFI_SUCCESS);

  EXPECT_EQ(mPrivate->FileSystem, Recorded);
  EXPECT_EQ(mPrivate->PartitionGuid, kSecondGuid);
  EXPECT_TRUE(mPrivate->Connected);
  EXPECT_EQ(Devices.Stalls, std::vector<UINTN>{1000000});
  EXPECT_FALSE(HasRecord());
  // The record's deletion is the first write; the outcome follows it.
  auto First = std::find_if(Variables.Log.begin(), Variables.Log.end(),
                            [](const HOST_VARIABLE_CALL &Call) { return Call.Service == "SetVariable"; });
  ASSERT_NE(First, Variables.Log.end());
  const HOST_VARIABLE_CALL &Deletion = *First;
  EXPECT_EQ(Deletion.Name, kRecordName);
  EXPECT_EQ(Deletion.Guid, gEfiCapsuleVendorGuid);
  EXPECT_EQ(Deletion.Attributes, 7u);
  EXPECT_EQ(Deletion.DataSize, 0u);
}

TEST_F(ControlTest, Op1WithoutARecordDeletesAndConnectsNothing) {
  Enable();
  AddPartition(kFirstGuid);

  EXPECT_EQ(Control(1), EFI_UNSUPPORTED);

  // The record is read before anything else, so without one there is no deletion, no connection
  // and no wait.
  EXPECT_EQ(Variables.CallCount("SetVariable"), 0u);
  EXPECT_EQ(Devices.Stalls.size(), 0u);
  EXPECT_EQ(Devices.ConnectCalls.size(), 0u);
  EXPECT_FALSE(mPrivate->Connected);
  EXPECT_EQ(mPrivate->FileSystem, nullptr);
}

TEST_F(ControlTest, Op1WhoseRecordCannotBeDeletedReturnsThatAndRestoresNothing) {
  Enable();
  AddPartition(kFirstGuid);
  StoreRecord(Record(kFirstGuidBytes, 0x40));
  Variables.FailCall("SetVariable", 1, EFI_WRITE_PROTECTED);

  EXPECT_EQ(Control(1), EFI_WRITE_PROTECTED);

  EXPECT_TRUE(HasRecord());
  EXPECT_EQ(Devices.ConnectCalls.size(), 0u);
  EXPECT_EQ(mPrivate->FileSystem, nullptr);
  EXPECT_EQ(mPrivate->Stored.Vouched().Source, RecordedNothing);
}

TEST_F(ControlTest, Op1KeepsWhatTheRecordNamesForTheLoad) {
  Enable();
  AddPartition(kFirstGuid);
  StoreRecord(RecordWithIdentity(kFirstGuidBytes, 0x12345, 2, 0x0102030405060708ull));

  EXPECT_EQ(Control(1), EFI_SUCCESS);

  EXPECT_EQ(mPrivate->Stored.Vouched().Source, RecordedByRecord);
  EXPECT_TRUE(mPrivate->Stored.Vouched().HasIdentity);
  EXPECT_EQ(mPrivate->Stored.Vouched().NameIndex, 2u);
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 0x12345u);
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageDigest, 0x0102030405060708ull);
  EXPECT_EQ(mPrivate->Stored.Vouched().PartitionGuid, kFirstGuid);
}

TEST_F(ControlTest, Op1WithAMalformedRecordKeepsItAndConnectsNothing) {
  Enable();
  AddPartition(kFirstGuid);
  BYTES Malformed = Record(kFirstGuidBytes);
  // Offset 32 follows the GUID and lies before the identity block at 34. One nonzero byte there
  // makes op 1 reject the whole record, and a rejected record is kept where an accepted one is
  // deleted.
  Malformed[32] = 0x01;  // Reserved2
  StoreRecord(Malformed);

  EXPECT_EQ(Control(1), EFI_UNSUPPORTED);

  EXPECT_TRUE(HasRecord());
  EXPECT_FALSE(mPrivate->Connected);
  EXPECT_EQ(mPrivate->FileSystem, nullptr);
}

// Op 3 chose the first partition; the record names the second, and only the
// recorded one may serve the load.
TEST_F(ControlTest, Op1AfterOp3TakesTheRecordedPartitionWithoutConnectingAgain) {
  Enable();
  AddPartition(kFirstGuid);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Second = AddPartition(kSecondGuid);
  ASSERT_EQ(Control(3), EFI_SUCCESS);
  StoreRecord(Record(kSecondGuidBytes));

  EXPECT_EQ(Control(1), EFI_SUCCESS);

  EXPECT_FALSE(HasRecord());
  // The record overrides the choice op 3 made. Both FileSystem and PartitionGuid must change
  // together, or a later commit would name the wrong partition.
  EXPECT_EQ(mPrivate->FileSystem, Second);
  EXPECT_EQ(mPrivate->PartitionGuid, kSecondGuid);
  EXPECT_EQ(Devices.Stalls.size(), 1u);
  // Once the storage is chosen, a further op 1 still needs a record.
  EXPECT_EQ(Control(1), EFI_UNSUPPORTED);
}

TEST_F(ControlTest, Op1WhenTheRecordedPartitionIsGoneIsNotFoundAndTheRecordIsConsumed) {
  Enable();
  AddPartition(kFirstGuid);
  StoreRecord(Record(kSecondGuidBytes));

  EXPECT_EQ(Control(1), EFI_NOT_FOUND);

  // The record is deleted before the partition is searched for, so a failed search does not bring
  // it back and a repeated op 1 finds no record.
  EXPECT_FALSE(HasRecord());
  EXPECT_TRUE(mPrivate->Connected);
  EXPECT_EQ(mPrivate->FileSystem, nullptr);
}

TEST_F(ControlTest, Op1WithAShortRecordAcceptsAnyPartition) {
  Enable();
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *First = AddPartition(kFirstGuid);
  AddPartition(kSecondGuid);
  // A record of 40 bytes instead of 160 is still accepted, but it ties the restore to no
  // partition. The first GPT partition is taken, and PartitionGuid does not take over that
  // partition's GUID.
  StoreRecord(BYTES(40, 0));

  EXPECT_EQ(Control(1), EFI_SUCCESS);

  EXPECT_EQ(mPrivate->FileSystem, First);
  EXPECT_EQ(mPrivate->PartitionGuid, EFI_GUID{});
}

TEST_F(ControlTest, Op1WithAStorageTextThatDoesNotConvertIsInvalidParameter) {
  Enable();
  AddPartition(kFirstGuid);
  StoreRecord(Record(kFirstGuidBytes));
  RUNTIME_CONVERTER_BUILD Build;
  mPrivate->DevicePathText = u"";

  EXPECT_EQ(Control(1), EFI_INVALID_PARAMETER);

  EXPECT_FALSE(HasRecord());
  EXPECT_EQ(mPrivate->FileSystem, nullptr);
}

// --- after the switch to virtual addressing ---

TEST_F(ControlTest, EveryCodeIsRefusedAtRuntimeWithoutTouchingAnything) {
  Enable();
  AddPartition(kFirstGuid);
  StoreRecord(Record(kFirstGuidBytes));
  SaveAFile();
  Variables.Log.clear();
  // The record moves with the conversion; keep its boot-time address.
  CAPSULE_STORAGE_PRIVATE *Private = mPrivate;
  Firmware.SignalVirtualAddressChange();
  ASSERT_TRUE(Private->AtRuntime);
  std::map<std::string, UINTN> CallsBefore = Firmware.Calls;

  for (INT32 Op : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1}) {
    EXPECT_EQ(CapsuleStorageControl(&Private->Protocol, Op, nullptr, nullptr), EFI_UNSUPPORTED) << "op " << Op;
  }

  EXPECT_EQ(Firmware.Calls, CallsBefore);
  EXPECT_TRUE(Variables.Log.empty());
  EXPECT_TRUE(HasRecord());
  EXPECT_FALSE(Private->Connected);
  EXPECT_TRUE(Devices.Stalls.empty());
}

}  // namespace

// --- pool ---

// Ops 1 and 3 keep nothing from the pool they use (the record buffer, the
// handle lists), whichever of their allocations fails.
TEST(ControlPool, Ops1And3LeaveNoBootPoolBehindWhicheverAllocationFails) {
  for (INT32 Op : {1, 3}) {
    // FailAt is the allocation of the op that is made to fail. Each round builds new firmware and
    // starts the driver again, so no state carries over from the last failure. The loop has no
    // bound of its own and ends at the break below.
    for (UINTN FailAt = 1;; FailAt++) {
      HOST_FIRMWARE Firmware;
      HOST_VARIABLES Variables;
      HOST_DEVICES Devices;
      EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem = {};
      Variables.Attach(Firmware);
      Devices.Attach(Firmware);
      Devices.AddSystemPartition(HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(1, 0),
                                                       HostDevicePath::GptHardDriveNode(1, 2048, 65536, kFirstGuid)}),
                                 &FileSystem);
      UINT8 EnableInterface = 0;
      Firmware.InstallProtocol(Firmware.CreateHandle(), gCapsuleStorageEnableGuid, &EnableInterface);
      ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
      CAPSULE_STORAGE_PROTOCOL *Protocol = &mPrivate->Protocol;
      ASSERT_EQ(Protocol->Control(Protocol, 0, nullptr, nullptr), EFI_SUCCESS);
      Variables.Set(kRecordName, gEfiCapsuleVendorGuid, 7, Record(kFirstGuidBytes));
      // Counted after the entry point and op 0 have run and the record is stored, so that the
      // difference afterwards is only what the op itself left.
      HOST_POOL_COUNT Before = Firmware.LivePool(EfiBootServicesData);
      UINTN AllocationsBefore = Firmware.AllocationCount();
      Firmware.FailAllocation(FailAt);

      EFI_STATUS Status = Protocol->Control(Protocol, Op, nullptr, nullptr);

      HOST_POOL_COUNT After = Firmware.LivePool(EfiBootServicesData);
      EXPECT_EQ(After.Buffers, Before.Buffers) << "op " << Op << ", allocation " << FailAt << " failed";
      EXPECT_EQ(After.Bytes, Before.Bytes) << "op " << Op << ", allocation " << FailAt << " failed";
      // The op may succeed only with this file system chosen, and it may not leave one chosen when
      // it fails.
      EXPECT_EQ(!EFI_ERROR(Status), mPrivate->FileSystem == &FileSystem) << "op " << Op << ", allocation " << FailAt;
      // Fewer attempts than FailAt mean the failure was never reached. If an op allocates three
      // times, rounds 1 to 3 each fail one and round 4 sees 3 < 4, expects success and stops. This
      // relies on AllocationCount also counting the attempt that failed.
      if (Firmware.AllocationCount() - AllocationsBefore < FailAt) {
        EXPECT_EQ(Status, EFI_SUCCESS) << "op " << Op << " with every allocation granted";
        break;
      }
    }
  }
}
