/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The three build-time settings. Their values come from the build
// (CapsuleStorageSettings.cpp is generated from the CMake cache); the host
// tests may point them elsewhere for one test.
#ifndef CAPSULE_STORAGE_SETTINGS_H_
#define CAPSULE_STORAGE_SETTINGS_H_

#include <Uefi/UefiBaseTypes.h>

// Text device path below which the system partition must lie; NULL: any.
extern const CHAR16 *StorageDevicePathText;
// Text device path of the controllers to connect; NULL: every controller.
extern const CHAR16 *ConnectDevicePathText;
// Whether the connect path is connected recursively.
extern BOOLEAN ConnectRecursively;

#endif
