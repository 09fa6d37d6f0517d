// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device connection on host devices: every controller while the dispatcher
// finds drivers, the walk along a connect path with the PCI root bridge
// pre-connect (the path converted at start, and as the configure step's
// bytes), the retry through Dispatch, and the one-second settle.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <CapsuleStorage/DeviceConnection.h>
#include <CapsuleStorage/Settings.h>
#include <HostFirmware/HostDevices.h>
#include <HostFirmware/HostFirmware.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Unit/SettingOverride.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using BYTES = std::vector<UINT8>;
using HostDevicePath::Path;

// PciRoot(0x0), PciRoot(0x1): ACPI node, HID PNP0A03 (0x0A0341D0), UID.
const BYTES kPciRoot0 = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};
// Only the UID dword at offset 8 differs from kPciRoot0, so a match that ignored the UID would
// take one bridge for the other.
const BYTES kPciRoot1 = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x01, 0x00, 0x00, 0x00};
// Pci(0x4,0x0), Pci(0x0,0x0): hardware / PCI, Function then Device.
const BYTES kPci4 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x04};
const BYTES kPci0 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x00};
const BYTES kEndOnly = {0x7F, 0xFF, 0x04, 0x00};

class DeviceConnectionTest : public ::testing::Test {
protected:
  VOID SetUp() override {
    Devices.Attach(Firmware);
    ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    // Counted after ImageEntry, so that pool which the entry point keeps does not show up as a
    // difference in TearDown.
    BootPoolBefore = Firmware.LivePool(EfiBootServicesData);
    SavedConnectText = ConnectDevicePathText;
    SavedRecursive = ConnectRecursively;
    // A null text selects the mode that connects all handles. Tests of the path walk set their own
    // text afterwards.
    ConnectDevicePathText = nullptr;
    ConnectRecursively = FALSE;
  }

  // Connection frees its handle arrays and the converted connect path.
  VOID TearDown() override {
    ConnectDevicePathText = SavedConnectText;
    ConnectRecursively = SavedRecursive;
    HOST_POOL_COUNT Now = Firmware.LivePool(EfiBootServicesData);
    // Buffers and Bytes are both compared: freeing one buffer while leaking another of a different
    // size keeps the count equal but changes the bytes.
    EXPECT_EQ(Now.Buffers, BootPoolBefore.Buffers);
    EXPECT_EQ(Now.Bytes, BootPoolBefore.Bytes);
  }

  // Controllers that a bus driver finds: connecting the parent creates the
  // child handle, once.
  VOID AddChildOnConnect(EFI_HANDLE Parent, const BYTES &ChildPath) {
    // One pending child per parent; a second call for the same parent before it is connected
    // replaces the first path. The hook looks the parent up in the shared map, so children
    // registered for other parents stay pending.
    Children[Parent] = ChildPath;
    Devices.OnConnect = [this](EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
      auto Child = Children.find(Controller);
      if (Child != Children.end()) {
        // The path is copied out because erase destroys the map element that Child refers to.
        BYTES ChildPath = Child->second;
        // With the entry gone, a later connect of the same parent finds no child and only returns
        // success. This matters because the walk can connect a parent more than once.
        Children.erase(Child);
        Devices.AddController(ChildPath);
      }
      return EFI_SUCCESS;
    };
  }

  // The tests give the connect path as text, converted at start as in the
  // runtime converter's build; ConfigureTimeBytesConnectAsTheTextConvertedAtStart
  // holds the configure step's bytes to the same calls.
  RUNTIME_CONVERTER_BUILD Build;
  // Declared before Devices, so it is destroyed after the devices that are attached to it.
  HOST_FIRMWARE Firmware;
  HOST_DEVICES Devices;
  HOST_POOL_COUNT BootPoolBefore;
  const CHAR16 *SavedConnectText = nullptr;
  BOOLEAN SavedRecursive = FALSE;
  // Children not yet created, keyed by the parent handle whose connect brings them.
  std::map<EFI_HANDLE, BYTES> Children;
};

