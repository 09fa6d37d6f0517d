/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The build-time settings are globals; a test that points one elsewhere (a
// text, its configure-time bytes, the converter run at start) puts it back
// when the scope ends.
#ifndef UNIT_SETTING_OVERRIDE_H_
#define UNIT_SETTING_OVERRIDE_H_

#include <CapsuleStorage/Settings.h>
#include <Library/DevicePathText/DevicePathText.h>

template <typename T>
class SETTING_OVERRIDE {
public:
  SETTING_OVERRIDE(T &Setting, T Value) : mSetting(Setting), mSaved(Setting) { Setting = Value; }
  SETTING_OVERRIDE(const SETTING_OVERRIDE &) = delete;
  SETTING_OVERRIDE &operator=(const SETTING_OVERRIDE &) = delete;
  ~SETTING_OVERRIDE() { mSetting = mSaved; }

private:
  T &mSetting;
  T mSaved;
};

// The image as a build with the runtime converter makes it: the texts are
// converted at start, no configure-time bytes.
struct RUNTIME_CONVERTER_BUILD {
  SETTING_OVERRIDE<SETTING_TEXT_CONVERTER> Converter{SettingTextConverter, ConvertTextToDevicePath};
  SETTING_OVERRIDE<const UINT8 *> StorageBytes{StorageDevicePathBytes, nullptr};
  SETTING_OVERRIDE<const UINT8 *> ConnectBytes{ConnectDevicePathBytes, nullptr};
};

// The image as the default build makes it: no converter, the texts' bytes
// as the configure step gave them (NULL here until a test sets them).
struct CONFIGURE_TIME_BUILD {
  SETTING_OVERRIDE<SETTING_TEXT_CONVERTER> Converter{SettingTextConverter, nullptr};
  SETTING_OVERRIDE<const UINT8 *> StorageBytes{StorageDevicePathBytes, nullptr};
  SETTING_OVERRIDE<const UINT8 *> ConnectBytes{ConnectDevicePathBytes, nullptr};
};

#endif
