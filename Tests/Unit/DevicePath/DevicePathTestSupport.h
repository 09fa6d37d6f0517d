/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Shared by the device path tests: a fixture on the host firmware that
// checks the pool is back where it started, paths written as byte lists,
// and the nodes the frame tests are built from.
#ifndef DEVICE_PATH_TEST_SUPPORT_H_
#define DEVICE_PATH_TEST_SUPPORT_H_

#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/TestText.h>
#include <Library/DevicePath/DevicePathLib.h>
#include <Library/DevicePathText/DevicePathText.h>
#include <Library/DevicePathText/TextParsers.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

using PATH_BYTES = std::vector<UINT8>;

inline PATH_BYTES Concat(std::initializer_list<PATH_BYTES> Parts) {
  PATH_BYTES Result;
  for (const PATH_BYTES &Part : Parts) {
    Result.insert(Result.end(), Part.begin(), Part.end());
  }
  return Result;
}

// End of entire path and end of instance.
inline const PATH_BYTES kEnd = {0x7F, 0xFF, 0x04, 0x00};
inline const PATH_BYTES kInstanceEnd = {0x7F, 0x01, 0x04, 0x00};

// Node texts of the generic keywords and the nodes they give.
inline const std::u16string kTextA = u"HardwarePath(1,1C02)";
inline const PATH_BYTES kNodeA = {0x01, 0x01, 0x06, 0x00, 0x1C, 0x02};
inline const std::u16string kTextB = u"AcpiPath(2,AB)";
inline const PATH_BYTES kNodeB = {0x02, 0x02, 0x05, 0x00, 0xAB};

// Media / File Path node of an ASCII text: 4 + 2 x (characters + 1) bytes.
inline PATH_BYTES FilePathNode(const std::string &Text) {
  UINTN Length = 4 + 2 * (Text.size() + 1);
  PATH_BYTES Node = {0x04, 0x04, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)};
  for (char Character : Text) {
    Node.push_back(static_cast<UINT8>(Character));
    Node.push_back(0x00);
  }
  Node.push_back(0x00);
  Node.push_back(0x00);
  return Node;
}

class DevicePathTest : public ::testing::Test {
protected:
  VOID SetUp() override {
    mBootServices = &Firmware.BootServices;
    mPoolAtStart = Firmware.LivePool();
  }
  VOID TearDown() override {
    HOST_POOL_COUNT Pool = Firmware.LivePool();
    EXPECT_EQ(Pool.Buffers, mPoolAtStart.Buffers) << "pool buffers left behind";
    EXPECT_EQ(Pool.Bytes, mPoolAtStart.Bytes) << "pool bytes left behind";
    mBootServices = nullptr;
  }

  // The bytes of a path the code returned, checked against the size of its
  // pool buffer and freed; empty for NULL.
  PATH_BYTES TakePath(EFI_DEVICE_PATH_PROTOCOL *Path) {
    PATH_BYTES Bytes;
    if (Path == nullptr) {
      return Bytes;
    }
    UINTN Size = GetDevicePathSize(Path);
    EXPECT_NE(Size, 0u) << "result is not well formed";
    EXPECT_EQ(Firmware.LivePoolSize(Path), Size) << "result buffer and path size disagree";
    const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
    Bytes.assign(Start, Start + Size);
    mBootServices->FreePool(Path);
    return Bytes;
  }

  // The same for a single node, measured by its Length.
  PATH_BYTES TakeNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
    PATH_BYTES Bytes;
    if (Node == nullptr) {
      return Bytes;
    }
    UINTN Length = DevicePathNodeLength(Node);
    EXPECT_EQ(Firmware.LivePoolSize(Node), Length) << "node buffer and Length disagree";
    const UINT8 *Start = reinterpret_cast<const UINT8 *>(Node);
    Bytes.assign(Start, Start + Length);
    mBootServices->FreePool(Node);
    return Bytes;
  }

  HOST_FIRMWARE Firmware;
  HOST_POOL_COUNT mPoolAtStart;
};

// A path in a pool-independent buffer, placed at an odd address when asked,
// so that every Length field sits where a two-byte read would be unaligned.
class PATH_IMAGE {
public:
  PATH_IMAGE(const PATH_BYTES &Bytes, bool OddAddress)
      : mStorage(Bytes.size() + 1), mOffset(OddAddress ? 1 : 0), mSize(Bytes.size()) {
    std::copy(Bytes.begin(), Bytes.end(), mStorage.begin() + static_cast<std::ptrdiff_t>(mOffset));
  }
  const EFI_DEVICE_PATH_PROTOCOL *Get() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(mStorage.data() + mOffset);
  }
  PATH_BYTES Bytes() const {
    auto Start = mStorage.begin() + static_cast<std::ptrdiff_t>(mOffset);
    return PATH_BYTES(Start, Start + static_cast<std::ptrdiff_t>(mSize));
  }

private:
  std::vector<UINT8> mStorage;
  UINTN mOffset;
  UINTN mSize;
};

#endif
