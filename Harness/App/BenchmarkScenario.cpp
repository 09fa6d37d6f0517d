// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenario "benchmark": the driver's SaveCapsules and LoadCapsules timed
// against one plain Write or Read of the same bytes to another file
// ("\BENCHRAW.BIN") on the same partition through the same file protocol,
// and against that plus one pass of 64-bit loads over the bytes (timed apart
// right after it): the floor of a write or read the driver vouches for by a
// digest. Boot 1 saves and loads 20 x 1 MiB, then 1 x 32 MiB, commits and
// resets; each later boot n + 1 loads the 32 MiB image after its reset
// (repetition n), and, until the last repetition, saves it again, commits
// and resets. Each repetition deletes the files first, so both sides always
// write a new file, and checks the bytes: what a load hands out and what a
// plain read returns must equal the image saved. Free memory is touched once
// before anything is timed (see TouchFreeMemory). Times are printed, never
// judged:
//   HARNESS-VALUE tsc-hz <ticks per second>
//   HARNESS-VALUE time-<save|load|load-after-reset>-<set>-<driver|raw|pass>-<n> <ticks>
//   HARNESS-VALUE time-save-<set>-pieces-<n> <ticks>   (a list: one Write per piece)
//   HARNESS-VALUE time-pool-<set>-<allocate|copy|free>-<n> <ticks>
// "repetitions=<n>" in the scenario file sets the repetitions (default 5).
#include "Benchmark.h"

#include <Library/FirmwareServices/PoolBuffer.h>

