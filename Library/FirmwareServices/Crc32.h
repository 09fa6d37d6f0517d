/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, as the boot
// service CalculateCrc32 and GPT compute it) of data that comes in pieces.
#ifndef CRC32_H_
#define CRC32_H_

#include <Uefi/UefiBaseTypes.h>

#include "PoolBuffer.h"

// The CRC-32 of Size bytes through the boot service; 0 (the CRC-32 of no
// bytes) when Size is 0.
UINT32 CalculateCrc32Bs(const VOID *Data, UINTN Size);

// The CRC-32 of two pieces back to back, from the CRC-32 of each and the
// length of the second.
UINT32 CombineCrc32(UINT32 First, UINT32 Second, UINT64 SecondSize);

// The running CRC-32 of the pieces added so far, eight bytes a step from
// eight tables of 256 entries in one 8 KiB pool buffer, the buffer freed
// with the calculator. Without pool for the tables, each piece goes through
// the firmware's CalculateCrc32 and the values are combined: slower, the
// same value.
class CRC32_CALCULATOR {
public:
  CRC32_CALCULATOR();
  CRC32_CALCULATOR(const CRC32_CALCULATOR &) = delete;
  CRC32_CALCULATOR &operator=(const CRC32_CALCULATOR &) = delete;

  VOID Add(const VOID *Data, UINTN Size);
  UINT32 Value() const { return mCrc; }
  BOOLEAN HasTables() const { return static_cast<BOOLEAN>(static_cast<bool>(mTables)); }

private:
  POOL_BUFFER<UINT32> mTables;  // [8][256]
  UINT32 mCrc = 0;
};

#endif
