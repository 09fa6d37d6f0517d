// Conversion of UEFI text device paths into binary device paths, and the
// parameter readers the node builders share.
#ifndef DEVICE_PATH_TEXT_H_
#define DEVICE_PATH_TEXT_H_

#include "DevicePathLib.h"

// Builds one node from a private, writable copy of its parameter text;
// the copy is freed as soon as the builder returns.
typedef EFI_DEVICE_PATH_PROTOCOL *(*DEVICE_NODE_BUILDER)(CHAR16 *Params);

typedef struct {
  const CHAR16 *Keyword;
  DEVICE_NODE_BUILDER Builder;
} DEVICE_PATH_KEYWORD_ENTRY;

// The keyword rows, ended by a row whose Builder is NULL.
extern const DEVICE_PATH_KEYWORD_ENTRY mDevicePathKeywordTable[];

EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath(const CHAR16 *TextDevicePath);
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDeviceNode(const CHAR16 *TextDeviceNode);
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToFilePathNode(const CHAR16 *Text);

// Parameter readers: they never fail; missing or malformed text reads as 0.
CHAR16 *SplitParameter(CHAR16 **List);
UINTN ParseNumber(const CHAR16 *Text);
VOID ParseNumber64(const CHAR16 *Text, UINT64 *Value);
UINTN ParseHexNumber(const CHAR16 *Text);
UINT64 ParseHexNumber64(const CHAR16 *Text);
EFI_STATUS ParseHexBytes(UINT8 *Buffer, UINTN Length, const CHAR16 *Text);
EFI_STATUS ParseGuidText(const CHAR16 *Text, EFI_GUID *Guid);
VOID ParseIpv4Address(CHAR16 **Text, UINT8 Address[4]);
VOID ParseIpv6Address(CHAR16 **Text, UINT8 Address[16]);
EFI_DEVICE_PATH_PROTOCOL *CreateGenericNode(UINT8 NodeType, CHAR16 *Params);
EFI_STATUS CopyStringBounded(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source);
// Characters before the NUL.
UINTN DevicePathTextLength(const CHAR16 *Text);

#endif
