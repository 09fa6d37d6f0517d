/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Shared by the node builder tests: a fixture that converts one node text on
// the host firmware and hands back the node's bytes, checking on the way
// that the buffer is exactly Length bytes and that nothing else is left in
// pool; and a way to write down an expected node field by field.
#ifndef NODE_TEST_SUPPORT_H_
#define NODE_TEST_SUPPORT_H_

#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/TestText.h>
#include <Library/DevicePathText/NodeBuilders.h>
#include <Library/DevicePathText/DevicePathText.h>
#include <Library/DevicePathText/TextParsers.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using NODE_BYTES = std::vector<UINT8>;

// An expected node: the header, zeros, and the bytes written at offsets.
class EXPECTED_NODE {
public:
  EXPECTED_NODE(UINT8 Type, UINT8 SubType, UINTN Length) : mBytes(Length, 0) {
    mBytes[0] = Type;
    mBytes[1] = SubType;
    mBytes[2] = static_cast<UINT8>(Length);
    mBytes[3] = static_cast<UINT8>(Length >> 8);
  }
  EXPECTED_NODE &At(UINTN Offset, std::initializer_list<UINT8> Bytes) {
    for (UINT8 Byte : Bytes) {
      mBytes.at(Offset++) = Byte;
    }
    return *this;
  }
  EXPECTED_NODE &At(UINTN Offset, const NODE_BYTES &Bytes) {
    for (UINT8 Byte : Bytes) {
      mBytes.at(Offset++) = Byte;
    }
    return *this;
  }
  // Characters of an ASCII text, one byte each.
  EXPECTED_NODE &Text(UINTN Offset, const std::string &Text) {
    for (char Character : Text) {
      mBytes.at(Offset++) = static_cast<UINT8>(Character);
    }
    return *this;
  }
  operator NODE_BYTES() const { return mBytes; }

private:
  NODE_BYTES mBytes;
};

struct NODE_CASE {
  std::u16string Text;
  NODE_BYTES Expected;
};

class DevicePathNodeTest : public ::testing::Test {
protected:
  VOID SetUp() override { mBootServices = &Firmware.BootServices; }
  VOID TearDown() override { mBootServices = nullptr; }

  // The node ConvertTextToDeviceNode builds, empty when it returns NULL.
  NODE_BYTES Convert(const std::u16string &Text) {
    HOST_POOL_COUNT Before = Firmware.LivePool();
    EFI_DEVICE_PATH_PROTOCOL *Node = ConvertTextToDeviceNode(Text.c_str());
    NODE_BYTES Bytes;
    if (Node != nullptr) {
      UINTN Length = DevicePathNodeLength(Node);
      EXPECT_EQ(Firmware.LivePoolSize(Node), Length) << "node buffer and Length disagree";
      const UINT8 *Start = reinterpret_cast<const UINT8 *>(Node);
      Bytes.assign(Start, Start + Length);
      mBootServices->FreePool(Node);
    }
    EXPECT_EQ(Firmware.LivePool().Buffers, Before.Buffers) << "pool left behind";
    return Bytes;
  }

  VOID ExpectCases(const std::vector<NODE_CASE> &Cases) {
    for (const NODE_CASE &Case : Cases) {
      NODE_BYTES Actual = Convert(Case.Text);
      EXPECT_EQ(Actual, Case.Expected) << Narrow(Case.Text) << "\n  actual:   " << HexBytes(Actual)
                                       << "\n  expected: " << HexBytes(Case.Expected);
    }
  }

  HOST_FIRMWARE Firmware;
};

// {964E5B22-6459-11D2-8E39-00A0C969723B} as text and as stored.
inline const std::u16string kGuidText = u"964E5B22-6459-11D2-8E39-00A0C969723B";
inline const NODE_BYTES kGuidBytes = {0x22, 0x5B, 0x4E, 0x96, 0x59, 0x64, 0xD2, 0x11,
                                      0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B};

#endif
