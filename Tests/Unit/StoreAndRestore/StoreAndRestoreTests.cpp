// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's whole job on the host: before the reset ops 0 and 3, a save
// and op 9; then a "reset" (a fresh firmware and a fresh driver on the same
// variables, volume and devices); after it ops 0 and 1, a load and the
// deletion. Then what the platform, the disk and the variable store can do
// wrong across that reset, each answered with a status and never with a
// pointer outside the driver's buffers.
#include <CapsuleStorage/CapsuleContainer.h>
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <CapsuleStorage/Settings.h>
#include <HostFirmware/HostDevices.h>
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostMemoryMap.h>
#include <HostFirmware/HostVariables.h>
#include <HostFirmware/HostVolume.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Unit/CaseName.h>
#include <Unit/SettingOverride.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using BYTES = std::vector<UINT8>;

const std::u16string kRecordName = u"CapsuleUpdateDataHDD";
const std::u16string kCapsuleDataName = u"CapsuleUpdateData";

// {5A5B5C5D-1122-3344-8899-AABBCCDDEEFF}, the partition written to.
const EFI_GUID kPartitionGuid = {0x5A5B5C5D, 0x1122, 0x3344, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
const BYTES kPartitionGuidBytes = {0x5D, 0x5C, 0x5B, 0x5A, 0x22, 0x11, 0x44, 0x33,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// {0102A0A0-0304-0506-0708-090A0B0C0D0E}, another system partition.
const EFI_GUID kOtherGuid = {0x0102A0A0, 0x0304, 0x0506, {0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}};

// Two update capsules and, right behind the second in memory, the display
// companion {3B8C8162-188C-46A4-AEC9-BE43F1D65697}. Sizes: 1 MiB, 40 and 32.
constexpr UINTN kFirstSize = 0x100000;
constexpr UINTN kSecondSize = 40;
constexpr UINTN kCompanionSize = 32;
const BYTES kFirstGuidBytes = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const BYTES kSecondGuidBytes = {0xEE, 0xEE, 0xEE, 0xEE, 0xDD, 0xDD, 0xCC, 0xCC,
                                0xBB, 0xBB, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
const BYTES kCompanionGuidBytes = {0x62, 0x81, 0x8C, 0x3B, 0x8C, 0x18, 0xA4, 0x46,
                                   0xAE, 0xC9, 0xBE, 0x43, 0xF1, 0xD6, 0x56, 0x97};

// A capsule of Size bytes: its GUID, HeaderSize 28, Flags 0, the size, then
// a body that differs from capsule to capsule.
BYTES Capsule(const BYTES &GuidBytes, UINTN Size, UINT8 Seed) {
  BYTES Data(Size, 0);
  std::memcpy(Data.data(), GuidBytes.data(), 16);
  Data[16] = 28;
  for (UINTN Index = 0; Index < 4; Index++) {
    Data[24 + Index] = static_cast<UINT8>(Size >> (8 * Index));
  }
  for (UINTN Index = 28; Index < Size; Index++) {
    Data[Index] = static_cast<UINT8>(Seed + Index * 7);
  }
  return Data;
}

// What does not change across the reset: the variable store, the disk and its
// volume, the devices, and the caller's memory with the capsules in it.
struct PLATFORM {
  PLATFORM() {
    Devices.AddController(HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(1, 0)}));
    Devices.AddSystemPartition(PartitionPath(kPartitionGuid), Volume.Protocol());
    First = Capsule(kFirstGuidBytes, kFirstSize, 0x11);
    Second = Capsule(kSecondGuidBytes, kSecondSize, 0x22);
    Companion = Capsule(kCompanionGuidBytes, kCompanionSize, 0x33);
    // The three back to back, 8-byte aligned, as the caller lays them out.
    CallerMemory.reset(new UINT64[(kFirstSize + kSecondSize + kCompanionSize) / 8]);
    UINT8 *Bytes = reinterpret_cast<UINT8 *>(CallerMemory.get());
    std::memcpy(Bytes, First.data(), kFirstSize);
    std::memcpy(Bytes + kFirstSize, Second.data(), kSecondSize);
    std::memcpy(Bytes + kFirstSize + kSecondSize, Companion.data(), kCompanionSize);
    MemoryMap.Add(Bytes, kFirstSize + kSecondSize + kCompanionSize, EfiLoaderData);
  }

  static BYTES PartitionPath(const EFI_GUID &Guid) {
    return HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(1, 0),
                                 HostDevicePath::GptHardDriveNode(1, 2048, 131072, Guid)});
  }

  EFI_CAPSULE_HEADER *CapsuleAt(UINTN Offset) {
    return reinterpret_cast<EFI_CAPSULE_HEADER *>(reinterpret_cast<UINT8 *>(CallerMemory.get()) + Offset);
  }

  // The image "BIOS.Cap" must hold: "LSPC", version 1, three capsules, ten
  // zero bytes, then the capsules as placed.
  BYTES ExpectedImage() const {
    BYTES Image = {0x4C, 0x53, 0x50, 0x43, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Image.insert(Image.end(), First.begin(), First.end());
    Image.insert(Image.end(), Second.begin(), Second.end());
    Image.insert(Image.end(), Companion.begin(), Companion.end());
    return Image;
  }

  HOST_VARIABLES Variables;
  HOST_VOLUME Volume;
  HOST_DEVICES Devices;
  HOST_MEMORY_MAP MemoryMap;
  BYTES First;
  BYTES Second;
  BYTES Companion;
  std::unique_ptr<UINT64[]> CallerMemory;
};

