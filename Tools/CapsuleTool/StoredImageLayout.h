/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// A stored image read by offset and judged by the driver's own walk and
// judge (CapsuleImageReads): the capsules the driver's LoadCapsules would
// hand back, what is wrong with an image it refuses, and whether a capsule
// file is the image a record vouches for. Only the headers and one 1 MiB
// buffer are ever in memory.
#ifndef STORED_IMAGE_LAYOUT_H_
#define STORED_IMAGE_LAYOUT_H_

#include "ToolFiles.h"
#include "ToolSupport.h"

#include <CapsuleStorage/CapsuleContainer.h>

#include <string>
#include <vector>

struct RECORDED_IMAGE;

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
// driver would refuse, and the read's cause when it cannot be read.
STORED_IMAGE_LAYOUT ReadStoredImageLayout(const INPUT_IMAGE &Image);

// What is wrong with an image the walk refused, and where:
// "<Name>: <what is wrong> at offset <n>".
std::string ImageFaultText(const std::string &Name, const CAPSULE_IMAGE_LAYOUT &Layout);

// The driver's verdict on Image as the capsule file of Recorded
// (JudgeCapsuleFileByReads): EFI_SUCCESS, EFI_VOLUME_CORRUPTED or
// EFI_NOT_FOUND, with the layout in *Layout. Throws TOOL_ERROR with the
// cause when a read fails.
EFI_STATUS JudgeStoredImage(const INPUT_IMAGE &Image, const RECORDED_IMAGE &Recorded, CAPSULE_IMAGE_LAYOUT *Layout);

#endif