namespace {

const CHAR16 kRawPath[] = u"\\BENCHRAW.BIN";
constexpr UINTN kDefaultRepetitions = 5;
constexpr UINTN kMaxRepetitions = 20;
constexpr UINT32 kMiB = 1024 * 1024;

struct BENCHMARK_RUN {
  HARNESS_CONTEXT *Context;
  CAPSULE_STORAGE_PROTOCOL *Storage;
  UINTN Repetitions;
};

// Name = Prefix "-" Set, cut to fit.
VOID JoinName(char *Name, UINTN Capacity, const char *Prefix, const char *Set) {
  UINTN Length = 0;
  const char *const Parts[] = {Prefix, "-", Set};
  for (const char *Part : Parts) {
    for (; *Part != '\0' && Length + 1 < Capacity; Part++) {
      Name[Length++] = *Part;
    }
  }
  Name[Length] = '\0';
}

VOID PrintTime(const char *Case, const BENCHMARK_SET *Set, const char *Side, UINTN Repetition, UINT64 Ticks) {
  HARNESS_LINE Line;
  LineStart(&Line, "HARNESS-VALUE time-");
  LineAppend(&Line, Case);
  LineAppend(&Line, "-");
  LineAppend(&Line, Set->Name);
  LineAppend(&Line, "-");
  LineAppend(&Line, Side);
  LineAppend(&Line, "-");
  LineAppendDecimal(&Line, Repetition);
  LineAppend(&Line, " ");
  LineAppendDecimal(&Line, Ticks);
  LineEmit(&Line);
}

// Where each load pass's sum goes, so that no load of it can be left out.
volatile UINT64 mPassSink = 0;

// Times one pass of 64-bit loads over the bytes and prints it as side "pass".
VOID TimePass(const char *Case, const BENCHMARK_SET *Set, UINTN Repetition, const VOID *Bytes, UINTN Length) {
  const UINT64 Start = ReadTimeStamp();
  mPassSink = mPassSink + SumWords(Bytes, Length);
  PrintTime(Case, Set, "pass", Repetition, ReadTimeStamp() - Start);
}

// A check that failed at repetition Repetition: the check's line names what and where.
BOOLEAN ReportFailure(const char *Check, UINTN Repetition, const char *What, EFI_STATUS Status) {
  HARNESS_LINE Line;
  ResultLineStart(&Line, Check, FALSE);
  LineAppend(&Line, " repetition ");
  LineAppendDecimal(&Line, Repetition);
  LineAppend(&Line, ": ");
  LineAppend(&Line, What);
  LineAppend(&Line, " ");
  LineAppendStatus(&Line, Status);
  LineEmit(&Line);
  return FALSE;
}

BOOLEAN ReportCase(const char *Check, UINTN Repetitions, const BENCHMARK_SET *Set, const char *Done) {
  HARNESS_LINE Line;
  ResultLineStart(&Line, Check, TRUE);
  LineAppend(&Line, " ");
  LineAppendDecimal(&Line, Repetitions);
  LineAppend(&Line, Done);
  LineAppendDecimal(&Line, Set->ImageSize);
  LineAppend(&Line, " bytes");
  LineEmit(&Line);
  return TRUE;
}

// Deletes the capsule file the last save or load left open, if any.
EFI_STATUS DropCapsuleFile(CAPSULE_STORAGE_PROTOCOL *Storage) {
  if (Storage->Control(Storage, CAPSULE_STORAGE_OP_QUERY_FILE_OPEN, nullptr, nullptr) != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  return Storage->DeleteFile(Storage);
}

BOOLEAN TimeSaves(const BENCHMARK_RUN *Run, BENCHMARK_SET *Set) {
  char Check[32];
  JoinName(Check, sizeof(Check), "save", Set->Name);
  CAPSULE_STORAGE_PROTOCOL *Storage = Run->Storage;
  for (UINTN Repetition = 1; Repetition <= Run->Repetitions; Repetition++) {
    EFI_STATUS Status = DropCapsuleFile(Storage);
    if (EFI_ERROR(Status)) {
      return ReportFailure(Check, Repetition, "deleting the capsule file:", Status);
    }
    const UINT64 Start = ReadTimeStamp();
    Status = Storage->SaveCapsules(Storage, Set->Capsules, Set->Count);
    const UINT64 Ticks = ReadTimeStamp() - Start;
    if (EFI_ERROR(Status)) {
      return ReportFailure(Check, Repetition, "SaveCapsules", Status);
    }
    PrintTime("save", Set, "driver", Repetition, Ticks);

    Status = DeleteOwnFileIfPresent(Run->Context, kRawPath);
    if (EFI_ERROR(Status)) {
      return ReportFailure(Check, Repetition, "deleting the plain file:", Status);
    }
    UINT64 RawTicks = 0;
    const BENCHMARK_PIECE Whole = {Set->Image.Get(), Set->ImageSize};
    Status = TimedRawWrite(Run->Context, kRawPath, &Whole, 1, &RawTicks);
    if (EFI_ERROR(Status)) {
      return ReportFailure(Check, Repetition, "plain Write", Status);
    }
    PrintTime("save", Set, "raw", Repetition, RawTicks);
    TimePass("save", Set, Repetition, Set->Image.Get(), Set->ImageSize);

    // A list is also written the way a save without a staging copy must
    // write it: the list header, then each capsule, one Write each.
    if (Set->Count > 1) {
      BENCHMARK_PIECE Pieces[CAPSULE_STORAGE_MAX_CAPSULES + 1] = {
          {Set->Image.Get(), Set->ImageSize - Set->Count * Set->CapsuleSize}};
      for (UINTN Index = 0; Index < Set->Count; Index++) {
        Pieces[Index + 1] = {Set->Capsules[Index], Set->CapsuleSize};
      }
      Status = DeleteOwnFileIfPresent(Run->Context, kRawPath);
      if (!EFI_ERROR(Status)) {
        Status = TimedRawWrite(Run->Context, kRawPath, Pieces, Set->Count + 1, &RawTicks);
      }
      if (EFI_ERROR(Status)) {
        return ReportFailure(Check, Repetition, "plain Write in pieces", Status);
      }
      PrintTime("save", Set, "pieces", Repetition, RawTicks);
    }
  }
  return ReportCase(Check, Run->Repetitions, Set, " saves, plain writes and load passes of ");
}

// TRUE when LoadCapsules handed out exactly the set's capsules.
BOOLEAN LoadedSet(const BENCHMARK_SET *Set, VOID *const *Capsules, UINTN Count) {
  if (Count != Set->Count) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!SameBytes(Capsules[Index], Set->Capsules[Index], Set->CapsuleSize)) {
      return FALSE;
    }
  }
  return TRUE;
}

