/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The firmware benchmark's parts: a calibrated time stamp clock, the capsule
// sets it stores, and the plain file Write and Read it compares the driver
// with. Only Harness/App/Benchmark*.cpp use this header.
#ifndef HARNESS_BENCHMARK_H_
#define HARNESS_BENCHMARK_H_

#include "HarnessApp.h"

// BenchmarkClock.cpp: the processor's time stamp counter.
UINT64 ReadTimeStamp();
// Ticks of the counter per second, measured against the firmware's Stall
// (the middle of three 50 ms measurements).
UINT64 MeasureTimeStampRate(HARNESS_CONTEXT *Context);

// BenchmarkCapsules.cpp: Count capsules of CapsuleSize bytes each, laid out
// in one buffer exactly as the driver must store them: behind a list header
// when Count > 1, back to back. Capsule k has the GUID
// {BE4C0000+k-5A7E-4D1C-8F00-32A1B0C0FFEE}, HeaderSize 28, Flags 0, and body
// words (64-bit, from the capsule's start) (w * 0x9E3779B97F4A7C15) ^ (k << 56),
// the header written over the first 28 bytes.
struct BENCHMARK_SET {
  const char *Name;  // "1x32MiB", used in value names
  UINTN Count;
  UINT32 CapsuleSize;
  POOL_BUFFER<UINT8> Image;  // the image, freed with the set
  UINTN ImageSize;
  EFI_CAPSULE_HEADER *Capsules[CAPSULE_STORAGE_MAX_CAPSULES];  // into Image
};
// Allocates and fills Set->Image of a set that holds none yet; FALSE when
// out of pool.
BOOLEAN MakeBenchmarkSet(HARNESS_CONTEXT *Context, const char *Name, UINTN Count, UINT32 CapsuleSize,
                         BENCHMARK_SET *Set);
// TRUE when the Length bytes at First and Second are equal (word-wise).
BOOLEAN SameBytes(const VOID *First, const VOID *Second, UINTN Length);
// A forward copy, word by word, as a staging copy would be made.
VOID CopyWords(VOID *Destination, const VOID *Source, UINTN Length);
// One pass of 64-bit loads over the Length bytes (the tail byte by byte),
// summed: the least any digest of the bytes must cost.
UINT64 SumWords(const VOID *Bytes, UINTN Length);

// BenchmarkFiles.cpp: the plain file operations on the harness's own
// partition that the driver's save and load are measured against. Each times
// what the driver's operation must do at least: open the root and the file,
// then a single Write and a Flush, or the file's size, a pool buffer for it
// and a single Read. The file handle is closed after the clock stops (the
// driver keeps its own open).
// The image is written as PieceCount consecutive Writes of the pieces
// (one piece: a single Write of the whole image).
struct BENCHMARK_PIECE {
  const VOID *Bytes;
  UINTN Size;
};
EFI_STATUS TimedRawWrite(HARNESS_CONTEXT *Context, const CHAR16 *Path, const BENCHMARK_PIECE *Pieces, UINTN PieceCount,
                         UINT64 *Ticks);
// On success *Buffer is a pool buffer of *Size bytes the caller frees.
EFI_STATUS TimedRawRead(HARNESS_CONTEXT *Context, const CHAR16 *Path, VOID **Buffer, UINTN *Size, UINT64 *Ticks);
// Deletes Path when it exists; EFI_SUCCESS also when there was none.
EFI_STATUS DeleteOwnFileIfPresent(HARNESS_CONTEXT *Context, const CHAR16 *Path);

#endif
