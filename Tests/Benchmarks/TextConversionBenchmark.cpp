// SPDX-License-Identifier: BSD-2-Clause-Patent
// Time per node of ConvertTextToDevicePath on paths of 10 to 10,000 nodes:
// "PciRoot(0x0)" followed by "Pci(0x1C,0x2)" nodes. The goal is a time per
// node at 10,000 nodes within twice that at 10. For comparison, the same
// path built by appending node after node with AppendDeviceNode, which
// copies the whole path each time.
#include <HostFirmware/HostFirmware.h>
#include <Library/DevicePathText/DevicePathText.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Bytes per binary node, counting its 4-byte header: an ACPI node adds two 32-bit fields, a PCI
// node one byte each for function and device.
constexpr UINTN kPciRootNodeLength = 12;
constexpr UINTN kPciNodeLength = 6;

// The root counts as a node, so the loop starts at 1: Nodes = 10 gives the root and nine Pci
// nodes.
std::u16string PathText(int64_t Nodes) {
  std::u16string Text = u"PciRoot(0x0)";
  for (int64_t Index = 1; Index < Nodes; Index++) {
    Text += u"/Pci(0x1C,0x2)";
  }
  return Text;
}

// The rate flag multiplies Nodes by the iteration count and divides by the elapsed time; kInvert
// turns that into seconds per node, comparable across path lengths.
VOID SetPerNodeCounters(benchmark::State &State, int64_t Nodes) {
  State.counters["nodes"] = static_cast<double>(Nodes);
  State.counters["time_per_node"] = benchmark::Counter(
      static_cast<double>(Nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

VOID BM_ConvertTextToDevicePath(benchmark::State &State) {
  HOST_FIRMWARE Firmware;
  mBootServices = &Firmware.BootServices;
  int64_t Nodes = State.range(0);
  const std::u16string Text = PathText(Nodes);
  // The last 4 bytes are the end node: 10 nodes give 12 + 9 * 6 + 4 = 70.
  const UINTN ExpectedSize = kPciRootNodeLength + static_cast<UINTN>(Nodes - 1) * kPciNodeLength + 4;

  // One untimed conversion checks the size first, so a text that converts to something else is
  // reported instead of timed.
  EFI_DEVICE_PATH_PROTOCOL *Check = ConvertTextToDevicePath(Text.c_str());
  UINTN Size = GetDevicePathSize(Check);
  if (Check != nullptr) {
    mBootServices->FreePool(Check);
  }
  if (Size != ExpectedSize) {
    State.SkipWithError("PciRoot or Pci is not converted to its node: is the keyword table complete?");
    mBootServices = nullptr;
    return;
  }

  for (auto _ : State) {
    EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Text.c_str());
    benchmark::DoNotOptimize(Path);
    mBootServices->FreePool(Path);
  }
  SetPerNodeCounters(State, Nodes);
  // Firmware is local, so the global pointer into it must be cleared before it goes out of scope.
  mBootServices = nullptr;
}
BENCHMARK(BM_ConvertTextToDevicePath)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

VOID BM_AppendDeviceNodeOneByOne(benchmark::State &State) {
  HOST_FIRMWARE Firmware;
  mBootServices = &Firmware.BootServices;
  int64_t Nodes = State.range(0);
  const UINT8 Node[] = {0x01, 0x01, 0x06, 0x00, 0x02, 0x1C};

  for (auto _ : State) {
    EFI_DEVICE_PATH_PROTOCOL *Path = AppendDeviceNode(nullptr, nullptr);
    for (int64_t Index = 0; Index < Nodes; Index++) {
      EFI_DEVICE_PATH_PROTOCOL *Longer =
          AppendDeviceNode(Path, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node));
      // The append returns a new buffer and leaves the old one to the caller. Freeing it here,
      // inside the timed loop, keeps just one path live between steps.
      mBootServices->FreePool(Path);
      Path = Longer;
    }
    benchmark::DoNotOptimize(Path);
    mBootServices->FreePool(Path);
  }
  SetPerNodeCounters(State, Nodes);
  mBootServices = nullptr;
}
BENCHMARK(BM_AppendDeviceNodeOneByOne)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
