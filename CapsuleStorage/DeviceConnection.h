/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Binding drivers to the controllers on the way to storage.
#ifndef DEVICE_CONNECTION_H_
#define DEVICE_CONNECTION_H_

#include <Uefi/Uefi.h>

// One second, waited after every connection pass.
#define CONNECT_SETTLE_MICROSECONDS 1000000u

EFI_STATUS ConnectStorageDevices();
EFI_STATUS ConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *Handle, BOOLEAN Recursive);
EFI_STATUS ConnectPciRootBridges(EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS ConnectControllerWithDispatch(EFI_HANDLE ControllerHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                         BOOLEAN Recursive);

#endif
