// SPDX-License-Identifier: BSD-2-Clause-Patent
// Result lines of the harness. While boot services run they go to the
// firmware console (which OVMF mirrors on the serial port); once boot services
// have ended the console is gone, and lines go straight to COM1.
#include "HarnessApp.h"

#include <Uefi/UefiStatusNames.h>

namespace {

// Null before ConsoleStart and again after ConsoleUseSerialPort. While it is null and the serial
// port is not in use, LineEmit drops lines silently.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mConsole = nullptr;
BOOLEAN mUseSerialPort = FALSE;

constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT16 kCom1LineStatus = kCom1 + 5;
constexpr UINT8 kTransmitterEmpty = 0x20;
// A port that never drains must not hang the run: give up on a character
// after this many polls.
constexpr UINTN kSerialPollLimit = 1000000;

// "Nd" allows an immediate only for ports below 256, so COM1's ports go through DX.
inline VOID PortWrite8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

inline UINT8 PortRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

// The character is sent even when the poll limit runs out, so a stuck port costs lost characters
// and a bounded delay. Anything outside ASCII goes out as a question mark.
VOID SerialWrite(CHAR16 Character) {
  for (UINTN Poll = 0; Poll < kSerialPollLimit; Poll++) {
    if ((PortRead8(kCom1LineStatus) & kTransmitterEmpty) != 0) {
      break;
    }
  }
  PortWrite8(kCom1, Character < 0x80 ? static_cast<UINT8>(Character) : static_cast<UINT8>('?'));
}

}  // namespace

VOID ConsoleStart(EFI_SYSTEM_TABLE *SystemTable) { mConsole = SystemTable->ConOut; }

// Switches for good, as nothing here sets the flag back. Clearing the pointer leaves no way to
// call a console that ended with boot services.
VOID ConsoleUseSerialPort() {
  mUseSerialPort = TRUE;
  mConsole = nullptr;
}

// Must come before any append, since it alone resets Length; old text is simply overwritten.
VOID LineStart(HARNESS_LINE *Line, const char *Text) {
  Line->Length = 0;
  LineAppend(Line, Text);
}

// Text that does not fit is cut without notice. Every other append ends up here, so this one limit
// protects the buffer for all of them.
VOID LineAppend(HARNESS_LINE *Line, const char *Text) {
  // Room is kept for "\r\n" and the terminating NUL.
  constexpr UINTN Limit = sizeof(Line->Text) / sizeof(Line->Text[0]) - 3;
  for (; *Text != '\0' && Line->Length < Limit; Text++) {
    // Going through UINT8 keeps a char above 0x7F from being sign-extended into 0xFFxx.
    Line->Text[Line->Length++] = static_cast<CHAR16>(static_cast<UINT8>(*Text));
  }
}

VOID LineAppendChar16(HARNESS_LINE *Line, const CHAR16 *Text) {
  char Ascii[2] = {0, 0};
  for (; *Text != 0; Text++) {
    Ascii[0] = *Text < 0x80 ? static_cast<char>(*Text) : '?';
    LineAppend(Line, Ascii);
  }
}

// Digits are written from the end of the buffer backwards. The largest UINT64 has 20 digits, so 24
// chars leave room for the NUL, and the do-while makes 0 print as "0".
VOID LineAppendDecimal(HARNESS_LINE *Line, UINT64 Value) {
  char Digits[24];
  UINTN Position = sizeof(Digits) - 1;
  Digits[Position] = '\0';
  do {
    Digits[--Position] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  LineAppend(Line, &Digits[Position]);
}

// Writes exactly Digits digits, padding with zeros and dropping higher ones; Digits may be at most
// 16. The lowest four bits go last: 0x2A with 4 digits gives "002A".
static VOID AppendHexDigits(HARNESS_LINE *Line, UINT64 Value, UINTN Digits) {
  char Text[17];
  for (UINTN Index = 0; Index < Digits; Index++) {
    Text[Digits - 1 - Index] = "0123456789ABCDEF"[(Value >> (4 * Index)) & 0xF];
  }
  Text[Digits] = '\0';
  LineAppend(Line, Text);
}

VOID LineAppendHex(HARNESS_LINE *Line, UINT64 Value) {
  UINTN Digits = 1;
  // For 0x1F4 the shifts by 4 and 8 leave something and the shift by 12 does not, giving 3 digits;
  // 0 keeps one. The bound is tested first because a shift by 64 is undefined.
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
    Digits++;
  }
  LineAppend(Line, "0x");
  AppendHexDigits(Line, Value, Digits);
}

