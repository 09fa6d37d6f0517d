/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The readers node builders use on their parameter text. They never fail:
// missing or malformed text reads as 0 and values are cut to their field.
#ifndef TEXT_PARSERS_H_
#define TEXT_PARSERS_H_

#include <Uefi/Uefi.h>

// Cuts the next parameter off *List at ',' (or the end of the text).
CHAR16 *SplitParameter(CHAR16 **List);
// Hexadecimal after "0x", else decimal.
UINTN ParseNumber(const CHAR16 *Text);
VOID ParseNumber64(const CHAR16 *Text, UINT64 *Value);
// Hexadecimal even without "0x".
UINTN ParseHexNumber(const CHAR16 *Text);
UINT64 ParseHexNumber64(const CHAR16 *Text);
// Length bytes from 2 * Length digits; EFI_INVALID_PARAMETER at the first
// non-digit, the bytes before it written.
EFI_STATUS ParseHexBytes(UINT8 *Buffer, UINTN Length, const CHAR16 *Text);
// The registry form 8-4-4-4-12; EFI_UNSUPPORTED when a group is missing.
EFI_STATUS ParseGuidText(const CHAR16 *Text, EFI_GUID *Guid);
VOID ParseIpv4Address(CHAR16 **Text, UINT8 Address[4]);
VOID ParseIpv6Address(CHAR16 **Text, UINT8 Address[16]);
// Copies Source with its NUL into Capacity characters; fails rather than
// cut it or copy between overlapping buffers.
EFI_STATUS CopyStringBounded(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source);
// Characters before the NUL.
UINTN DevicePathTextLength(const CHAR16 *Text);

#endif
