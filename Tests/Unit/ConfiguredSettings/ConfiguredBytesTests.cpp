// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bytes the configure step compiles into the generated settings, held to
// the runtime converter: for every sample text, what the build emitted
// through the configure step's own checker and CMake functions
// (ConfiguredSettingBytes.inc) equals what ConvertTextToDevicePath gives for
// the same text at start. The only text refused there is the empty result,
// which converts at start to the end node alone.
#include "SettingSampleTexts.h"

#include <Unit/DevicePath/DevicePathTestSupport.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CONFIGURED_TEXT {
  std::u16string Text;
  std::string Problem;  // empty: taken, and Bytes are compiled in
  PATH_BYTES Bytes;
};

const std::vector<CONFIGURED_TEXT> kConfigured = {
#include <ConfiguredSettingBytes.inc>
};

class ConfiguredBytes : public DevicePathTest {};

// The build emitted a row for each sample text, in order: none dropped or
// split on the way through the configure step's functions.
TEST_F(ConfiguredBytes, CoverEverySampleText) {
  const std::vector<std::u16string> Texts = SettingSampleTexts();
  ASSERT_EQ(kConfigured.size(), Texts.size());
  for (UINTN Index = 0; Index < Texts.size(); Index++) {
    EXPECT_EQ(Narrow(kConfigured[Index].Text), Narrow(Texts[Index])) << "row " << Index;
  }
  EXPECT_EQ(kConfigured.size(), kKeywordSamples.size() + kWholePathSamples.size());
}

TEST_F(ConfiguredBytes, EqualTheRuntimeConvertersForEveryTextTaken) {
  for (const CONFIGURED_TEXT &Row : kConfigured) {
    if (Row.Text == kEmptyResultSample) {
      continue;
    }
    EXPECT_EQ(Row.Problem, "") << Narrow(Row.Text);
    PATH_BYTES AtStart = TakePath(ConvertTextToDevicePath(Row.Text.c_str()));
    EXPECT_FALSE(AtStart.empty()) << Narrow(Row.Text);
    EXPECT_EQ(HexBytes(Row.Bytes), HexBytes(AtStart)) << Narrow(Row.Text);
  }
}

// The empty result stops the configure step, so no image of the default
// build carries an empty path; converted at start it is the end node alone,
// which the storage search lets no partition through.
TEST_F(ConfiguredBytes, TheEmptyResultIsRefusedAtConfigureTime) {
  UINTN Refused = 0;
  for (const CONFIGURED_TEXT &Row : kConfigured) {
    if (Row.Text != kEmptyResultSample) {
      continue;
    }
    Refused++;
    EXPECT_EQ(Row.Problem, "converts to the empty device path (no node)");
    EXPECT_TRUE(Row.Bytes.empty());
    EXPECT_EQ(TakePath(ConvertTextToDevicePath(Row.Text.c_str())), kEnd);
  }
  EXPECT_EQ(Refused, 1u);
}

}  // namespace