// One boot: a fresh firmware with the platform's pieces attached, the
// enabling protocol installed, and a fresh driver started on it.
struct BOOT {
  explicit BOOT(PLATFORM &Platform, HOST_DEVICES *Devices = nullptr) {
    Platform.Variables.Attach(Firmware);
    (Devices != nullptr ? *Devices : Platform.Devices).Attach(Firmware);
    Platform.MemoryMap.Attach(Firmware);
    Firmware.InstallProtocol(Firmware.CreateHandle(), gCapsuleStorageEnableGuid, &EnableInterface);
    EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    std::vector<EFI_HANDLE> Handles = Firmware.HandlesWith(gCapsuleStorageProtocolGuid);
    EXPECT_EQ(Handles.size(), 1u);
    if (!Handles.empty()) {
      Protocol =
          static_cast<CAPSULE_STORAGE_PROTOCOL *>(Firmware.FindProtocol(Handles[0], gCapsuleStorageProtocolGuid));
    }
  }

  EFI_STATUS Control(INT32 Operation) { return Protocol->Control(Protocol, Operation, nullptr, nullptr); }

  HOST_FIRMWARE Firmware;
  UINT8 EnableInterface = 0;
  CAPSULE_STORAGE_PROTOCOL *Protocol = nullptr;
};

// Boot 1 of the cycle: ops 0 and 3, the save of the two capsules (the
// companion comes along from behind the second), op 9.
VOID StoreBeforeReset(PLATFORM &Platform) {
  BOOT Boot(Platform);
  ASSERT_NE(Boot.Protocol, nullptr);
  ASSERT_EQ(Boot.Control(0), EFI_SUCCESS);
  ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
  EFI_CAPSULE_HEADER *List[] = {Platform.CapsuleAt(0), Platform.CapsuleAt(kFirstSize)};
  ASSERT_EQ(Boot.Protocol->SaveCapsules(Boot.Protocol, List, 2), EFI_SUCCESS);
  ASSERT_EQ(Boot.Control(9), EFI_SUCCESS);
}

bool PointsInto(const VOID *Pointer, UINTN Length, const VOID *Buffer, UINTN BufferSize) {
  UINTN Start = reinterpret_cast<UINTN>(Buffer);
  UINTN Address = reinterpret_cast<UINTN>(Pointer);
  return Address >= Start && Length <= BufferSize && Address - Start <= BufferSize - Length;
}