// One repetition of Case, "load" or "load-after-reset": the driver's load
// (only the first of a boot reads the file), the plain read and a load pass
// over the bytes read. The driver keeps every buffer it handed out; the plain
// read's buffer goes as soon as it has been compared.
BOOLEAN TimeLoad(const BENCHMARK_RUN *Run, const BENCHMARK_SET *Set, const char *Case, const char *Check,
                 UINTN Repetition) {
  CAPSULE_STORAGE_PROTOCOL *Storage = Run->Storage;
  VOID *Capsules[CAPSULE_STORAGE_MAX_CAPSULES];
  UINTN Count = CAPSULE_STORAGE_MAX_CAPSULES;
  const UINT64 Start = ReadTimeStamp();
  EFI_STATUS Status = Storage->LoadCapsules(Storage, Capsules, &Count);
  const UINT64 Ticks = ReadTimeStamp() - Start;
  if (EFI_ERROR(Status)) {
    return ReportFailure(Check, Repetition, "LoadCapsules", Status);
  }
  if (!LoadedSet(Set, Capsules, Count)) {
    return ReportFailure(Check, Repetition, "the loaded capsules differ from the saved ones", Status);
  }
  PrintTime(Case, Set, "driver", Repetition, Ticks);

  VOID *Read = nullptr;
  UINTN Size = 0;
  UINT64 RawTicks = 0;
  Status = TimedRawRead(Run->Context, kRawPath, &Read, &Size, &RawTicks);
  POOL_BUFFER<VOID> Buffer(Read);
  if (EFI_ERROR(Status)) {
    return ReportFailure(Check, Repetition, "plain Read", Status);
  }
  PrintTime(Case, Set, "raw", Repetition, RawTicks);
  TimePass(Case, Set, Repetition, Buffer.Get(), Size);
  if (Size != Set->ImageSize || !SameBytes(Buffer.Get(), Set->Image.Get(), Size)) {
    return ReportFailure(Check, Repetition, "the plain read differs from the image", Status);
  }
  return TRUE;
}

BOOLEAN TimeLoads(const BENCHMARK_RUN *Run, const BENCHMARK_SET *Set) {
  char Check[40];
  JoinName(Check, sizeof(Check), "load", Set->Name);
  for (UINTN Repetition = 1; Repetition <= Run->Repetitions; Repetition++) {
    if (!TimeLoad(Run, Set, "load", Check, Repetition)) {
      return FALSE;
    }
  }
  return ReportCase(Check, Run->Repetitions, Set, " loads, plain reads and load passes of ");
}

// The parts a staging copy of the image costs, measured apart for the
// reading of the figures: AllocatePool of the image size, a word copy of the
// image into it, FreePool. Printed as time-pool-<allocate|copy|free>-<set>-<n>.
BOOLEAN TimePool(const BENCHMARK_RUN *Run, const BENCHMARK_SET *Set) {
  char Check[32];
  JoinName(Check, sizeof(Check), "pool", Set->Name);
  for (UINTN Repetition = 1; Repetition <= Run->Repetitions; Repetition++) {
    const UINT64 Start = ReadTimeStamp();
    VOID *Copy = AppAllocate(Run->Context, Set->ImageSize);
    const UINT64 Allocated = ReadTimeStamp();
    if (Copy == nullptr) {
      return ReportFailure(Check, Repetition, "AllocatePool", EFI_OUT_OF_RESOURCES);
    }
    CopyWords(Copy, Set->Image.Get(), Set->ImageSize);
    const UINT64 Copied = ReadTimeStamp();
    AppFree(Run->Context, Copy);
    const UINT64 Freed = ReadTimeStamp();
    PrintTime("pool", Set, "allocate", Repetition, Allocated - Start);
    PrintTime("pool", Set, "copy", Repetition, Copied - Allocated);
    PrintTime("pool", Set, "free", Repetition, Freed - Copied);
  }
  return ReportCase(Check, Run->Repetitions, Set, " pool buffers allocated, filled and freed, of ");
}

BOOLEAN SaveAndLoad(const BENCHMARK_RUN *Run, const char *Name, UINTN Count, UINT32 CapsuleSize) {
  BENCHMARK_SET Set;
  char Check[32];
  JoinName(Check, sizeof(Check), "make", Name);
  if (!Report(Check, MakeBenchmarkSet(Run->Context, Name, Count, CapsuleSize, &Set), Name)) {
    return FALSE;
  }
  return TimePool(Run, &Set) && TimeSaves(Run, &Set) && TimeLoads(Run, &Set);
}

UINTN ConfiguredRepetitions(HARNESS_CONTEXT *Context) {
  UINTN Repetitions = 0;
  for (const char *Digit = ConfigValue(Context, "repetitions", ""); *Digit >= '0' && *Digit <= '9'; Digit++) {
    Repetitions = Repetitions * 10 + static_cast<UINTN>(*Digit - '0');
    if (Repetitions > kMaxRepetitions) {
      return kMaxRepetitions;
    }
  }
  return Repetitions == 0 ? kDefaultRepetitions : Repetitions;
}

