/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// XXH64 with seed 0, the 64-bit digest the pending-update record keeps of
// the stored image, of data that comes in pieces. General registers only:
// four 64-bit lanes of multiply, rotate and add, no table and no pool.
#ifndef XXH64_H_
#define XXH64_H_

#include <Uefi/UefiBaseTypes.h>

// The running XXH64 of the pieces added so far. Pieces of any size may
// follow one another; a stripe that a piece leaves unfinished waits in the
// 32-byte carry for the next. Value() may be taken at any time and does not
// end the run.
class XXH64_CALCULATOR {
public:
  XXH64_CALCULATOR();

  VOID Add(const VOID *Data, UINTN Size);
  UINT64 Value() const;

private:
  UINT64 mLanes[4];
  UINT64 mTotal = 0;  // bytes added, for the length term
  UINT8 mCarry[32];   // the unfinished stripe, its first mCarrySize bytes
  UINTN mCarrySize = 0;
};

// XXH64 (seed 0) of Size bytes in one piece.
UINT64 Xxh64(const VOID *Data, UINTN Size);

#endif
