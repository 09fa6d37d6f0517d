/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The build-time settings. Their values come from the build
// (CapsuleStorageSettings.cpp is generated from the CMake cache); the host
// tests may point them elsewhere for one test.
#ifndef CAPSULE_STORAGE_SETTINGS_H_
#define CAPSULE_STORAGE_SETTINGS_H_

#include <Uefi/UefiBaseTypes.h>
#include <Uefi/UefiDevicePath.h>

// Text device path below which the system partition must lie; NULL: any.
extern const CHAR16 *StorageDevicePathText;
// Text device path of the controllers to connect; NULL: every controller.
extern const CHAR16 *ConnectDevicePathText;
// Whether the connect path is connected recursively.
extern BOOLEAN ConnectRecursively;

// The two texts as binary device paths, converted by the configure step
// with the driver's own converter: what the storage search and the connect
// step use. NULL where the text is NULL, and in a build with the runtime
// converter (CapsuleStorageRuntimeConverter), which converts the texts at
// start instead.
extern const UINT8 *StorageDevicePathBytes;
extern const UINT8 *ConnectDevicePathBytes;

// The converter run on a text at start: ConvertTextToDevicePath in a build
// with the runtime converter, NULL in every other (whose image then does
// not contain the converter at all).
typedef EFI_DEVICE_PATH_PROTOCOL *(*SETTING_TEXT_CONVERTER)(const CHAR16 *Text);
extern SETTING_TEXT_CONVERTER SettingTextConverter;

#endif