TEST_F(DeviceConnectionTest, WithoutAConnectPathEveryHandleIsConnectedRecursivelyThenDispatchThenTheStall) {
  Devices.AddController(Path({kPciRoot0}));
  Devices.AddController(Path({kPciRoot0, kPci4}));
  // Taken before the call as the expected order. It holds more than the two controllers added
  // above, since the image handle is in the list too.
  std::vector<EFI_HANDLE> Handles = Firmware.Handles();
  UINTN ConnectsAtDispatch = 0;
  // Starts at 1 so that the check for 0 below fails if the dispatch hook never runs.
  UINTN StallsAtDispatch = 1;
  Devices.OnDispatch = [&](UINTN) {
    ConnectsAtDispatch = Devices.ConnectCalls.size();
    StallsAtDispatch = Devices.Stalls.size();
  };

  ConnectStorageDevices();

  ASSERT_EQ(Devices.ConnectCalls.size(), Handles.size());
  for (UINTN Index = 0; Index < Handles.size(); Index++) {
    EXPECT_EQ(Devices.ConnectCalls[Index].Controller, Handles[Index]);
    EXPECT_FALSE(Devices.ConnectCalls[Index].HasRemainingPath);
    EXPECT_EQ(Devices.ConnectCalls[Index].Recursive, TRUE);
  }
  // DispatchResults is left empty, so the first dispatch reports nothing found and the loop ends
  // after one pass.
  EXPECT_EQ(Devices.DispatchCount, 1u);
  EXPECT_EQ(ConnectsAtDispatch, Handles.size());
  EXPECT_EQ(StallsAtDispatch, 0u);
  // The wait is given in microseconds: 1000000 is one second.
  EXPECT_EQ(Devices.Stalls, std::vector<UINTN>{1000000});
  EXPECT_EQ(Firmware.CallCount("LocateDevicePath"), 0u);
}

TEST_F(DeviceConnectionTest, DispatchIsRepeatedWhileItFindsDriversWithAFreshHandleListEachPass) {
  EFI_HANDLE Root = Devices.AddController(Path({kPciRoot0}));
  // The first dispatch brings a driver whose controller appears at once.
  Devices.DispatchResults = {EFI_SUCCESS, EFI_SUCCESS};
  EFI_HANDLE Appeared = nullptr;
  // Only the difference counts, because calls made before this point are in the total as well.
  UINTN HandleBuffersBefore = Firmware.CallCount("LocateHandleBuffer");
  // Runs inside the dispatch, after the handles of that pass were connected, so the new controller
  // can first be seen by the next pass.
  Devices.OnDispatch = [&](UINTN CallNumber) {
    if (CallNumber == 1) {
      Appeared = Devices.AddController(Path({kPciRoot1}));
    }
  };

  ConnectStorageDevices();

  // Two queued successes each cause another pass, and the third dispatch finds nothing and ends
  // the loop. Root is there for passes 1 to 3 and gets three connects; Appeared joins after
  // dispatch 1 and gets two, in passes 2 and 3.
  EXPECT_EQ(Devices.DispatchCount, 3u);
  EXPECT_EQ(Firmware.CallCount("LocateHandleBuffer") - HandleBuffersBefore, 3u);
  EXPECT_EQ(Devices.ConnectCount(Root), 3u);
  EXPECT_EQ(Devices.ConnectCount(Firmware.ImageHandle), 3u);
  EXPECT_EQ(Devices.ConnectCount(Appeared), 2u);
  // One wait after the last pass, not one for each pass.
  EXPECT_EQ(Devices.Stalls, std::vector<UINTN>{1000000});
}

TEST_F(DeviceConnectionTest, FailedHandleListEndsTheRepetitionBeforeDispatch) {
  Devices.AddController(Path({kPciRoot0}));
  Devices.DispatchResults = {EFI_SUCCESS};
  // The next pool allocation fails, which is the one for the handle list. The success queued above
  // would show up as a dispatch if the loop went on without a list.
  Firmware.FailAllocation(1);

  ConnectStorageDevices();

  EXPECT_TRUE(Devices.ConnectCalls.empty());
  EXPECT_EQ(Devices.DispatchCount, 0u);
  EXPECT_EQ(Devices.Stalls, std::vector<UINTN>{1000000});
}

