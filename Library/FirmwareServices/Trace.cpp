// SPDX-License-Identifier: BSD-2-Clause-Patent
// The trace console of images built with CAPSULE_STORAGE_TRACE=1: a line
// buffer of UCS-2 characters written through ConOut->OutputString. Nothing
// here is compiled into other images.
#include "Trace.h"

#include <Uefi/UefiStatusNames.h>

#if CAPSULE_STORAGE_TRACE

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mTraceConsole = nullptr;

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

VOID TraceStart(EFI_SYSTEM_TABLE *SystemTable) { mTraceConsole = SystemTable->ConOut; }

VOID TraceStop() { mTraceConsole = nullptr; }

TRACE_LINE::TRACE_LINE() : Length(0) { Add("CapsuleStorage:"); }

// The last characters are kept for the line end and the terminator.
VOID TRACE_LINE::Put(CHAR16 Character) {
  if (Length + 3 < sizeof(Text) / sizeof(Text[0])) {
    Text[Length++] = Character;
  }
}

VOID TRACE_LINE::Add(const char *Part) {
  if (Length != 0) {
    Put(u' ');
  }
  while (*Part != '\0') {
    Put(static_cast<CHAR16>(static_cast<UINT8>(*Part++)));
  }
}

VOID TRACE_LINE::Add(const CHAR16 *Part) {
  Put(u' ');
  if (Part == nullptr) {
    Part = u"(none)";
  }
  Put(u'"');
  while (*Part != 0) {
    Put(*Part++);
  }
  Put(u'"');
}

VOID TRACE_LINE::Add(UINT64 Value) {
  Put(u' ');
  Put(u'0');
  Put(u'x');
  BOOLEAN Started = FALSE;
  for (INTN Shift = 60; Shift >= 0; Shift -= 4) {
    UINTN Digit = static_cast<UINTN>((Value >> Shift) & 0xF);
    if (Digit != 0 || Started || Shift == 0) {
      Put(static_cast<CHAR16>(kHexDigits[Digit]));
      Started = TRUE;
    }
  }
}

// In the registry form, 8-4-4-4-12 hexadecimal digits.
VOID TRACE_LINE::Add(const EFI_GUID *Guid) {
  Put(u' ');
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Guid);
  // Data1, Data2 and Data3 are little-endian; Data4 is a byte string.
  constexpr UINT8 kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) {
      Put(u'-');
    }
    UINT8 Byte = Bytes[kOrder[Index]];
    Put(static_cast<CHAR16>(kHexDigits[Byte >> 4]));
    Put(static_cast<CHAR16>(kHexDigits[Byte & 0xF]));
  }
}

VOID TRACE_LINE::Add(TRACE_STATUS Status) {
  if (const char *Name = EfiStatusName(Status.Value)) {
    Add(Name);
    return;
  }
  Add(static_cast<UINT64>(Status.Value));
}

VOID TRACE_LINE::Emit() {
  Text[Length++] = u'\r';
  Text[Length++] = u'\n';
  Text[Length] = 0;
  if (mTraceConsole != nullptr) {
    // A console that fails has no other place to report it.
    (void)mTraceConsole->OutputString(mTraceConsole, Text);
  }
}

#endif
