// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builders under allocation failure: NULL when the node cannot be had, no
// pool left behind whichever allocation fails, and the two builders with
// allocations of their own ("AcpiAdr" growing, "Bluetooth" pair texts).
#include "KeywordSamples.h"
#include "NodeTestSupport.h"

namespace {

class NodeAllocationFailureTest : public DevicePathNodeTest {
protected:
  // Calls the row's builder on a private copy of Params.
  EFI_DEVICE_PATH_PROTOCOL *Build(const DEVICE_PATH_KEYWORD &Row, const std::u16string &Params) {
    mParams = Params;
    return BuildDevicePathKeywordNode(&Row, mParams.data());
  }

  NODE_BYTES TakeNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
    const UINT8 *Start = reinterpret_cast<const UINT8 *>(Node);
    NODE_BYTES Bytes(Start, Start + DevicePathNodeLength(Node));
    mBootServices->FreePool(Node);
    return Bytes;
  }

  const DEVICE_PATH_KEYWORD &Row(const std::u16string &Keyword) {
    for (UINTN Index = 0; DevicePathKeywordRow(Index) != nullptr; Index++) {
      if (Narrow(Keyword) == DevicePathKeywordText(DevicePathKeywordRow(Index))) {
        return *DevicePathKeywordRow(Index);
      }
    }
    ADD_FAILURE() << "no row " << Narrow(Keyword);
    return *DevicePathKeywordRow(0);
  }

  std::u16string mParams;
};

TEST_F(NodeAllocationFailureTest, EveryBuilderGivesNullWhenItsNodeCannotBeAllocated) {
  for (const KEYWORD_SAMPLE &Sample : kKeywordSamples) {
    Firmware.FailAllocation(1);
    EXPECT_EQ(Build(Row(Sample.Keyword), Sample.Params), nullptr) << Narrow(Sample.Keyword);
    EXPECT_EQ(Firmware.LivePool().Buffers, 0u) << Narrow(Sample.Keyword);
    Firmware.FailAllocation(0);
  }
}

// Whichever allocation fails, the builder leaves only its result in pool,
// and a result it still returns is its own kind of node.
TEST_F(NodeAllocationFailureTest, NoAllocationFailureLeavesPoolBehind) {
  for (const KEYWORD_SAMPLE &Sample : kKeywordSamples) {
    UINTN Before = Firmware.AllocationCount();
    EFI_DEVICE_PATH_PROTOCOL *Node = Build(Row(Sample.Keyword), Sample.Params);
    ASSERT_NE(Node, nullptr) << Narrow(Sample.Keyword);
    TakeNode(Node);
    UINTN Allocations = Firmware.AllocationCount() - Before;
    for (UINTN Failing = 1; Failing <= Allocations; Failing++) {
      Firmware.FailAllocation(Failing);
      Node = Build(Row(Sample.Keyword), Sample.Params);
      Firmware.FailAllocation(0);
      if (Node != nullptr) {
        EXPECT_EQ(Firmware.LivePool().Buffers, 1u) << Narrow(Sample.Keyword) << " failing " << Failing;
        EXPECT_EQ(Node->Type, Sample.Type) << Narrow(Sample.Keyword);
        EXPECT_EQ(DevicePathNodeLength(Node), Firmware.LivePoolSize(Node)) << Narrow(Sample.Keyword);
        TakeNode(Node);
      }
      EXPECT_EQ(Firmware.LivePool().Buffers, 0u) << Narrow(Sample.Keyword) << " failing " << Failing;
    }
  }
}

TEST_F(NodeAllocationFailureTest, AcpiAdrThatCannotGrowFreesItsNode) {
  // Allocation 1 is the node; 2 and 3 grow it for the second and third address.
  for (UINTN Failing : {2u, 3u}) {
    Firmware.FailAllocation(Failing);
    EXPECT_EQ(Build(Row(u"AcpiAdr"), u"1,2,3"), nullptr) << "failing " << Failing;
    Firmware.FailAllocation(0);
    EXPECT_EQ(Firmware.LivePool().Buffers, 0u) << "failing " << Failing;
  }
}

TEST_F(NodeAllocationFailureTest, BluetoothKeepsTheBytesReadBeforeAPairTextFails) {
  // Allocation 1 is the node; each pair of digits then takes one more.
  Firmware.FailAllocation(3);
  EFI_DEVICE_PATH_PROTOCOL *Node = Build(Row(u"Bluetooth"), u"AABBCCDDEEFF");
  Firmware.FailAllocation(0);
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(TakeNode(Node), NODE_BYTES(EXPECTED_NODE(0x03, 0x1B, 10).At(9, {0xAA})));

  Firmware.FailAllocation(2);
  Node = Build(Row(u"Bluetooth"), u"AABBCCDDEEFF");
  Firmware.FailAllocation(0);
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(TakeNode(Node), NODE_BYTES(EXPECTED_NODE(0x03, 0x1B, 10)));
  EXPECT_EQ(Firmware.LivePool().Buffers, 0u);
}

}  // namespace
