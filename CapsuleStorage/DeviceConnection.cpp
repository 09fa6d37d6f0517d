// SPDX-License-Identifier: BSD-2-Clause-Patent
// Binding drivers to the controllers on the way to storage: every controller
// while the DXE dispatcher keeps finding drivers, or only the controllers
// along the configured connect path; then one second for the devices to
// settle.
#include "DeviceConnection.h"

#include "SettingDevicePath.h"
#include "Settings.h"

#include <Library/DevicePath/DevicePathLib.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/HandleBuffer.h>
#include <Library/FirmwareServices/Trace.h>

namespace {

constexpr UINT32 kPciRootBridgeHid = 0x0A0341D0;  // EISA compressed "PNP0A03"
constexpr UINTN kAcpiHidOffset = 4;

// Without a DXE services table no driver can be dispatched: that reads as a
// Dispatch that found nothing new (EFI_NOT_FOUND, as Dispatch says it).
EFI_STATUS DispatchDrivers() {
  if (mDxeServices == nullptr) {
    return EFI_NOT_FOUND;
  }
  return mDxeServices->Dispatch();
}

BOOLEAN IsPciRootBridgeNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_DP &&
         DevicePathNodeLength(Node) >= kAcpiHidOffset + sizeof(UINT32) &&
         ReadUnaligned<UINT32>(reinterpret_cast<const UINT8 *>(Node) + kAcpiHidOffset) == kPciRootBridgeHid;
}

BOOLEAN IsPciNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_PCI_DP;
}

// Connects every handle recursively, again with a fresh handle list after
// each Dispatch that found new drivers. It ends because the dispatcher runs
// out of drivers to dispatch.
VOID ConnectAllControllers() {
  for (;;) {
    {
      HANDLE_BUFFER Handles;
      EFI_STATUS Status = Handles.Locate(AllHandles, nullptr);
      if (EFI_ERROR(Status)) {
        Trace("connect: no handle list", TRACE_STATUS{Status});
        return;
      }
      for (EFI_HANDLE Handle : Handles) {
        // Most handles have no driver to bind (EFI_NOT_FOUND); the search
        // afterwards sees what did start.
        (void)mBootServices->ConnectController(Handle, nullptr, nullptr, TRUE);
      }
    }
    // EFI_NOT_FOUND: no new driver, so another pass would connect nothing new.
    if (EFI_ERROR(DispatchDrivers())) {
      return;
    }
  }
}

}  // namespace

VOID ConnectStorageDevices() {
  if (ConnectDevicePathText != nullptr) {
    SETTING_DEVICE_PATH Path;
    if (Path.Take(ConnectDevicePathText, ConnectDevicePathBytes) != nullptr) {
      EFI_HANDLE Handle = nullptr;
      // A path not (or not wholly) there is no failure of the operation: the
      // partition search after it reports what is missing.
      EFI_STATUS Status = ConnectDevicePath(Path.Get(), &Handle, ConnectRecursively);
      Trace("connect", ConnectDevicePathText, TRACE_STATUS{Status});
    } else {
      Trace("connect device path", ConnectDevicePathText, "does not convert");
    }
    // For drivers the connected controllers made dispatchable; "nothing new"
    // (EFI_NOT_FOUND) is the usual answer.
    (void)DispatchDrivers();
  } else {
    Trace("connect every controller");
    ConnectAllControllers();
  }
  // Stall always succeeds.
  (void)mBootServices->Stall(CONNECT_SETTLE_MICROSECONDS);
}

EFI_STATUS ConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *Handle, BOOLEAN Recursive) {
  if (DevicePath == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Handle = nullptr;

  if (IsPciRootBridgeNode(DevicePath)) {
    EFI_DEVICE_PATH_PROTOCOL *Next = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(NextDevicePathNode(DevicePath));
    if (IsPciNode(Next)) {
      ConnectPciRootBridges(Next);
    }
  }

  EFI_HANDLE Previous = nullptr;
  BOOLEAN ConnectRecursive = FALSE;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
    // With arguments that are never NULL, LocateDevicePath fails only with
    // EFI_NOT_FOUND: no handle lies on any part of the path.
    EFI_STATUS Status = mBootServices->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    BOOLEAN WholePathMatched = IsDevicePathEnd(Remaining);
    if (WholePathMatched) {
      ConnectRecursive = Recursive;
    }
    ConnectControllerWithDispatch(*Handle, WholePathMatched ? nullptr : Remaining, ConnectRecursive);
    // No progress: the handle the last pass connected is still the one
    // that matches most of the path.
    if (WholePathMatched || *Handle == Previous) {
      return EFI_SUCCESS;
    }
    Previous = *Handle;
  }
}

VOID ConnectPciRootBridges(EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (RemainingDevicePath == nullptr) {
    return;
  }
  HANDLE_BUFFER Handles;
  EFI_STATUS Status = Handles.Locate(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid);
  if (EFI_ERROR(Status)) {
    Trace("connect: no PCI root bridge", TRACE_STATUS{Status});
    return;
  }
  for (EFI_HANDLE Handle : Handles) {
    // A bridge with no such device on its bus refuses; the walk after this
    // finds the handles the others created.
    (void)mBootServices->ConnectController(Handle, nullptr, RemainingDevicePath, FALSE);
  }
}

VOID ConnectControllerWithDispatch(EFI_HANDLE ControllerHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                   BOOLEAN Recursive) {
  while (EFI_ERROR(mBootServices->ConnectController(ControllerHandle, nullptr, RemainingDevicePath, Recursive))) {
    // No new driver: none will start this controller now.
    if (EFI_ERROR(DispatchDrivers())) {
      return;
    }
  }
}
