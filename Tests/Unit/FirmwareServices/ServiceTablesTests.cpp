// SPDX-License-Identifier: BSD-2-Clause-Patent
// FirmwareServicesStart, the runtime-services address-change notification
// and the image entry sequence around the driver entry.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <HostFirmware/HostFirmware.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/NotifyEvent.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

EFI_DXE_SERVICES mFirstDxeTable = {};
EFI_DXE_SERVICES mSecondDxeTable = {};
EFI_DXE_SERVICES *const kStaleDxeServices = reinterpret_cast<EFI_DXE_SERVICES *>(0x5A5A5A50);

// The live event whose notification is the library's, or NULL.
EFI_EVENT LibraryEvent(const HOST_FIRMWARE &Firmware) {
  for (EFI_EVENT Event : Firmware.LiveEvents()) {
    if (Firmware.FindEvent(Event)->NotifyFunction == &RuntimeServicesAddressChangeNotify) {
      return Event;
    }
  }
  return nullptr;
}

// The DXE services GUID with one byte changed at Index.
EFI_GUID NearDxeGuid(UINTN Index) {
  EFI_GUID Guid = gEfiDxeServicesTableGuid;
  reinterpret_cast<UINT8 *>(&Guid)[Index] ^= 0x01;
  return Guid;
}

TEST(FirmwareServicesStart, CachesTheTablesOfTheSystemTable) {
  HOST_FIRMWARE Firmware;
  FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable);
  EXPECT_EQ(mBootServices, &Firmware.BootServices);
  EXPECT_EQ(mRuntimeServices, &Firmware.RuntimeServices);
  EXPECT_EQ(mConvertedRuntimeServices, &Firmware.RuntimeServices);
  EXPECT_EQ(mDxeServices, &Firmware.DxeServices);
}

TEST(FirmwareServicesStart, NoTableEntriesLeavesDxeServicesNullAndReadsNoEntry) {
  HOST_FIRMWARE Firmware;
  // Entry 0 would match, but the count says there are none.
  EFI_CONFIGURATION_TABLE Table[1] = {{gEfiDxeServicesTableGuid, &mFirstDxeTable}};
  Firmware.SystemTable.ConfigurationTable = Table;
  Firmware.SystemTable.NumberOfTableEntries = 0;
  mDxeServices = kStaleDxeServices;
  FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable);
  EXPECT_EQ(mDxeServices, nullptr);
}

TEST(FirmwareServicesStart, NoMatchingEntryLeavesDxeServicesNull) {
  HOST_FIRMWARE Firmware;
  Firmware.ClearConfigurationTable();
  // GUIDs that differ from the DXE services GUID in the first and in the last byte.
  Firmware.AddConfigurationTable(NearDxeGuid(0), &mFirstDxeTable);
  Firmware.AddConfigurationTable(NearDxeGuid(15), &mSecondDxeTable);
  mDxeServices = kStaleDxeServices;
  FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable);
  EXPECT_EQ(mDxeServices, nullptr);
}

TEST(FirmwareServicesStart, TheDxeGuidTwiceGivesTheEarlierEntry) {
  HOST_FIRMWARE Firmware;
  Firmware.ClearConfigurationTable();
  Firmware.AddConfigurationTable(gEfiEventVirtualAddressChangeGuid, &mSecondDxeTable);
  Firmware.AddConfigurationTable(gEfiDxeServicesTableGuid, &mFirstDxeTable);
  Firmware.AddConfigurationTable(gEfiDxeServicesTableGuid, &mSecondDxeTable);
  FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable);
  EXPECT_EQ(mDxeServices, &mFirstDxeTable);
}

TEST(FirmwareServicesStart, RegistersNothing) {
  HOST_FIRMWARE Firmware;
  FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable);
  EXPECT_EQ(Firmware.LiveEventCount(), 0u);
}

TEST(WatchRuntimeServicesAddressChange, RegistersTheNotificationInTheAddressChangeGroupForItsOwner) {
  HOST_FIRMWARE Firmware;
  FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable);
  NOTIFY_EVENT Owner;
  ASSERT_EQ(WatchRuntimeServicesAddressChange(&Owner), EFI_SUCCESS);
  EXPECT_EQ(Owner.Get(), LibraryEvent(Firmware));
  const HOST_EVENT *Event = Firmware.FindEvent(Owner.Get());
  ASSERT_NE(Event, nullptr);
  EXPECT_EQ(Event->Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Event->NotifyTpl, TPL_NOTIFY);
  EXPECT_EQ(Event->NotifyFunction, &RuntimeServicesAddressChangeNotify);
  EXPECT_EQ(Event->NotifyContext, nullptr);
  ASSERT_TRUE(Event->HasGroup);
  EXPECT_EQ(Event->Group, gEfiEventVirtualAddressChangeGuid);
}

TEST(WatchRuntimeServicesAddressChange, AFailedRegistrationReturnsItsStatusAndLeavesTheOwnerEmpty) {
  HOST_FIRMWARE Firmware;
  FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable);
  Firmware.FailEventCreation(1);
  NOTIFY_EVENT Owner;
  EXPECT_EQ(WatchRuntimeServicesAddressChange(&Owner), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Owner);
  EXPECT_EQ(Firmware.LiveEventCount(), 0u);
}

