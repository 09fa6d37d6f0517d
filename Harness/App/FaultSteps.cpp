// SPDX-License-Identifier: BSD-2-Clause-Patent
// The power cut and the small steps the fault and power-cut scenarios share:
// each makes one call through the protocol or the runtime services and
// reports its status against the one expected.
#include "FaultInjection.h"

namespace {

// Not const, because GetVariable takes the GUID through a non-const pointer.
EFI_GUID mCapsuleVendorGuid = EFI_CAPSULE_VENDOR_GUID;
// Written into the capsule array before a load that must hand out nothing.
constexpr UINTN kUntouched = 0x5A5A5A5A5A5A5A5AULL;
constexpr UINTN kLoadCapacity = 8;

}  // namespace

// Must not return: switch cases in the file wrappers call it with no break behind them. The line
// is emitted before the first Stall, since the host acts on it.
VOID CutPower(HARNESS_CONTEXT *Context, const char *Moment) {
  HARNESS_LINE Line;
  LineStart(&Line, "HARNESS-CUT ");
  LineAppend(&Line, Moment != nullptr ? Moment : "unnamed");
  LineEmit(&Line);
  // Nothing more happens on this machine: the host kills QEMU on the line.
  for (;;) {
    Context->BootServices->Stall(10000);
  }
}

// Context->Storage must already be set, as in all the steps here that call the protocol. If the
// capsules cannot be made, the save is not attempted and no save result is reported.
BOOLEAN SaveExpecting(HARNESS_CONTEXT *Context, EFI_STATUS Expected) {
  TEST_CAPSULES Capsules;
  if (!Report(kCheckMakeCapsules, MakeTestCapsules(Context, &Capsules), "3 capsules and a companion")) {
    return FALSE;
  }
  const EFI_STATUS Status = Context->Storage->SaveCapsules(Context->Storage, Capsules.Passed, TEST_CAPSULE_COUNT);
  return ReportStatus(kCheckSaveCapsules, Status, Expected);
}

// Both pointer arguments are null, so this suits operations judged by their status alone.
BOOLEAN ControlExpecting(HARNESS_CONTEXT *Context, const char *Check, INT32 Operation, EFI_STATUS Expected) {
  return ReportStatus(Check, Context->Storage->Control(Context->Storage, Operation, nullptr, nullptr), Expected);
}

// Only the status counts; the data read is discarded. A variable larger than the buffer gives
// EFI_BUFFER_TOO_SMALL, so it would not pass as EFI_SUCCESS.
BOOLEAN VariableExpecting(HARNESS_CONTEXT *Context, const char *Check, const CHAR16 *Name, EFI_STATUS Expected) {
  UINT8 Data[256];
  UINTN Size = sizeof(Data);
  return ReportStatus(
      Check,
      Context->RuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), &mCapsuleVendorGuid, nullptr, &Size, Data),
      Expected);
}

// Fills the array with a marker value, loads, then checks that every entry still holds it. This
// catches a driver that returns the right error but has already written pointers.
BOOLEAN LoadHandsOutNothing(HARNESS_CONTEXT *Context, const char *Check, EFI_STATUS Expected) {
  VOID *Capsules[kLoadCapacity];
  for (VOID *&Entry : Capsules) {
    Entry = reinterpret_cast<VOID *>(kUntouched);
  }
  // Goes in as the array's capacity; an unchanged value afterwards means the driver did not write
  // a count.
  UINTN Count = kLoadCapacity;
  const EFI_STATUS Status = Context->Storage->LoadCapsules(Context->Storage, Capsules, &Count);
  BOOLEAN Untouched = TRUE;
  for (VOID *Entry : Capsules) {
    Untouched = Untouched && Entry == reinterpret_cast<VOID *>(kUntouched);
  }
  // A count of 0 hands out nothing either.
  const BOOLEAN CountRight = Count == kLoadCapacity || Count == 0;
  const BOOLEAN Pass = Status == Expected && Untouched && CountRight;
  HARNESS_LINE Line;
  ResultLineStart(&Line, Check, Pass);
  LineAppend(&Line, " ");
  LineAppendStatusAgainst(&Line, Status, Expected);
  LineAppend(&Line, Untouched ? ", no capsule handed out" : ", capsule pointers written");
  LineAppend(&Line, ", count ");
  LineAppendDecimal(&Line, Count);
  LineEmit(&Line);
  return Pass;
}

UINT64 TestImageSize() {
  // Starts with the container header; the capsule sizes are then added with no padding between
  // them.
  UINT64 Size = 16;
  for (UINTN Index = 0; Index < TEST_STORED_COUNT; Index++) {
    Size += TestCapsuleSize(Index);
  }
  return Size;
}

BOOLEAN LoadMatches(HARNESS_CONTEXT *Context, const char *Check) {
  VOID *Capsules[CAPSULE_STORAGE_MAX_CAPSULES];
  UINTN Count = CAPSULE_STORAGE_MAX_CAPSULES;
  const EFI_STATUS Status = Context->Storage->LoadCapsules(Context->Storage, Capsules, &Count);
  HARNESS_LINE Why;
  // Why is never emitted itself. It only collects the reason for a failure, here or in
  // TestCapsuleMatches, for the result line below.
  LineStart(&Why, "");
  // Starting as FALSE on a bad status or count skips the loop, so Capsules is read only after a
  // successful load of the expected number of entries.
  BOOLEAN Pass = Status == EFI_SUCCESS && Count == TEST_STORED_COUNT;
  if (Status != EFI_SUCCESS) {
    LineAppendStatus(&Why, Status);
  } else if (Count != TEST_STORED_COUNT) {
    LineAppend(&Why, "count ");
    LineAppendDecimal(&Why, Count);
  }
  for (UINTN Index = 0; Pass && Index < Count; Index++) {
    const EFI_CAPSULE_HEADER *Capsule = static_cast<const EFI_CAPSULE_HEADER *>(Capsules[Index]);
    // Printed before the comparison, so the capsule that fails to match also shows in the output;
    // the loop then stops.
    ReportCapsuleLine(Index, Capsule);
    if (!TestCapsuleMatches(Index, Capsule, &Why)) {
      Pass = FALSE;
    }
  }
  // LineAppend writes no NUL, and LineAppendChar16 below reads until it finds one. The room kept
  // for the line ending makes this index valid even when the line is full.
  Why.Text[Why.Length] = 0;
  HARNESS_LINE Line;
  ResultLineStart(&Line, Check, Pass);
  if (Pass) {
    LineAppend(&Line, " 4 capsules, byte for byte the saved ones");
  } else {
    LineAppend(&Line, " ");
    LineAppendChar16(&Line, Why.Text);
  }
  LineEmit(&Line);
  return Pass;
}

VOID PrintTextValue(const char *Name, const char *Value) {
  HARNESS_LINE Line;
  LineStart(&Line, "HARNESS-VALUE ");
  LineAppend(&Line, Name);
  LineAppend(&Line, " ");
  LineAppend(&Line, Value);
  LineEmit(&Line);
}
