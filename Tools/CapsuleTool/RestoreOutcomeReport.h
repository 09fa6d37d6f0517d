/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The driver's "CapsuleStorageOutcome" variable as capsule-tool reads and
// writes it: what became of the last update the driver was asked to
// restore, in words, in JSON, and the note stage leaves in it.
#ifndef RESTORE_OUTCOME_REPORT_H_
#define RESTORE_OUTCOME_REPORT_H_

#include "ToolSupport.h"

#include <CapsuleStorage/PendingRecordFormat.h>
#include <CapsuleStorage/RestoreOutcome.h>

#include <string>

struct OUTCOME_REPORT {
  bool Present = false;
  bool Readable = false;  // present, of a known major version and long enough
  std::string Problem;    // why a present variable is not readable
  CAPSULE_STORAGE_OUTCOME Outcome = {};
  // restored, refused (at the load), not-restored (op 1 failed),
  // incomplete (op 1 found it, no load followed), staged (stage's note),
  // or unreadable.
  std::string State;
  std::string Summary;  // one line, "restored on 2027-01-02 03:04:05: ..."
  bool NeedsAttention = false;
};

// "CapsuleStorageOutcome-b478d75e-ae8c-4781-a8c1-12233407d377"
std::string OutcomeVariableFileName();

// Reads and explains the outcome in Efivars. StagedNow: a record is in
// place now and names the image the outcome's identity gives, so that a
// stage note can say whether its update is still waiting.
OUTCOME_REPORT ReadOutcome(const std::string &Efivars, const RECORDED_IMAGE *StagedNow);

// Explains an outcome's bytes (for tests and for ReadOutcome).
OUTCOME_REPORT ExplainOutcome(const BYTES &Data, const RECORDED_IMAGE *StagedNow);

// The JSON of the outcome: null when there is none.
std::string OutcomeJson(const OUTCOME_REPORT &Report);

// The note stage writes beside the record it wrote for Image, with the
// time now in UTC.
BYTES StagedOutcomeContent(const RECORDED_IMAGE &Image);

#endif