TEST(StoreAndRestore, CapsulesSurviveTheResetByteForByteAndTheFileIsDeletedAfterwards) {
  PLATFORM Platform;
  {
    BOOT Boot(Platform);
    ASSERT_EQ(Boot.Control(0), EFI_SUCCESS);
    ASSERT_EQ(Boot.Control(3), EFI_SUCCESS);
    for (INT32 Op : {2, 4, 7}) {
      EXPECT_EQ(Boot.Control(Op), EFI_UNSUPPORTED) << "op " << Op << " before the save";
    }
    EFI_CAPSULE_HEADER *List[] = {Platform.CapsuleAt(0), Platform.CapsuleAt(kFirstSize)};
    ASSERT_EQ(Boot.Protocol->SaveCapsules(Boot.Protocol, List, 2), EFI_SUCCESS);
    for (INT32 Op : {2, 4, 7}) {
      EXPECT_EQ(Boot.Control(Op), EFI_SUCCESS) << "op " << Op << " after the save";
    }
    ASSERT_EQ(Boot.Control(9), EFI_SUCCESS);

    // What the reset leaves behind: the file and the two variables.
    EXPECT_EQ(Platform.Volume.FileData(u"BIOS.Cap"), Platform.ExpectedImage());
    BYTES Record(160, 0);
    Record[12] = 0x58;  // 0x100000 + 40 + 32 + 16 = 0x100058
    Record[14] = 0x10;
    std::memcpy(&Record[16], kPartitionGuidBytes.data(), 16);
    // The identity: "CSID", version 1.0, "BIOS.Cap" (0), the size, the XXH64.
    const BYTES Block = {'C', 'S', 'I', 'D', 1, 0, 0, 0, 0x58, 0x00, 0x10, 0, 0, 0, 0, 0};
    std::copy(Block.begin(), Block.end(), Record.begin() + 34);
    BYTES Image = Platform.ExpectedImage();
    UINT64 Digest = HostXxh64(Image.data(), Image.size());
    std::memcpy(&Record[50], &Digest, 8);
    const HOST_VARIABLE *Written = Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid);
    ASSERT_NE(Written, nullptr);
    EXPECT_EQ(Written->Attributes, 7u);
    EXPECT_EQ(Written->Data, Record);
    const HOST_VARIABLE *CapsuleData = Platform.Variables.Find(kCapsuleDataName, gEfiCapsuleVendorGuid);
    ASSERT_NE(CapsuleData, nullptr);
    EXPECT_EQ(CapsuleData->Attributes, 7u);
    EXPECT_EQ(CapsuleData->Data, BYTES(8, 0));
  }
  // The caller's memory does not survive a reset.
  std::memset(Platform.CallerMemory.get(), 0, kFirstSize + kSecondSize + kCompanionSize);

  BOOT Boot(Platform);
  ASSERT_EQ(Boot.Control(0), EFI_SUCCESS);
  ASSERT_EQ(Boot.Control(1), EFI_SUCCESS);
  EXPECT_EQ(Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);
  EXPECT_EQ(mPrivate->PartitionGuid, kPartitionGuid);

  VOID *Capsules[MAX_STORED_CAPSULES] = {};
  UINTN Count = MAX_STORED_CAPSULES;
  ASSERT_EQ(Boot.Protocol->LoadCapsules(Boot.Protocol, Capsules, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);
  for (INT32 Op : {2, 4, 7}) {
    EXPECT_EQ(Boot.Control(Op), EFI_SUCCESS) << "op " << Op << " after the load";
  }
  const BYTES *Expected[] = {&Platform.First, &Platform.Second, &Platform.Companion};
  UINTN BufferSize = Boot.Firmware.LivePoolSize(mPrivate->Stored.Copy());
  for (UINTN Index = 0; Index < 3; Index++) {
    ASSERT_TRUE(PointsInto(Capsules[Index], Expected[Index]->size(), mPrivate->Stored.Copy(), BufferSize)) << Index;
    const UINT8 *Bytes = static_cast<const UINT8 *>(Capsules[Index]);
    EXPECT_EQ(BYTES(Bytes, Bytes + Expected[Index]->size()), *Expected[Index]) << "capsule " << Index;
  }

  ASSERT_EQ(Boot.Protocol->DeleteFile(Boot.Protocol), EFI_SUCCESS);
  for (const CHAR16 *Name : {u"BIOS.Cap", u"IFWI.bin", u"IFWIcap.bin"}) {
    EXPECT_FALSE(Platform.Volume.Exists(Name));
  }
}

