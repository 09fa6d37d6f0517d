// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CRC-32 a save or a load takes over every byte of the image, by the
// driver's eight-tables calculator, against memcpy of the same 32 MiB: the
// ratio is what the check costs next to a transfer that runs at memory speed.
#include <HostFirmware/HostFirmware.h>
#include <Library/FirmwareServices/Crc32.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr UINTN kImageSize = 32u << 20;

std::vector<UINT8> MakeImage() {
  std::vector<UINT8> Image(kImageSize);
  for (UINTN Index = 0; Index < Image.size(); Index++) {
    Image[Index] = static_cast<UINT8>(Index * 7);
  }
  return Image;
}

void BM_Crc32ByTables(benchmark::State &State) {
  HOST_FIRMWARE Firmware;
  mBootServices = &Firmware.BootServices;
  const std::vector<UINT8> Image = MakeImage();
  for (auto _ : State) {
    CRC32_CALCULATOR Crc;
    Crc.Add(Image.data(), Image.size());
    benchmark::DoNotOptimize(Crc.Value());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kImageSize));
  mBootServices = nullptr;
}

void BM_MemcpySameBytes(benchmark::State &State) {
  const std::vector<UINT8> Image = MakeImage();
  std::vector<UINT8> Copy(kImageSize);
  for (auto _ : State) {
    UINT8 *Destination = Copy.data();
    benchmark::DoNotOptimize(Destination);
    std::memcpy(Destination, Image.data(), Image.size());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kImageSize));
}

BENCHMARK(BM_Crc32ByTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
