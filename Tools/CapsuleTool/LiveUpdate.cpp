// SPDX-License-Identifier: BSD-2-Clause-Patent
// The live update and the free name beside it, by the driver's own rules.
#include "LiveUpdate.h"

#include "StagedUpdate.h"
#include "StoredImageLayout.h"
#include "ToolFiles.h"

namespace {

// Whether the file at Path is the image Recorded vouches for; a file that
// cannot be read is not (the driver passes over it).
bool HoldsRecordedImage(const std::string &Path, const RECORDED_IMAGE &Recorded) {
  try {
    INPUT_IMAGE Contents(Path);
    CAPSULE_IMAGE_LAYOUT Layout;
    return JudgeStoredImage(Contents, Recorded, &Layout) == EFI_SUCCESS;
  } catch (const TOOL_ERROR &) {
    return false;
  }
}

}  // namespace

LIVE_UPDATE FindLiveUpdate(const std::string &Esp, const std::string &Efivars) {
  LIVE_UPDATE Live;
  VARIABLE_FILE Record = ReadVariableFile(Efivars, RecordVariableFileName());
  Live.RecordPresent = Record.Present;
  if (!Record.Present || !Record.Readable) {
    return Live;
  }
  Live.Accepted = !EFI_ERROR(JudgePendingRecord(Record.Data.data(), Record.Data.size(), &Live.Recorded));
  if (!Live.Accepted) {
    return Live;
  }
  std::vector<std::string> Names = CapsuleFileNames();
  for (std::size_t Index = 0; Index < Names.size(); Index++) {
    std::string Path = Esp + "/" + Names[Index];
    if (PathExists(Path) && MayHoldRecordedImage(&Live.Recorded, Index) && HoldsRecordedImage(Path, Live.Recorded)) {
      Live.FileIndex = static_cast<int>(Index);
      break;
    }
  }
  return Live;
}

int NameForNewImage(const LIVE_UPDATE &Live, UINT64 Size) {
  int Count = static_cast<int>(CapsuleFileNames().size());
  for (int Index = 0; Index < Count; Index++) {
    if (!Live.Accepted) {
      return Index;
    }
    if (Index == Live.FileIndex || (Live.Recorded.HasIdentity && Index == Live.Recorded.NameIndex)) {
      continue;
    }
    // Without the identity the driver takes the first name of the recorded
    // size: a new image of that size before the live file would be taken.
    if (!Live.Recorded.HasIdentity && Index < Live.FileIndex &&
        (Size == Live.Recorded.ImageSize || Live.Recorded.ImageSize == 0)) {
      continue;
    }
    return Index;
  }
  return -1;
}

std::vector<std::string> StaleFiles(const std::string &Esp, const LIVE_UPDATE &Live) {
  std::vector<std::string> Stale = LeftoverFiles(Esp);
  std::vector<std::string> Names = CapsuleFileNames();
  for (std::size_t Index = 0; Index < Names.size(); Index++) {
    std::string Path = Esp + "/" + Names[Index];
    if (static_cast<int>(Index) != Live.FileIndex && PathExists(Path)) {
      Stale.push_back(Path);
    }
  }
  return Stale;
}
