/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Capsule files to pack, and the image the driver would store for them.
// Only the capsule headers ever sit in memory: the driver's save-list rules
// run on stand-ins that carry each header, and the bodies are copied from
// the files into the output in bounded chunks.
#ifndef CAPSULE_INPUT_H_
#define CAPSULE_INPUT_H_

#include "ToolFiles.h"
#include "ToolSupport.h"

#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

struct CAPSULE_SOURCE {
  std::string Path;
  int Descriptor = -1;
  UINT32 Size = 0;  // the file's size, equal to its CapsuleImageSize
  EFI_CAPSULE_HEADER Header = {};
  dev_t Device = 0;  // the file's identity, to find one file given twice
  ino_t Inode = 0;
  ~CAPSULE_SOURCE();
};

struct CAPSULE_INPUT {
  std::vector<std::unique_ptr<CAPSULE_SOURCE>> Capsules;  // the capsules passed, in order
  std::unique_ptr<CAPSULE_SOURCE> Companion;              // placed right behind the last one, when given
};

// Opens and checks every file (a whole capsule: at least a plausible
// header, and exactly CapsuleImageSize bytes) before anything else happens.
// A file whose header is no capsule's is "not a UEFI capsule".
CAPSULE_INPUT ReadCapsuleInput(const std::vector<std::string> &Paths, const std::string &CompanionPath);

// Refuses a capsule given twice (the same file, or the same bytes).
void RefuseDuplicateCapsules(const CAPSULE_INPUT &Input);

// The stored image as the driver lays it out: the 16-byte "LSPC" header
// where the driver's ImageHasListHeader puts one (more than one capsule, or
// a lone capsule whose GUID begins with "LSPC"), then the capsules in Order.
struct STORED_IMAGE_PLAN {
  BYTES ListHeader;
  std::vector<const CAPSULE_SOURCE *> Order;
  UINT64 Size = 0;
};

// Runs the driver's save-list rules on Input; throws TOOL_ERROR when they
// refuse it or when the companion would not be picked up.
STORED_IMAGE_PLAN PlanStoredImage(const CAPSULE_INPUT &Input);

// Writes the planned image into Output (not committed).
void WriteStoredImage(const STORED_IMAGE_PLAN &Plan, OUTPUT_FILE &Output);

// The XXH64 (seed 0) of the planned image, read from the capsule files
// again in bounded chunks, as the driver's record carries it.
UINT64 StoredImageDigest(const STORED_IMAGE_PLAN &Plan);

bool IsCompanionCapsule(const EFI_GUID &Guid);

#endif