// The first three fields are printed as integers, so their digits do not follow the byte order in
// memory; the last eight bytes do.
VOID LineAppendGuid(HARNESS_LINE *Line, const EFI_GUID *Guid) {
  AppendHexDigits(Line, Guid->Data1, 8);
  LineAppend(Line, "-");
  AppendHexDigits(Line, Guid->Data2, 4);
  LineAppend(Line, "-");
  AppendHexDigits(Line, Guid->Data3, 4);
  LineAppend(Line, "-");
  AppendHexDigits(Line, Guid->Data4[0], 2);
  AppendHexDigits(Line, Guid->Data4[1], 2);
  LineAppend(Line, "-");
  for (UINTN Index = 2; Index < 8; Index++) {
    AppendHexDigits(Line, Guid->Data4[Index], 2);
  }
}

VOID LineAppendStatus(HARNESS_LINE *Line, EFI_STATUS Status) {
  if (const char *Name = EfiStatusName(Status)) {
    LineAppend(Line, Name);
    return;
  }
  LineAppend(Line, "EFI_STATUS(");
  LineAppendHex(Line, Status);
  LineAppend(Line, ")");
}

// The three writes past Length fit because LineAppend stops three short of the end. Length itself
// stays unchanged. The serial port is checked first, so it wins over any console pointer.
VOID LineEmit(HARNESS_LINE *Line) {
  Line->Text[Line->Length] = u'\r';
  Line->Text[Line->Length + 1] = u'\n';
  Line->Text[Line->Length + 2] = 0;
  if (mUseSerialPort) {
    for (UINTN Index = 0; Line->Text[Index] != 0; Index++) {
      SerialWrite(Line->Text[Index]);
    }
  } else if (mConsole != nullptr) {
    mConsole->OutputString(mConsole, Line->Text);
  }
}

VOID PrintText(const char *Text) {
  HARNESS_LINE Line;
  LineStart(&Line, Text);
  LineEmit(&Line);
}

VOID PrintValue(const char *Name, UINT64 Value) {
  HARNESS_LINE Line;
  LineStart(&Line, "HARNESS-VALUE ");
  LineAppend(&Line, Name);
  LineAppend(&Line, " ");
  LineAppendDecimal(&Line, Value);
  LineEmit(&Line);
}

// Fixed at 16 digits without "0x", so leading zeros stay: 0x2A prints as 000000000000002A.
VOID PrintDigestValue(const char *Name, UINT64 Digest) {
  HARNESS_LINE Line;
  LineStart(&Line, "HARNESS-VALUE ");
  LineAppend(&Line, Name);
  LineAppend(&Line, " ");
  AppendHexDigits(&Line, Digest, 16);
  LineEmit(&Line);
}

VOID PrintGuidValue(const char *Name, const EFI_GUID *Guid) {
  HARNESS_LINE Line;
  LineStart(&Line, "HARNESS-VALUE ");
  LineAppend(&Line, Name);
  LineAppend(&Line, " ");
  LineAppendGuid(&Line, Guid);
  LineEmit(&Line);
}

VOID LineAppendStatusAgainst(HARNESS_LINE *Line, EFI_STATUS Actual, EFI_STATUS Expected) {
  LineAppendStatus(Line, Actual);
  if (Actual != Expected) {
    LineAppend(Line, " (expected ");
    LineAppendStatus(Line, Expected);
    LineAppend(Line, ")");
  }
}

// Leaves the line open: the caller adds its details, with their leading space, and must call
// LineEmit.
VOID ResultLineStart(HARNESS_LINE *Line, const char *Check, BOOLEAN Pass) {
  LineStart(Line, "HARNESS-RESULT ");
  LineAppend(Line, Check);
  LineAppend(Line, Pass ? " PASS" : " FAIL");
}

// Hands Pass back, so a caller can print the result and branch on it in one expression.
BOOLEAN Report(const char *Check, BOOLEAN Pass, const char *Details) {
  HARNESS_LINE Line;
  ResultLineStart(&Line, Check, Pass);
  LineAppend(&Line, " ");
  LineAppend(&Line, Details);
  LineEmit(&Line);
  return Pass;
}

BOOLEAN ReportStatus(const char *Check, EFI_STATUS Actual, EFI_STATUS Expected) {
  // Exact equality, not success: an expected error passes, and a warning fails where EFI_SUCCESS
  // is expected.
  const BOOLEAN Pass = Actual == Expected;
  HARNESS_LINE Line;
  ResultLineStart(&Line, Check, Pass);
  LineAppend(&Line, " ");
  LineAppendStatusAgainst(&Line, Actual, Expected);
  LineEmit(&Line);
  return Pass;
}