TEST_F(DeviceConnectionTest, WithoutADxeServicesTableNothingIsDispatched) {
  Devices.AddController(Path({kPciRoot0}));
  Devices.DispatchResults = {EFI_SUCCESS, EFI_SUCCESS};
  // Cleared after SetUp, so the entry point has already run with the table in place.
  mDxeServices = nullptr;

  ConnectStorageDevices();
  // Exactly one connect for each handle means a single pass, although two successes are queued
  // that would have caused more.
  EXPECT_EQ(Devices.ConnectCalls.size(), Firmware.Handles().size());

  // The same condition for the other mode, where the dispatch follows the path walk instead of the
  // handle loop.
  ConnectDevicePathText = u"PciRoot(0x0)";
  ConnectStorageDevices();

  EXPECT_EQ(Devices.DispatchCount, 0u);
  EXPECT_EQ(Devices.Stalls, (std::vector<UINTN>{1000000, 1000000}));
}

TEST_F(DeviceConnectionTest, StallHappensOnEveryCall) {
  ConnectStorageDevices();
  ConnectDevicePathText = u"PciRoot(0x0)";
  ConnectStorageDevices();
  ConnectStorageDevices();

  EXPECT_EQ(Devices.Stalls, (std::vector<UINTN>{1000000, 1000000, 1000000}));
  // One call without a path and two with a path that no handle matches: 3 x 1000000 microseconds,
  // so neither the mode nor a failed walk skips the wait.
  EXPECT_EQ(Devices.ClockMicroseconds, 3000000u);
}

// Adds a BOOLEAN parameter to the fixture, which the test uses as the value of ConnectRecursively.
class DeviceConnectionRecursiveTest : public DeviceConnectionTest, public ::testing::WithParamInterface<BOOLEAN> {};

TEST_P(DeviceConnectionRecursiveTest, AlreadyConnectedPathTakesOnePassAndOneConnectWithTheSetting) {
  EFI_HANDLE Controller = Devices.AddController(Path({kPciRoot0, kPci4}));
  ConnectDevicePathText = u"PciRoot(0x0)/Pci(0x4,0x0)";
  ConnectRecursively = GetParam();

  ConnectStorageDevices();

  // The controller carries the whole path, so the first lookup leaves nothing over and the walk
  // needs no second pass.
  EXPECT_EQ(Devices.LocateDevicePathCount, 1u);
  ASSERT_EQ(Devices.ConnectCalls.size(), 1u);
  EXPECT_EQ(Devices.ConnectCalls[0].Controller, Controller);
  EXPECT_FALSE(Devices.ConnectCalls[0].HasRemainingPath);
  // The setting reaches ConnectController only for a full match, as here; the partial matches in
  // the tests below are connected with FALSE.
  EXPECT_EQ(Devices.ConnectCalls[0].Recursive, GetParam());
  // Dispatch once after the path, whatever it found.
  EXPECT_EQ(Devices.DispatchCount, 1u);
  EXPECT_EQ(Devices.Stalls, std::vector<UINTN>{1000000});
}

INSTANTIATE_TEST_SUITE_P(Setting, DeviceConnectionRecursiveTest, ::testing::Values(FALSE, TRUE));

