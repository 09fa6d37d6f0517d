// SPDX-License-Identifier: BSD-2-Clause-Patent
// The readers node builders use on their parameter text: splitting at ',',
// numbers, hexadecimal bytes, GUIDs and IP addresses. They never fail;
// missing or malformed text reads as 0 and values are cut to their field.
#include "TextParsers.h"

namespace {

constexpr UINTN kCopyStringMaxCapacity = 1000000;
constexpr UINT8 kGuidNumberWidths[] = {4, 2, 2};

BOOLEAN IsHexDigit(CHAR16 Character) {
  return (Character >= u'0' && Character <= u'9') || (Character >= u'A' && Character <= u'F') ||
         (Character >= u'a' && Character <= u'f');
}

UINT8 HexDigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    return static_cast<UINT8>(Character - u'0');
  }
  if (Character >= u'A' && Character <= u'F') {
    return static_cast<UINT8>(Character - u'A' + 10);
  }
  return static_cast<UINT8>(Character - u'a' + 10);
}

}  // namespace

UINTN DevicePathTextLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != u'\0') {
    Length++;
  }
  return Length;
}

namespace {

// The hexadecimal/decimal decision looks past spaces only: a tab before
// "0x" makes the text decimal, and its reading then stops at the 'x'.
BOOLEAN IsHexNumberText(const CHAR16 *Text) {
  while (*Text == u' ') {
    Text++;
  }
  while (*Text == u'0') {
    Text++;
  }
  return *Text == u'x' || *Text == u'X';
}

}  // namespace

namespace {

UINT64 ReadDecimal(const CHAR16 *Text) {
  while (*Text == u' ' || *Text == u'\t') {
    Text++;
  }
  while (*Text == u'0') {
    Text++;
  }
  UINT64 Value = 0;
  for (; *Text >= u'0' && *Text <= u'9'; Text++) {
    Value = Value * 10 + static_cast<UINT64>(*Text - u'0');
  }
  return Value;
}

}  // namespace

UINT64 ParseHexNumber64(const CHAR16 *Text) {
  const CHAR16 *Cursor = Text;
  while (*Cursor == u' ' || *Cursor == u'\t') {
    Cursor++;
  }
  while (*Cursor == u'0') {
    Cursor++;
  }
  if (*Cursor == u'x' || *Cursor == u'X') {
    // Only the x of a "0x" prefix is skipped.
    if (Cursor == Text || Cursor[-1] != u'0') {
      return 0;
    }
    Cursor++;
  }
  UINT64 Value = 0;
  for (; IsHexDigit(*Cursor); Cursor++) {
    Value = (Value << 4) | HexDigitValue(*Cursor);
  }
  return Value;
}

UINTN ParseHexNumber(const CHAR16 *Text) { return static_cast<UINTN>(ParseHexNumber64(Text)); }

UINTN ParseNumber(const CHAR16 *Text) {
  if (IsHexNumberText(Text)) {
    return ParseHexNumber(Text);
  }
  return static_cast<UINTN>(ReadDecimal(Text));
}

VOID ParseNumber64(const CHAR16 *Text, UINT64 *Value) {
  *Value = IsHexNumberText(Text) ? ParseHexNumber64(Text) : ReadDecimal(Text);
}

EFI_STATUS ParseHexBytes(UINT8 *Buffer, UINTN Length, const CHAR16 *Text) {
  for (UINTN Index = 0; Index < 2 * Length; Index++) {
    // Checking each digit before the next is read keeps the scan at the NUL of a short text.
    if (!IsHexDigit(Text[Index])) {
      return EFI_INVALID_PARAMETER;
    }
    UINT8 Nibble = HexDigitValue(Text[Index]);
    if (Index % 2 == 0) {
      Buffer[Index / 2] = static_cast<UINT8>(Nibble << 4);
    } else {
      Buffer[Index / 2] = static_cast<UINT8>(Buffer[Index / 2] | Nibble);
    }
  }
  return EFI_SUCCESS;
}