TEST(RuntimeServicesAddressChangeNotify, ConvertsOnlyTheConvertedRuntimeServicesPointer) {
  HOST_FIRMWARE Firmware;
  FirmwareServicesStart(Firmware.ImageHandle, &Firmware.SystemTable);
  RuntimeServicesAddressChangeNotify(nullptr, nullptr);
  EXPECT_EQ(Firmware.ConvertedAddresses, std::vector<VOID **>{reinterpret_cast<VOID **>(&mConvertedRuntimeServices)});
  EXPECT_EQ(reinterpret_cast<UINTN>(mConvertedRuntimeServices),
            reinterpret_cast<UINTN>(&Firmware.RuntimeServices) + HOST_FIRMWARE::kConvertOffset);
  EXPECT_EQ(mRuntimeServices, &Firmware.RuntimeServices);
  EXPECT_EQ(mBootServices, &Firmware.BootServices);
  EXPECT_EQ(mDxeServices, &Firmware.DxeServices);
}

TEST(ImageEntry, SuccessLeavesTheNotificationRegisteredAndTheSwitchConvertsTheRuntimeTable) {
  HOST_FIRMWARE Firmware;
  ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
  EXPECT_NE(LibraryEvent(Firmware), nullptr);
  EXPECT_EQ(Firmware.CloseEventCount(), 0u);
  Firmware.SignalVirtualAddressChange();
  EXPECT_EQ(reinterpret_cast<UINTN>(mConvertedRuntimeServices),
            reinterpret_cast<UINTN>(&Firmware.RuntimeServices) + HOST_FIRMWARE::kConvertOffset);
  EXPECT_EQ(mRuntimeServices, &Firmware.RuntimeServices);
}

TEST(ImageEntry, AllocationFailureClosesTheEventAndReturnsOutOfResources) {
  HOST_FIRMWARE Firmware;
  Firmware.FailAllocation(1);
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(LibraryEvent(Firmware), nullptr);
  EXPECT_EQ(Firmware.LiveEventCount(), 0u);
  EXPECT_EQ(Firmware.CloseEventCount(), 1u);
}

// CloseEvent reporting an error of its own must not change what the entry returns.
EFI_STATUS EFIAPI CloseEventThatFails(EFI_EVENT Event) {
  HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
  Firmware.Calls["CloseEventThatFails"]++;
  EXPECT_TRUE(Firmware.IsLiveEvent(Event));
  return EFI_DEVICE_ERROR;
}

TEST(ImageEntry, ReturnsTheDriverEntrysOwnStatusWhateverCloseEventSays) {
  HOST_FIRMWARE Firmware;
  Firmware.InstallProtocolStatus = EFI_ACCESS_DENIED;
  Firmware.BootServices.CloseEvent = CloseEventThatFails;
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_ACCESS_DENIED);
  // The driver's own two events and the library's.
  EXPECT_EQ(Firmware.CallCount("CloseEventThatFails"), 3u);
}

TEST(ImageEntry, InstallFailureLeavesNoEventBehind) {
  HOST_FIRMWARE Firmware;
  Firmware.InstallProtocolStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Firmware.LiveEventCount(), 0u);
  EXPECT_TRUE(Firmware.HandlesWith(gCapsuleStorageProtocolGuid).empty());
}

// Only an error (most significant bit set) counts as failure; a warning is
// handed back as it is and the notification stays.
TEST(ImageEntry, AWarningIsReturnedUnchangedAndKeepsTheEvent) {
  HOST_FIRMWARE Firmware;
  Firmware.InstallProtocolStatus = EFI_WARN_DELETE_FAILURE;
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_WARN_DELETE_FAILURE);
  EXPECT_NE(LibraryEvent(Firmware), nullptr);
  EXPECT_EQ(Firmware.CloseEventCount(), 0u);
}

// The library's own event only; the driver entry's events are its own
// business (a failure there fails the entry, see the driver entry tests).
TEST(ImageEntry, FailingEventCreationIsIgnored) {
  HOST_FIRMWARE Firmware;
  Firmware.FailEventCreation(1);
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(Firmware.HandlesWith(gCapsuleStorageProtocolGuid).size(), 1u);
  EXPECT_EQ(LibraryEvent(Firmware), nullptr);
  EXPECT_EQ(Firmware.LiveEventCount(), 2u);  // the driver's two
}

// The failed registration leaves nothing to close: the failing entry closes
// the driver's two events only, never an event of someone else, nor NULL.
TEST(ImageEntry, FailingEventCreationAndFailingEntryCloseNoEventOfAnother) {
  HOST_FIRMWARE Firmware;
  EFI_EVENT Other = nullptr;
  ASSERT_EQ(Firmware.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RuntimeServicesAddressChangeNotify,
                                                nullptr, &gEfiEventVirtualAddressChangeGuid, &Other),
            EFI_SUCCESS);
  Firmware.FailEventCreation(1);
  Firmware.InstallProtocolStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Firmware.IsLiveEvent(Other));
  EXPECT_EQ(Firmware.CallCount("CloseEvent"), 2u);
}

}  // namespace