TEST(StoreAndRestore, TheRecordedPartitionIsChosenAfterTheResetWhenAnotherComesFirst) {
  PLATFORM Platform;
  StoreBeforeReset(Platform);

  // After the reset another system partition, with a file system of its
  // own, is found before the one written to.
  HOST_VOLUME OtherVolume;
  HOST_DEVICES Reordered;
  Reordered.AddSystemPartition(PLATFORM::PartitionPath(kOtherGuid), OtherVolume.Protocol());
  Reordered.AddSystemPartition(PLATFORM::PartitionPath(kPartitionGuid), Platform.Volume.Protocol());
  BOOT Boot(Platform, &Reordered);
  ASSERT_EQ(Boot.Control(0), EFI_SUCCESS);
  ASSERT_EQ(Boot.Control(1), EFI_SUCCESS);
  EXPECT_EQ(mPrivate->FileSystem, Platform.Volume.Protocol());

  VOID *Capsules[MAX_STORED_CAPSULES] = {};
  UINTN Count = MAX_STORED_CAPSULES;
  ASSERT_EQ(Boot.Protocol->LoadCapsules(Boot.Protocol, Capsules, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 3u);
  EXPECT_EQ(OtherVolume.CallCount("Open"), 0u);
}

// --- bad input across the reset ---

struct RESTORE_RESULT {
  EFI_STATUS Op1 = EFI_SUCCESS;
  EFI_STATUS Load = EFI_SUCCESS;
  UINTN Count = 0;
  bool PointersInsideBuffer = true;
};

// Boot 2 of the cycle up to the load, with the capsule array filled with a
// sentinel so that any entry the load writes is seen.
RESTORE_RESULT RestoreAfterReset(PLATFORM &Platform, HOST_DEVICES *Devices = nullptr) {
  RESTORE_RESULT Result;
  BOOT Boot(Platform, Devices);
  EXPECT_EQ(Boot.Control(0), EFI_SUCCESS);
  Result.Op1 = Boot.Control(1);
  VOID *const Sentinel = reinterpret_cast<VOID *>(0x5E5E5E5E5E5E5E5Eull);
  VOID *Capsules[MAX_STORED_CAPSULES];
  for (VOID *&Entry : Capsules) {
    Entry = Sentinel;
  }
  UINTN Count = MAX_STORED_CAPSULES;
  Result.Load = Boot.Protocol->LoadCapsules(Boot.Protocol, Capsules, &Count);
  Result.Count = Count;
  UINTN BufferSize = mPrivate->Stored.Copy() == nullptr ? 0 : Boot.Firmware.LivePoolSize(mPrivate->Stored.Copy());
  for (VOID *Entry : Capsules) {
    if (Entry != Sentinel && !PointsInto(Entry, sizeof(EFI_CAPSULE_HEADER), mPrivate->Stored.Copy(), BufferSize)) {
      Result.PointersInsideBuffer = false;
    }
  }
  return Result;
}

TEST(StoreAndRestoreBadInput, NoRecordAfterTheResetRestoresNothing) {
  PLATFORM Platform;
  StoreBeforeReset(Platform);
  Platform.Variables.Erase(kRecordName, gEfiCapsuleVendorGuid);

  RESTORE_RESULT Result = RestoreAfterReset(Platform);

  EXPECT_EQ(Result.Op1, EFI_UNSUPPORTED);
  EXPECT_EQ(Result.Load, EFI_UNSUPPORTED);
  EXPECT_TRUE(Result.PointersInsideBuffer);
  EXPECT_TRUE(Platform.Volume.Exists(u"BIOS.Cap"));
}

TEST(StoreAndRestoreBadInput, AMalformedRecordIsRefusedAndKept) {
  PLATFORM Platform;
  StoreBeforeReset(Platform);
  HOST_VARIABLE Record = *Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid);
  Record.Data[5] = 0x01;  // Reserved0
  Platform.Variables.Set(kRecordName, gEfiCapsuleVendorGuid, Record.Attributes, Record.Data);

  RESTORE_RESULT Result = RestoreAfterReset(Platform);

  EXPECT_EQ(Result.Op1, EFI_UNSUPPORTED);
  EXPECT_EQ(Result.Load, EFI_UNSUPPORTED);
  EXPECT_NE(Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);
}

