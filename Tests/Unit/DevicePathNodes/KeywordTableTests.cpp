// SPDX-License-Identifier: BSD-2-Clause-Patent
// The keyword table: its rows in order, one per keyword sample, each
// reaching the builder of its own node through ConvertTextToDeviceNode.
#include "KeywordSamples.h"
#include "NodeTestSupport.h"

namespace {

// The samples list every keyword once, in the order written; the table
// holds exactly those rows.
TEST(KeywordTable, HoldsTheSampledKeywordsInOrderThenNoFurtherRow) {
  const UINTN Rows = kKeywordSamples.size();
  for (UINTN Index = 0; Index < Rows; Index++) {
    const DEVICE_PATH_KEYWORD *Row = DevicePathKeywordRow(Index);
    ASSERT_NE(Row, nullptr) << "the table ends before row " << Index + 1;
    EXPECT_EQ(std::string(DevicePathKeywordText(Row)), Narrow(kKeywordSamples[Index].Keyword)) << "row " << Index + 1;
  }
  EXPECT_EQ(DevicePathKeywordRow(Rows), nullptr) << "a row with no sample";
  EXPECT_EQ(DevicePathKeywordRow(~UINTN{0}), nullptr);
}

TEST_F(DevicePathNodeTest, EveryKeywordBuildsItsOwnNode) {
  for (const KEYWORD_SAMPLE &Sample : kKeywordSamples) {
    std::u16string Text = Sample.Keyword + u"(" + Sample.Params + u")";
    NODE_BYTES Node = Convert(Text);
    ASSERT_GE(Node.size(), 4u) << Narrow(Text);
    EXPECT_EQ(Node[0], Sample.Type) << Narrow(Text);
    EXPECT_EQ(Node[1], Sample.SubType) << Narrow(Text);
    EXPECT_EQ(Node.size(), Sample.Length) << Narrow(Text);
  }
}

// A keyword in another case is no keyword: the text becomes a file path.
TEST_F(DevicePathNodeTest, KeywordsAreCaseSensitive) {
  for (const std::u16string Text : {u"pci(0,0)", u"Mac(00)", u"WiFi(x)", u"Iscsi(t)", u"sata(1,2,3)"}) {
    NODE_BYTES Node = Convert(Text);
    ASSERT_GE(Node.size(), 4u) << Narrow(Text);
    EXPECT_EQ(Node[0], 0x04) << Narrow(Text);
    EXPECT_EQ(Node[1], 0x04) << Narrow(Text);
    EXPECT_EQ(Node.size(), 4 + 2 * (Text.size() + 1)) << Narrow(Text);
  }
}

}  // namespace

namespace {

// Whole paths as the storage and connect settings give them.
class NodePathTest : public DevicePathNodeTest {
protected:
  NODE_BYTES ConvertPath(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Text.c_str());
    NODE_BYTES Bytes;
    if (Path != nullptr) {
      const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
      Bytes.assign(Start, Start + GetDevicePathSize(Path));
      mBootServices->FreePool(Path);
    }
    EXPECT_EQ(Firmware.LivePool().Buffers, 0u);
    return Bytes;
  }
};

NODE_BYTES Join(std::initializer_list<NODE_BYTES> Nodes) {
  NODE_BYTES Bytes;
  for (const NODE_BYTES &Node : Nodes) {
    Bytes.insert(Bytes.end(), Node.begin(), Node.end());
  }
  return Bytes;
}

const NODE_BYTES kEnd = {0x7F, 0xFF, 0x04, 0x00};

TEST_F(NodePathTest, SystemPartitionPathConvertsNodeByNode) {
  NODE_BYTES Path =
      ConvertPath(u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,GPT," + kGuidText + u",0x800,0x100000)");
  EXPECT_EQ(Path, Join({EXPECTED_NODE(0x02, 0x01, 12).At(4, {0xD0, 0x41, 0x03, 0x0A}),
                        EXPECTED_NODE(0x01, 0x01, 6).At(4, {0x01, 0x01}), EXPECTED_NODE(0x03, 0x01, 8),
                        EXPECTED_NODE(0x04, 0x01, 42)
                            .At(4, {0x01})
                            .At(8, {0x00, 0x08})
                            .At(16, {0x00, 0x00, 0x10})
                            .At(24, kGuidBytes)
                            .At(40, {0x02, 0x02}),
                        kEnd}))
      << HexBytes(Path);
}

}  // namespace
