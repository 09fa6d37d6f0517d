// SPDX-License-Identifier: BSD-2-Clause-Patent
// The readers of the UART and UART flow control messaging nodes (type
// 0x03); the nodes themselves, like the terminal and debug-port nodes, are
// fixed layouts.
#include "NodeBuilders.h"
#include "NodeFields.h"

namespace {

// Parity letters in the order of their values: 'D' 0 ... 'S' 5.
constexpr char kUartParityLetters[] = "DNEOMS";
constexpr NODE_WORDS kUartStopBitsWords = "D\0"
                                          "1\0"
                                          "1.5\0"
                                          "2\0";

}  // namespace

UINT32 ParseFlowControlMap(const CHAR16 *Text) {
  return IsNodeWord(Text, "XonXoff") ? 2 : IsNodeWord(Text, "Hardware") ? 1 : 0;
}

// Only the word "DEFAULT" gives the defaults; an empty parameter reads as 0.
UINT64 ParseUartBaudRate(const CHAR16 *Text) {
  UINT64 Baud = 115200;
  if (!IsNodeWord(Text, "DEFAULT")) {
    ParseNumber64(Text, &Baud);
  }
  return Baud;
}

UINTN ParseUartDataBits(const CHAR16 *Text) { return IsNodeWord(Text, "DEFAULT") ? 8 : ParseNumber(Text); }

// Parity goes by the first character alone, so "Even" and "E" are alike.
UINTN ParseUartParity(const CHAR16 *Text) {
  UINTN Parity = ParseNumber(Text);
  for (UINTN Index = 0; Text[0] != 0 && kUartParityLetters[Index] != 0; Index++) {
    if (Text[0] == static_cast<UINT8>(kUartParityLetters[Index])) {
      Parity = Index;
    }
  }
  return Parity;
}

UINTN ParseUartStopBits(const CHAR16 *Text) { return ParseWordOrNumber(Text, kUartStopBitsWords, 0); }
