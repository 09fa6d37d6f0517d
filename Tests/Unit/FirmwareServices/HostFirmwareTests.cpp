// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host test firmware itself: every later test leans on its pool
// accounting, failure injection, handle database and events, so the places
// where it must catch a fault are checked here.
#include <HostFirmware/HostFirmware.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

EFI_GUID kProtocolA = {0xA0A0A0A0, 0xA0A0, 0xA0A0, {0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0}};
EFI_GUID kProtocolB = {0xB0B0B0B0, 0xB0B0, 0xB0B0, {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0}};
EFI_GUID kGroup = {0x6F6F6F6F, 0x6F6F, 0x6F6F, {0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F}};

TEST(HostFirmware, AnUnexpectedServiceFailsTheTestWithItsName) {
  HOST_FIRMWARE Firmware;
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_NONFATAL_FAILURE(Status = Firmware.BootServices.Stall(10), "Stall");
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_NONFATAL_FAILURE(Status = Firmware.RuntimeServices.GetVariable(nullptr, nullptr, nullptr, nullptr, nullptr),
                          "GetVariable");
  auto Schedule = reinterpret_cast<EFI_STATUS(EFIAPI *)()>(Firmware.DxeServices.Schedule);
  EXPECT_NONFATAL_FAILURE(Status = Schedule(), "Schedule");
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_EQ(Firmware.CallCount("Stall"), 1u);
}

TEST(HostFirmware, FreePoolOfAForeignPointerIsAFailureNotACrash) {
  HOST_FIRMWARE Firmware;
  UINT8 NotPool[8];
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_NONFATAL_FAILURE(Status = Firmware.BootServices.FreePool(NotPool), "not a live pool buffer");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
}

TEST(HostFirmware, AWritePastTheEndOfAPoolBufferFailsWhenItIsFreed) {
  HOST_FIRMWARE Firmware;
  VOID *Buffer = nullptr;
  ASSERT_EQ(Firmware.BootServices.AllocatePool(EfiBootServicesData, 5, &Buffer), EFI_SUCCESS);
  static_cast<UINT8 *>(Buffer)[5] = 0;
  EXPECT_NONFATAL_FAILURE(Firmware.BootServices.FreePool(Buffer), "written past its end");
}

TEST(HostFirmware, PoolIsCountedPerMemoryType) {
  HOST_FIRMWARE Firmware;
  VOID *Boot = nullptr;
  VOID *Runtime = nullptr;
  ASSERT_EQ(Firmware.BootServices.AllocatePool(EfiBootServicesData, 10, &Boot), EFI_SUCCESS);
  ASSERT_EQ(Firmware.BootServices.AllocatePool(EfiRuntimeServicesData, 30, &Runtime), EFI_SUCCESS);
  EXPECT_EQ(Firmware.LivePool(EfiBootServicesData).Bytes, 10u);
  EXPECT_EQ(Firmware.LivePool(EfiRuntimeServicesData).Bytes, 30u);
  EXPECT_EQ(Firmware.LivePool().Buffers, 2u);
  EXPECT_EQ(Firmware.LivePool().Bytes, 40u);
  ASSERT_EQ(Firmware.BootServices.FreePool(Boot), EFI_SUCCESS);
  EXPECT_EQ(Firmware.LivePool(EfiBootServicesData).Buffers, 0u);
  EXPECT_EQ(Firmware.FreePoolCount(), 1u);
}

// Which of five allocations succeed after each kind of injected failure.
std::vector<bool> FiveAllocations(HOST_FIRMWARE &Firmware) {
  std::vector<bool> Succeeded;
  for (int Index = 0; Index < 5; Index++) {
    VOID *Buffer = nullptr;
    Succeeded.push_back(Firmware.BootServices.AllocatePool(EfiBootServicesData, 4, &Buffer) == EFI_SUCCESS);
  }
  return Succeeded;
}

TEST(HostFirmware, FailAllocationFailsOnlyTheNthFromNow) {
  HOST_FIRMWARE Firmware;
  FiveAllocations(Firmware);
  Firmware.FailAllocation(2);
  EXPECT_EQ(FiveAllocations(Firmware), (std::vector<bool>{true, false, true, true, true}));
}

TEST(HostFirmware, FailAllocationsFromFailsEveryOneFromTheNthOn) {
  HOST_FIRMWARE Firmware;
  FiveAllocations(Firmware);
  Firmware.FailAllocationsFrom(3);
  EXPECT_EQ(FiveAllocations(Firmware), (std::vector<bool>{true, true, false, false, false}));
  Firmware.FailAllocationsFrom(0);
  EXPECT_EQ(FiveAllocations(Firmware), (std::vector<bool>(5, true)));
}

