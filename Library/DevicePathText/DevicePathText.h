/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Conversion of UEFI text device paths into binary device paths.
#ifndef DEVICE_PATH_TEXT_H_
#define DEVICE_PATH_TEXT_H_

#include <Library/DevicePath/DevicePathLib.h>

// The binary path of a text of nodes separated by '/' (',' ends an
// instance), in a new pool buffer; NULL for NULL or empty text, for lack of
// memory, or when a node cannot be built. An unbalanced node and everything
// after it are dropped; text without a known keyword becomes a file path node.
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath(const CHAR16 *TextDevicePath);
// One node from its text, in a new pool buffer; NULL as above.
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDeviceNode(const CHAR16 *TextDeviceNode);

#endif
