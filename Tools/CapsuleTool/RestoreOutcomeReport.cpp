// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading, explaining and writing the driver's outcome variable.
#include "RestoreOutcomeReport.h"

#include "EfiVariableFiles.h"
#include "StagedUpdate.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr INT16 kUnspecifiedTimeZone = 0x07FF;

std::string TimeText(const CAPSULE_STORAGE_OUTCOME &Outcome) {
  if ((Outcome.Flags & CAPSULE_STORAGE_OUTCOME_TIME) == 0) {
    return "at an unknown time (the firmware clock failed)";
  }
  const EFI_TIME &Time = Outcome.Time;
  char Text[64];
  std::snprintf(Text, sizeof(Text), "%04u-%02u-%02u %02u:%02u:%02u", Time.Year, Time.Month, Time.Day, Time.Hour,
                Time.Minute, Time.Second);
  std::string Result = std::string("on ") + Text;
  if (Time.TimeZone == 0) {
    Result += " UTC";
  } else if (Time.TimeZone != kUnspecifiedTimeZone) {
    std::snprintf(Text, sizeof(Text), " (time zone %+d minutes)", Time.TimeZone);
    Result += Text;
  }
  return Result;
}

std::string FileName(const CAPSULE_STORAGE_OUTCOME &Outcome) {
  std::vector<std::string> Names = CapsuleFileNames();
  if ((Outcome.Flags & CAPSULE_STORAGE_OUTCOME_IDENTITY) != 0 && Outcome.NameIndex < Names.size()) {
    return Names[Outcome.NameIndex];
  }
  return "the capsule file";
}

// Why the load refused the file, from its status and what the file held.
std::string LoadRefusal(const CAPSULE_STORAGE_OUTCOME &Outcome) {
  EFI_STATUS Status = Outcome.LoadStatus;
  if (Status == EFI_NOT_FOUND && Outcome.LoadFinding == CAPSULE_STORAGE_FOUND_OTHER_IMAGE) {
    return "the file on the partition does not match its record (" + FileName(Outcome) +
           " holds another size or other bytes)";
  }
  if (Status == EFI_NOT_FOUND) {
    return FileName(Outcome) + " was not found on the partition";
  }
  if (Status == EFI_VOLUME_CORRUPTED) {
    return FileName(Outcome) + " on the partition is corrupt";
  }
  return FileName(Outcome) + " could not be read (" + StatusText(Status) + ")";
}

// Why op 1 did not restore.
std::string RestoreRefusal(EFI_STATUS Status) {
  if (Status == EFI_NOT_FOUND) {
    return "the recorded partition was not found";
  }
  if (Status == EFI_UNSUPPORTED) {
    return "the record is malformed or of a newer format; the driver left it in place";
  }
  if (Status == EFI_INVALID_PARAMETER) {
    return "the driver's storage device path setting did not convert";
  }
  return "the record could not be deleted (" + StatusText(Status) + "); it stays and is tried again";
}

VOID Explain(OUTCOME_REPORT &Report, const RECORDED_IMAGE *StagedNow) {
  const CAPSULE_STORAGE_OUTCOME &Outcome = Report.Outcome;
  std::string When = TimeText(Outcome);
  if (Outcome.Writer == CAPSULE_STORAGE_OUTCOME_BY_STAGE) {
    bool Waiting = StagedNow != nullptr && StagedNow->HasIdentity && StagedNow->ImageSize == Outcome.ImageSize &&
                   StagedNow->ImageDigest == Outcome.ImageDigest;
    Report.State = "staged";
    Report.Summary = "staged from the OS " + When +
                     (Waiting ? ", not yet restored"
                              : ", and its record is gone with no restore noted: the firmware did not run this "
                                "driver's restore");
    Report.NeedsAttention = !Waiting;
    return;
  }
  if ((Outcome.Flags & CAPSULE_STORAGE_OUTCOME_RESTORE_RAN) == 0 ||
      Outcome.Writer != CAPSULE_STORAGE_OUTCOME_BY_DRIVER) {
    Report.State = "unreadable";
    Report.Summary = "the outcome names no restore (writer " + std::to_string(Outcome.Writer) + ")";
    Report.NeedsAttention = true;
    return;
  }
  if (EFI_ERROR(Outcome.RestoreStatus)) {
    Report.State = "not-restored";
    Report.Summary = "not restored " + When + ": " + RestoreRefusal(Outcome.RestoreStatus);
    Report.NeedsAttention = true;
    return;
  }
  if ((Outcome.Flags & CAPSULE_STORAGE_OUTCOME_LOAD_RAN) == 0) {
    Report.State = "incomplete";
    Report.Summary = "the partition was found " + When + ", but the platform did not load the capsules";
    Report.NeedsAttention = true;
    return;
  }
  if (EFI_ERROR(Outcome.LoadStatus)) {
    Report.State = "refused";
    Report.Summary = "refused at restore " + When + ": " + LoadRefusal(Outcome);
    Report.NeedsAttention = true;
    return;
  }
  UINT32 Count = Outcome.CapsuleCount;
  Report.State = "restored";
  Report.Summary = "restored " + When + ": " + std::to_string(Count) + " capsule" + (Count == 1 ? "" : "s") +
                   " handed to the platform, ";
  if ((Outcome.Flags & CAPSULE_STORAGE_OUTCOME_DELETE_RAN) == 0) {
    Report.Summary += "file not removed yet";
  } else if (!EFI_ERROR(Outcome.DeleteStatus)) {
    Report.Summary += "file removed";
  } else {
    Report.Summary += "the file could not be removed (" + StatusText(Outcome.DeleteStatus) + ")";
  }
}