TEST_F(DeviceConnectionTest, RootBridgesArePreConnectedTowardsThePciNodeThenThePathIsWalked) {
  EFI_HANDLE Root0 = Devices.AddPciRootBridge(Path({kPciRoot0}));
  EFI_HANDLE Root1 = Devices.AddPciRootBridge(Path({kPciRoot1}));
  // Devices are numbered in the order they are added: Root0 is 0, Root1 is 1, the bridge created
  // by this hook becomes 2 and the device behind it 3.
  AddChildOnConnect(Root0, Path({kPciRoot0, kPci4}));
  ConnectDevicePathText = u"PciRoot(0x0)/Pci(0x4,0x0)/Pci(0x0,0x0)";
  ConnectRecursively = TRUE;
  // The bridge found on PciRoot(0x0)/Pci(0x4,0x0) brings the device behind it.
  Devices.OnConnect = [&, Connect = Devices.OnConnect](EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                                       BOOLEAN Recursive) {
    // The count is tested first, so Handle(2) is asked for only once the bridge exists. Adding the
    // device raises the count to 4, which keeps it from being added twice.
    if (Devices.DeviceCount() == 3 && Controller == Devices.Handle(2)) {
      Devices.AddController(Path({kPciRoot0, kPci4, kPci0}));
    }
    // The hook installed by AddChildOnConnect was copied into Connect before this one replaced it,
    // and it still creates the bridge when Root0 is connected.
    return Connect(Controller, Remaining, Recursive);
  };

  ConnectStorageDevices();

  const BYTES FromThePciNode = {0x01, 0x01, 0x06, 0x00, 0x00, 0x04, 0x01, 0x01,
                                0x06, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  // What is left once Pci(0x4,0x0) is matched: the last 6-byte PCI node and the 4-byte end node.
  const BYTES LastPciNode = {0x01, 0x01, 0x06, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  // Two calls from the pre-connect and two from the walk. Root0 does not occur in the walk,
  // because the bridge it created is already a longer match at the first lookup.
  ASSERT_EQ(Devices.ConnectCalls.size(), 4u);
  // Every root bridge, towards the PCI node, not recursively.
  EXPECT_EQ(Devices.ConnectCalls[0].Controller, Root0);
  EXPECT_EQ(Devices.ConnectCalls[1].Controller, Root1);
  for (UINTN Index = 0; Index < 2; Index++) {
    EXPECT_TRUE(Devices.ConnectCalls[Index].HasRemainingPath);
    EXPECT_EQ(Devices.ConnectCalls[Index].RemainingPath, FromThePciNode);
    EXPECT_EQ(Devices.ConnectCalls[Index].Recursive, FALSE);
  }
  // The walk: the bridge the pre-connect created, towards the rest, with the
  // partial-match flag FALSE; then the whole path with the setting.
  EXPECT_EQ(Devices.ConnectCalls[2].Controller, Devices.Handle(2));
  EXPECT_EQ(Devices.ConnectCalls[2].RemainingPath, LastPciNode);
  EXPECT_EQ(Devices.ConnectCalls[2].Recursive, FALSE);
  EXPECT_EQ(Devices.ConnectCalls[3].Controller, Devices.Handle(3));
  EXPECT_FALSE(Devices.ConnectCalls[3].HasRemainingPath);
  EXPECT_EQ(Devices.ConnectCalls[3].Recursive, TRUE);
  // The first lookup finds the bridge, whose connect creates the device, and the second finds the
  // device with nothing left over.
  EXPECT_EQ(Devices.LocateDevicePathCount, 2u);
}

TEST_F(DeviceConnectionTest, OnlyARootBridgeFollowedByAPciNodeIsPreConnected) {
  Devices.AddPciRootBridge(Path({kPciRoot0}));
  // An ACPI node of another HID (PNP0A08, the PCI Express root bridge, also
  // in its extended form) first; a root bridge followed by a controller
  // node, or by the end node; a PCI node first.
  for (const CHAR16 *Text : {u"Acpi(PNP0A08,0x0)/Pci(0x4,0x0)", u"PcieRoot(0x0)/Pci(0x4,0x0)",
                             u"PciRoot(0x0)/Ctrl(0x0)", u"PciRoot(0x0)", u"Pci(0x4,0x0)/Pci(0x0,0x0)"}) {
    // The pre-connect has to list the root bridge handles, so an unchanged LocateHandleBuffer
    // count shows that it was skipped. The count is read again for each text because all of them
    // run on the same firmware.
    UINTN HandleBuffersBefore = Firmware.CallCount("LocateHandleBuffer");
    ConnectDevicePathText = Text;
    ConnectStorageDevices();
    EXPECT_EQ(Firmware.CallCount("LocateHandleBuffer"), HandleBuffersBefore);
  }
}

TEST_F(DeviceConnectionTest, WalkStopsWhenAPassMakesNoProgress) {
  EFI_HANDLE Root = Devices.AddController(Path({kPciRoot0}));
  BYTES Full = Path({kPciRoot0, kPci4, kPci0});
  // A value that is no real handle, so that the check below shows the walk has written its result.
  EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(0x1);

  // Success although the full path is never reached: the root was found and its connects
  // succeeded. Callers learn how far the walk got from Handle, not from the status.
  EXPECT_EQ(ConnectDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Full.data()), &Handle, TRUE), EFI_SUCCESS);

  // Two passes find the root; the partial match never connects recursively.
  EXPECT_EQ(Devices.LocateDevicePathCount, 2u);
  EXPECT_EQ(Handle, Root);
  ASSERT_EQ(Devices.ConnectCalls.size(), 2u);
  for (const HOST_CONNECT_CALL &Call : Devices.ConnectCalls) {
    EXPECT_EQ(Call.Controller, Root);
    EXPECT_EQ(Call.RemainingPath, Path({kPci4, kPci0}));
    EXPECT_EQ(Call.Recursive, FALSE);
  }
}

