// Capsule files read from disk and laid out back to back in one
// CALLER_MEMORY block, as a caller of SaveCapsules holds them in memory.
#ifndef CAPSULE_INPUT_H_
#define CAPSULE_INPUT_H_

#include "ToolBootServices.h"
#include "ToolSupport.h"

#include <memory>
#include <string>
#include <vector>

struct CAPSULE_INPUT {
  std::unique_ptr<CALLER_MEMORY> Memory;
  std::vector<EFI_CAPSULE_HEADER *> Capsules;  // the capsules passed, in order
  EFI_CAPSULE_HEADER *Companion = nullptr;     // right behind the last one, when given
};

// Reads and checks every file (a whole capsule: at least a header, and
// exactly CapsuleImageSize bytes) before anything else happens. Without a
// companion the 16 bytes behind the last capsule are zero, so the driver's
// look-behind finds nothing there.
CAPSULE_INPUT ReadCapsuleInput(const std::vector<std::string> &Paths, const std::string &CompanionPath);

// The image the driver would store for Input (the save-list rules).
BYTES BuildStoredImage(const CAPSULE_INPUT &Input);

bool IsCompanionCapsule(const EFI_GUID &Guid);

#endif
