/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The name of a parameterised case: the Name member of its parameter, as in
// INSTANTIATE_TEST_SUITE_P(Sizes, LoadRecordedSize, ::testing::Values(...), kCaseName).
#ifndef UNIT_CASE_NAME_H_
#define UNIT_CASE_NAME_H_

#include <gtest/gtest.h>

#include <string>

inline constexpr auto kCaseName = [](const auto &Info) { return std::string(Info.param.Name); };

#endif
