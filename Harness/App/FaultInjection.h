/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Faults the harness injects under the driver in real firmware: wrappers on
// the file protocol of the harness's own partition (the one the driver
// chooses) and on the runtime SetVariable, and power cuts at marked moments.
//
// A power cut is a line "HARNESS-CUT <moment>" followed by a wait that never
// ends: the host kills QEMU when it reads the line, so the disk and the
// variable store hold exactly what the firmware had written at that point.
#ifndef HARNESS_FAULT_INJECTION_H_
#define HARNESS_FAULT_INJECTION_H_

#include "HarnessApp.h"

// What a wrapper does when its call comes.
enum FAULT_KIND {
  FaultNone,
  FaultFail,        // return Status; the firmware's call is not made
  FaultFailOnce,    // as FaultFail for the first matching call only; later ones go through
  FaultWarnDelete,  // Delete: close the file, keep it, return EFI_WARN_DELETE_FAILURE
  FaultCutBefore,   // cut the power before the firmware's call
  FaultCutAfter,    // make the firmware's call, then cut before returning
  FaultCutAt,       // Write: once Bytes bytes are written to the file (in
                    // however many calls), write no more and cut
};

// The file calls a fault can be put on. FileCallOpenWrite: an Open of the
// name for writing, with or without create (a save may open an existing file
// before it creates one; a load opens the file it reads for writing too, to
// delete it later). FileCallOpenVolume: the wrapped volume's OpenVolume,
// which names no file.
enum FILE_CALL {
  FileCallOpenWrite,
  FileCallWrite,
  FileCallFlush,
  FileCallDelete,
  FileCallRead,
  FileCallGetInfo,
  FileCallOpenVolume
};

struct FILE_FAULT {
  FILE_CALL Call;
  const CHAR16 *Name;  // file name in the root (case ignored); nullptr: each capsule file name
  FAULT_KIND Kind;
  EFI_STATUS Status;   // for FaultFail and FaultFailOnce
  const char *Moment;  // for the cuts: the name in the HARNESS-CUT line
  UINT64 Bytes;        // for FaultCutAt
};

struct VARIABLE_FAULT {
  const CHAR16 *Name;  // variable name under the capsule vendor GUID
  BOOLEAN Deletion;    // TRUE: only a call with data size 0; FALSE: only one with data
  FAULT_KIND Kind;     // FaultFail, FaultCutBefore or FaultCutAfter
  EFI_STATUS Status;
  const char *Moment;
};

// Put the wrappers on Context->OwnVolume, or on Volume (the file system of
// another partition), and on the runtime services table (once; later calls
// do nothing). One volume is wrapped at most. One file fault and one
// variable fault at a time; arming again replaces it, nullptr clears it.
// FALSE when the volume is not known, or another one is wrapped already.
BOOLEAN InstallFileWrappers(HARNESS_CONTEXT *Context);
BOOLEAN InstallFileWrappersOn(HARNESS_CONTEXT *Context, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume);
VOID InstallVariableWrapper(HARNESS_CONTEXT *Context);
VOID ArmFileFault(const FILE_FAULT *Fault);
VOID ArmVariableFault(const VARIABLE_FAULT *Fault);
// How often the armed faults have acted since they were armed.
UINTN FileFaultCount();
UINTN VariableFaultCount();
// SetVariable calls since the wrapper was installed on the driver's
// variables ("CapsuleUpdateDataHDD", "CapsuleUpdateData" and
// "CapsuleStorageOutcome"), and those on the outcome alone.
UINTN VariableWriteCount();
UINTN OutcomeWriteCount();

// Prints "HARNESS-CUT <Moment>" and waits for the host to kill the machine.
[[noreturn]] VOID CutPower(HARNESS_CONTEXT *Context, const char *Moment);

// Steps the fault scenarios share; each reports its own result lines.
// Installs the enabling protocol and enables the driver (ops 0).
// Makes the test capsules, saves them and reports "save-capsules" against Expected.
BOOLEAN SaveExpecting(HARNESS_CONTEXT *Context, EFI_STATUS Expected);
// Reports Check against Expected for op Operation.
BOOLEAN ControlExpecting(HARNESS_CONTEXT *Context, const char *Check, INT32 Operation, EFI_STATUS Expected);
// Reports Check against Expected for GetVariable of Name (capsule vendor GUID).
BOOLEAN VariableExpecting(HARNESS_CONTEXT *Context, const char *Check, const CHAR16 *Name, EFI_STATUS Expected);
// LoadCapsules must fail with Expected and hand out nothing: *Count and the
// array stay as they were. Reported as Check.
BOOLEAN LoadHandsOutNothing(HARNESS_CONTEXT *Context, const char *Check, EFI_STATUS Expected);
// The size of the image the driver stores for the test capsules: a
// container header of 16 bytes and the four capsules.
UINT64 TestImageSize();
// Loads and expects test capsules 0 to 3, each byte for byte; reported as Check.
BOOLEAN LoadMatches(HARNESS_CONTEXT *Context, const char *Check);
// HARNESS-VALUE <Name> <Value> for a word the host compares.
VOID PrintTextValue(const char *Name, const char *Value);

#endif
