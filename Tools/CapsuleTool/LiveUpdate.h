/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The update the driver would restore at the next boot, as stage sees it
// before it writes: the record and the capsule file the driver's load takes
// for it; and the name a new image may be written under without touching
// that update, so that --replace is one switch of the record.
#ifndef LIVE_UPDATE_H_
#define LIVE_UPDATE_H_

#include "ToolSupport.h"

#include <CapsuleStorage/PendingRecordFormat.h>

#include <string>
#include <vector>

struct LIVE_UPDATE {
  bool RecordPresent = false;
  bool Accepted = false;         // the driver takes the record
  RECORDED_IMAGE Recorded = {};  // as the driver's op 1 takes it
  int FileIndex = -1;            // the name whose file the driver would restore, or -1
};

// Reads the record and finds its file by the driver's rules (with the
// identity only the name it gives, holding the image of its size and XXH64;
// without it the first name whose image has the recorded size). A file that
// cannot be read is passed over, as the driver passes over it.
LIVE_UPDATE FindLiveUpdate(const std::string &Esp, const std::string &Efivars);

// The first of the driver's names that the live record can never take for
// its update, for a new image of Size bytes: not the live file's name, not
// the name the identity gives, and without the identity neither an earlier
// name than the live file's for an image of the recorded size. -1 when none.
int NameForNewImage(const LIVE_UPDATE &Live, UINT64 Size);

// What the live update does not need and a stage cut short may have left:
// the set-aside and temporary files, and every capsule file but the live
// one (a file without a record included: the driver ignores it).
std::vector<std::string> StaleFiles(const std::string &Esp, const LIVE_UPDATE &Live);

#endif
