/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The firmware's reports on a set of capsule GUIDs (the staged ones, the
// last staged ones, or those asked for): for each, its ESRT entry and its
// newest capsule result, as text or JSON. Shared by results and status.
#ifndef RESULTS_REPORT_H_
#define RESULTS_REPORT_H_

#include "FirmwareResults.h"

#include <string>
#include <vector>

struct ASKED_GUID {
  EFI_GUID Guid;
  std::string Source;  // "staged", "last-staged" or "given"
};

struct RESULT_ITEM {
  ASKED_GUID Asked;
  bool HasEsrt = false;
  ESRT_ENTRY Esrt;
  bool HasResult = false;
  CAPSULE_RESULT Result;
  bool Failed = false;  // the firmware reports a failed attempt
};

struct RESULTS_REPORT {
  std::string Efivars;
  std::string Esrt;
  bool EsrtPresent = false;
  std::string CapsuleMax;
  std::string CapsuleLast;
  std::vector<RESULT_ITEM> Items;
  std::vector<std::string> Problems;  // variables or entries that could not be read
  bool NeedsAttention() const;
};

// GUIDs listed twice are looked up once (the first source kept).
RESULTS_REPORT BuildResultsReport(const std::vector<ASKED_GUID> &Guids, const std::string &Efivars,
                                  const std::string &EsrtFolder);

// The capsules of the capsule file the driver would read (source
// "staged"), else those stage recorded for its last update ("last-staged").
// An empty Esp: the note only (for the variables of Efivars: see
// LastStagedPath).
std::vector<ASKED_GUID> StagedOrLastStagedGuids(const std::string &Esp, const std::string &Efivars);

// The ESRT folder: Given (--esrt), which must exist, or the default below
// the system root, whose absence means the firmware publishes none.
std::string EsrtFolder(const std::string &Given);

std::string ResultItemsJson(const RESULTS_REPORT &Report);
void PrintResultItems(const RESULTS_REPORT &Report, const char *Indent);

#endif
