// The driver entry on the host test firmware: the context record, the
// installed protocol, and the pool it leaves behind.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <HostFirmware/HostFirmware.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <gtest/gtest.h>

namespace {

TEST(DriverEntry, InstallsTheProtocolWithRevision0x1001AndTheSixSlotsInOrder) {
  HOST_FIRMWARE Firmware;
  ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);

  std::vector<EFI_HANDLE> Handles = Firmware.HandlesWith(gCapsuleStorageProtocolGuid);
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_NE(Handles[0], Firmware.ImageHandle);
  auto *Protocol =
      static_cast<CAPSULE_STORAGE_PROTOCOL *>(Firmware.FindProtocol(Handles[0], gCapsuleStorageProtocolGuid));
  ASSERT_EQ(Protocol, &mPrivate->Protocol);
  EXPECT_EQ(Protocol->Revision, 0x1001u);
  EXPECT_EQ(Protocol->Control, &CapsuleStorageControl);
  EXPECT_EQ(Protocol->IsAvailable, &CapsuleStorageIsAvailable);
  EXPECT_EQ(Protocol->GetFreeSpace, &CapsuleStorageGetFreeSpace);
  EXPECT_EQ(Protocol->LoadCapsules, &CapsuleStorageLoadCapsules);
  EXPECT_EQ(Protocol->SaveCapsules, &CapsuleStorageSaveCapsules);
  EXPECT_EQ(Protocol->DeleteFile, &CapsuleStorageDeleteFile);
}

}  // namespace
