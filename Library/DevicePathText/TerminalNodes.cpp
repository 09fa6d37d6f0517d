// Builders of the terminal, UART and debug-port messaging nodes (type 0x03):
// the vendor nodes whose GUID the keyword fixes, and the UART node.
#include "DevicePathNodeBuilders.h"
#include "NodeFields.h"
#include "NodeGuids.h"

constexpr UINT8 kMessagingVendorSubType = 0x0A;

// clang-format off
// The terminal keywords ignore their text: the GUID is the whole node.
constexpr FIXED_NODE_LAYOUT mVenPcAnsiLayout = {MESSAGING_DEVICE_PATH, kMessagingVendorSubType, 20, 4,
    NodeGuidPcAnsi, {}};
constexpr FIXED_NODE_LAYOUT mVenVt100Layout = {MESSAGING_DEVICE_PATH, kMessagingVendorSubType, 20, 4,
    NodeGuidVt100, {}};
constexpr FIXED_NODE_LAYOUT mVenVt100PlusLayout = {MESSAGING_DEVICE_PATH, kMessagingVendorSubType, 20, 4,
    NodeGuidVt100Plus, {}};
constexpr FIXED_NODE_LAYOUT mVenUtf8Layout = {MESSAGING_DEVICE_PATH, kMessagingVendorSubType, 20, 4,
    NodeGuidVtUtf8, {}};
// The debug port node is 21 bytes: one zero byte follows its GUID.
constexpr FIXED_NODE_LAYOUT mDebugPortLayout = {MESSAGING_DEVICE_PATH, kMessagingVendorSubType, 21, 4,
    NodeGuidDebugPort, {}};
// The flow control map at offset 20 is written by its builder.
constexpr FIXED_NODE_LAYOUT mUartFlowCtrlLayout = {MESSAGING_DEVICE_PATH, kMessagingVendorSubType, 24, 4,
    NodeGuidUartFlowControl, {}};
// clang-format on

// Parity letters in the order of their values: 'D' 0 ... 'S' 5.
constexpr CHAR16 mUartParityLetters[] = u"DNEOMS";
const CHAR16 *const mUartStopBitsWords[] = {u"D", u"1", u"1.5", u"2", nullptr};

EFI_DEVICE_PATH_PROTOCOL *BuildVenPcAnsiNode(CHAR16 *Params) { return CreateFixedNode(Params, mVenPcAnsiLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildVenVt100Node(CHAR16 *Params) { return CreateFixedNode(Params, mVenVt100Layout); }
EFI_DEVICE_PATH_PROTOCOL *BuildVenVt100PlusNode(CHAR16 *Params) { return CreateFixedNode(Params, mVenVt100PlusLayout); }
EFI_DEVICE_PATH_PROTOCOL *BuildVenUtf8Node(CHAR16 *Params) { return CreateFixedNode(Params, mVenUtf8Layout); }
EFI_DEVICE_PATH_PROTOCOL *BuildDebugPortNode(CHAR16 *Params) { return CreateFixedNode(Params, mDebugPortLayout); }

// The flow control map takes only its two words; no number is read.
EFI_DEVICE_PATH_PROTOCOL *BuildUartFlowCtrlNode(CHAR16 *Params) {
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateFixedNode(Params, mUartFlowCtrlLayout);
  if (Node != nullptr) {
    CHAR16 *Value = SplitParameter(&Params);
    UINT32 Map = IsNodeWord(Value, u"XonXoff") ? 2 : IsNodeWord(Value, u"Hardware") ? 1 : 0;
    WriteUnaligned<UINT32>(NodeBytes(Node) + 20, Map);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BuildUartNode(CHAR16 *Params) {
  CHAR16 *BaudRate = SplitParameter(&Params);
  CHAR16 *DataBits = SplitParameter(&Params);
  CHAR16 *Parity = SplitParameter(&Params);
  CHAR16 *StopBits = SplitParameter(&Params);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, 0x0E, 19);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  // Only the word "DEFAULT" gives the defaults; an empty parameter reads as 0.
  UINT64 Baud = 115200;
  if (!IsNodeWord(BaudRate, u"DEFAULT")) {
    ParseNumber64(BaudRate, &Baud);
  }
  WriteUnaligned<UINT64>(Bytes + 8, Baud);
  Bytes[16] = IsNodeWord(DataBits, u"DEFAULT") ? 8 : static_cast<UINT8>(ParseNumber(DataBits));
  // Parity goes by the first character alone, so "Even" and "E" are alike.
  UINTN ParityValue = ParseNumber(Parity);
  for (UINTN Index = 0; Parity[0] != 0 && mUartParityLetters[Index] != 0; Index++) {
    if (Parity[0] == mUartParityLetters[Index]) {
      ParityValue = Index;
    }
  }
  Bytes[17] = static_cast<UINT8>(ParityValue);
  Bytes[18] = static_cast<UINT8>(ParseWordOrNumber(StopBits, mUartStopBitsWords, 0));
  return Node;
}