// Writes one byte of every page of the free memory the pool can hand out,
// then gives it back: the emulator pays for the first touch of guest memory,
// which real memory does not, and it must not land on one side only.
// Returns the MiB touched.
UINTN TouchFreeMemory(HARNESS_CONTEXT *Context) {
  constexpr UINTN kChunk = 32 * kMiB;
  constexpr UINTN kPage = 4096;
  // All held at once, so that each chunk is new memory; freed on the way out.
  POOL_BUFFER<UINT8> Chunks[64];
  UINTN Count = 0;
  for (; Count < sizeof(Chunks) / sizeof(Chunks[0]); Count++) {
    Chunks[Count].Reset(static_cast<UINT8 *>(AppAllocate(Context, kChunk)));
    if (!Chunks[Count]) {
      break;
    }
    volatile UINT8 *Bytes = Chunks[Count].Get();
    for (UINTN Offset = 0; Offset < kChunk; Offset += kPage) {
      Bytes[Offset] = 0;
    }
  }
  return Count * (kChunk / kMiB);
}

// Boot 1: ends with the 32 MiB image stored and committed, and the same
// bytes in the plain file.
BOOLEAN BeforeReset(const BENCHMARK_RUN *Run) {
  CAPSULE_STORAGE_PROTOCOL *Storage = Run->Storage;
  if (!ReportStatus(kCheckControl3Prepare,
                    Storage->Control(Storage, CAPSULE_STORAGE_OP_PREPARE_STORAGE, nullptr, nullptr), EFI_SUCCESS)) {
    return FALSE;
  }
  if (!SaveAndLoad(Run, "20x1MiB", 20, kMiB) || !SaveAndLoad(Run, "1x32MiB", 1, 32 * kMiB)) {
    return FALSE;
  }
  return ReportStatus(kCheckControl9Commit, Storage->Control(Storage, CAPSULE_STORAGE_OP_COMMIT, nullptr, nullptr),
                      EFI_SUCCESS);
}

// Boot n + 1: the recorded partition is reopened and the 32 MiB image loaded
// (repetition n). Before the last repetition the image is saved and
// committed again for the next boot; after it both files are deleted.
// Returns how the boot ends.
HARNESS_END AfterReset(const BENCHMARK_RUN *Run) {
  CAPSULE_STORAGE_PROTOCOL *Storage = Run->Storage;
  const UINTN Repetition = Run->Context->Boot - 1;
  if (!ReportStatus(kCheckControl1Restore,
                    Storage->Control(Storage, CAPSULE_STORAGE_OP_RESTORE_STORAGE, nullptr, nullptr), EFI_SUCCESS)) {
    return HarnessEndShutdown;
  }
  BENCHMARK_SET Set;
  if (!Report("make-1x32MiB", MakeBenchmarkSet(Run->Context, "1x32MiB", 1, 32 * kMiB, &Set), "1x32MiB")) {
    return HarnessEndShutdown;
  }
  const char *const Check = "load-after-reset-1x32MiB";
  const BOOLEAN Loaded = TimeLoad(Run, &Set, "load-after-reset", Check, Repetition) &&
                         ReportCase(Check, 1, &Set, " load after the reset, plain read and load pass of ");
  const BOOLEAN Deleted = ReportStatus(kCheckDeleteFile, Storage->DeleteFile(Storage), EFI_SUCCESS);
  if (Repetition < Run->Repetitions) {
    // The next boot's load reads the image again after its own reset.
    const BOOLEAN Saved =
        Loaded && Deleted &&
        ReportStatus("save-again-1x32MiB", Storage->SaveCapsules(Storage, Set.Capsules, Set.Count), EFI_SUCCESS) &&
        ReportStatus(kCheckControl9Commit, Storage->Control(Storage, CAPSULE_STORAGE_OP_COMMIT, nullptr, nullptr),
                     EFI_SUCCESS);
    return Saved ? HarnessEndColdReset : HarnessEndShutdown;
  }
  ReportStatus("delete-plain-file", DeleteOwnFileIfPresent(Run->Context, kRawPath), EFI_SUCCESS);
  return HarnessEndShutdown;
}

}  // namespace

HARNESS_END BenchmarkScenario(HARNESS_CONTEXT *Context) {
  const BENCHMARK_RUN Run = {Context, Context->Storage, ConfiguredRepetitions(Context)};
  if (Context->Boot > Run.Repetitions + 1) {
    Report("boot-number", FALSE, "a boot after the last repetition was not expected");
    return HarnessEndShutdown;
  }
  if (!EnableDriver(Context)) {
    return HarnessEndShutdown;
  }
  PrintValue("repetitions", Run.Repetitions);
  PrintValue("tsc-hz", MeasureTimeStampRate(Context));
  // The emulator keeps the guest's memory across a reset in the same
  // process: what boot 1 touched costs nothing new in a later boot.
  if (Context->Boot == 1) {
    PrintValue("touched-mib", TouchFreeMemory(Context));
    return BeforeReset(&Run) ? HarnessEndColdReset : HarnessEndShutdown;
  }
  return AfterReset(&Run);
}
