// SPDX-License-Identifier: BSD-2-Clause-Patent
// DeleteFile, GetFreeSpace, and the refusal of all four file operations
// without a volume and after the switch to virtual addressing.
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>
#include <Unit/CaseName.h>

namespace {

using namespace CapsuleTest;

// Calls the storage protocol against a simulated volume, then compares the returned status with
// what the volume, the private data and the pool show. The fixture prepares one 5000-byte capsule
// in mapped memory. Tests that need an open file get one by saving that capsule or by loading a
// planted file, and both routes leave the handle in mPrivate->File for DeleteFile to use. Faults
// must be set before the call they are meant to hit. Handle and pool counts afterwards show
// whether an operation released what it took.
class FileOperations : public STORAGE_TEST {
protected:
  VOID SetUp() override {
    STORAGE_TEST::SetUp();
    MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
    Only = Memory.Place(0, Capsule(5000, 0x10));
  }

  // Counted in pages: 5000 bytes do not fit one 4096-byte page, so the capsule needs both.
  CALLER_MEMORY Memory{2};
  EFI_CAPSULE_HEADER *Only = nullptr;
};

TEST_F(FileOperations, DeleteRemovesTheFileAndForgetsTheHandle) {
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  EXPECT_EQ(Protocol()->DeleteFile(Protocol()), EFI_SUCCESS);
  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap"));
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  // A second delete finds no handle instead of using the dead one.
  EXPECT_EQ(Protocol()->DeleteFile(Protocol()), EFI_UNSUPPORTED);
}

TEST_F(FileOperations, ADeleteThatKeepsTheFileIsADeviceErrorAndForgetsTheHandle) {
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  Volume.FailCall("Delete", 1, EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(Protocol()->DeleteFile(Protocol()), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Volume.Exists(u"BIOS.Cap"));
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(Protocol()->DeleteFile(Protocol()), EFI_UNSUPPORTED);
}

// BIOS.Cap is absent, so the load falls through to IFWI.bin. The delete must follow the handle
// that load left open, not a fixed name.
TEST_F(FileOperations, DeleteAfterALoadRemovesTheFileItRead) {
  Volume.AddFile(u"IFWI.bin", Capsule(40, 1));
  VOID *Capsules[1];
  UINTN Count = 1;
  ASSERT_EQ(Protocol()->LoadCapsules(Protocol(), Capsules, &Count), EFI_SUCCESS);
  EXPECT_EQ(Protocol()->DeleteFile(Protocol()), EFI_SUCCESS);
  EXPECT_FALSE(Volume.Exists(u"IFWI.bin"));
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
}

TEST_F(FileOperations, DeleteBeforeAnyLoadOrSaveIsRefused) {
  EXPECT_EQ(Protocol()->DeleteFile(Protocol()), EFI_UNSUPPORTED);
}

// The volume is larger than 4 GiB so that a 32-bit truncation would show: 8589926400 would come
// back as 4294959104.
TEST_F(FileOperations, FreeSpaceIsTheVolumesSixtyFourBitFreeSpace) {
  // 8 GiB in 4 KiB clusters; a 5000-byte file takes two clusters:
  // 8589934592 - 8192 = 8589926400.
  HOST_VOLUME Large(8ull * 1024 * 1024 * 1024, 4096);
  Large.AddFile(u"Other.bin", BYTES(5000, 1));
  // Points the driver at the large volume; the fixture's own Volume takes no part in this test.
  mPrivate->FileSystem = Large.Protocol();
  UINT64 FreeSpace = 0;
  ASSERT_EQ(Protocol()->GetFreeSpace(Protocol(), nullptr, nullptr, &FreeSpace), EFI_SUCCESS);
  EXPECT_EQ(FreeSpace, 8589926400ull);
  EXPECT_EQ(Large.OpenHandleCount(), 0u);
  // The buffer for the file system information must be gone once the number has been copied out.
  EXPECT_EQ(PoolBuffers(), 0u);
  // One open is logged, that of the root directory, and mode 1 is EFI_FILE_MODE_READ: asking for
  // free space needs no write access.
  ASSERT_EQ(Large.OpenLog.size(), 1u);
  EXPECT_EQ(Large.OpenLog[0].FileName, u"\\");
  EXPECT_EQ(Large.OpenLog[0].OpenMode, 1u);
}

TEST_F(FileOperations, FreeSpaceShrinksByTheSavedFilesClusters) {
  // 64 MiB less two clusters for 5000 bytes: 67108864 - 8192 = 67100672.
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  UINT64 FreeSpace = 0;
  ASSERT_EQ(Protocol()->GetFreeSpace(Protocol(), nullptr, nullptr, &FreeSpace), EFI_SUCCESS);
  EXPECT_EQ(FreeSpace, 67100672ull);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);  // only the saved file
}

// Each row breaks one step of GetFreeSpace and leaves the others at their harmless values:
// EFI_SUCCESS, an empty fault set, or 0 for the allocation.
struct FREE_SPACE_FAULT {
  const char *Name;
  EFI_STATUS OpenVolumeStatus;
  HOST_FILE_FAULTS Root;
  // Number of the allocation to fail, counted from 1; 0 fails none.
  UINTN FailAllocation;
  EFI_STATUS Status;
};

HOST_FILE_FAULTS RootInfoFails() {
  HOST_FILE_FAULTS Faults;
  Faults.GetInfoStatus = EFI_DEVICE_ERROR;
  return Faults;
}
// A size probe with too small a buffer normally answers EFI_BUFFER_TOO_SMALL, so here success is
// the abnormal answer.
HOST_FILE_FAULTS RootProbeSucceeds() {
  HOST_FILE_FAULTS Faults;
  Faults.GetInfoProbeSucceeds = true;
  return Faults;
}
HOST_FILE_FAULTS RootOpenFails() {
  HOST_FILE_FAULTS Faults;
  // Differs from the EFI_DEVICE_ERROR used for GetInfo, so the row shows that the status of the
  // open is passed on unchanged.
  Faults.OpenStatus = EFI_MEDIA_CHANGED;
  return Faults;
}

class FreeSpaceFailure : public FileOperations, public ::testing::WithParamInterface<FREE_SPACE_FAULT> {};

TEST_P(FreeSpaceFailure, IsReportedAndLeavesTheResultAlone) {
  Volume.OpenVolumeStatus = GetParam().OpenVolumeStatus;
  Volume.FaultsFor(u"\\") = GetParam().Root;
  Firmware.FailAllocation(GetParam().FailAllocation);
  // A recognisable value that no success path would produce here; it must survive each failure.
  UINT64 FreeSpace = 0x1234;
  EXPECT_EQ(Protocol()->GetFreeSpace(Protocol(), nullptr, nullptr, &FreeSpace), GetParam().Status);
  EXPECT_EQ(FreeSpace, 0x1234u);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(PoolBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FreeSpaceFailure,
    ::testing::Values(FREE_SPACE_FAULT{"OpenVolume", EFI_NO_MEDIA, {}, 0, EFI_NO_MEDIA},
                      FREE_SPACE_FAULT{"OpenRoot", EFI_SUCCESS, RootOpenFails(), 0, EFI_MEDIA_CHANGED},
                      FREE_SPACE_FAULT{"GetInfo", EFI_SUCCESS, RootInfoFails(), 0, EFI_DEVICE_ERROR},
                      // A probe that "succeeds" filled nothing: no free space to report.
                      FREE_SPACE_FAULT{"ProbeSucceeds", EFI_SUCCESS, RootProbeSucceeds(), 0, EFI_DEVICE_ERROR},
                      FREE_SPACE_FAULT{"OutOfPool", EFI_SUCCESS, {}, 1, EFI_OUT_OF_RESOURCES}),
    kCaseName);

TEST_F(FileOperations, FreeSpaceWithoutAResultPointerIsRefused) {
  EXPECT_EQ(Protocol()->GetFreeSpace(Protocol(), nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The pointer is checked before the volume is touched.
  EXPECT_EQ(Volume.CallCount("OpenVolume"), 0u);
}

TEST_F(FileOperations, EveryOperationIsRefusedWithoutAVolume) {
  mPrivate->FileSystem = nullptr;
  Volume.AddFile(u"BIOS.Cap", Capsule(40, 1));
  VOID *Capsules[1] = {};
  UINTN Count = 1;
  UINT64 FreeSpace = 7;
  EXPECT_EQ(Save({Only}), EFI_UNSUPPORTED);
  EXPECT_EQ(Protocol()->LoadCapsules(Protocol(), Capsules, &Count), EFI_UNSUPPORTED);
  EXPECT_EQ(Protocol()->GetFreeSpace(Protocol(), nullptr, nullptr, &FreeSpace), EFI_UNSUPPORTED);
  EXPECT_EQ(Protocol()->DeleteFile(Protocol()), EFI_UNSUPPORTED);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(FreeSpace, 7u);
  EXPECT_EQ(Volume.CallCount("OpenVolume"), 0u);
  EXPECT_EQ(PoolBuffers(), 0u);
  EXPECT_EQ(mPrivate->Stored.Copy(), nullptr);
}

TEST_F(FileOperations, EveryOperationIsRefusedAfterTheAddressSwitch) {
  // Leaves a file open, so the later delete has a handle to work on and its refusal must come from
  // the runtime state.
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  // Both pointers are taken before the event is signalled, and the checks after it go through
  // them.
  CAPSULE_STORAGE_PRIVATE *Private = mPrivate;
  CAPSULE_STORAGE_PROTOCOL *This = &Private->Protocol;
  Firmware.SignalVirtualAddressChange();
  ASSERT_TRUE(Private->AtRuntime);
  // Snapshots for the comparison at the end: boot services are gone at runtime, so a refused
  // operation may make no file call and no allocation.
  std::map<std::string, UINTN> CallsBefore = Volume.Calls;
  UINTN AllocationsBefore = Firmware.AllocationCount();

  // The slots now hold converted addresses: call the operations directly.
  EFI_CAPSULE_HEADER *List[] = {Only};
  VOID *Capsules[1] = {};
  UINTN Count = 1;
  UINT64 FreeSpace = 7;
  EXPECT_EQ(CapsuleStorageSaveCapsules(This, List, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(CapsuleStorageLoadCapsules(This, Capsules, &Count), EFI_UNSUPPORTED);
  EXPECT_EQ(CapsuleStorageGetFreeSpace(This, nullptr, nullptr, &FreeSpace), EFI_UNSUPPORTED);
  EXPECT_EQ(CapsuleStorageDeleteFile(This), EFI_UNSUPPORTED);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(FreeSpace, 7u);
  EXPECT_EQ(Volume.Calls, CallsBefore);
  EXPECT_EQ(Firmware.AllocationCount(), AllocationsBefore);
  EXPECT_TRUE(Volume.Exists(u"BIOS.Cap"));
}

}  // namespace
