// Whether a range of memory belongs to the caller, by the firmware's memory
// map: used before the companion look-behind reads past the capsules it was
// given.
#ifndef CALLER_MEMORY_H_
#define CALLER_MEMORY_H_

#include <Uefi/Uefi.h>

// TRUE when [Address, Address + Length) does not wrap around the address
// space and GetMemoryMap shows every page of it in an allocated memory type.
// FALSE as well when the map cannot be had.
BOOLEAN IsAllocatedMemory(const VOID *Address, UINTN Length);

#endif
