/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The keyword table of the text notation: each row names its keyword (8-bit
// text, compared against the UCS-2 input), the builder of its node and the
// data that builder needs, so that one builder serves every keyword of a
// kind and a fixed-layout keyword is one layout and one row.
#ifndef KEYWORD_TABLE_H_
#define KEYWORD_TABLE_H_

#include "NodeGuids.h"

#include <Library/DevicePath/DevicePathLib.h>

struct FIXED_NODE_LAYOUT;

// Type and subtype of a node whose builder serves several kinds.
typedef struct {
  UINT8 Type;
  UINT8 SubType;
} NODE_KIND;

// The fixed part of a USB class keyword: its class and subclass, each either
// a fixed value or kUsbClassFromText when the text supplies it.
typedef struct {
  UINT8 Class;
  UINT8 SubClass;
} USB_CLASS_SELECTOR;
static_assert(sizeof(USB_CLASS_SELECTOR) == 2, "USB_CLASS_SELECTOR is two bytes");

// No keyword fixes a class or subclass of 0xFF (vendor-specific).
constexpr UINT8 kUsbClassFromText = 0xFF;

// Of a fixed-layout row: its layout's index among the table's layouts.
typedef struct {
  UINT8 Index;
} FIXED_LAYOUT_INDEX;

// What a row gives its builder; which member is meant is the builder's
// business. Keywords with rules of their own take none.
union KEYWORD_DATA {
  constexpr KEYWORD_DATA() : None(0) {}
  constexpr KEYWORD_DATA(FIXED_LAYOUT_INDEX Fixed) : Layout(Fixed) {}
  constexpr KEYWORD_DATA(NODE_KIND Kind) : Node(Kind) {}
  constexpr KEYWORD_DATA(USB_CLASS_SELECTOR Selector) : UsbClass(Selector) {}
  // The product number of an ACPI node whose HID is PNP<ProductId>.
  constexpr KEYWORD_DATA(UINT16 ProductId) : PnpProductId(ProductId) {}

  UINT8 None;
  FIXED_LAYOUT_INDEX Layout;
  NODE_KIND Node;
  USB_CLASS_SELECTOR UsbClass;
  UINT16 PnpProductId;
};
static_assert(sizeof(KEYWORD_DATA) == 2, "KEYWORD_DATA is two bytes");

// Builds one node from its parameter text, in a private, writable copy of
// the text being converted that the builder may cut but must not keep.
typedef EFI_DEVICE_PATH_PROTOCOL *(*DEVICE_NODE_BUILDER)(CHAR16 *Params, const KEYWORD_DATA &Data);

// A row as the image stores it: its data and its builder as an index into
// the list of builders; its keyword stands in one block of keyword text, in
// row order. A row is four bytes and holds no pointer the loader must
// relocate.
typedef struct {
  KEYWORD_DATA Data;
  UINT8 Builder;
} DEVICE_PATH_KEYWORD;
static_assert(sizeof(DEVICE_PATH_KEYWORD) == 4, "keyword rows are four bytes");

// Row Index of the table (in the order written); NULL past the last row.
const DEVICE_PATH_KEYWORD *DevicePathKeywordRow(UINTN Index);

// The row's keyword, 8-bit text ended by a NUL.
const char *DevicePathKeywordText(const DEVICE_PATH_KEYWORD *Row);

// Characters of the row's keyword.
UINTN DevicePathKeywordLength(const DEVICE_PATH_KEYWORD *Row);

// The row's builder.
DEVICE_NODE_BUILDER DevicePathKeywordBuilder(const DEVICE_PATH_KEYWORD *Row);

// The row's node from its parameter text (see DEVICE_NODE_BUILDER).
EFI_DEVICE_PATH_PROTOCOL *BuildDevicePathKeywordNode(const DEVICE_PATH_KEYWORD *Row, CHAR16 *Params);

// The row whose keyword Text starts with, followed by '('; NULL when none.
const DEVICE_PATH_KEYWORD *FindDevicePathKeyword(const CHAR16 *Text);

// A Media / File Path node holding Text; NULL when it cannot be a node.
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToFilePathNode(const CHAR16 *Text);

#endif
