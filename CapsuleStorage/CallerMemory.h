// Whether a range of memory belongs to the caller, by the firmware's memory
// map: used before the companion look-behind reads past the capsules it was
// given.
#ifndef CALLER_MEMORY_H_
#define CALLER_MEMORY_H_

#include <Uefi/Uefi.h>

// Judges [Address, Address + Length) by the memory map. EFI_SUCCESS with
// *Allocated TRUE when the range does not wrap around the address space and
// GetMemoryMap shows every page of it in an allocated memory type; with
// *Allocated FALSE when it wraps or the map shows a page that is not.
// EFI_OUT_OF_RESOURCES when the pool refused the map buffer, EFI_DEVICE_ERROR
// when the map could not be had otherwise (an error, a map that kept
// growing, a descriptor size too small to read); *Allocated is then FALSE.
EFI_STATUS CheckCallerMemory(const VOID *Address, UINTN Length, BOOLEAN *Allocated);

#endif
