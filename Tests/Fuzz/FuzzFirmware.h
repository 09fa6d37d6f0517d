/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The host firmware the fuzz targets run on: one instance for the whole run,
// made current on first use, with the pool the targets check for leaks.
#ifndef FUZZ_FIRMWARE_H_
#define FUZZ_FIRMWARE_H_

#include <HostFirmware/HostFirmware.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <cstdio>
#include <cstdlib>

inline HOST_FIRMWARE &FuzzFirmware() {
  static HOST_FIRMWARE *Firmware = [] {
    HOST_FIRMWARE *Instance = new HOST_FIRMWARE();
    mBootServices = &Instance->BootServices;
    return Instance;
  }();
  return *Firmware;
}

// A broken promise of the code under test: report it and stop, so the
// fuzzer keeps the input as a crash.
#define FUZZ_CHECK(Condition)                                                               \
  do {                                                                                      \
    if (!(Condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #Condition);  \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

#endif