TEST_F(DeviceConnectionTest, WalkFollowsTheHandlesTheConnectionsCreate) {
  EFI_HANDLE Root = Devices.AddController(Path({kPciRoot0}));
  AddChildOnConnect(Root, Path({kPciRoot0, kPci4}));
  BYTES Full = Path({kPciRoot0, kPci4});
  EFI_HANDLE Handle = nullptr;

  EXPECT_EQ(ConnectDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Full.data()), &Handle, TRUE), EFI_SUCCESS);

  // The first pass finds only Root, and its connect creates the child. The second pass matches the
  // whole path, so Handle is the child and not the root where the walk began.
  EXPECT_EQ(Handle, Devices.Handle(1));
  ASSERT_EQ(Devices.ConnectCalls.size(), 2u);
  EXPECT_EQ(Devices.ConnectCalls[0].Controller, Root);
  EXPECT_EQ(Devices.ConnectCalls[0].RemainingPath, Path({kPci4}));
  EXPECT_EQ(Devices.ConnectCalls[0].Recursive, FALSE);
  EXPECT_EQ(Devices.ConnectCalls[1].Controller, Devices.Handle(1));
  EXPECT_FALSE(Devices.ConnectCalls[1].HasRemainingPath);
  EXPECT_EQ(Devices.ConnectCalls[1].Recursive, TRUE);
}

TEST_F(DeviceConnectionTest, PathThatNoHandleStartsIsNotFound) {
  // Differs from the wanted path in the UID alone, which must be enough to prevent a match.
  Devices.AddController(Path({kPciRoot1}));
  BYTES Full = Path({kPciRoot0, kPci4});
  EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(0x1);

  EXPECT_EQ(ConnectDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Full.data()), &Handle, FALSE),
            EFI_NOT_FOUND);
  // The output is cleared on failure, so a caller does not keep the stale value passed in.
  EXPECT_EQ(Handle, nullptr);
  EXPECT_TRUE(Devices.ConnectCalls.empty());

  // Through ConnectStorageDevices the failure is absorbed: the dispatch and
  // the settle wait still follow.
  ConnectDevicePathText = u"PciRoot(0x0)/Pci(0x4,0x0)";
  ConnectStorageDevices();
  EXPECT_EQ(Devices.DispatchCount, 1u);
  EXPECT_EQ(Devices.Stalls, std::vector<UINTN>{1000000});
}

