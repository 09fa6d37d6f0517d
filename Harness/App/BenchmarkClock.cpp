// SPDX-License-Identifier: BSD-2-Clause-Patent
// The benchmark's clock: the time stamp counter, whose rate the firmware does
// not tell, measured against Stall.
#include "Benchmark.h"

UINT64 ReadTimeStamp() {
  UINT32 Low;
  UINT32 High;
  // lfence: the counter is read only once the work before it is done.
  __asm__ volatile("lfence\n\trdtsc" : "=a"(Low), "=d"(High) : : "memory");
  return (static_cast<UINT64>(High) << 32) | Low;
}

UINT64 MeasureTimeStampRate(HARNESS_CONTEXT *Context) {
  constexpr UINTN kStallMicroseconds = 50000;
  UINT64 Rates[3];
  for (UINT64 &Rate : Rates) {
    const UINT64 Start = ReadTimeStamp();
    Context->BootServices->Stall(kStallMicroseconds);
    Rate = (ReadTimeStamp() - Start) * (1000000 / kStallMicroseconds);
  }
  // The middle value, so one disturbed measurement does not count.
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    for (UINTN Index = 0; Index + 1 < 3; Index++) {
      if (Rates[Index] > Rates[Index + 1]) {
        const UINT64 Larger = Rates[Index];
        Rates[Index] = Rates[Index + 1];
        Rates[Index + 1] = Larger;
      }
    }
  }
  return Rates[1];
}
