/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Byte lists and UCS-2 texts made readable for test failure messages.
#ifndef TEST_TEXT_H_
#define TEST_TEXT_H_

#include <Uefi/UefiBaseTypes.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

// "01 1C 7F " for the bytes 01 1C 7F.
inline std::string HexBytes(const std::vector<UINT8> &Bytes) {
  std::ostringstream Stream;
  for (UINT8 Byte : Bytes) {
    Stream << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << static_cast<unsigned>(Byte) << ' ';
  }
  return Stream.str();
}

// The printable ASCII of a text, '?' for anything else, cut after 80 characters.
inline std::string Narrow(const std::u16string &Text) {
  std::string Result;
  for (char16_t Character : Text) {
    Result += Character >= 0x20 && Character < 0x7F ? static_cast<char>(Character) : '?';
  }
  return Result.size() > 80 ? Result.substr(0, 80) + "..." : Result;
}

#endif
