// SPDX-License-Identifier: BSD-2-Clause-Patent
// Packing and unpacking the stored image: one 32 MiB capsule and twenty
// 1 MiB capsules. Packing is the one copy of the data a save makes, so it is
// timed against memcpy of the same bytes in the same loop; unpacking walks
// the headers of the image in place and copies nothing.
#include <CapsuleStorage/CapsuleContainer.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;

struct CAPSULE_SET {
  std::vector<UINT8> Memory;  // the capsules back to back, as a caller holds them
  std::vector<EFI_CAPSULE_HEADER *> List;
  UINTN ImageSize = 0;
};

CAPSULE_SET MakeCapsules(UINTN Count, UINT32 CapsuleSize) {
  CAPSULE_SET Set;
  Set.Memory.resize(Count * CapsuleSize);
  for (UINTN Index = 0; Index < Set.Memory.size(); Index++) {
    Set.Memory[Index] = static_cast<UINT8>(Index * 7);
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_CAPSULE_HEADER Header = {
        {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, static_cast<UINT8>(Index)}}, 28, 0, CapsuleSize};
    UINT8 *Capsule = Set.Memory.data() + Index * CapsuleSize;
    std::memcpy(Capsule, &Header, sizeof(Header));
    Set.List.push_back(reinterpret_cast<EFI_CAPSULE_HEADER *>(Capsule));
  }
  Set.ImageSize = Count * CapsuleSize + (Count > 1 ? sizeof(CAPSULE_LIST_HEADER) : 0);
  return Set;
}

double Seconds(CLOCK::time_point Start, CLOCK::time_point End) {
  return std::chrono::duration<double>(End - Start).count();
}

VOID Report(benchmark::State &State, UINTN Bytes, double Timed, double Memcpy) {
  double Total = static_cast<double>(Bytes) * static_cast<double>(State.iterations());
  State.SetBytesProcessed(static_cast<int64_t>(Total));
  State.counters["BytesPerSecond"] = benchmark::Counter(Total / Timed);
  State.counters["MemcpyBytesPerSecond"] = benchmark::Counter(Total / Memcpy);
  // Time of the operation over time of memcpy of the same bytes: 1 is as
  // fast as memcpy, 2 twice as slow.
  State.counters["TimeRatioToMemcpy"] = benchmark::Counter(Timed / Memcpy);
}

VOID BM_PackCapsules(benchmark::State &State) {
  CAPSULE_SET Set = MakeCapsules(static_cast<UINTN>(State.range(0)), static_cast<UINT32>(State.range(1)));
  std::vector<UINT8> Image(Set.ImageSize, 0);
  std::vector<UINT8> Copy(Set.ImageSize, 0);
  double Packing = 0;
  double Copying = 0;
  for (auto _ : State) {
    UINTN Size = Image.size();
    CLOCK::time_point Start = CLOCK::now();
    EFI_STATUS Status = PackCapsules(Image.data(), &Size, Set.List.data(), Set.List.size());
    benchmark::ClobberMemory();
    CLOCK::time_point Packed = CLOCK::now();
    std::memcpy(Copy.data(), Set.Memory.data(), Set.Memory.size());
    benchmark::ClobberMemory();
    CLOCK::time_point Copied = CLOCK::now();
    if (Status != EFI_SUCCESS || Size != Set.ImageSize) {
      State.SkipWithError("PackCapsules failed");
      break;
    }
    Packing += Seconds(Start, Packed);
    Copying += Seconds(Packed, Copied);
    State.SetIterationTime(Seconds(Start, Packed));
  }
  Report(State, Set.Memory.size(), Packing, Copying);
}

// Unpacking takes far less time than a copy, so a copy in every iteration
// would swamp the run: memcpy of the same bytes is timed a few times in the
// same run instead, before the walk is timed.
VOID BM_UnpackCapsules(benchmark::State &State) {
  CAPSULE_SET Set = MakeCapsules(static_cast<UINTN>(State.range(0)), static_cast<UINT32>(State.range(1)));
  std::vector<UINT8> Image(Set.ImageSize, 0);
  UINTN Size = Image.size();
  if (PackCapsules(Image.data(), &Size, Set.List.data(), Set.List.size()) != EFI_SUCCESS) {
    State.SkipWithError("PackCapsules failed");
    return;
  }
  std::vector<UINT8> Copy(Set.ImageSize, 0);
  constexpr int kCopies = 8;
  CLOCK::time_point CopyStart = CLOCK::now();
  for (int Index = 0; Index < kCopies; Index++) {
    std::memcpy(Copy.data(), Image.data(), Image.size());
    benchmark::ClobberMemory();
  }
  double CopySeconds = Seconds(CopyStart, CLOCK::now()) / kCopies;

  VOID *Capsules[MAX_STORED_CAPSULES];
  CLOCK::time_point Start = CLOCK::now();
  for (auto _ : State) {
    CAPSULE_IMAGE_LAYOUT Layout;
    EFI_STATUS Status = ParseCapsuleImage(Image.data(), Image.size(), &Layout);
    if (Status != EFI_SUCCESS || Layout.Count != Set.List.size()) {
      State.SkipWithError("ParseCapsuleImage failed");
      break;
    }
    ListCapsules(Image.data(), &Layout, Capsules);
    benchmark::DoNotOptimize(Capsules);
    benchmark::ClobberMemory();
  }
  double Unpacking = Seconds(Start, CLOCK::now());
  Report(State, Image.size(), Unpacking, CopySeconds * static_cast<double>(State.iterations()));
}

// {capsules, bytes each}
BENCHMARK(BM_PackCapsules)->Args({1, 32 << 20})->Args({20, 1 << 20})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackCapsules)->Args({1, 32 << 20})->Args({20, 1 << 20})->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
