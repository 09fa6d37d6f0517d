// Builders of the USB class messaging nodes (0x03/0x0F), one selector per
// class keyword, and of the USB WWID node.
#include "DevicePathNodeBuilders.h"
#include "NodeFields.h"

#include <Library/FirmwareServices/FirmwareServices.h>

// In keyword table order, "UsbClass" first.
constexpr USB_CLASS_SELECTOR mUsbClassSelectors[] = {
    {TRUE, 0, TRUE, 0},          // UsbClass: VID, PID, Class, SubClass, Protocol
    {FALSE, 0x01, TRUE, 0},      // UsbAudio
    {FALSE, 0x02, TRUE, 0},      // UsbCDCControl
    {FALSE, 0x03, TRUE, 0},      // UsbHID
    {FALSE, 0x06, TRUE, 0},      // UsbImage
    {FALSE, 0x07, TRUE, 0},      // UsbPrinter
    {FALSE, 0x08, TRUE, 0},      // UsbMassStorage
    {FALSE, 0x09, TRUE, 0},      // UsbHub
    {FALSE, 0x0A, TRUE, 0},      // UsbCDCData
    {FALSE, 0x0B, TRUE, 0},      // UsbSmartCard
    {FALSE, 0x0E, TRUE, 0},      // UsbVideo
    {FALSE, 0xDC, TRUE, 0},      // UsbDiagnostic
    {FALSE, 0xE0, TRUE, 0},      // UsbWireless
    {FALSE, 0xFE, FALSE, 0x01},  // UsbDeviceFirmwareUpdate: VID, PID, Protocol
    {FALSE, 0xFE, FALSE, 0x02},  // UsbIrdaBridge
    {FALSE, 0xFE, FALSE, 0x03},  // UsbTestAndMeasurement
};

// Reads VID, PID, then class and subclass where the selector leaves them to
// the text, then the protocol.
EFI_DEVICE_PATH_PROTOCOL *CreateUsbClassNode(CHAR16 *Params, const USB_CLASS_SELECTOR *Selector) {
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, 0x0F, 11);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  WriteUnaligned<UINT16>(Bytes + 4, static_cast<UINT16>(ParseNumber(SplitParameter(&Params))));
  WriteUnaligned<UINT16>(Bytes + 6, static_cast<UINT16>(ParseNumber(SplitParameter(&Params))));
  Bytes[8] = Selector->ClassFromText ? static_cast<UINT8>(ParseNumber(SplitParameter(&Params))) : Selector->FixedClass;
  Bytes[9] =
      Selector->SubClassFromText ? static_cast<UINT8>(ParseNumber(SplitParameter(&Params))) : Selector->FixedSubClass;
  Bytes[10] = static_cast<UINT8>(ParseNumber(SplitParameter(&Params)));
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[0]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbAudioNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[1]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbCdcControlNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[2]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbHidNode(CHAR16 *Params) { return CreateUsbClassNode(Params, &mUsbClassSelectors[3]); }
EFI_DEVICE_PATH_PROTOCOL *BuildUsbImageNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[4]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbPrinterNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[5]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbMassStorageNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[6]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbHubNode(CHAR16 *Params) { return CreateUsbClassNode(Params, &mUsbClassSelectors[7]); }
EFI_DEVICE_PATH_PROTOCOL *BuildUsbCdcDataNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[8]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbSmartCardNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[9]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbVideoNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[10]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbDiagnosticNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[11]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbWirelessNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[12]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbDeviceFirmwareUpdateNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[13]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbIrdaBridgeNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[14]);
}
EFI_DEVICE_PATH_PROTOCOL *BuildUsbTestAndMeasurementNode(CHAR16 *Params) {
  return CreateUsbClassNode(Params, &mUsbClassSelectors[15]);
}

// The text names the interface last; the node stores it first. The serial
// number is kept as UCS-2 without a NUL, its enclosing quotes removed.
EFI_DEVICE_PATH_PROTOCOL *BuildUsbWwidNode(CHAR16 *Params) {
  CHAR16 *VendorId = SplitParameter(&Params);
  CHAR16 *ProductId = SplitParameter(&Params);
  CHAR16 *Interface = SplitParameter(&Params);
  CHAR16 *Serial = SplitParameter(&Params);
  UINTN SerialLength = DevicePathTextLength(Serial);
  if (SerialLength >= 2 && Serial[0] == u'"' && Serial[SerialLength - 1] == u'"') {
    Serial++;
    SerialLength -= 2;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(MESSAGING_DEVICE_PATH, 0x10, 10 + 2 * SerialLength);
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