TEST_F(DeviceConnectionTest, UnparsableConnectTextConnectsNothingButDispatchesAndStalls) {
  Devices.AddController(Path({kPciRoot0}));
  ConnectDevicePathText = u"";

  ConnectStorageDevices();
  {
    // Without the converter a text without bytes gives no path either.
    CONFIGURE_TIME_BUILD ConfigureTime;
    ConnectDevicePathText = u"PciRoot(0x0)";
    ConnectStorageDevices();
  }

  EXPECT_EQ(Devices.LocateDevicePathCount, 0u);
  EXPECT_TRUE(Devices.ConnectCalls.empty());
  EXPECT_EQ(Devices.DispatchCount, 2u);
  EXPECT_EQ(Devices.Stalls, (std::vector<UINTN>{1000000, 1000000}));
}

// The same setting twice on the same devices: first its text converted at
// start, then, in the default build, the bytes the configure step gives for
// it (worked out by hand). Both make the same calls.
TEST_F(DeviceConnectionTest, ConfigureTimeBytesConnectAsTheTextConvertedAtStart) {
  EFI_HANDLE Root = Devices.AddPciRootBridge(Path({kPciRoot0}));
  EFI_HANDLE Controller = Devices.AddController(Path({kPciRoot0, kPci4}));
  ConnectDevicePathText = u"PciRoot(0x0)/Pci(0x4,0x0)";
  ConnectRecursively = TRUE;

  ConnectStorageDevices();
  const std::vector<HOST_CONNECT_CALL> AtStart = Devices.ConnectCalls;
  Devices.ConnectCalls.clear();
  {
    CONFIGURE_TIME_BUILD ConfigureTime;
    const BYTES Bytes = Path({kPciRoot0, kPci4});
    SETTING_OVERRIDE<const UINT8 *> ConnectBytes(ConnectDevicePathBytes, Bytes.data());
    ConnectStorageDevices();
  }

  // The root bridge towards the PCI node, then the controller recursively.
  ASSERT_EQ(AtStart.size(), 2u);
  EXPECT_EQ(AtStart[0].Controller, Root);
  EXPECT_EQ(AtStart[0].RemainingPath, Path({kPci4}));
  EXPECT_EQ(AtStart[1].Controller, Controller);
  EXPECT_FALSE(AtStart[1].HasRemainingPath);
  EXPECT_EQ(AtStart[1].Recursive, TRUE);
  ASSERT_EQ(Devices.ConnectCalls.size(), AtStart.size());
  for (UINTN Index = 0; Index < AtStart.size(); Index++) {
    EXPECT_EQ(Devices.ConnectCalls[Index].Controller, AtStart[Index].Controller) << "call " << Index;
    EXPECT_EQ(Devices.ConnectCalls[Index].HasRemainingPath, AtStart[Index].HasRemainingPath) << "call " << Index;
    EXPECT_EQ(Devices.ConnectCalls[Index].RemainingPath, AtStart[Index].RemainingPath) << "call " << Index;
    EXPECT_EQ(Devices.ConnectCalls[Index].Recursive, AtStart[Index].Recursive) << "call " << Index;
  }
  EXPECT_EQ(Devices.LocateDevicePathCount, 2u);
  EXPECT_EQ(Devices.DispatchCount, 2u);
  EXPECT_EQ(Devices.Stalls, (std::vector<UINTN>{1000000, 1000000}));
}

