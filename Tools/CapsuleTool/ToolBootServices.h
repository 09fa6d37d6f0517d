/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The firmware services the driver code needs when it runs inside
// capsule-tool: pool from malloc/free, and a memory map that reports the
// tool's capsule buffers as allocated memory (the companion look-behind
// reads only memory the map shows as the caller's).
#ifndef TOOL_BOOT_SERVICES_H_
#define TOOL_BOOT_SERVICES_H_

#include <Uefi/Uefi.h>

#include <cstddef>

// Points mBootServices at the tool's table. Call once, before any driver code.
void ToolBootServicesStart();

// Memory the tool hands to the driver as a caller would: page-aligned,
// zero-filled, whole pages, and listed in the memory map while it lives.
class CALLER_MEMORY {
public:
  explicit CALLER_MEMORY(std::size_t Size);
  CALLER_MEMORY(const CALLER_MEMORY &) = delete;
  CALLER_MEMORY &operator=(const CALLER_MEMORY &) = delete;
  ~CALLER_MEMORY();

  UINT8 *Data() const { return mData; }
  std::size_t Size() const { return mSize; }

private:
  UINT8 *mData = nullptr;
  std::size_t mSize = 0;
};

#endif
