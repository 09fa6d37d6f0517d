// SPDX-License-Identifier: BSD-2-Clause-Patent
// The scoped owners: a pool buffer that moves and reallocates, a file handle
// that closes itself, a handle array freed with its count, and a
// notification event closed unless released.
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostVolume.h>
#include <Library/FirmwareServices/FileHandle.h>
#include <Library/FirmwareServices/HandleBuffer.h>
#include <Library/FirmwareServices/NotifyEvent.h>
#include <Library/FirmwareServices/PoolBuffer.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

class OwnershipTypes : public ::testing::Test {
protected:
  OwnershipTypes() { FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable); }

  UINTN LiveBuffers() { return Firmware.LivePool(EfiBootServicesData).Buffers; }

  HOST_FIRMWARE Firmware;
};

POOL_BUFFER<UINT8> MakeBytes(UINTN Size) {
  POOL_BUFFER<UINT8> Bytes(static_cast<UINT8 *>(AllocatePoolBs(Size)));
  for (UINTN Index = 0; Index < Size; Index++) {
    Bytes[Index] = static_cast<UINT8>(Index + 1);
  }
  return Bytes;
}

TEST_F(OwnershipTypes, PoolBufferMovesOwnershipAndFreesOnce) {
  {
    POOL_BUFFER<UINT8> First = MakeBytes(4);
    ASSERT_TRUE(First);
    POOL_BUFFER<UINT8> Second(std::move(First));
    EXPECT_FALSE(First);
    EXPECT_EQ(Second[3], 4);
    POOL_BUFFER<UINT8> Third = MakeBytes(2);
    Third = std::move(Second);  // frees Third's own two bytes
    EXPECT_EQ(LiveBuffers(), 1u);
    EXPECT_EQ(Third[0], 1);
  }
  EXPECT_EQ(LiveBuffers(), 0u);
}

TEST_F(OwnershipTypes, PoolBufferReallocateKeepsTheFirstBytesAndZeroesTheRest) {
  POOL_BUFFER<UINT8> Bytes = MakeBytes(3);
  ASSERT_TRUE(Bytes.Reallocate(3, 8));
  EXPECT_EQ(Firmware.LivePoolSize(Bytes.Get()), 8u);
  EXPECT_EQ(Bytes[0], 1);
  EXPECT_EQ(Bytes[2], 3);
  for (UINTN Index = 3; Index < 8; Index++) {
    EXPECT_EQ(Bytes[Index], 0) << "byte " << Index << " of the grown buffer";
  }
  ASSERT_TRUE(Bytes.Reallocate(8, 2));
  EXPECT_EQ(Firmware.LivePoolSize(Bytes.Get()), 2u);
  EXPECT_EQ(Bytes[1], 2);
  EXPECT_EQ(LiveBuffers(), 1u);
}

TEST_F(OwnershipTypes, PoolBufferReallocateThatFailsKeepsTheOldBuffer) {
  POOL_BUFFER<UINT8> Bytes = MakeBytes(3);
  UINT8 *Before = Bytes.Get();
  Firmware.FailAllocation(1);
  EXPECT_FALSE(Bytes.Reallocate(3, 64));
  EXPECT_EQ(Bytes.Get(), Before);
  EXPECT_EQ(Bytes[2], 3);
  EXPECT_EQ(LiveBuffers(), 1u);
}

TEST_F(OwnershipTypes, FileHandleClosesWhatItOwns) {
  HOST_VOLUME Volume;
  Volume.AddFile(u"\\A.BIN", {1, 2, 3});
  {
    FILE_HANDLE Root;
    ASSERT_EQ(Root.OpenVolume(Volume.Protocol()), EFI_SUCCESS);
    FILE_HANDLE File;
    ASSERT_EQ(File.Open(Root.Get(), u"A.BIN", EFI_FILE_MODE_READ), EFI_SUCCESS);
    EXPECT_EQ(Volume.OpenHandleCount(), 2u);
    FILE_HANDLE Moved(std::move(File));
    EXPECT_FALSE(File);
    EXPECT_EQ(Volume.OpenHandleCount(), 2u);
    // A failed open leaves the owner empty and the handle held before closed.
    EXPECT_EQ(Moved.Open(Root.Get(), u"MISSING.BIN", EFI_FILE_MODE_READ), EFI_NOT_FOUND);
    EXPECT_FALSE(Moved);
    EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  }
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(Volume.CallCount("Close"), 2u);
}

