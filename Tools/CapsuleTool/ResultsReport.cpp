// SPDX-License-Identifier: BSD-2-Clause-Patent
// Matching the firmware's ESRT entries and capsule results to capsule GUIDs.
#include "ResultsReport.h"

#include "ToolSupport.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

std::string EsrtJson(const ESRT_ENTRY &Entry) {
  return "{\"entry\": " + JsonText(Entry.Name) + ", \"fwClass\": " + JsonText(GuidToText(Entry.FwClass)) +
         ", \"fwType\": " + std::to_string(Entry.FwType) +
         ", \"fwTypeName\": " + JsonText(FirmwareTypeText(Entry.FwType)) +
         ", \"fwVersion\": " + std::to_string(Entry.FwVersion) +
         ", \"lowestSupportedFwVersion\": " + std::to_string(Entry.LowestSupportedFwVersion) +
         ", \"capsuleFlags\": " + std::to_string(Entry.CapsuleFlags) +
         ", \"lastAttemptVersion\": " + std::to_string(Entry.LastAttemptVersion) +
         ", \"lastAttemptStatus\": " + std::to_string(Entry.LastAttemptStatus) +
         ", \"lastAttemptStatusName\": " + JsonText(LastAttemptStatusText(Entry.LastAttemptStatus)) + "}";
}

std::string ResultJson(const CAPSULE_RESULT &Result) {
  const EFI_TIME &Time = Result.Header.CapsuleProcessed;
  std::string Out =
      "{\"variable\": " + JsonText(Result.Name) +
      ", \"capsuleGuid\": " + JsonText(GuidToText(Result.Header.CapsuleGuid)) +
      ", \"processed\": " + JsonText(TimeText(Time)) + ", \"nanosecond\": " + std::to_string(Time.Nanosecond) +
      ", \"timeZone\": " + (TimeZoneSpecified(Time) ? std::to_string(Time.TimeZone) : std::string("null")) +
      ", \"daylight\": " + std::to_string(Time.Daylight) + ", \"status\": " + JsonHex64(Result.Header.CapsuleStatus) +
      ", \"statusName\": " + JsonText(StatusText(Result.Header.CapsuleStatus)) + ", \"fmp\": ";
  if (!Result.Fmp) {
    return Out + "null}";
  }
  return Out + "{\"version\": " + std::to_string(Result.FmpPart.Version) +
         ", \"payloadIndex\": " + std::to_string(Result.FmpPart.PayloadIndex) +
         ", \"updateImageIndex\": " + std::to_string(Result.FmpPart.UpdateImageIndex) +
         ", \"updateImageTypeId\": " + JsonText(GuidToText(Result.FmpPart.UpdateImageTypeId)) +
         ", \"capsuleFileName\": " + JsonText(Result.CapsuleFileName) +
         ", \"capsuleTarget\": " + JsonText(Result.CapsuleTarget) + "}}";
}

}  // namespace

// One failed item is enough. Problems don't count, and a report without items returns false.
bool RESULTS_REPORT::NeedsAttention() const {
  for (const RESULT_ITEM &Item : Items) {
    if (Item.Failed) {
      return true;
    }
  }
  return false;
}

RESULTS_REPORT BuildResultsReport(const std::vector<ASKED_GUID> &Guids, const std::string &Efivars,
                                  const std::string &EsrtFolder) {
  RESULTS_REPORT Report;
  Report.Efivars = Efivars;
  Report.Esrt = EsrtFolder;
  struct stat Status;
  // A path that exists but is not a folder counts as no ESRT. The flag lets the output tell a
  // missing table from a missing entry.
  Report.EsrtPresent = stat(EsrtFolder.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode);
  std::vector<ESRT_ENTRY> Entries = ReadEsrt(EsrtFolder, &Report.Problems);
  CAPSULE_RESULTS Results = ReadCapsuleResults(Efivars, &Report.Problems);
  Report.CapsuleMax = Results.Max;
  Report.CapsuleLast = Results.Last;
  for (const ASKED_GUID &Asked : Guids) {
    bool Seen = false;
    // Compares with the items built so far, so the order of first appearance is kept: A, B, A
    // gives the items A, B.
    for (const RESULT_ITEM &Item : Report.Items) {
      Seen = Seen || std::memcmp(&Item.Asked.Guid, &Asked.Guid, sizeof(EFI_GUID)) == 0;
    }
    if (Seen) {
      continue;
    }
    RESULT_ITEM Item;
    Item.Asked = Asked;
    if (const CAPSULE_RESULT *Newest = NewestResultFor(Results, Asked.Guid)) {
      Item.HasResult = true;
      // Copied by value, as the ESRT entry is below, because Results and Entries are local and the
      // report outlives them.
      Item.Result = *Newest;
    }
    // A firmware-management capsule's ESRT entry is that of the image it
    // updates.
    const ESRT_ENTRY *Entry = EsrtEntryFor(Entries, Asked.Guid);
    // A match on the capsule's own GUID wins. The fallback needs a result variable, since only
    // that names the updated image; before one exists, such a capsule shows no ESRT entry.
    if (Entry == nullptr && Item.HasResult && Item.Result.Fmp) {
      Entry = EsrtEntryFor(Entries, Item.Result.FmpPart.UpdateImageTypeId);
    }
    if (Entry != nullptr) {
      Item.HasEsrt = true;
      Item.Esrt = *Entry;
    }
    // Either source alone marks a failure: a successful result with a last attempt status of 1
    // still sets Failed. EFI_ERROR is true only for codes with the top bit set, so warnings pass,
    // while any nonzero ESRT status counts. The Has flags keep unfilled fields out of the test; a
    // GUID unknown to both sources is not failed.
    Item.Failed = (Item.HasResult && EFI_ERROR(Item.Result.Header.CapsuleStatus)) ||
                  (Item.HasEsrt && Item.Esrt.LastAttemptStatus != 0);
    Report.Items.push_back(Item);
  }
  return Report;
}