TEST(HostFirmware, LocateHandleBufferGivesAPoolArrayInCreationOrder) {
  HOST_FIRMWARE Firmware;
  int A1 = 0, A2 = 0, B1 = 0;
  EFI_HANDLE First = Firmware.CreateHandle();
  EFI_HANDLE Second = Firmware.CreateHandle();
  Firmware.InstallProtocol(Second, kProtocolA, &A2);
  Firmware.InstallProtocol(First, kProtocolA, &A1);
  Firmware.InstallProtocol(First, kProtocolB, &B1);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Firmware.BootServices.LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Handles[0], First);
  EXPECT_EQ(Handles[1], Second);
  EXPECT_EQ(Firmware.LivePool(EfiBootServicesData).Bytes, 2 * sizeof(EFI_HANDLE));
  ASSERT_EQ(Firmware.BootServices.FreePool(Handles), EFI_SUCCESS);

  ASSERT_EQ(Firmware.BootServices.LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
  EXPECT_EQ(Count, 3u);  // the image handle too
  EXPECT_EQ(Handles[0], Firmware.ImageHandle);
  ASSERT_EQ(Firmware.BootServices.FreePool(Handles), EFI_SUCCESS);

  VOID *Interface = nullptr;
  EXPECT_EQ(Firmware.BootServices.LocateProtocol(&kProtocolA, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &A1);
  EXPECT_EQ(Firmware.BootServices.HandleProtocol(Second, &kProtocolB, &Interface), EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
}

TEST(HostFirmware, LocateHandleBufferWithNoMatchIsNotFound) {
  HOST_FIRMWARE Firmware;
  UINTN Count = 7;
  EFI_HANDLE *Handles = reinterpret_cast<EFI_HANDLE *>(&Count);
  EXPECT_EQ(Firmware.BootServices.LocateHandleBuffer(ByProtocol, &kProtocolB, nullptr, &Count, &Handles),
            EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Handles, nullptr);
  EXPECT_EQ(Firmware.LivePool().Buffers, 0u);
}

TEST(HostFirmware, InstallProtocolInterfaceWithANullHandleCreatesOne) {
  HOST_FIRMWARE Firmware;
  int Interface = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Firmware.BootServices.InstallProtocolInterface(&Handle, &kProtocolA, EFI_NATIVE_INTERFACE, &Interface),
            EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Firmware.FindProtocol(Handle, kProtocolA), &Interface);
  // The same protocol twice on one handle is refused.
  EXPECT_EQ(Firmware.BootServices.InstallProtocolInterface(&Handle, &kProtocolA, EFI_NATIVE_INTERFACE, &Interface),
            EFI_INVALID_PARAMETER);
}

TEST(HostFirmware, ConvertPointerMovesByTheOffsetAndRecordsTheAddress) {
  HOST_FIRMWARE Firmware;
  int Target = 0;
  VOID *Pointer = &Target;
  VOID *Null = nullptr;
  ASSERT_EQ(Firmware.RuntimeServices.ConvertPointer(0, &Pointer), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<UINTN>(Pointer), reinterpret_cast<UINTN>(&Target) + HOST_FIRMWARE::kConvertOffset);
  EXPECT_EQ(Firmware.RuntimeServices.ConvertPointer(0, &Null), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Firmware.ConvertedAddresses, (std::vector<VOID **>{&Pointer, &Null}));
}

struct NOTIFY_LOG {
  std::vector<int> Calls;
  EFI_EVENT CloseOnNotify = nullptr;
};

NOTIFY_LOG mNotifyLog;

VOID EFIAPI NotifyOne(EFI_EVENT, VOID *) {
  mNotifyLog.Calls.push_back(1);
  if (mNotifyLog.CloseOnNotify != nullptr) {
    HOST_FIRMWARE::Current().BootServices.CloseEvent(mNotifyLog.CloseOnNotify);
  }
}

VOID EFIAPI NotifyTwo(EFI_EVENT, VOID *) { mNotifyLog.Calls.push_back(2); }

TEST(HostFirmware, SignallingAGroupRunsOnlyItsLiveMembers) {
  HOST_FIRMWARE Firmware;
  mNotifyLog = NOTIFY_LOG();
  EFI_EVENT One = nullptr, Two = nullptr, Outside = nullptr;
  ASSERT_EQ(Firmware.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NotifyOne, nullptr, &kGroup, &One),
            EFI_SUCCESS);
  ASSERT_EQ(Firmware.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NotifyTwo, nullptr, &kGroup, &Two),
            EFI_SUCCESS);
  ASSERT_EQ(Firmware.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NotifyTwo, nullptr,
                                                &gEfiEventVirtualAddressChangeGuid, &Outside),
            EFI_SUCCESS);
  Firmware.SignalEventGroup(kGroup);
  EXPECT_EQ(mNotifyLog.Calls, (std::vector<int>{1, 2}));

  // A member closed by an earlier notification is not notified.
  mNotifyLog.Calls.clear();
  mNotifyLog.CloseOnNotify = Two;
  ASSERT_EQ(Firmware.BootServices.SignalEvent(One), EFI_SUCCESS);
  EXPECT_EQ(mNotifyLog.Calls, (std::vector<int>{1}));
  EXPECT_FALSE(Firmware.IsLiveEvent(Two));
  EXPECT_EQ(Firmware.LiveEventCount(), 2u);
}

TEST(HostFirmware, TheConfigurationTableStartsWithTheDxeServicesAndFollowsChanges) {
  HOST_FIRMWARE Firmware;
  ASSERT_EQ(Firmware.SystemTable.NumberOfTableEntries, 1u);
  EXPECT_EQ(Firmware.SystemTable.ConfigurationTable[0].VendorGuid, gEfiDxeServicesTableGuid);
  EXPECT_EQ(Firmware.SystemTable.ConfigurationTable[0].VendorTable, &Firmware.DxeServices);
  EXPECT_EQ(Firmware.DxeServices.Dispatch(), EFI_NOT_FOUND);
  Firmware.RemoveConfigurationTable(gEfiDxeServicesTableGuid);
  EXPECT_EQ(Firmware.SystemTable.NumberOfTableEntries, 0u);
  EXPECT_EQ(Firmware.SystemTable.ConfigurationTable, nullptr);
}

}  // namespace
