// SPDX-License-Identifier: BSD-2-Clause-Patent
// Text conversion: splitting into instances and nodes, keyword lookup,
// file-path nodes for text without a keyword, the generic keywords, the
// 16-bit node length limit, and no pool left behind when memory runs out.
#include "DevicePathTestSupport.h"

#include <Library/DevicePathText/KeywordTable.h>

namespace {

const std::u16string A = kTextA;
const std::u16string B = kTextB;

struct PATH_CASE {
  std::u16string Text;
  PATH_BYTES Expected;  // empty: NULL
};

class TextToDevicePathTest : public DevicePathTest {
protected:
  PATH_BYTES Convert(const std::u16string &Text) {
    // Exactly sized, so a read past the NUL is a heap overflow under the sanitizers.
    std::vector<CHAR16> Buffer(Text.begin(), Text.end());
    Buffer.push_back(u'\0');
    const std::vector<CHAR16> Before = Buffer;
    PATH_BYTES Bytes = TakePath(ConvertTextToDevicePath(Buffer.data()));
    EXPECT_EQ(Buffer, Before) << "input text changed";
    return Bytes;
  }

  VOID ExpectCases(const std::vector<PATH_CASE> &Cases) {
    for (const PATH_CASE &Case : Cases) {
      PATH_BYTES Actual = Convert(Case.Text);
      EXPECT_EQ(Actual, Case.Expected) << Narrow(Case.Text) << "\n  actual:   " << HexBytes(Actual)
                                       << "\n  expected: " << HexBytes(Case.Expected);
    }
  }
};

TEST_F(TextToDevicePathTest, NoTextGivesNull) {
  EXPECT_EQ(ConvertTextToDevicePath(nullptr), nullptr);
  ExpectCases({{u"", {}}});
}

TEST_F(TextToDevicePathTest, SeparatorsSplitNodesAndInstances) {
  ExpectCases({
      {A, Concat({kNodeA, kEnd})},
      {u"/" + A, Concat({kNodeA, kEnd})},
      {u",)(/" + A, Concat({kNodeA, kEnd})},
      {A + u"/" + B, Concat({kNodeA, kNodeB, kEnd})},
      {A + u"//" + B, Concat({kNodeA, kNodeB, kEnd})},
      {A + u"/", Concat({kNodeA, kEnd})},
      {A + u"," + B, Concat({kNodeA, kInstanceEnd, kNodeB, kEnd})},
      {A + u",," + B, Concat({kNodeA, kInstanceEnd, kNodeB, kEnd})},
      {A + u",/" + B, Concat({kNodeA, kInstanceEnd, kNodeB, kEnd})},
      {A + u"/," + B, Concat({kNodeA, kNodeB, kEnd})},
      {A + u",", Concat({kNodeA, kInstanceEnd, kEnd})},
      {A + u",/", Concat({kNodeA, kInstanceEnd, kEnd})},
      {A + u"," + B + u"," + A, Concat({kNodeA, kInstanceEnd, kNodeB, kInstanceEnd, kNodeA, kEnd})},
      {u"///", kEnd},
      {u"/", kEnd},
      {u",", kEnd},
      {u"(),/)(", kEnd},
  });
}

TEST_F(TextToDevicePathTest, UnbalancedParenthesesEndTheConversionEarly) {
  ExpectCases({
      {A + u"/AcpiPath(2,AB", Concat({kNodeA, kEnd})},
      {u"AcpiPath(2,AB", kEnd},
      {A + u"/" + B + u"/Msg(1,(2)," + A, Concat({kNodeA, kNodeB, kEnd})},
      // One ')' too many: the depth is -1 at the first ',', back at 0 at the ',' inside the
      // next parameters, which ends the node text "AcpiPath(2,AB)),HardwarePath(1" and its
      // instance; the rest, "1C02)", ends below 0.
      {A + u"/" + B + u")," + A, Concat({kNodeA, kNodeB, kInstanceEnd, kEnd})},
      {A + u"/" + B + u"))", Concat({kNodeA, kEnd})},
  });
}

TEST_F(TextToDevicePathTest, ParametersEndAtTheFirstClosingParenthesis) {
  ExpectCases({
      // Text after ')' is ignored.
      {A + u"xyz", Concat({kNodeA, kEnd})},
      {A + u"xyz/" + B, Concat({kNodeA, kNodeB, kEnd})},
      // Parameters "5,AB(CD": five data digits, the '(' stops the second byte.
      {u"Msg(5,AB(CD)EF)", {0x03, 0x05, 0x06, 0x00, 0xAB, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
      // Inside parentheses '/' and ',' do not end the node: data "A/B" is one byte, 0xA0.
      {u"Msg(5,A/B)", {0x03, 0x05, 0x05, 0x00, 0xA0, 0x7F, 0xFF, 0x04, 0x00}},
  });
}

TEST_F(TextToDevicePathTest, TextWithoutAKeywordBecomesAFilePathNode) {
  ExpectCases({
      {u"\\EFI\\BOOT", {0x04, 0x04, 0x18, 0x00, '\\', 0, 'E', 0, 'F', 0, 'I',  0,    '\\', 0,
                        'B',  0,    'O',  0,    'O',  0, 'T', 0, 0,   0, 0x7F, 0xFF, 0x04, 0x00}},
      {u"a b", {0x04, 0x04, 0x0C, 0x00, 'a', 0, ' ', 0, 'b', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00}},
      // Keywords are case-sensitive and must start the node text.
      {u"hardwarePath(1,1C02)", Concat({FilePathNode("hardwarePath(1,1C02)"), kEnd})},
      {u" HardwarePath(1,1C02)", Concat({FilePathNode(" HardwarePath(1,1C02)"), kEnd})},
      {u"HardwarePathX(1,1C02)", Concat({FilePathNode("HardwarePathX(1,1C02)"), kEnd})},
      {u"HardwarePath", Concat({FilePathNode("HardwarePath"), kEnd})},
      {u"HardwarePath)(", Concat({FilePathNode("HardwarePath)("), kEnd})},
      {u"x/" + A + u",\\y", Concat({FilePathNode("x"), kNodeA, kInstanceEnd, FilePathNode("\\y"), kEnd})},
  });
  EXPECT_EQ(FilePathNode("a b").size(), 12u);
}

TEST_F(TextToDevicePathTest, GenericKeywordsBuildNodesFromHexadecimalData) {
  ExpectCases({
      {u"Path(1,1,1C02)", {0x01, 0x01, 0x06, 0x00, 0x1C, 0x02, 0x7F, 0xFF, 0x04, 0x00}},
      {u"Path(0x101,1,)", {0x01, 0x01, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
      {u"Path(4,0x104,00FF,99)", {0x04, 0x04, 0x06, 0x00, 0x00, 0xFF, 0x7F, 0xFF, 0x04, 0x00}},
      {u"Path()", {0x00, 0x00, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
      {u"HardwarePath(1,1C02)", {0x01, 0x01, 0x06, 0x00, 0x1C, 0x02, 0x7F, 0xFF, 0x04, 0x00}},
      {u"AcpiPath(3,ABC)", {0x02, 0x03, 0x05, 0x00, 0xAB, 0x7F, 0xFF, 0x04, 0x00}},
      {u"Msg(0x0B,0A0B0C0D0E0F)", {0x03, 0x0B, 0x0A, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x7F, 0xFF, 0x04, 0x00}},
      {u"MediaPath(6,Z1)", {0x04, 0x06, 0x05, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
      {u"BbsPath(1,12345G78)", {0x05, 0x01, 0x08, 0x00, 0x12, 0x34, 0x50, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
  });
}

TEST_F(TextToDevicePathTest, EndNodesFromTextAreAppendedAsAppendDeviceNodeWould) {
  ExpectCases({
      // An end node of length 4 ends its one-node path itself and adds nothing.
      {A + u"/Path(0x7F,0xFF,)/" + B, Concat({kNodeA, kNodeB, kEnd})},
      {A + u"/Path(0x7F,1,)/" + B, Concat({kNodeA, kInstanceEnd, kNodeB, kEnd})},
      // One of another length cannot be appended: the conversion fails.
      {A + u"/Path(0x7F,0xFF,AA)/" + B, {}},
  });
}

TEST_F(TextToDevicePathTest, TextTooLongForANodeLengthGivesNull) {
  // File path: 4 + 2 x (32764 + 1) = 65534 fits; one more character gives 65536.
  std::u16string Longest(32764, u'a');
  PATH_BYTES Path = Convert(Longest);
  ASSERT_EQ(Path.size(), 65534u + 4u);
  EXPECT_EQ(PATH_BYTES(Path.begin(), Path.begin() + 4), (PATH_BYTES{0x04, 0x04, 0xFE, 0xFF}));
  EXPECT_EQ(Path[65534 - 2], 0x00);
  EXPECT_EQ(Path[65534 - 4], 'a');
  EXPECT_EQ(Convert(std::u16string(32765, u'a')), PATH_BYTES{});
  // 4 + 2 x 32768 would wrap to a 16-bit length of 4.
  EXPECT_EQ(Convert(std::u16string(32767, u'a')), PATH_BYTES{});
  EXPECT_EQ(Convert(A + u"/" + std::u16string(40000, u'a')), PATH_BYTES{});

  // Generic data: 65531 bytes make a node of 65535; 65532 would not fit.
  PATH_BYTES Generic = Convert(u"Msg(1," + std::u16string(2 * 65531, u'1') + u")");
  ASSERT_EQ(Generic.size(), 65535u + 4u);
  EXPECT_EQ(PATH_BYTES(Generic.begin(), Generic.begin() + 5), (PATH_BYTES{0x03, 0x01, 0xFF, 0xFF, 0x11}));
  EXPECT_EQ(Generic[65534], 0x11);
  EXPECT_EQ(Convert(u"Msg(1," + std::u16string(2 * 65532, u'1') + u")"), PATH_BYTES{});
  EXPECT_EQ(Convert(u"Msg(1," + std::u16string(2 * 65532 + 1, u'1') + u")"), PATH_BYTES{});
  // 65540 + 4 would wrap to a 16-bit length of 8.
  EXPECT_EQ(Convert(u"Msg(1," + std::u16string(2 * 65540, u'1') + u")"), PATH_BYTES{});
}

TEST_F(TextToDevicePathTest, ConvertTextToDeviceNodeBuildsOneNode) {
  EXPECT_EQ(ConvertTextToDeviceNode(nullptr), nullptr);
  EXPECT_EQ(ConvertTextToDeviceNode(u""), nullptr);
  EXPECT_EQ(TakeNode(ConvertTextToDeviceNode(kTextA.c_str())), kNodeA);
  // The whole text, separators included, when no keyword matches.
  EXPECT_EQ(TakeNode(ConvertTextToDeviceNode(u"a/b")), FilePathNode("a/b"));
  EXPECT_EQ(TakeNode(ConvertTextToFilePathNode(u"")), (PATH_BYTES{0x04, 0x04, 0x06, 0x00, 0x00, 0x00}));
}

// Every allocation of a conversion is failed in turn, once alone and once
// with all after it: the result is NULL or exactly right, and nothing stays in pool.
TEST_F(TextToDevicePathTest, FailingAnyAllocationLeavesNothingBehind) {
  std::u16string Many;
  PATH_BYTES ManyBytes;
  for (int Index = 0; Index < 20; Index++) {
    Many += A + (Index % 5 == 4 ? u"," : u"/");
    ManyBytes = Concat({ManyBytes, kNodeA, Index % 5 == 4 ? kInstanceEnd : PATH_BYTES{}});
  }
  ManyBytes = Concat({ManyBytes, kEnd});
  const std::vector<PATH_CASE> Cases = {
      {u"///", kEnd},
      {A + u"," + B + u"/\\x", Concat({kNodeA, kInstanceEnd, kNodeB, FilePathNode("\\x"), kEnd})},
      {A + u"/AcpiPath(2,AB", Concat({kNodeA, kEnd})},
      {Many, ManyBytes},
  };
  for (const PATH_CASE &Case : Cases) {
    for (bool AllAfter : {false, true}) {
      for (UINTN N = 1;; N++) {
        ASSERT_LT(N, 1000u) << "the failure is never passed";
        UINTN Start = Firmware.AllocationCount();
        if (AllAfter) {
          Firmware.FailAllocationsFrom(N);
        } else {
          Firmware.FailAllocation(N);
        }
        PATH_BYTES Actual = Convert(Case.Text);
        Firmware.FailAllocation(0);
        Firmware.FailAllocationsFrom(0);
        bool Hit = Firmware.AllocationCount() - Start >= N;
        EXPECT_TRUE(Actual.empty() || Actual == Case.Expected)
            << Narrow(Case.Text) << " failing allocation " << N << "\n  actual: " << HexBytes(Actual);
        EXPECT_EQ(Firmware.LivePool().Buffers, mPoolAtStart.Buffers) << Narrow(Case.Text) << " allocation " << N;
        if (!Hit) {
          EXPECT_EQ(Actual, Case.Expected) << Narrow(Case.Text);
          break;
        }
        EXPECT_TRUE(Actual.empty()) << Narrow(Case.Text) << ": allocation " << N << " failed unnoticed";
      }
    }
  }
}

}  // namespace