std::string ResultItemsJson(const RESULTS_REPORT &Report) {
  std::string Out = "[";
  for (std::size_t Index = 0; Index < Report.Items.size(); Index++) {
    const RESULT_ITEM &Item = Report.Items[Index];
    // The std::string wrapper is needed because two plain character pointers can't be added. An
    // absent half is written as null, so every item has the same keys.
    Out += std::string(Index == 0 ? "" : ", ") + "{\"guid\": " + JsonText(GuidToText(Item.Asked.Guid)) +
           ", \"source\": " + JsonText(Item.Asked.Source) +
           ", \"esrtEntry\": " + (Item.HasEsrt ? EsrtJson(Item.Esrt) : std::string("null")) +
           ", \"result\": " + (Item.HasResult ? ResultJson(Item.Result) : std::string("null")) +
           ", \"failed\": " + (Item.Failed ? "true" : "false") + "}";
  }
  return Out + "]";
}

void PrintResultItems(const RESULTS_REPORT &Report, const char *Indent) {
  for (const RESULT_ITEM &Item : Report.Items) {
    std::printf("%scapsule %s (%s)%s\n", Indent, GuidToText(Item.Asked.Guid).c_str(), Item.Asked.Source.c_str(),
                Item.Failed ? ": the firmware reports a failed attempt" : "");
    if (Item.HasEsrt) {
      const ESRT_ENTRY &Entry = Item.Esrt;
      std::printf("%s  ESRT %s: %s, version %u (lowest supported %u), capsule flags %s, last attempt version %u, "
                  "status %u (%s)\n",
                  Indent, Entry.Name.c_str(), FirmwareTypeText(Entry.FwType).c_str(), Entry.FwVersion,
                  Entry.LowestSupportedFwVersion, Hex32(Entry.CapsuleFlags).c_str(), Entry.LastAttemptVersion,
                  Entry.LastAttemptStatus, LastAttemptStatusText(Entry.LastAttemptStatus).c_str());
    } else {
      std::printf("%s  ESRT: no entry%s\n", Indent, Report.EsrtPresent ? "" : " (the firmware publishes no ESRT)");
    }
    if (Item.HasResult) {
      const CAPSULE_RESULT &Result = Item.Result;
      const EFI_TIME &Time = Result.Header.CapsuleProcessed;
      std::string Zone =
          TimeZoneSpecified(Time) ? "time zone " + std::to_string(Time.TimeZone) + " min" : "time zone unspecified";
      std::printf("%s  result %s: %s, processed %s (%s)\n", Indent, Result.Name.c_str(),
                  StatusText(Result.Header.CapsuleStatus).c_str(), TimeText(Time).c_str(), Zone.c_str());
      if (Result.Fmp) {
        std::printf("%s    image type %s, image index %u, payload %u, file \"%s\", target \"%s\"\n", Indent,
                    GuidToText(Result.FmpPart.UpdateImageTypeId).c_str(), Result.FmpPart.UpdateImageIndex,
                    Result.FmpPart.PayloadIndex, Result.CapsuleFileName.c_str(), Result.CapsuleTarget.c_str());
      }
    } else {
      std::printf("%s  result: no capsule result variable\n", Indent);
    }
  }
  for (const std::string &Problem : Report.Problems) {
    std::printf("%snote: %s\n", Indent, Problem.c_str());
  }
}
