// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where a text setting's binary path comes from: the configure step's bytes,
// or the runtime converter in a build that carries it.
#include "SettingDevicePath.h"

#include "Settings.h"

EFI_DEVICE_PATH_PROTOCOL *SETTING_DEVICE_PATH::Take(const CHAR16 *Text, const UINT8 *Bytes) {
  mConverted.Reset(nullptr);
  mPath = nullptr;
  if (Text == nullptr) {
    return nullptr;
  }
  if (SettingTextConverter != nullptr) {
    mConverted.Reset(SettingTextConverter(Text));
    mPath = mConverted.Get();
  } else {
    // The bytes are the image's own data, and the path is never written through.
    mPath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes));
  }
  return mPath;
}
