/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The binary device path of a text setting, as the storage search and the
// connect step take it at start: the bytes the configure step converted the
// text to, or, in a build with the runtime converter, the text converted now.
#ifndef SETTING_DEVICE_PATH_H_
#define SETTING_DEVICE_PATH_H_

#include <Uefi/Uefi.h>

#include <Library/FirmwareServices/PoolBuffer.h>

class SETTING_DEVICE_PATH {
public:
  // The path of the setting Text whose configure-time bytes are Bytes:
  // NULL for a NULL Text; Text converted now when the build has a
  // SettingTextConverter, else Bytes. NULL also when that gives no path:
  // the converter refuses the text or finds no pool, or there are no bytes
  // (the configure step converts every text it compiles in, so only a text
  // a test sets has none). A path converted now is freed with the owner.
  EFI_DEVICE_PATH_PROTOCOL *Take(const CHAR16 *Text, const UINT8 *Bytes);
  // What the last Take gave (NULL before the first). Mutable for the boot
  // services that take the path so; they only read it.
  EFI_DEVICE_PATH_PROTOCOL *Get() const { return mPath; }

private:
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> mConverted;
  EFI_DEVICE_PATH_PROTOCOL *mPath = nullptr;
};

#endif
