// The UART messaging node (type 0x03) and the flow control map of
// "UartFlowCtrl"; the terminal and debug-port nodes are fixed layouts.
#include "NodeBuilders.h"
#include "NodeFields.h"

#include <Library/FirmwareServices/FirmwareServices.h>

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

EFI_DEVICE_PATH_PROTOCOL *BuildUartNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *BaudRate = SplitParameter(&Params);
  CHAR16 *DataBits = SplitParameter(&Params);
  CHAR16 *Parity = SplitParameter(&Params);
  CHAR16 *StopBits = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_UART_DP, 19);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  // Only the word "DEFAULT" gives the defaults; an empty parameter reads as 0.
  UINT64 Baud = 115200;
  if (!IsNodeWord(BaudRate, "DEFAULT")) {
    ParseNumber64(BaudRate, &Baud);
  }
  WriteUnaligned<UINT64>(Bytes + 8, Baud);
  Bytes[16] = IsNodeWord(DataBits, "DEFAULT") ? 8 : static_cast<UINT8>(ParseNumber(DataBits));
  // Parity goes by the first character alone, so "Even" and "E" are alike.
  UINTN ParityValue = ParseNumber(Parity);
  for (UINTN Index = 0; Parity[0] != 0 && kUartParityLetters[Index] != 0; Index++) {
    if (Parity[0] == static_cast<UINT8>(kUartParityLetters[Index])) {
      ParityValue = Index;
    }
  }
  Bytes[17] = static_cast<UINT8>(ParityValue);
  Bytes[18] = static_cast<UINT8>(ParseWordOrNumber(StopBits, kUartStopBitsWords, 0));
  return Node;
}
