// SPDX-License-Identifier: BSD-2-Clause-Patent
// The parameter readers: splitting, numbers, hexadecimal bytes, GUIDs, IP
// addresses and the bounded string copy.
#include "DevicePathTestSupport.h"

namespace {

// Text in a buffer of exactly its size with the NUL, so a read past the NUL
// is a heap overflow the sanitizer build reports.
class EXACT_TEXT {
public:
  explicit EXACT_TEXT(const std::u16string &Text) : mText(Text.begin(), Text.end()) { mText.push_back(u'\0'); }
  // Writable, as the readers that move a cursor take a CHAR16 **. The pointer lives only as long
  // as this object, so every test keeps the text in a local variable while a cursor or a returned
  // parameter still points into it.
  CHAR16 *Get() { return mText.data(); }

private:
  std::vector<CHAR16> mText;
};

// Rows for the decimal and the hexadecimal reader alike. Value is the full 64 bits, so rows can
// tell wrapping from cutting off.
struct NUMBER_CASE {
  std::u16string Text;
  UINT64 Value;
};

// Spaces, then at least one '0', then x or X select hexadecimal; everything else is read as
// decimal up to the first character that is no digit. So "00x1f" gives 31, "x1F" gives 0 for want
// of the zero, "12ab" gives 12 and "-1" gives 0 at the sign. Decimal overflow is not reported:
// 18446744073709551626 is 2^64 + 10 and gives 10.
TEST(ParameterParsers, ParseNumberReadsDecimalOrHexadecimal) {
  const std::vector<NUMBER_CASE> Cases = {
      {u"31", 31},
      {u"0x1F", 31},
      {u"0X1f", 31},
      {u"00x1f", 31},
      {u"  0x10", 16},
      {u"\t0x1F", 0},  // the decision looks past spaces only; decimal stops at the x
      {u"", 0},
      {u"-1", 0},
      {u"  42", 42},
      {u"\t 42", 42},
      {u" \t42", 42},
      {u"0042", 42},
      {u"12ab", 12},
      {u"x1F", 0},
      {u"18446744073709551615", 0xFFFFFFFFFFFFFFFFull},
      {u"18446744073709551616", 0},  // 2^64 wraps
      {u"18446744073709551626", 10},
  };
  for (const NUMBER_CASE &Case : Cases) {
    EXACT_TEXT Text(Case.Text);
    EXPECT_EQ(ParseNumber(Text.Get()), Case.Value) << Narrow(Case.Text);
    // Both forms must agree on each row. The preset pattern shows that the rows expecting 0 have
    // the 0 stored through the pointer, and do not pass on a value that was there before.
    UINT64 Value = 0x5A5A5A5A5A5A5A5Aull;
    ParseNumber64(Text.Get(), &Value);
    EXPECT_EQ(Value, Case.Value) << Narrow(Case.Text);
  }
}

// Reads hexadecimal whether or not there is a prefix. The x is passed over once, and only right
// after a '0': in "0x0x1" the second x ends the number, so the result is 0 and not 1. Overflow
// drops digits at the top: "12345678901234567" loses its leading 1 and keeps 0x2345678901234567.
TEST(ParameterParsers, ParseHexNumberSkipsOnlyTheXOfA0xPrefix) {
  const std::vector<NUMBER_CASE> Cases = {
      {u"1F", 0x1F},
      {u"0x1F", 0x1F},
      {u"00X1f", 0x1F},
      {u"\t 0xff", 0xFF},
      {u"  1a2B", 0x1A2B},
      {u"x1F", 0},   // an x with nothing before it
      {u" x1F", 0},  // an x after a space
      {u"0x", 0},
      {u"", 0},
      {u"0x0x1", 0},
      {u"abcdefg", 0xABCDEF},
      {u"12345678901234567", 0x2345678901234567ull},  // 17 digits: the last 16 count
      {u"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
      {u"1FFFFFFFFFFFFFFFE", 0xFFFFFFFFFFFFFFFEull},
  };
  for (const NUMBER_CASE &Case : Cases) {
    EXACT_TEXT Text(Case.Text);
    EXPECT_EQ(ParseHexNumber(Text.Get()), Case.Value) << Narrow(Case.Text);
    EXPECT_EQ(ParseHexNumber64(Text.Get()), Case.Value) << Narrow(Case.Text);
  }
  // The character in memory before the text is not part of it, even when it is a '0'.
  EXACT_TEXT Behind(u"0x1F");
  // Starting one character in leaves "x1F" with the '0' just ahead of it in memory. A reader that
  // looked back without checking for the start of the text would take the x as a prefix and return
  // 0x1F.
  EXPECT_EQ(ParseHexNumber(Behind.Get() + 1), 0u);
  EXPECT_EQ(ParseHexNumber64(Behind.Get() + 1), 0u);
  EXPECT_EQ(ParseNumber(Behind.Get() + 1), 0u);
}

// Length counts bytes to write, so a row needs 2 x Length digits. Surplus digits are ignored:
// "12345" with Length 2 succeeds and leaves the 5 unread.
struct HEX_BYTES_CASE {
  std::u16string Text;
  UINTN Length;
  EFI_STATUS Status;
  PATH_BYTES Buffer;  // all four bytes after the call; 0xEE is untouched
};

// Neither a prefix nor leading spaces are skipped here, unlike in the number readers. The high
// digit is stored before the low one is looked at, so where the text goes bad decides what is
// left: "123" leaves 0x30 in the second byte, while "12G4" fails on a high digit and leaves that
// byte untouched. Length 0 succeeds without looking at the text.
TEST(ParameterParsers, ParseHexBytesFillsPairsUntilTheFirstBadDigit) {
  const std::vector<HEX_BYTES_CASE> Cases = {
      {u"a1B2", 2, EFI_SUCCESS, {0xA1, 0xB2, 0xEE, 0xEE}},
      {u"12345", 2, EFI_SUCCESS, {0x12, 0x34, 0xEE, 0xEE}},
      {u"zz", 0, EFI_SUCCESS, {0xEE, 0xEE, 0xEE, 0xEE}},
      {u"12G4", 2, EFI_INVALID_PARAMETER, {0x12, 0xEE, 0xEE, 0xEE}},
      {u"123", 2, EFI_INVALID_PARAMETER, {0x12, 0x30, 0xEE, 0xEE}},
      {u"", 1, EFI_INVALID_PARAMETER, {0xEE, 0xEE, 0xEE, 0xEE}},
      {u"0x12", 2, EFI_INVALID_PARAMETER, {0x00, 0xEE, 0xEE, 0xEE}},
      {u" 1", 1, EFI_INVALID_PARAMETER, {0xEE, 0xEE, 0xEE, 0xEE}},
      {u"DEADBEEF", 4, EFI_SUCCESS, {0xDE, 0xAD, 0xBE, 0xEF}},
  };
  for (const HEX_BYTES_CASE &Case : Cases) {
    EXACT_TEXT Text(Case.Text);
    // Four bytes whatever the Length, and compared whole, so a write beyond the requested bytes
    // fails the row too.
    PATH_BYTES Buffer(4, 0xEE);
    EXPECT_EQ(ParseHexBytes(Buffer.data(), Case.Length, Text.Get()), Case.Status) << Narrow(Case.Text);
    EXPECT_EQ(Buffer, Case.Buffer) << Narrow(Case.Text);
  }
}

struct GUID_CASE {
  std::u16string Text;
  EFI_STATUS Status;
  PATH_BYTES Guid;  // 0xEE: not written
};

// The first three groups are numbers stored low byte first, so 8BE4DF61 becomes 61 DF E4 8B; the
// last two are bytes in text order. Each group is stored before the '-' after it is looked for,
// which is why even the empty text leaves four zero bytes. A missing '-' gives EFI_UNSUPPORTED,
// but a bad digit in the last group still gives EFI_SUCCESS, so the status alone does not show
// that all 16 bytes were written.
TEST(ParameterParsers, ParseGuidTextReadsTheRegistryFormat) {
  const std::vector<GUID_CASE> Cases = {
      {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C",
       EFI_SUCCESS,
       {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
      {u"8be4df61-93ca-11d2-aa0d-00e098032b8c",
       EFI_SUCCESS,
       {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
      // The brace stops the first number; the rest reads as usual.
      {u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
       EFI_SUCCESS,
       {0x00, 0x00, 0x00, 0x00, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
      // Wider groups are cut to their field.
      {u"18BE4DF61-193CA-211D2-AA0D-00E098032B8C",
       EFI_SUCCESS,
       {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
      // A bad digit in the last group: the byte holds its high nibble, later ones stay as they were.
      {u"8BE4DF61-93CA-11D2-AA0D-00E09G032B8C",
       EFI_SUCCESS,
       {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x90, 0xEE, 0xEE, 0xEE}},
      // No fourth '-': the two bytes of the fourth group are written all the same.
      {u"8BE4DF61-93CA-11D2-AA0D00E098032B8C",
       EFI_UNSUPPORTED,
       {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {u"8BE4DF61-93CA-11D2-AA0-D00E098032B8C",
       EFI_UNSUPPORTED,
       {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      // A fourth group shorter than four characters ends before its '-' is looked for.
      {u"1-2-3-4",
       EFI_UNSUPPORTED,
       {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x40, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {u"8BE4DF61-93CA",
       EFI_UNSUPPORTED,
       {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {u"",
       EFI_UNSUPPORTED,
       {0x00, 0x00, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const GUID_CASE &Case : Cases) {
    EXACT_TEXT Text(Case.Text);
    PATH_BYTES Guid(sizeof(EFI_GUID), 0xEE);
    EXPECT_EQ(ParseGuidText(Text.Get(), reinterpret_cast<EFI_GUID *>(Guid.data())), Case.Status) << Narrow(Case.Text);
    EXPECT_EQ(Guid, Case.Guid) << Narrow(Case.Text) << "\n  actual: " << HexBytes(Guid);
  }
}

// The GUID starts one byte into the buffer, where a plain 32-bit or 16-bit store would be
// unaligned. The leading 0xEE must survive, which shows that nothing is written ahead of the given
// address.
TEST(ParameterParsers, ParseGuidTextWritesAtAnyAddress) {
  EXACT_TEXT Text(u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  PATH_BYTES Buffer(sizeof(EFI_GUID) + 1, 0xEE);
  EXPECT_EQ(ParseGuidText(Text.Get(), reinterpret_cast<EFI_GUID *>(Buffer.data() + 1)), EFI_SUCCESS);
  EXPECT_EQ(Buffer, (PATH_BYTES{0xEE, 0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98,
                                0x03, 0x2B, 0x8C}));
}

struct ADDRESS_CASE {
  std::u16string Text;
  PATH_BYTES Address;
  std::u16string Rest;  // what *Text points at afterwards
};

// A field is a number as ParseNumber reads it, cut to its low byte: 300 is 0x12C and gives 0x2C,
// or 44. An empty or absent field counts as 0 and is still written, so "10.1" fills all four
// bytes. Reading stops behind the fourth separator, which leaves "5.6" of "1.2.3.4.5.6" for the
// caller.
TEST(ParameterParsers, ParseIpv4AddressCutsEachFieldToEightBits) {
  const std::vector<ADDRESS_CASE> Cases = {
      {u"192.168.1.300", {192, 168, 1, 44}, u""},
      {u"10.1", {10, 1, 0, 0}, u""},
      {u"0x0A.0.255.0x101", {10, 0, 255, 1}, u""},
      {u"", {0, 0, 0, 0}, u""},
      {u"1..3", {1, 0, 3, 0}, u""},
      {u"1.2.3.4.5.6", {1, 2, 3, 4}, u"5.6"},
  };
  for (const ADDRESS_CASE &Case : Cases) {
    EXACT_TEXT Text(Case.Text);
    CHAR16 *Cursor = Text.Get();
    PATH_BYTES Address(4, 0xEE);
    ParseIpv4Address(&Cursor, Address.data());
    EXPECT_EQ(Address, Case.Address) << Narrow(Case.Text);
    EXPECT_EQ(std::u16string(Cursor), Case.Rest) << Narrow(Case.Text);
  }
}

// Each group is hexadecimal with or without 0x, cut to 16 bits and stored high byte first: "12345"
// gives 23 45. An empty group is a single zero group, so the 1 of "fe80::1" lands in the third
// group, bytes 4 and 5, and not at the end of the address.
TEST(ParameterParsers, ParseIpv6AddressDoesNotExpandTheDoubleColon) {
  const std::vector<ADDRESS_CASE> Cases = {
      {u"fe80::1", {0xFE, 0x80, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, u""},
      {u"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, u""},
      {u"12345:0x10:FFFF", {0x23, 0x45, 0x00, 0x10, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, u""},
      {u"", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, u""},
      {u"1:2:3:4:5:6:7:8:9:a", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, u"9:a"},
  };
  for (const ADDRESS_CASE &Case : Cases) {
    EXACT_TEXT Text(Case.Text);
    CHAR16 *Cursor = Text.Get();
    PATH_BYTES Address(16, 0xEE);
    ParseIpv6Address(&Cursor, Address.data());
    EXPECT_EQ(Address, Case.Address) << Narrow(Case.Text);
    EXPECT_EQ(std::u16string(Cursor), Case.Rest) << Narrow(Case.Text);
  }
}

// Parentheses and spaces mean nothing to the splitter: they stay in the parameters, and a comma
// inside parentheses cuts like any other. Each call moves the list on, so the order of the
// expected strings is the order of the calls.
TEST(ParameterParsers, SplitParameterCutsAtEachCommaAndThenYieldsEmptyStrings) {
  EXACT_TEXT Text(u" a ,(b,,c)");
  CHAR16 *List = Text.Get();
  const std::vector<std::u16string> Expected = {u" a ", u"(b", u"", u"c)", u"", u""};
  for (const std::u16string &Parameter : Expected) {
    EXPECT_EQ(std::u16string(SplitParameter(&List)), Parameter);
  }
  EXPECT_EQ(*List, u'\0');

  EXACT_TEXT Empty(u"");
  CHAR16 *EmptyList = Empty.Get();
  // At the end of the list the result is the terminating NUL itself and the list stays put. A
  // caller may therefore ask for more parameters than the text has and read each absent one as
  // empty.
  EXPECT_EQ(SplitParameter(&EmptyList), Empty.Get());
  EXPECT_EQ(EmptyList, Empty.Get());

  EXACT_TEXT Trailing(u"x,");
  CHAR16 *TrailingList = Trailing.Get();
  EXPECT_EQ(std::u16string(SplitParameter(&TrailingList)), u"x");
  // Index 2 is the NUL behind "x,": the comma has been passed, and the next call finds an empty
  // parameter.
  EXPECT_EQ(TrailingList, Trailing.Get() + 2);
  EXPECT_EQ(std::u16string(SplitParameter(&TrailingList)), u"");
}

// The size counts characters including the NUL, so "abcd" needs 5 and a size of 4 is too small.
// Nothing is ever truncated to fit.
TEST(ParameterParsers, CopyStringBoundedCopiesOnlyWhatFitsAndDoesNotOverlap) {
  const CHAR16 Source[] = u"abcd";
  std::vector<CHAR16> Destination(8, u'#');

  EXPECT_EQ(CopyStringBounded(Destination.data(), 5, Source), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Destination.data()), u"abcd");
  EXPECT_EQ(Destination[5], u'#');

  std::vector<CHAR16> Untouched(8, u'#');
  // Refused calls must not write even a NUL at the start; the one comparison after them covers
  // them all.
  EXPECT_EQ(CopyStringBounded(Untouched.data(), 4, Source), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(CopyStringBounded(Untouched.data(), 1, Source), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(CopyStringBounded(nullptr, 5, Source), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CopyStringBounded(Untouched.data(), 5, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CopyStringBounded(Untouched.data(), 0, Source), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CopyStringBounded(Untouched.data(), 1000001, Source), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Untouched, std::vector<CHAR16>(8, u'#'));

  // One million is the largest size accepted, one more was refused above. The buffer really has
  // that many elements, so the size passed is true.
  std::vector<CHAR16> Large(1000000, u'#');
  EXPECT_EQ(CopyStringBounded(Large.data(), 1000000, Source), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Large.data()), u"abcd");

  // Destination inside the source, source inside the destination, and the two just touching.
  std::vector<CHAR16> Shared = {u'a', u'b', u'c', u'\0', u'#', u'#', u'#', u'#', u'#', u'#'};
  // With its NUL the source fills elements 0 to 3. Destinations at 2 and 3 both reach into it, the
  // latter only by the NUL, while one at 4 starts right behind it and is allowed.
  EXPECT_EQ(CopyStringBounded(Shared.data() + 2, 4, Shared.data()), EFI_ACCESS_DENIED);
  EXPECT_EQ(CopyStringBounded(Shared.data() + 3, 4, Shared.data()), EFI_ACCESS_DENIED);
  EXPECT_EQ(CopyStringBounded(Shared.data(), 10, Shared.data() + 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(Shared, (std::vector<CHAR16>{u'a', u'b', u'c', u'\0', u'#', u'#', u'#', u'#', u'#', u'#'}));
  EXPECT_EQ(CopyStringBounded(Shared.data() + 4, 4, Shared.data()), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Shared.data() + 4), u"abc");
}

}  // namespace
