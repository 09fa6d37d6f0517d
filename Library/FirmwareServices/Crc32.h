/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, as the boot
// service CalculateCrc32 and GPT compute it) of data that comes in pieces:
// the firmware computes each piece, and the values are combined here.
#ifndef CRC32_H_
#define CRC32_H_

#include <Uefi/UefiBaseTypes.h>

// The CRC-32 of Size bytes through the boot service; 0 (the CRC-32 of no
// bytes) when Size is 0.
UINT32 CalculateCrc32Bs(const VOID *Data, UINTN Size);

// The CRC-32 of two pieces back to back, from the CRC-32 of each and the
// length of the second.
UINT32 CombineCrc32(UINT32 First, UINT32 Second, UINT64 SecondSize);

#endif
