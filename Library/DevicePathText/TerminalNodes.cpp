// Builders of the terminal, UART and debug-port messaging nodes (type 0x03):
// the vendor nodes whose GUID the keyword fixes, and the UART node.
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

EFI_DEVICE_PATH_PROTOCOL *BuildVendorGuidNode(CHAR16 *, const KEYWORD_DATA &Data) {
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Data.VendorGuid.Length);
  if (Node != nullptr) {
    CopyBuffer(NodeBytes(Node) + 4, &gDevicePathNodeGuids[Data.VendorGuid.Guid], sizeof(EFI_GUID));
  }
  return Node;
}

// The flow control node is its GUID, then the map at offset 20; the map
// takes only its two words, no number is read.
EFI_DEVICE_PATH_PROTOCOL *BuildUartFlowCtrlNode(CHAR16 *Params, const KEYWORD_DATA &) {
  EFI_DEVICE_PATH_PROTOCOL *Node = BuildVendorGuidNode(Params, VENDOR_GUID_NODE{NodeGuidUartFlowControl, 24});
  if (Node != nullptr) {
    CHAR16 *Value = SplitParameter(&Params);
    UINT32 Map = IsNodeWord(Value, "XonXoff") ? 2 : IsNodeWord(Value, "Hardware") ? 1 : 0;
    WriteUnaligned<UINT32>(NodeBytes(Node) + 20, Map);
  }
  return Node;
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
