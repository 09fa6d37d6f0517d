/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The strict reading of a text device path, for build-time settings and
// capsule-tool: the text must convert as written, with nothing the lenient
// run-time conversion would drop, widen or read as a file path. Host code
// only; the firmware image does not contain it.
#ifndef DEVICE_PATH_TEXT_CHECK_H_
#define DEVICE_PATH_TEXT_CHECK_H_

#include <Uefi/Uefi.h>

enum DEVICE_PATH_TEXT_FAULT_KIND : UINT8 {
  DevicePathTextSound,
  DevicePathTextUnbalanced,        // a node's parentheses do not pair up
  DevicePathTextStrayParenthesis,  // a parenthesis outside any node
  DevicePathTextLeftOver,          // text after a node's closing parenthesis
  DevicePathTextUnknownKeyword,    // "Word(...)" whose Word is no keyword
  DevicePathTextValueTooLarge,     // a number wider than its field
  DevicePathTextNotConverted,      // the conversion gives no path
  DevicePathTextEmpty,             // the conversion gives the empty path
};

// Where and what. Offsets and lengths count characters of the checked text.
typedef struct {
  DEVICE_PATH_TEXT_FAULT_KIND Kind;
  UINTN NodeOffset;  // the node at fault
  UINTN NodeLength;
  UINTN Offset;  // the characters at fault: the left-over text, the keyword, the value
  UINTN Length;
  UINTN FieldBytes;  // DevicePathTextValueTooLarge: the width of the field
  // DevicePathTextUnknownKeyword: the keyword that differs only in case, or NULL.
  const char *MeantKeyword;
} DEVICE_PATH_TEXT_FAULT;

// Checks Text node by node as ConvertTextToDevicePath splits it, then
// converts it. Returns TRUE when sound; otherwise FALSE with the first fault
// in *Fault.
BOOLEAN CheckDevicePathText(const CHAR16 *Text, DEVICE_PATH_TEXT_FAULT *Fault);

// A sentence for the fault, without the text itself ("unbalanced
// parentheses in node ..."), written into Buffer as 8-bit text; the
// characters of Text it quotes are cut to 8 bits.
VOID DescribeDevicePathTextFault(const CHAR16 *Text, const DEVICE_PATH_TEXT_FAULT *Fault, char *Buffer,
                                 UINTN BufferSize);

#endif
