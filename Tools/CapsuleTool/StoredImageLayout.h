/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The capsules of a stored image, found by the driver's unpacking with its
// bounds checks: what the driver's LoadCapsules would hand back.
#ifndef STORED_IMAGE_LAYOUT_H_
#define STORED_IMAGE_LAYOUT_H_

#include "ToolSupport.h"

#include <string>
#include <vector>

struct STORED_CAPSULE {
  std::size_t Offset;
  EFI_CAPSULE_HEADER Header;
};

struct STORED_IMAGE_LAYOUT {
  bool Container = false;
  std::vector<STORED_CAPSULE> Capsules;
  std::size_t UsedBytes = 0;  // bytes the capsules (and header) cover; the rest is ignored
};

// Throws TOOL_ERROR "<Name>: <what is wrong> at offset <n>" for an image the
// driver would refuse.
STORED_IMAGE_LAYOUT ReadStoredImageLayout(const UINT8 *Image, std::size_t Size, const std::string &Name);

#endif
