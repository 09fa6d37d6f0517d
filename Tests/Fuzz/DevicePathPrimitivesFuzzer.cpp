// SPDX-License-Identifier: BSD-2-Clause-Patent
// Feeds arbitrary binary paths to the primitives. The input's first byte
// splits the rest into two paths; each is shaped so that walking it by
// Length stays inside its buffer and meets an end node there (the primitives'
// contract), but keeps every other byte, malformed lengths included. The
// results are checked against what the walk says they must be.
#include "FuzzFirmware.h"

#include <Library/DevicePath/DevicePathLib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<UINT8> ShapePath(const uint8_t *Data, size_t Size) {
  std::vector<UINT8> Bytes(Data, Data + Size);
  size_t Offset = 0;
  for (;;) {
    if (Size - Offset < 4) {
      Bytes.resize(Offset);
      break;
    }
    if (Bytes[Offset] == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Bytes;  // an end node of any Length; only its Length is compared
    }
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if (Length < 4) {
      break;  // the walk stops here
    }
    if (Length > Size - Offset) {
      Length = Size - Offset;
      Bytes[Offset + 2] = static_cast<UINT8>(Length);
      Bytes[Offset + 3] = static_cast<UINT8>(Length >> 8);
    }
    Offset += Length;
  }
  const UINT8 End[] = {0x7F, 0xFF, 0x04, 0x00};
  Bytes.insert(Bytes.end(), End, End + 4);
  return Bytes;
}

// What the walk says: the size, or 0 when the path is not well formed.
size_t ReferenceSize(const std::vector<UINT8> &Bytes) {
  size_t Offset = 0;
  for (;;) {
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if (Bytes[Offset] == 0x7F && Bytes[Offset + 1] == 0xFF) {
      return Length == 4 ? Offset + 4 : 0;
    }
    if (Length < 4) {
      return 0;
    }
    Offset += Length;
  }
}

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const std::vector<UINT8> &Bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

std::vector<UINT8> Take(HOST_FIRMWARE &Firmware, EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<UINT8> Bytes;
  if (Path != nullptr) {
    FUZZ_CHECK(IsDevicePathWellFormed(Path));
    UINTN Size = GetDevicePathSize(Path);
    FUZZ_CHECK(Size == Firmware.LivePoolSize(Path));
    const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
    Bytes.assign(Start, Start + Size);
    mBootServices->FreePool(Path);
  }
  return Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  HOST_FIRMWARE &Firmware = FuzzFirmware();
  size_t Split = Data[0] * (Size - 1) / 256;
  const std::vector<UINT8> First = ShapePath(Data + 1, Split);
  const std::vector<UINT8> Second = ShapePath(Data + 1 + Split, Size - 1 - Split);
  const std::vector<UINT8> FirstCopy = First;
  const std::vector<UINT8> SecondCopy = Second;
  HOST_POOL_COUNT Before = Firmware.LivePool();

  size_t FirstSize = ReferenceSize(First);
  size_t SecondSize = ReferenceSize(Second);
  FUZZ_CHECK(IsDevicePathWellFormed(AsPath(First)) == (FirstSize != 0 ? TRUE : FALSE));
  FUZZ_CHECK(GetDevicePathSize(AsPath(First)) == FirstSize);
  FUZZ_CHECK(GetDevicePathSize(AsPath(Second)) == SecondSize);

  std::vector<UINT8> Joined = Take(Firmware, AppendDevicePath(AsPath(First), AsPath(Second)));
  if (FirstSize == 0 || SecondSize == 0) {
    FUZZ_CHECK(Joined.empty());
  } else {
    FUZZ_CHECK(Joined.size() == FirstSize + SecondSize - 4);
    FUZZ_CHECK(std::memcmp(Joined.data(), First.data(), FirstSize - 4) == 0);
    FUZZ_CHECK(std::memcmp(Joined.data() + FirstSize - 4, Second.data(), SecondSize) == 0);
  }

  // The second buffer's first node, when it lies inside its buffer.
  size_t NodeLength = Second[2] | (Second[3] << 8);
  if (NodeLength <= Second.size()) {
    std::vector<UINT8> Appended = Take(Firmware, AppendDeviceNode(AsPath(First), AsPath(Second)));
    bool IsEnd = Second[0] == 0x7F && Second[1] == 0xFF;
    if (FirstSize == 0 || NodeLength < 4 || (IsEnd && NodeLength != 4)) {
      FUZZ_CHECK(Appended.empty());
    } else if (IsEnd) {
      FUZZ_CHECK(Appended == std::vector<UINT8>(First.begin(), First.begin() + FirstSize));
    } else {
      FUZZ_CHECK(Appended.size() == FirstSize + NodeLength);
      FUZZ_CHECK(std::memcmp(Appended.data(), First.data(), FirstSize - 4) == 0);
      FUZZ_CHECK(std::memcmp(Appended.data() + FirstSize - 4, Second.data(), NodeLength) == 0);
      FUZZ_CHECK(std::memcmp(Appended.data() + FirstSize - 4 + NodeLength, &kEndOfPathNode, 4) == 0);
    }
  }
  FUZZ_CHECK(Take(Firmware, AppendDeviceNode(AsPath(First), nullptr)).size() == FirstSize);
  FUZZ_CHECK(Take(Firmware, AppendDevicePath(nullptr, AsPath(Second))).size() == SecondSize);

  FUZZ_CHECK(First == FirstCopy && Second == SecondCopy);
  HOST_POOL_COUNT After = Firmware.LivePool();
  FUZZ_CHECK(After.Buffers == Before.Buffers && After.Bytes == Before.Bytes);
  return 0;
}
