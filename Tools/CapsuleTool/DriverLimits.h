/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The driver's limits, one set for every command: an image below 4 GiB (the
// record carries its size in 32 bits, and the driver's save refuses a
// larger one), at most 20 capsules, each capsule once, and a partition GUID
// that is not zero (the driver reads zero as "any system partition"). A
// command that makes what the driver stores refuses what breaks them; a
// command that only reads goes on with a warning.
#ifndef DRIVER_LIMITS_H_
#define DRIVER_LIMITS_H_

#include "StoredImageLayout.h"
#include "ToolSupport.h"

#include <string>
#include <vector>

// The largest image the driver saves and its record can name.
constexpr UINT64 kLargestStoredImage = 0xFFFFFFFFull;

// Empty when the driver takes an image of Size bytes; else why not.
std::string ImageSizeProblem(UINT64 Size);

bool IsZeroGuid(const EFI_GUID &Guid);
// What a zero partition GUID means to the driver, for a warning or refusal.
std::string ZeroPartitionText();

// A partition GUID to record (--partition): the strict registry form, and
// not zero. Throws USAGE_ERROR.
EFI_GUID ParsePartitionGuid(const std::string &Text);

// What in a stored image the driver's own save would never have written:
// an image of 4 GiB or more, more capsules than it stores, a capsule held
// twice (the same header and bytes). Reads the capsules again by offset
// only where two headers agree.
std::vector<std::string> StoredImageWarnings(const INPUT_IMAGE &Image, const STORED_IMAGE_LAYOUT &Layout);

#endif
