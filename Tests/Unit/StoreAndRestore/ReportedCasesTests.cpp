// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole cycles as platforms met them: one or two failed calls, a second disk
// cloned from the first, the operations called in another order. In each,
// the update handed out is the one committed, byte for byte, or nothing is
// handed out; never an older image of the same size, never twice.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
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

  // The two capsules of this update, laid out again by the caller.
  EFI_STATUS Save(PLATFORM &Platform) {
    EFI_CAPSULE_HEADER *List[] = {Platform.Memory.Place(0, Capsule(300, 0x11)),
                                  Platform.Memory.Place(0x400, Capsule(41, 0x22))};
    return Protocol->SaveCapsules(Protocol, List, 2);
  }

  // The load; *Delivered tells whether it handed out this update.
  EFI_STATUS Load(bool *Delivered) {
    VOID *Capsules[4] = {};
    UINTN Count = 4;
    EFI_STATUS Status = Protocol->LoadCapsules(Protocol, Capsules, &Count);
    *Delivered = false;
    if (Status == EFI_SUCCESS) {
      BYTES Image = NewImage();
      EXPECT_EQ(Count, 2u);
      bool First = Count >= 1 && std::memcmp(Capsules[0], &Image[16], 300) == 0;
      bool Second = Count == 2 && std::memcmp(Capsules[1], &Image[316], 41) == 0;
      EXPECT_TRUE(First && Second) << "a capsule handed out is not one of this update";
      *Delivered = First && Second;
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

// After the reset: op 1 (after op 3 when asked) and the load deliver this
// update.
VOID ExpectRestored(PLATFORM &Platform, bool Op3First = false) {
  Platform.Volume.Reset();
  BOOT Boot(Platform, true);
  if (Op3First) {
    EXPECT_EQ(Boot.Control(3), EFI_SUCCESS);
  }
  ASSERT_EQ(Boot.Control(1), EFI_SUCCESS);
  bool Delivered = false;
  EXPECT_EQ(Boot.Load(&Delivered), EFI_SUCCESS);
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

}  // namespace