namespace {

// The start of the group after the next '-', or NULL when the text ends first.
const CHAR16 *NextGuidGroup(const CHAR16 *Group) {
  while (*Group != u'-') {
    if (*Group == u'\0') {
      return nullptr;
    }
    Group++;
  }
  return Group + 1;
}

}  // namespace

EFI_STATUS ParseGuidText(const CHAR16 *Text, EFI_GUID *Guid) {
  // Written byte by byte: a GUID field of a packed node may sit at any address.
  // The first three groups are numbers of 4, 2 and 2 bytes, stored little-endian.
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(Guid);
  const CHAR16 *Group = Text;
  for (UINTN Width : kGuidNumberWidths) {
    UINT64 Value = ParseHexNumber64(Group);
    for (UINTN Index = 0; Index < Width; Index++, Value >>= 8) {
      *Bytes++ = static_cast<UINT8>(Value);
    }
    Group = NextGuidGroup(Group);
    if (Group == nullptr) {
      return EFI_UNSUPPORTED;
    }
  }
  ParseHexBytes(Bytes, 2, Group);
  // The '-' must stand right after four characters; a shorter group ends before it is looked for.
  for (UINTN Index = 0; Index < 4; Index++) {
    if (Group[Index] == u'\0') {
      return EFI_UNSUPPORTED;
    }
  }
  if (Group[4] != u'-') {
    return EFI_UNSUPPORTED;
  }
  ParseHexBytes(Bytes + 2, 6, Group + 5);
  return EFI_SUCCESS;
}

namespace {

// Cuts the next field off *Text at Separator (or the end of the text).
CHAR16 *SplitAddressField(CHAR16 **Text, CHAR16 Separator) {
  CHAR16 *Field = *Text;
  if (*Field == u'\0') {
    return Field;
  }
  CHAR16 *Cursor = Field;
  while (*Cursor != u'\0' && *Cursor != Separator) {
    Cursor++;
  }
  if (*Cursor == Separator) {
    *Cursor = u'\0';
    Cursor++;
  }
  *Text = Cursor;
  return Field;
}

}  // namespace

CHAR16 *SplitParameter(CHAR16 **List) { return SplitAddressField(List, u','); }

VOID ParseIpv4Address(CHAR16 **Text, UINT8 Address[4]) {
  for (UINTN Index = 0; Index < 4; Index++) {
    Address[Index] = static_cast<UINT8>(ParseNumber(SplitAddressField(Text, u'.')));
  }
}

// "::" is not expanded: each empty field is one zero group.
VOID ParseIpv6Address(CHAR16 **Text, UINT8 Address[16]) {
  for (UINTN Index = 0; Index < 8; Index++) {
    UINT16 Group = static_cast<UINT16>(ParseHexNumber(SplitAddressField(Text, u':')));
    Address[2 * Index] = static_cast<UINT8>(Group >> 8);
    Address[2 * Index + 1] = static_cast<UINT8>(Group);
  }
}

EFI_STATUS CopyStringBounded(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source) {
  if (Destination == nullptr || Source == nullptr || Capacity == 0 || Capacity > kCopyStringMaxCapacity) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN SourceLength = 0;
  while (SourceLength < Capacity && Source[SourceLength] != u'\0') {
    SourceLength++;
  }
  if (Capacity <= SourceLength) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN DestinationStart = reinterpret_cast<UINTN>(Destination);
  UINTN DestinationEnd = DestinationStart + Capacity * sizeof(CHAR16);
  UINTN SourceStart = reinterpret_cast<UINTN>(Source);
  UINTN SourceEnd = SourceStart + (SourceLength + 1) * sizeof(CHAR16);
  if (DestinationStart < SourceEnd && SourceStart < DestinationEnd) {
    return EFI_ACCESS_DENIED;
  }
  for (UINTN Index = 0; Index <= SourceLength; Index++) {
    Destination[Index] = Source[Index];
  }
  return EFI_SUCCESS;
}
