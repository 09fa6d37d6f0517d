/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Opt-in trace lines for integrators: Trace("partition", Guid, "skipped") prints
// "CapsuleStorage: partition <guid> skipped" on the system table's console.
// Only an image built with the CapsuleStorageTrace setting
// (CAPSULE_STORAGE_TRACE=1) carries any of this; in every other build each
// call is an empty inline function that the compiler removes with its
// arguments. Lines are written only while boot services last.
#ifndef TRACE_H_
#define TRACE_H_

#include <Uefi/Uefi.h>

#ifndef CAPSULE_STORAGE_TRACE
#define CAPSULE_STORAGE_TRACE 0
#endif

// A status printed by name ("EFI_NOT_FOUND"), not as a number.
struct TRACE_STATUS {
  EFI_STATUS Value;
};

#if CAPSULE_STORAGE_TRACE

// One line being built; parts are separated by a space.
class TRACE_LINE {
public:
  TRACE_LINE();
  VOID Add(const char *Text);
  VOID Add(const CHAR16 *Text);
  VOID Add(const EFI_GUID *Guid);
  VOID Add(UINT64 Value);  // hexadecimal
  VOID Add(TRACE_STATUS Status);
  VOID Emit();

private:
  VOID Put(CHAR16 Character);
  CHAR16 Text[200];
  UINTN Length;
};

// Starts writing to SystemTable->ConOut; TraceStop ends it for good (boot
// services, and with them the console, are gone).
VOID TraceStart(EFI_SYSTEM_TABLE *SystemTable);
VOID TraceStop();

template <typename... PARTS>
VOID Trace(const PARTS &...Parts) {
  TRACE_LINE Line;
  (Line.Add(Parts), ...);
  Line.Emit();
}

#else

inline VOID TraceStart(EFI_SYSTEM_TABLE *) {}
inline VOID TraceStop() {}
template <typename... PARTS>
inline VOID Trace(const PARTS &...) {}

#endif

#endif
