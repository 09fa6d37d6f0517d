// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory primitives by region size: the word paths (ZeroBuffer, forward
// CopyBuffer) against the byte paths (backward CopyBuffer, CompareBuffer).
#include <Library/FirmwareServices/FirmwareServices.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The region starts one byte into the arena, so no access is aligned.
constexpr UINTN kOffset = 1;

void BM_ZeroBuffer(benchmark::State &State) {
  const UINTN Length = static_cast<UINTN>(State.range(0));
  std::vector<UINT8> Arena(Length + kOffset + 1);
  for (auto _ : State) {
    benchmark::DoNotOptimize(ZeroBuffer(Arena.data() + kOffset, Length));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Length));
}

void BM_CopyBufferForward(benchmark::State &State) {
  const UINTN Length = static_cast<UINTN>(State.range(0));
  std::vector<UINT8> Source(Length + kOffset, 0x5A);
  std::vector<UINT8> Destination(Length + kOffset);
  for (auto _ : State) {
    benchmark::DoNotOptimize(CopyBuffer(Destination.data() + kOffset, Source.data() + kOffset, Length));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Length));
}

// The destination starts inside the source: the byte-by-byte backward path.
void BM_CopyBufferBackward(benchmark::State &State) {
  const UINTN Length = static_cast<UINTN>(State.range(0));
  std::vector<UINT8> Arena(Length + 16, 0x5A);
  for (auto _ : State) {
    benchmark::DoNotOptimize(CopyBuffer(Arena.data() + 8, Arena.data(), Length));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Length));
}

// Equal regions, so every byte is compared.
void BM_CompareBuffer(benchmark::State &State) {
  const UINTN Length = static_cast<UINTN>(State.range(0));
  std::vector<UINT8> First(Length, 0x5A);
  std::vector<UINT8> Second(Length, 0x5A);
  for (auto _ : State) {
    benchmark::DoNotOptimize(CompareBuffer(First.data(), Second.data(), Length));
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Length));
}

// From a GUID to a capsule image of a few MiB.
BENCHMARK(BM_ZeroBuffer)->Arg(16)->Arg(4096)->Arg(4 << 20);
BENCHMARK(BM_CopyBufferForward)->Arg(16)->Arg(4096)->Arg(4 << 20);
BENCHMARK(BM_CopyBufferBackward)->Arg(16)->Arg(4096)->Arg(4 << 20);
BENCHMARK(BM_CompareBuffer)->Arg(16)->Arg(4096)->Arg(4 << 20);

}  // namespace
