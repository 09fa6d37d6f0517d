// SPDX-License-Identifier: BSD-2-Clause-Patent
// Converts arbitrary input, read as UCS-2 little-endian text, with
// ConvertTextToDevicePath. The text sits in a buffer that ends right after
// its NUL, so a read past it is a heap overflow. Every result must be a well
// formed path filling its pool buffer exactly, and the pool must be back
// where it started once the result is freed.
#include "FuzzFirmware.h"

#include <Library/DevicePath/DevicePathLib.h>
#include <Library/DevicePathText/DevicePathText.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  HOST_FIRMWARE &Firmware = FuzzFirmware();
  size_t Characters = Size / 2;
  std::vector<CHAR16> Text(Characters + 1);
  for (size_t Index = 0; Index < Characters; Index++) {
    Text[Index] = static_cast<CHAR16>(Data[2 * Index] | (Data[2 * Index + 1] << 8));
  }
  Text[Characters] = u'\0';
  const std::vector<CHAR16> Original = Text;

  HOST_POOL_COUNT Before = Firmware.LivePool();
  EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Text.data());
  FUZZ_CHECK(Text == Original);
  if (Path != nullptr) {
    FUZZ_CHECK(IsDevicePathWellFormed(Path));
    UINTN PathSize = GetDevicePathSize(Path);
    FUZZ_CHECK(PathSize >= 4);
    FUZZ_CHECK(PathSize == Firmware.LivePoolSize(Path));
    mBootServices->FreePool(Path);
  }
  HOST_POOL_COUNT After = Firmware.LivePool();
  FUZZ_CHECK(After.Buffers == Before.Buffers && After.Bytes == Before.Bytes);
  return 0;
}
