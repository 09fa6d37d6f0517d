// SPDX-License-Identifier: BSD-2-Clause-Patent
// The XXH64 a save or a load takes over every byte of the image, by the
// driver's calculator, against one plain pass of 64-bit loads over the same
// bytes (their sum): the ratio is what the digest costs next to reading the
// image once. Both loops are scalar, as the firmware's code is.
#include <Library/FirmwareServices/Xxh64.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int64_t kOneMebibyte = 1 << 20;
constexpr int64_t kImageSize = 32 << 20;  // the largest image the driver stores

std::vector<UINT8> MakeImage(UINTN Size) {
  std::vector<UINT8> Image(Size);
  for (UINTN Index = 0; Index < Image.size(); Index++) {
    Image[Index] = static_cast<UINT8>(Index * 7);
  }
  return Image;
}

void BM_Xxh64Calculator(benchmark::State &State) {
  const UINTN Size = static_cast<UINTN>(State.range(0));
  const std::vector<UINT8> Image = MakeImage(Size);
  for (auto _ : State) {
    XXH64_CALCULATOR Digest;
    Digest.Add(Image.data(), Image.size());
    benchmark::DoNotOptimize(Digest.Value());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

// One 64-bit load and add per word. Vectorising is kept off so that the
// pass reads the bytes the way the digest does, a word at a time.
void BM_PlainWordSum(benchmark::State &State) {
  const UINTN Size = static_cast<UINTN>(State.range(0));
  const std::vector<UINT8> Image = MakeImage(Size);
  for (auto _ : State) {
    const UINT8 *Bytes = Image.data();
    benchmark::DoNotOptimize(Bytes);
    UINT64 Sum = 0;
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
    for (UINTN Offset = 0; Offset < Size; Offset += 8) {
      UINT64 Word;
      std::memcpy(&Word, Bytes + Offset, sizeof(Word));
      Sum += Word;
    }
    const UINT64 Result = Sum;  // a copy, so that Sum itself stays in a register
    benchmark::DoNotOptimize(Result);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

BENCHMARK(BM_Xxh64Calculator)->Arg(kOneMebibyte)->Arg(kImageSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWordSum)->Arg(kOneMebibyte)->Arg(kImageSize)->Unit(benchmark::kMicrosecond);

}  // namespace
