// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builders of the USB class messaging node (0x03/0x0F), for every class
// keyword through its row's selector, and of the USB WWID node.
#include "NodeBuilders.h"
#include "NodeFields.h"

#include <Library/FirmwareServices/FirmwareServices.h>

EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassNode(CHAR16 *Params, const KEYWORD_DATA &Data) {
  const USB_CLASS_SELECTOR *Selector = &Data.UsbClass;
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 11);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  WriteUnaligned<UINT16>(Bytes + 4, static_cast<UINT16>(ParseNumber(SplitParameter(&Params))));
  WriteUnaligned<UINT16>(Bytes + 6, static_cast<UINT16>(ParseNumber(SplitParameter(&Params))));
  Bytes[8] =
      Selector->Class == kUsbClassFromText ? static_cast<UINT8>(ParseNumber(SplitParameter(&Params))) : Selector->Class;
  Bytes[9] = Selector->SubClass == kUsbClassFromText ? static_cast<UINT8>(ParseNumber(SplitParameter(&Params)))
                                                     : Selector->SubClass;
  Bytes[10] = static_cast<UINT8>(ParseNumber(SplitParameter(&Params)));
  return Node;
}

// The text names the interface last; the node stores it first. The serial
// number is kept as UCS-2 without a NUL, its enclosing quotes removed.
EFI_DEVICE_PATH_PROTOCOL *BuildUsbWwidNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *VendorId = SplitParameter(&Params);
  CHAR16 *ProductId = SplitParameter(&Params);
  CHAR16 *Interface = SplitParameter(&Params);
  CHAR16 *Serial = SplitParameter(&Params);
  UINTN SerialLength = DevicePathTextLength(Serial);
  if (SerialLength >= 2 && Serial[0] == u'"' && Serial[SerialLength - 1] == u'"') {
    Serial++;
    SerialLength -= 2;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, 10 + 2 * SerialLength);
  if (Node != nullptr) {
    UINT8 *Bytes = NodeBytes(Node);
    WriteUnaligned<UINT16>(Bytes + 4, static_cast<UINT16>(ParseNumber(Interface)));
    WriteUnaligned<UINT16>(Bytes + 6, static_cast<UINT16>(ParseNumber(VendorId)));
    WriteUnaligned<UINT16>(Bytes + 8, static_cast<UINT16>(ParseNumber(ProductId)));
    for (UINTN Index = 0; Index < SerialLength; Index++) {
      WriteUnaligned<UINT16>(Bytes + 10 + 2 * Index, Serial[Index]);
    }
  }
  return Node;
}