TEST(StoreAndRestoreBadInput, APartitionThatDisappearedIsNotFoundAndTheRecordIsConsumed) {
  PLATFORM Platform;
  StoreBeforeReset(Platform);
  HOST_VOLUME OtherVolume;
  HOST_DEVICES Remaining;
  Remaining.AddSystemPartition(PLATFORM::PartitionPath(kOtherGuid), OtherVolume.Protocol());

  RESTORE_RESULT Result = RestoreAfterReset(Platform, &Remaining);

  EXPECT_EQ(Result.Op1, EFI_NOT_FOUND);
  EXPECT_EQ(Result.Load, EFI_UNSUPPORTED);
  EXPECT_EQ(Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid), nullptr);
  EXPECT_EQ(OtherVolume.CallCount("OpenVolume"), 0u);
}

struct TRUNCATION_CASE {
  const char *Name;
  UINTN KeptBytes;  // of the 0x100058-byte image
};

class TruncatedFileTest : public ::testing::TestWithParam<TRUNCATION_CASE> {};

TEST_P(TruncatedFileTest, IsVolumeCorruptedWithNoPointerOutsideTheBuffer) {
  PLATFORM Platform;
  StoreBeforeReset(Platform);
  BYTES Image = Platform.Volume.FileData(u"BIOS.Cap");
  ASSERT_EQ(Image.size(), 0x100058u);
  Image.resize(GetParam().KeptBytes);
  Platform.Volume.AddFile(u"BIOS.Cap", Image);

  RESTORE_RESULT Result = RestoreAfterReset(Platform);

  EXPECT_EQ(Result.Op1, EFI_SUCCESS);
  EXPECT_EQ(Result.Load, EFI_VOLUME_CORRUPTED);
  EXPECT_TRUE(Result.PointersInsideBuffer);
}

// The image: 16 header bytes, the first capsule up to 0x100010, the second
// up to 0x100038, the companion up to 0x100058.
INSTANTIATE_TEST_SUITE_P(StoreAndRestoreBadInput, TruncatedFileTest,
                         ::testing::Values(TRUNCATION_CASE{"InsideTheListHeader", 10},
                                           TRUNCATION_CASE{"InsideTheFirstCapsuleHeader", 16 + 20},
                                           TRUNCATION_CASE{"InsideTheFirstCapsule", 0x80000},
                                           TRUNCATION_CASE{"BeforeTheSecondCapsule", 0x100010},
                                           TRUNCATION_CASE{"OneByteShort", 0x100057}),
                         kCaseName);

TEST(StoreAndRestoreBadInput, AStorageTextThatDoesNotConvertIsInvalidParameterOnBothSides) {
  PLATFORM Platform;
  RUNTIME_CONVERTER_BUILD Build;
  SETTING_OVERRIDE<const CHAR16 *> Override(StorageDevicePathText, u"");
  {
    BOOT Boot(Platform);
    ASSERT_EQ(Boot.Control(0), EFI_SUCCESS);
    EXPECT_EQ(Boot.Control(3), EFI_INVALID_PARAMETER);
    EFI_CAPSULE_HEADER *List[] = {Platform.CapsuleAt(0)};
    EXPECT_EQ(Boot.Protocol->SaveCapsules(Boot.Protocol, List, 1), EFI_UNSUPPORTED);
    EXPECT_FALSE(Platform.Volume.Exists(u"BIOS.Cap"));
  }
  BYTES Record(160, 0);
  std::memcpy(&Record[16], kPartitionGuidBytes.data(), 16);
  Platform.Variables.Set(kRecordName, gEfiCapsuleVendorGuid, 7, Record);

  RESTORE_RESULT Result = RestoreAfterReset(Platform);

  EXPECT_EQ(Result.Op1, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result.Load, EFI_UNSUPPORTED);
}

TEST(StoreAndRestoreBadInput, AConnectTextThatDoesNotConvertStillStores) {
  PLATFORM Platform;
  RUNTIME_CONVERTER_BUILD Build;
  SETTING_OVERRIDE<const CHAR16 *> Override(ConnectDevicePathText, u"");
  {
    BOOT Boot(Platform);
    ASSERT_EQ(Boot.Control(0), EFI_SUCCESS);
    EXPECT_EQ(Boot.Control(3), EFI_SUCCESS);
    EXPECT_EQ(Platform.Devices.Stalls, std::vector<UINTN>{1000000});
  }
}

}  // namespace