TEST_F(DeviceConnectionTest, ConnectRetriesThroughDispatchUntilItSucceeds) {
  EFI_HANDLE Controller = Devices.AddController(Path({kPciRoot0}));
  // The driver for the controller arrives with the second dispatch.
  Devices.DispatchResults = {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS};
  // Reads the live dispatch count: the connects made after 0 and 1 dispatches fail, and the one
  // after 2 succeeds.
  Devices.OnConnect = [&](EFI_HANDLE, const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
    return Devices.DispatchCount >= 2 ? EFI_SUCCESS : EFI_NOT_FOUND;
  };
  BYTES Remaining = Path({kPci4});

  ConnectControllerWithDispatch(Controller, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Remaining.data()), TRUE);

  // Connect, dispatch, connect, dispatch, connect makes three connects and two dispatches. The
  // third queued success stays unused, because the successful connect ends the loop.
  EXPECT_EQ(Devices.DispatchCount, 2u);
  ASSERT_EQ(Devices.ConnectCalls.size(), 3u);
  for (const HOST_CONNECT_CALL &Call : Devices.ConnectCalls) {
    EXPECT_EQ(Call.Controller, Controller);
    // Each retry repeats the same request, with remaining path and recursive flag unchanged.
    EXPECT_EQ(Call.RemainingPath, Remaining);
    EXPECT_EQ(Call.Recursive, TRUE);
  }
}

TEST_F(DeviceConnectionTest, ConnectThatKeepsFailingEndsWhenDispatchFindsNothing) {
  EFI_HANDLE Controller = Devices.AddController(Path({kPciRoot0}));
  Devices.DispatchResults = {EFI_SUCCESS};
  // A status other than EFI_NOT_FOUND, which is retried as well.
  Devices.OnConnect = [](EFI_HANDLE, const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) { return EFI_DEVICE_ERROR; };

  ConnectControllerWithDispatch(Controller, nullptr, FALSE);
  // The first failure leads to a dispatch that succeeds, so the connect is tried again. The second
  // leads to a dispatch that finds nothing, and the loop gives up.
  EXPECT_EQ(Devices.ConnectCalls.size(), 2u);
  EXPECT_EQ(Devices.DispatchCount, 2u);

  // Without a DXE services table the first failure ends it.
  mDxeServices = nullptr;
  ConnectControllerWithDispatch(Controller, nullptr, FALSE);
  // The counts carry on from above: one more connect and no further dispatch.
  EXPECT_EQ(Devices.ConnectCalls.size(), 3u);
  EXPECT_EQ(Devices.DispatchCount, 2u);
}

// Each bridge gets its connect towards the PCI node, the later ones also
// after an earlier one refused it; with no path or no bridge nothing is
// connected.
TEST_F(DeviceConnectionTest, EveryRootBridgeIsConnectedWhateverAnEarlierOneSays) {
  BYTES Remaining = Path({kPci4});
  auto *RemainingPath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Remaining.data());
  // No root bridge is registered yet, so there is nothing to connect even with a valid path.
  ConnectPciRootBridges(RemainingPath);
  EXPECT_TRUE(Devices.ConnectCalls.empty());

  EFI_HANDLE Root0 = Devices.AddPciRootBridge(Path({kPciRoot0}));
  EFI_HANDLE Root1 = Devices.AddPciRootBridge(Path({kPciRoot1}));
  ConnectPciRootBridges(nullptr);
  EXPECT_TRUE(Devices.ConnectCalls.empty());

  Devices.OnConnect = [&](EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
    return Controller == Root0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  };
  ConnectPciRootBridges(RemainingPath);
  // One call for each bridge: the refusal by Root0 neither stops the loop nor causes a second try.
  ASSERT_EQ(Devices.ConnectCalls.size(), 2u);
  EXPECT_EQ(Devices.ConnectCalls[0].Controller, Root0);
  EXPECT_EQ(Devices.ConnectCalls[1].Controller, Root1);
  for (const HOST_CONNECT_CALL &Call : Devices.ConnectCalls) {
    EXPECT_EQ(Call.RemainingPath, Remaining);
    EXPECT_EQ(Call.Recursive, FALSE);
  }
}

TEST_F(DeviceConnectionTest, NullArgumentsAreRefused) {
  BYTES Full = Path({kPciRoot0});
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(ConnectDevicePath(nullptr, &Handle, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConnectDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Full.data()), nullptr, FALSE),
            EFI_INVALID_PARAMETER);
  // The arguments are checked before any lookup, so neither refused call reached LocateDevicePath.
  EXPECT_EQ(Devices.LocateDevicePathCount, 0u);
}

}  // namespace