TEST_F(OwnershipTypes, FileHandleDeleteConsumesTheHandle) {
  HOST_VOLUME Volume;
  Volume.AddFile(u"\\A.BIN", {1});
  FILE_HANDLE Root;
  ASSERT_EQ(Root.OpenVolume(Volume.Protocol()), EFI_SUCCESS);
  FILE_HANDLE File;
  ASSERT_EQ(File.Open(Root.Get(), u"A.BIN", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  EXPECT_EQ(File.Delete(), EFI_SUCCESS);
  EXPECT_FALSE(File);
  EXPECT_FALSE(Volume.Exists(u"\\A.BIN"));
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);  // the root only
}

TEST_F(OwnershipTypes, HandleBufferListsAndFreesTheArray) {
  EFI_HANDLE First = Firmware.CreateHandle();
  EFI_HANDLE Second = Firmware.CreateHandle();
  static UINT8 Interface;
  Firmware.InstallProtocol(First, gEfiBlockIoProtocolGuid, &Interface);
  Firmware.InstallProtocol(Second, gEfiBlockIoProtocolGuid, &Interface);
  {
    HANDLE_BUFFER Handles;
    ASSERT_EQ(Handles.Locate(ByProtocol, &gEfiBlockIoProtocolGuid), EFI_SUCCESS);
    ASSERT_EQ(Handles.Count(), 2u);
    EXPECT_EQ(Handles[0], First);
    EXPECT_EQ(Handles[1], Second);
    EXPECT_EQ(LiveBuffers(), 1u);
    // A search that finds nothing empties the buffer and frees the array.
    EXPECT_EQ(Handles.Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid), EFI_NOT_FOUND);
    EXPECT_EQ(Handles.Count(), 0u);
    EXPECT_EQ(Handles.begin(), Handles.end());
    EXPECT_EQ(LiveBuffers(), 0u);
    ASSERT_EQ(Handles.Locate(ByProtocol, &gEfiBlockIoProtocolGuid), EFI_SUCCESS);
  }
  EXPECT_EQ(LiveBuffers(), 0u);
}

VOID EFIAPI IgnoredNotify(EFI_EVENT, VOID *) {}

TEST_F(OwnershipTypes, NotifyEventClosesWhatItOwnsUnlessReleased) {
  EFI_EVENT Kept = nullptr;
  {
    NOTIFY_EVENT Alone;
    ASSERT_EQ(Alone.Create(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, IgnoredNotify, nullptr), EFI_SUCCESS);
    NOTIFY_EVENT InGroup;
    ASSERT_EQ(InGroup.Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoredNotify, &gEfiEventVirtualAddressChangeGuid),
              EFI_SUCCESS);
    EXPECT_EQ(Firmware.CallCount("CreateEvent"), 1u);
    EXPECT_EQ(Firmware.CallCount("CreateEventEx"), 1u);
    const HOST_EVENT *Grouped = Firmware.FindEvent(InGroup.Get());
    ASSERT_NE(Grouped, nullptr);
    EXPECT_EQ(Grouped->Type, EVT_NOTIFY_SIGNAL);
    EXPECT_EQ(Grouped->NotifyTpl, TPL_CALLBACK);
    ASSERT_TRUE(Grouped->HasGroup);
    EXPECT_EQ(Grouped->Group, gEfiEventVirtualAddressChangeGuid);
    EXPECT_FALSE(Firmware.FindEvent(Alone.Get())->HasGroup);
    NOTIFY_EVENT Moved(std::move(Alone));
    EXPECT_FALSE(Alone);
    Kept = InGroup.Release();
    EXPECT_FALSE(InGroup);
    EXPECT_EQ(Firmware.LiveEventCount(), 2u);
  }
  // The moved event is closed once, the released one stays registered.
  EXPECT_EQ(Firmware.CloseEventCount(), 1u);
  EXPECT_EQ(Firmware.LiveEvents(), std::vector<EFI_EVENT>{Kept});
}

TEST_F(OwnershipTypes, NotifyEventThatCannotBeCreatedIsEmptyAndClosesNothing) {
  Firmware.FailEventCreation(1);
  {
    NOTIFY_EVENT Event;
    EXPECT_EQ(Event.Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, IgnoredNotify, &gEfiEventVirtualAddressChangeGuid),
              EFI_OUT_OF_RESOURCES);
    EXPECT_FALSE(Event);
  }
  EXPECT_EQ(Firmware.CallCount("CloseEvent"), 0u);
}

}  // namespace
