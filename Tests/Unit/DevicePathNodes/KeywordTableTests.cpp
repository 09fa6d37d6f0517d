// The keyword table: its 83 rows in order, each reaching the builder of its
// own node through ConvertTextToDeviceNode.
#include "KeywordSamples.h"
#include "NodeTestSupport.h"

namespace {

TEST(KeywordTable, HoldsTheEightyThreeKeywordsInOrderThenTheEndRow) {
  ASSERT_EQ(kKeywordSamples.size(), 83u);
  UINTN Index = 0;
  for (; mDevicePathKeywordTable[Index].Builder != nullptr; Index++) {
    ASSERT_LT(Index, kKeywordSamples.size()) << "table longer than 83 rows";
    EXPECT_EQ(std::u16string(mDevicePathKeywordTable[Index].Keyword), kKeywordSamples[Index].Keyword)
        << "row " << Index + 1;
  }
  EXPECT_EQ(Index, 83u);
  EXPECT_EQ(mDevicePathKeywordTable[Index].Keyword, nullptr);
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