std::string StatusJson(EFI_STATUS Status) {
  return "{\"value\": " + JsonHex64(Status) + ", \"name\": " + JsonText(StatusText(Status)) + "}";
}

}  // namespace

std::string OutcomeVariableFileName() {
  EFI_GUID Vendor = CAPSULE_STORAGE_OUTCOME_GUID;
  return EfiVariableFileName("CapsuleStorageOutcome", Vendor);
}

OUTCOME_REPORT ExplainOutcome(const BYTES &Data, const RECORDED_IMAGE *StagedNow) {
  OUTCOME_REPORT Report;
  Report.Present = true;
  // A later minor version may append fields: only the ones known are read.
  if (Data.size() < sizeof(CAPSULE_STORAGE_OUTCOME)) {
    Report.Problem = "the variable holds " + std::to_string(Data.size()) + " bytes, fewer than the " +
                     std::to_string(sizeof(CAPSULE_STORAGE_OUTCOME)) + " of an outcome";
  } else {
    std::memcpy(&Report.Outcome, Data.data(), sizeof(Report.Outcome));
    if (Report.Outcome.Signature != CAPSULE_STORAGE_OUTCOME_SIGNATURE) {
      Report.Problem = "the variable does not begin with \"CSOC\"";
    } else if (Report.Outcome.MajorVersion != CAPSULE_STORAGE_OUTCOME_MAJOR_VERSION) {
      Report.Problem = "the outcome has major version " + std::to_string(Report.Outcome.MajorVersion) +
                       ", which this capsule-tool does not know";
    }
  }
  if (!Report.Problem.empty()) {
    Report.State = "unreadable";
    Report.Summary = "the outcome of the last restore cannot be read: " + Report.Problem;
    return Report;
  }
  Report.Readable = true;
  Explain(Report, StagedNow);
  return Report;
}

OUTCOME_REPORT ReadOutcome(const std::string &Efivars, const RECORDED_IMAGE *StagedNow) {
  VARIABLE_FILE Variable = ReadVariableFile(Efivars, OutcomeVariableFileName());
  if (!Variable.Present) {
    return OUTCOME_REPORT();
  }
  if (!Variable.Readable) {
    OUTCOME_REPORT Report;
    Report.Present = true;
    Report.Problem = Variable.Problem;
    Report.State = "unreadable";
    Report.Summary = "the outcome of the last restore cannot be read: " + Variable.Problem;
    return Report;
  }
  return ExplainOutcome(Variable.Data, StagedNow);
}

