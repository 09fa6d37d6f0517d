/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Binding drivers to the controllers on the way to storage. Connection is
// best effort by design: most handles have no driver to bind, and a
// controller that does not start simply shows no system partition. Failures
// are therefore absorbed here, and the partition search that follows judges
// what came up (and reports EFI_NOT_FOUND when nothing did).
#ifndef DEVICE_CONNECTION_H_
#define DEVICE_CONNECTION_H_

#include <Uefi/Uefi.h>

// One second, waited after every connection pass.
#define CONNECT_SETTLE_MICROSECONDS 1000000u

// With ConnectDevicePathText set: connects along its path (the bytes the
// configure step converted it to, or the text converted now in a build with
// the runtime converter; recursively at its end when ConnectRecursively is
// set), then runs the dispatcher once; a setting that gives no path
// connects nothing but still dispatches.
// Otherwise: connects every handle recursively, again after each Dispatch
// that found new drivers. Either way it then waits
// CONNECT_SETTLE_MICROSECONDS. Nothing it calls can fail the operation.
VOID ConnectStorageDevices();

// Walks DevicePath from the handle that matches most of it: each pass
// connects that handle towards the rest of the path (through
// ConnectControllerWithDispatch), until a handle matches the whole path,
// which is connected with Recursive, or a pass makes no progress. A path that
// starts with PciRoot(...)/Pci(...) first has every PCI root bridge connected
// towards its PCI node. *Handle is the handle reached last.
// EFI_SUCCESS: the walk reached the whole path or stopped making progress.
// EFI_NOT_FOUND: no handle lies on the path at all (*Handle is NULL).
// EFI_INVALID_PARAMETER: DevicePath or Handle is NULL; nothing is called.
EFI_STATUS ConnectDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *Handle, BOOLEAN Recursive);

// Connects every PCI root bridge, not recursively, towards
// RemainingDevicePath (which starts at a PCI node), so that the bridges
// create the handles the walk then follows. A bridge that does not connect
// does not stop the others; without root bridges (or with a NULL path) it
// does nothing.
VOID ConnectPciRootBridges(EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);

// Connects ControllerHandle towards RemainingDevicePath (NULL: all its
// children) with Recursive; while that fails, runs the dispatcher and tries
// again. It ends once the connection succeeds or the dispatcher finds no new
// driver (or the firmware has no DXE services table); the caller learns the
// outcome from the handles it finds afterwards.
VOID ConnectControllerWithDispatch(EFI_HANDLE ControllerHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                   BOOLEAN Recursive);

#endif
