// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool results: what the firmware reports about the capsules staged
// now, or those staged last (their names kept by stage on the system
// partition), or the capsule GUIDs given.
#include "Commands.h"
#include "RestoreOutcomeReport.h"
#include "ResultsReport.h"
#include "StagedUpdate.h"
#include "StoredImageLayout.h"
#include "SystemPartitionProbe.h"
#include "ToolFiles.h"
#include "ToolSupport.h"

#include <cstdio>
#include <iostream>

namespace {

const char kUsage[] =
    "usage: capsule-tool results [--json] [--esp DIR] [--efivars DIR] [--esrt DIR] [GUID...]\n"
    "Shows what the firmware reports about capsules: for each capsule GUID its ESRT entry (firmware\n"
    "type and version, last attempt version and status) and its newest capsule result variable\n"
    "(Capsule#### under {39B68C46-F7FB-441B-B6EC-16B0F69821F3}: status, time processed, and for a\n"
    "firmware-management capsule the image it updated). The GUIDs are those given, else those of\n"
    "the capsules staged now, else those stage recorded for the update it staged last\n"
    "(/var/lib/capsule-tool/last-staged, kept only for the machine's own variables: not for an\n"
    "--efivars DIR that is a plain folder).\n"
    "Exit status 3 when the firmware reports a failed attempt for one of them.\n"
    "  --json         the same as one JSON object (its shape: see the manual page)\n"
    "  --esp DIR      the mounted system partition (default: as for stage)\n"
    "  --efivars DIR  the variable folder (default /sys/firmware/efi/efivars, which must be efivarfs)\n"
    "  --esrt DIR     the ESRT folder (default /sys/firmware/efi/esrt; a DIR given must exist)\n";

}  // namespace

std::vector<ASKED_GUID> StagedOrLastStagedGuids(const std::string &Esp, const std::string &Efivars) {
  std::vector<ASKED_GUID> Guids;
  for (const std::string &Name : CapsuleFileNames()) {
    std::string Path = Esp + "/" + Name;
    if (Esp.empty() || !PathExists(Path)) {
      continue;
    }
    try {
      INPUT_IMAGE Image(Path);
      STORED_IMAGE_LAYOUT Layout = ReadStoredImageLayout(Image);
      for (const STORED_CAPSULE &Capsule : Layout.Capsules) {
        Guids.push_back({Capsule.Header.CapsuleGuid, "staged"});
      }
      return Guids;
    } catch (const TOOL_ERROR &) {
      break;  // status names the damaged file; the note may still name the capsules
    }
  }
  for (const STAGED_CAPSULE_NOTE &Note : ReadLastStaged(Efivars)) {
    Guids.push_back({Note.Guid, "last-staged"});
  }
  return Guids;
}

std::string EsrtFolder(const std::string &Given) {
  if (Given.empty()) {
    return SystemRootPath(kDefaultEsrtFolder);
  }
  RequireFolder("--esrt", Given);
  return Given;
}

int ResultsCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed =
      ParseArguments(Arguments, {{"--json", false}, {"--esp", true}, {"--efivars", true}, {"--esrt", true}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  std::vector<ASKED_GUID> Guids;
  for (const std::string &Text : Parsed.Positional) {
    Guids.push_back({ParseGuidStrict(Text, "capsule GUID"), "given"});
  }
  std::string Efivars = LocateEfivarsFolder(Parsed.Value("--efivars"));
  std::string Esp;
  std::string EspProblem;
  if (Guids.empty()) {
    // After the reboot the note alone names the capsules: a partition that
    // cannot be found is said, not fatal, unless --esp names it.
    try {
      Esp = LocateSystemPartitionFolder(Parsed.Value("--esp"));
    } catch (const TOOL_ERROR &Error) {
      if (Parsed.Has("--esp")) {
        throw;
      }
      EspProblem = std::string("capsules staged now not looked for: ") + Error.what();
    }
    Guids = StagedOrLastStagedGuids(Esp, Efivars);
  }
  std::string Esrt = EsrtFolder(Parsed.Value("--esrt"));
  RESULTS_REPORT Report = BuildResultsReport(Guids, Efivars, Esrt);
  if (!EspProblem.empty()) {
    Report.Problems.insert(Report.Problems.begin(), EspProblem);
  }
  // The driver's own word on the last restore, beside the firmware's.
  OUTCOME_REPORT Outcome = ReadOutcome(Efivars, nullptr);
  if (Parsed.Has("--json")) {
    std::printf("{\"schemaVersion\": 1, \"esp\": %s, \"efivars\": %s, \"esrt\": %s, \"capsuleMax\": %s, "
                "\"capsuleLast\": %s, \"lastUpdate\": %s, \"capsules\": %s, \"problems\": %s}\n",
                Esp.empty() ? "null" : JsonText(Esp).c_str(), JsonText(Efivars).c_str(),
                Report.EsrtPresent ? JsonText(Esrt).c_str() : "null",
                Report.CapsuleMax.empty() ? "null" : JsonText(Report.CapsuleMax).c_str(),
                Report.CapsuleLast.empty() ? "null" : JsonText(Report.CapsuleLast).c_str(),
                OutcomeJson(Outcome).c_str(), ResultItemsJson(Report).c_str(), JsonList(Report.Problems).c_str());
  } else {
    if (Outcome.Present) {
      std::printf("driver: %s\n", Outcome.Summary.c_str());
    }
    if (Guids.empty()) {
      std::printf("no capsule is staged%s%s and stage recorded none; give a capsule GUID\n", Esp.empty() ? "" : " on ",
                  Esp.c_str());
      for (const std::string &Problem : Report.Problems) {
        std::printf("note: %s\n", Problem.c_str());
      }
    } else {
      PrintResultItems(Report, "");
    }
  }
  bool Refused = Outcome.NeedsAttention && Outcome.State != "staged";
  return Report.NeedsAttention() || Refused ? kExitNeedsAttention : kExitSuccess;
}