std::string OutcomeJson(const OUTCOME_REPORT &Report) {
  if (!Report.Present) {
    return "null";
  }
  std::string Out = "{\"state\": " + JsonText(Report.State) + ", \"summary\": " + JsonText(Report.Summary) +
                    ", \"needsAttention\": " + (Report.NeedsAttention ? "true" : "false");
  if (!Report.Readable) {
    return Out + ", \"problem\": " + JsonText(Report.Problem) + "}";
  }
  const CAPSULE_STORAGE_OUTCOME &Outcome = Report.Outcome;
  bool HasIdentity = (Outcome.Flags & CAPSULE_STORAGE_OUTCOME_IDENTITY) != 0;
  bool HasPartition = (Outcome.Flags & CAPSULE_STORAGE_OUTCOME_PARTITION) != 0;
  Out += ", \"writer\": " + JsonText(Outcome.Writer == CAPSULE_STORAGE_OUTCOME_BY_STAGE ? "stage" : "driver");
  Out += ", \"time\": ";
  if ((Outcome.Flags & CAPSULE_STORAGE_OUTCOME_TIME) != 0) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%04u-%02u-%02uT%02u:%02u:%02u", Outcome.Time.Year, Outcome.Time.Month,
                  Outcome.Time.Day, Outcome.Time.Hour, Outcome.Time.Minute, Outcome.Time.Second);
    Out +=
        JsonText(Text) + ", \"timeZone\": " +
        (Outcome.Time.TimeZone == kUnspecifiedTimeZone ? std::string("null") : std::to_string(Outcome.Time.TimeZone));
  } else {
    Out += "null, \"timeZone\": null";
  }
  Out += ", \"partitionGuid\": " + JsonGuidOrNull(Outcome.PartitionGuid, HasPartition);
  Out += ", \"imageSize\": " + (HasPartition ? std::to_string(Outcome.ImageSize) : std::string("null"));
  Out += ", \"file\": " + (HasIdentity ? JsonText(FileName(Outcome)) : std::string("null"));
  Out += ", \"xxh64\": " + (HasIdentity ? JsonText(Hex64(Outcome.ImageDigest)) : std::string("null"));
  auto Step = [&](UINT8 Flag, const char *Name, const std::string &Json) {
    Out += std::string(", \"") + Name + "\": " + ((Outcome.Flags & Flag) != 0 ? Json : std::string("null"));
  };
  Step(CAPSULE_STORAGE_OUTCOME_RESTORE_RAN, "restoreStatus", StatusJson(Outcome.RestoreStatus));
  Step(CAPSULE_STORAGE_OUTCOME_LOAD_RAN, "loadStatus", StatusJson(Outcome.LoadStatus));
  Step(CAPSULE_STORAGE_OUTCOME_LOAD_RAN, "capsulesHandedOut", std::to_string(Outcome.CapsuleCount));
  static const char *const kFindings[] = {"image", "no-file", "other-image", "corrupt", "not-read"};
  Step(CAPSULE_STORAGE_OUTCOME_LOAD_RAN, "loadFinding",
       Outcome.LoadFinding < 5 ? JsonText(kFindings[Outcome.LoadFinding]) : std::to_string(Outcome.LoadFinding));
  Step(CAPSULE_STORAGE_OUTCOME_DELETE_RAN, "deleteStatus", StatusJson(Outcome.DeleteStatus));
  return Out + "}";
}

BYTES StagedOutcomeContent(const RECORDED_IMAGE &Image) {
  CAPSULE_STORAGE_OUTCOME Outcome = {};
  Outcome.Signature = CAPSULE_STORAGE_OUTCOME_SIGNATURE;
  Outcome.MajorVersion = CAPSULE_STORAGE_OUTCOME_MAJOR_VERSION;
  Outcome.MinorVersion = CAPSULE_STORAGE_OUTCOME_MINOR_VERSION;
  Outcome.Writer = CAPSULE_STORAGE_OUTCOME_BY_STAGE;
  Outcome.Flags = CAPSULE_STORAGE_OUTCOME_IDENTITY | CAPSULE_STORAGE_OUTCOME_PARTITION;
  Outcome.ImageSize = Image.ImageSize;
  Outcome.ImageDigest = Image.ImageDigest;
  Outcome.PartitionGuid = Image.PartitionGuid;
  Outcome.NameIndex = Image.NameIndex;
  std::time_t Now = std::time(nullptr);
  std::tm Utc;
  if (Now != static_cast<std::time_t>(-1) && gmtime_r(&Now, &Utc) != nullptr) {
    Outcome.Flags |= CAPSULE_STORAGE_OUTCOME_TIME;
    Outcome.Time.Year = static_cast<UINT16>(Utc.tm_year + 1900);
    Outcome.Time.Month = static_cast<UINT8>(Utc.tm_mon + 1);
    Outcome.Time.Day = static_cast<UINT8>(Utc.tm_mday);
    Outcome.Time.Hour = static_cast<UINT8>(Utc.tm_hour);
    Outcome.Time.Minute = static_cast<UINT8>(Utc.tm_min);
    Outcome.Time.Second = static_cast<UINT8>(Utc.tm_sec);
  }
  return EfiVariableFileContent(RESTORE_OUTCOME_ATTRIBUTES, reinterpret_cast<const UINT8 *>(&Outcome), sizeof(Outcome));
}
