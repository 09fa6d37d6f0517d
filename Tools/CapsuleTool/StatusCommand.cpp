// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool status: what the driver will find at the next boot, from the
// mounted system partition and the efivarfs folder.
#include "Commands.h"
#include "DriverLimits.h"
#include "DurableFiles.h"
#include "RestoreOutcomeReport.h"
#include "ResultsReport.h"
#include "StagedUpdate.h"
#include "StoredImageLayout.h"
#include "SystemPartitionProbe.h"
#include "ToolFiles.h"
#include "ToolSupport.h"

#include <CapsuleStorage/PendingRecordFormat.h>
#include <Library/FirmwareServices/Unaligned.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

// Works out whether a capsule update is waiting for the driver and reports it as text or as one
// JSON object. StatusCommand settles the folders and has Examine fill a single STATUS_REPORT,
// which both printers only read, so the two outputs rest on the same findings. The record has to
// be read first, because its contents decide which capsule file counts, and JudgeStagedUpdate then
// draws the state from what the readers left. For a recorded update one entry in Problems makes
// the state inconsistent, while Notes never change it. The exit status comes from the same report.
const char kUsage[] =
    "usage: capsule-tool status [--json] [--esp DIR] [--efivars DIR] [--esrt DIR]\n"
    "Says what is staged for the driver, in one of four states:\n"
    "  nothing staged                  no record and no capsule file (exit status 0)\n"
    "  staged and consistent           the record, its partition GUID that of the partition at DIR,\n"
    "                                  and a capsule file the driver takes by its own rules (the name,\n"
    "                                  size and XXH64 the record gives; a record without them: the\n"
    "                                  first name whose image has the recorded size); its capsules\n"
    "                                  are listed (exit status 0)\n"
    "  inconsistent                    a part missing or disagreeing, and what the driver would do\n"
    "                                  with it at the next boot (exit status 3)\n"
    "  capsule file without a record   an update consumed and not completed, or never committed; the\n"
    "                                  driver ignores it, the next stage removes it (exit status 3)\n"
    "Files a stage cut short left behind (BIOS.Cap.old-*, BIOS.Cap.tmp-*) are listed as leftovers\n"
    "(exit status 3; clear and the next stage remove them). The record's XXH64 is shown as the line\n"
    "xxhsum -H1 prints for the file it names. The capsule file is read a piece at a time with read(),\n"
    "never mapped; a read error is reported with the file. A partition mounted read-only is noted.\n"
    "Then, for each capsule staged now or staged last, what the firmware reports about it (as\n"
    "results does).\n"
    "  --json         the same as one JSON object (its shape: see the manual page)\n"
    "  --esp DIR      the mounted system partition (default: the first of /efi, /boot/efi and /boot\n"
    "                 where an EFI system partition is mounted)\n"
    "  --efivars DIR  the variable folder (default /sys/firmware/efi/efivars, which must be efivarfs)\n"
    "  --esrt DIR     the ESRT folder (default /sys/firmware/efi/esrt; a DIR given must exist)\n";

// The findings of one run, filled step by step by Examine. The defaults mean "not found", so a
// step that gives up early still leaves something printable: an empty File becomes null in the
// JSON, and so does the mounted partition's GUID while PartitionChecked is false.
struct STATUS_REPORT {
  std::string State;  // nothing-staged, staged, inconsistent, file-without-record
  std::string Esp;
  std::string Efivars;
  // The record.
  bool RecordPresent = false;
  // False for an absent, an unreadable and a refused record alike; RecordPresent tells the first
  // from the other two. Recorded steers the file search and the partition comparison only while
  // this is true.
  bool RecordAccepted = false;
  // Copied from the raw bytes, so the JSON can show a size even for a refused record; stays 0 when
  // the data is too short to hold the field.
  UINT32 RecordImageSize = 0;
  RECORDED_IMAGE Recorded = {};  // as the driver's op 1 takes the record
  // Presence alone is kept: a variable that exists but cannot be read counts as set.
  bool CapsuleVariablePresent = false;
  // The mounted partition.
  bool PartitionChecked = false;
  // Meaningful only while PartitionChecked is true.
  EFI_GUID MountedPartition = {};
  // The capsule file the driver would read, and any other.
  std::string File;
  // Size of the whole file, which can be larger than the part its capsules cover
  // (Layout.UsedBytes).
  UINT64 FileSize = 0;
  // True only after a verdict of EFI_SUCCESS on File, the one case in which Layout is filled.
  // Without an accepted record File can name a corrupt file, and this then stays false.
  bool FileIntact = false;
  STORED_IMAGE_LAYOUT Layout;
  // Files that exist under a capsule name but were not opened, because a file was already chosen
  // or the record rules the name out.
  std::vector<std::string> OtherFiles;
  std::vector<std::string> Skipped;  // names the driver reads and does not take, and why
  std::vector<std::string> Leftovers;
  std::vector<std::string> Problems;
  std::vector<std::string> Notes;
  RESULTS_REPORT Results;
  OUTCOME_REPORT Outcome;  // what became of the last update the driver restored or refused

  bool NeedsAttention() const {
    // Leftovers and a bad outcome count on top of the state: a consistent update beside a single
    // BIOS.Cap.tmp file still needs attention.
    return !(State == "nothing-staged" || State == "staged") || !Leftovers.empty() || Outcome.NeedsAttention;
  }
};

// An absent record leaves only RecordPresent false and adds no problem, since having nothing
// staged is a normal state. An unreadable or refused one adds a problem here, which is what later
// makes JudgeStagedUpdate call the update inconsistent.
void ReadRecord(STATUS_REPORT &Report) {
  VARIABLE_FILE Record = ReadVariableFile(Report.Efivars, RecordVariableFileName());
  Report.RecordPresent = Record.Present;
  if (!Record.Present) {
    return;
  }
  if (!Record.Readable) {
    Report.Problems.push_back("the record cannot be read (" + Record.Problem + ")");
    return;
  }
  RECORDED_IMAGE Judged;
  EFI_STATUS Status = JudgePendingRecord(Record.Data.data(), Record.Data.size(), &Judged);
  Report.RecordAccepted = !EFI_ERROR(Status);
  Report.Recorded = Judged;
  // The data must reach past the 4 bytes of the field: a record ending one byte earlier keeps the
  // size at 0 instead of being read beyond its buffer. This happens before the refusal is handled,
  // so refused records get their size too.
  if (Record.Data.size() >= offsetof(CAPSULE_STORAGE_PENDING_RECORD, ImageSize) + 4) {
    Report.RecordImageSize =
        ReadUnaligned<UINT32>(Record.Data.data() + offsetof(CAPSULE_STORAGE_PENDING_RECORD, ImageSize));
  }
  if (!Report.RecordAccepted) {
    Report.Problems.push_back("the driver refuses the record (" + StatusText(Status) +
                              "): at the next boot it restores nothing and leaves the record in place");
  }
}

// The file the driver's load would take, by the driver's rules: with the
// record's identity only the name it gives, holding the image of its size
// and XXH64; without it the first name whose image has the recorded size,
// past corrupt ones. Without an accepted record, the first file there.
void ReadCapsuleFile(STATUS_REPORT &Report) {
  // Describes no particular image; it is handed to the judge when no accepted record says what to
  // look for.
  RECORDED_IMAGE AnyImage = {};
  const RECORDED_IMAGE *Image = Report.RecordAccepted ? &Report.Recorded : &AnyImage;
  std::vector<std::string> Names = CapsuleFileNames();
  // Index is also the number by which MayHoldRecordedImage knows the name, so the list must keep
  // the driver's order.
  for (std::size_t Index = 0; Index < Names.size(); Index++) {
    std::string Path = Report.Esp + "/" + Names[Index];
    if (!PathExists(Path)) {
      continue;
    }
    // Once a file is chosen, the remaining names are only listed, never opened. The same goes for
    // a name that a record with an identity does not give.
    if (!Report.File.empty() || !MayHoldRecordedImage(Image, Index)) {
      Report.OtherFiles.push_back(Path);
      continue;
    }
    // A folder, or a file that cannot be opened or read through under the
    // name: the driver cannot read it and passes over it, and so does the
    // report. The file is read by offset, a piece at a time.
    std::unique_ptr<INPUT_IMAGE> Contents;
    CAPSULE_IMAGE_LAYOUT Layout;
    EFI_STATUS Verdict = EFI_NOT_FOUND;
    STORED_IMAGE_LAYOUT Stored;
    try {
      Contents = std::make_unique<INPUT_IMAGE>(Path);
      Verdict = JudgeStoredImage(*Contents, *Image, &Layout);
      // ReadStoredImageLayout throws for a damaged image, so it runs only after the judge has
      // accepted this one. It walks the file again to collect the offset and header of each
      // capsule for the listing.
      if (Verdict == EFI_SUCCESS) {
        Stored = ReadStoredImageLayout(*Contents);
      }
    } catch (const TOOL_ERROR &Error) {
      Report.Skipped.push_back(std::string(Error.what()) + " (the driver cannot read it)");
      // File is still empty at this point, so the next name gets its turn.
      continue;
    }
    // With an accepted record only a matching file is taken, and a mismatch lets the search go on.
    // Without one the first readable file is taken even when corrupt, so that the state
    // file-without-record can name it; such a file then stands in both File and Skipped.
    if (Verdict == EFI_SUCCESS || !Report.RecordAccepted) {
      Report.File = Path;
      Report.FileSize = Contents->Size();
    }
    if (Verdict == EFI_SUCCESS) {
      Report.Layout = Stored;
      Report.FileIntact = true;
    } else if (Verdict == EFI_VOLUME_CORRUPTED) {
      Report.Skipped.push_back(ImageFaultText(Path, Layout) + " (the driver refuses it as corrupt)");
    } else {
      // With 4096 bytes recorded, an image of 2048 gives "holds an image of 2048 bytes, not the
      // 4096 bytes recorded". An image of 4096 under a record with an identity can only differ in
      // its digest, and the text then says "with another XXH64 than".
      Report.Skipped.push_back(Path + " holds an image of " + std::to_string(Layout.UsedSize) + " bytes" +
                               (Report.Recorded.HasIdentity && Layout.UsedSize == Report.Recorded.ImageSize
                                    ? " with another XXH64 than"
                                    : ", not") +
                               " the " + std::to_string(Report.Recorded.ImageSize) + " bytes recorded");
    }
  }
  for (const std::string &Other : Report.OtherFiles) {
    Report.Notes.push_back(Other + " is also there; the driver does not read it");
  }
}

// Separates "could not find out" from "found to be wrong". A folder whose partition cannot be
// determined gives a note, and PartitionChecked stays false so that no GUIDs are compared. Any
// other failure, such as a partition of the wrong type, is a problem and makes the update
// inconsistent.
void CheckPartition(STATUS_REPORT &Report) {
  try {
    Report.MountedPartition = FindSystemPartitionGuid(Report.Esp);
    Report.PartitionChecked = true;
  } catch (const PARTITION_UNREADABLE &Error) {
    Report.Notes.push_back(std::string("partition not checked: ") + Error.what());
  } catch (const TOOL_ERROR &Error) {
    Report.Problems.push_back(std::string(Error.what()) + ": the driver would not find the capsule file there");
  }
}

// What the driver would do at the next boot with this record and these
// files: the state and its problems, from what Examine read.
void JudgeStagedUpdate(STATUS_REPORT &Report) {
  const std::string &Esp = Report.Esp;
  // Without a record the partition and the capsule variable do not matter: a CapsuleUpdateData
  // left on its own, with no capsule file, still counts as nothing staged.
  if (!Report.RecordPresent) {
    Report.Problems.clear();
    Report.State = Report.File.empty() ? "nothing-staged" : "file-without-record";
    return;
  }
  CheckPartition(Report);
  // A record that was refused or unreadable already has its problem from ReadRecord. Its partition
  // and size say nothing reliable, so the file and the partition are not compared with them.
  if (Report.RecordAccepted) {
    // The order of the cases matters: a record without a partition is legitimate and gets a note,
    // and a zero GUID gets its own text before the comparison could report it as an ordinary
    // mismatch.
    if (!Report.Recorded.HasPartition) {
      Report.Notes.push_back("the record names no partition: the driver takes the first system partition it finds");
    } else if (IsZeroGuid(Report.Recorded.PartitionGuid)) {
      Report.Problems.push_back("the record holds " + ZeroPartitionText() + ", which need not be the one at " + Esp);
    } else if (Report.PartitionChecked &&
               std::memcmp(&Report.MountedPartition, &Report.Recorded.PartitionGuid, sizeof(EFI_GUID)) != 0) {
      Report.Problems.push_back("the record names partition " + GuidToText(Report.Recorded.PartitionGuid) + ", not " +
                                GuidToText(Report.MountedPartition) + " mounted at " + Esp +
                                ": at the next boot the driver consumes the record and looks for that partition");
    }
    // Skipped tells the two failures apart: empty means no file was there to try, otherwise files
    // were tried and each reason is joined into one problem, separated by "; ".
    if (Report.File.empty() && Report.Skipped.empty()) {
      Report.Problems.push_back("no capsule file (BIOS.Cap, IFWI.bin, IFWIcap.bin) in " + Esp +
                                (Report.Recorded.HasIdentity ? " under the recorded name" : "") +
                                ": at the next boot the driver consumes the record and finds nothing to restore");
    } else if (Report.File.empty()) {
      std::string Why;
      for (const std::string &Skipped : Report.Skipped) {
        Why += (Why.empty() ? "" : "; ") + Skipped;
      }
      Report.Problems.push_back("no capsule file holds the recorded image (" + Why +
                                "): at the next boot the driver consumes the record and restores nothing");
    } else {
      // A later name held the recorded image, so the files passed over on the way are worth a note
      // but no longer a problem.
      for (const std::string &Skipped : Report.Skipped) {
        Report.Notes.push_back(Skipped + "; the driver passes over it");
      }
    }
  }
  if (!Report.CapsuleVariablePresent) {
    Report.Problems.push_back("CapsuleUpdateData is not set: the platform's capsule update flow may not run; "
                              "the driver restores all the same");
  }
  // Has to stay last: a problem added after this line would be printed beside the state "staged".
  Report.State = Report.Problems.empty() ? "staged" : "inconsistent";
}

// A partition the kernel remounted read-only after an error: stage and
// clear cannot write there, and the file the driver reads may be damaged.
void NoteReadOnlyPartition(STATUS_REPORT &Report) {
  // Adds a note only, so an update on a read-only partition can still be "staged" with exit status
  // 0.
  if (!MountedReadOnly(Report.Esp)) {
    return;
  }
  std::string Hint = RemountHint(Report.Esp);
  Report.Notes.push_back(Report.Esp + " is mounted read-only: stage and clear cannot write there" +
                         (Hint.empty() ? "" : "; ") + Hint);
}

STATUS_REPORT Examine(const std::string &Esp, const std::string &Efivars, const std::string &Esrt) {
  STATUS_REPORT Report;
  Report.Esp = Esp;
  Report.Efivars = Efivars;
  ReadRecord(Report);
  Report.CapsuleVariablePresent = ReadVariableFile(Efivars, CapsuleVariableFileName()).Present;
  ReadCapsuleFile(Report);
  Report.Leftovers = LeftoverFiles(Esp);
  JudgeStagedUpdate(Report);
  NoteReadOnlyPartition(Report);
  // The null pointer stands for "no accepted record", so that the contents of a refused one are
  // not passed on.
  Report.Outcome = ReadOutcome(Efivars, Report.RecordAccepted ? &Report.Recorded : nullptr);
  Report.Results = BuildResultsReport(StagedOrLastStagedGuids(Esp, Efivars), Efivars, Esrt);
  return Report;
}

// The widths in the heading and in the rows must be changed together; 36 is the length of a GUID
// in text form.
void PrintCapsuleTable(const STORED_IMAGE_LAYOUT &Layout) {
  std::printf("  %-5s  %-10s  %-36s  %s\n", "index", "offset", "capsule-guid", "image-size");
  for (std::size_t Index = 0; Index < Layout.Capsules.size(); Index++) {
    const STORED_CAPSULE &Capsule = Layout.Capsules[Index];
    std::printf("  %-5zu  %-10zu  %-36s  %u\n", Index, Capsule.Offset, GuidToText(Capsule.Header.CapsuleGuid).c_str(),
                Capsule.Header.CapsuleImageSize);
  }
}

void PrintText(const STATUS_REPORT &Report) {
  if (Report.State == "nothing-staged") {
    std::printf("nothing staged\n");
  } else if (Report.State == "staged") {
    std::size_t Count = Report.Layout.Capsules.size();
    std::printf("staged and consistent: after the next reboot the driver restores %zu capsule%s from %s\n", Count,
                Count == 1 ? "" : "s", Report.File.c_str());
  } else if (Report.State == "inconsistent") {
    std::printf("inconsistent: the staged update has %zu problem%s\n", Report.Problems.size(),
                Report.Problems.size() == 1 ? "" : "s");
  } else {
    // Reached for file-without-record, the one state left. ReadCapsuleFile has set File in that
    // case, so the sentence has a path to name.
    std::printf("capsule file without a record: %s is an update that was consumed and not completed, or never "
                "committed; the driver ignores it, the next stage removes it first, clear removes it\n",
                Report.File.c_str());
  }
  std::printf("  system partition: %s\n  efivars: %s\n", Report.Esp.c_str(), Report.Efivars.c_str());
  if (Report.Outcome.Present) {
    std::printf("  last update: %s\n", Report.Outcome.Summary.c_str());
  }
  // A refused record shows up in the text only through its problem line, whereas the JSON still
  // gives it with "accepted": false.
  if (Report.RecordPresent && Report.RecordAccepted) {
    std::printf("  record: image size %llu, partition %s\n", static_cast<unsigned long long>(Report.Recorded.ImageSize),
                Report.Recorded.HasPartition ? GuidToText(Report.Recorded.PartitionGuid).c_str() : "(none)");
    if (Report.Recorded.HasIdentity) {
      // NameIndex counts in the order of CapsuleFileNames, so reordering that list would print
      // another file's name here.
      std::string Name = CapsuleFileNames()[Report.Recorded.NameIndex];
      std::printf("  record identity: %s, image size %llu, XXH64 %s\n", Name.c_str(),
                  static_cast<unsigned long long>(Report.Recorded.ImageSize),
                  Hex64(Report.Recorded.ImageDigest).c_str());
      std::printf("  record XXH64 as xxhsum -H1 prints it for the file: %s\n",
                  XxhsumLine(Report.Recorded.ImageDigest, Report.Esp + "/" + Name).c_str());
    }
  }
  if (Report.PartitionChecked) {
    std::printf("  mounted partition: %s\n", GuidToText(Report.MountedPartition).c_str());
  }
  if (!Report.File.empty()) {
    std::printf("  capsule file: %s, %llu bytes\n", Report.File.c_str(),
                static_cast<unsigned long long>(Report.FileSize));
  }
  for (const std::string &Problem : Report.Problems) {
    std::printf("  problem: %s\n", Problem.c_str());
  }
  for (const std::string &Note : Report.Notes) {
    std::printf("  note: %s\n", Note.c_str());
  }
  if (Report.FileIntact && Report.State != "nothing-staged") {
    PrintCapsuleTable(Report.Layout);
  }
  for (const std::string &Leftover : Report.Leftovers) {
    std::printf("  leftover: %s, left by a stage that was cut short; the driver ignores it, clear removes it\n",
                Leftover.c_str());
  }
  if (!Report.Results.Items.empty()) {
    std::printf("firmware reports:\n");
    PrintResultItems(Report.Results, "  ");
  }
}

// Builds the whole object before writing it, so an exception on the way leaves no half-written
// JSON on standard output. Parts that were not found appear as null rather than being left out.
void PrintJson(const STATUS_REPORT &Report) {
  std::string Out = "{\"schemaVersion\": 1, \"state\": " + JsonText(Report.State) +
                    ", \"esp\": " + JsonText(Report.Esp) + ", \"efivars\": " + JsonText(Report.Efivars);
  Out += ", \"record\": ";
  if (!Report.RecordPresent) {
    Out += "null";
  } else {
    // The size comes from the raw field and not from Recorded, which keeps it available for a
    // refused record.
    Out += "{\"accepted\": " + std::string(Report.RecordAccepted ? "true" : "false") +
           ", \"imageSize\": " + std::to_string(Report.RecordImageSize) +
           ", \"partitionGuid\": " + JsonGuidOrNull(Report.Recorded.PartitionGuid, Report.Recorded.HasPartition) +
           ", \"identity\": " + RecordIdentityJson(Report.Recorded, Report.RecordAccepted, false) + "}";
  }
  Out += ", \"capsuleVariable\": " + std::string(Report.CapsuleVariablePresent ? "true" : "false");
  Out += ", \"mountedPartitionGuid\": " + JsonGuidOrNull(Report.MountedPartition, Report.PartitionChecked);
  Out += ", \"file\": ";
  if (Report.File.empty()) {
    Out += "null";
  } else {
    Out += "{\"path\": " + JsonText(Report.File) + ", \"size\": " + std::to_string(Report.FileSize) +
           ", \"intact\": " + (Report.FileIntact ? "true" : "false") + ", \"capsules\": [";
    // A file that is not intact gets an empty list of capsules, with "intact": false telling why.
    for (std::size_t Index = 0; Report.FileIntact && Index < Report.Layout.Capsules.size(); Index++) {
      const STORED_CAPSULE &Capsule = Report.Layout.Capsules[Index];
      Out += std::string(Index == 0 ? "" : ", ") + "{\"index\": " + std::to_string(Index) +
             ", \"offset\": " + std::to_string(Capsule.Offset) +
             ", \"guid\": " + JsonText(GuidToText(Capsule.Header.CapsuleGuid)) +
             ", \"imageSize\": " + std::to_string(Capsule.Header.CapsuleImageSize) + "}";
    }
    Out += "]}";
  }
  Out += ", \"lastUpdate\": " + OutcomeJson(Report.Outcome);
  Out += ", \"problems\": " + JsonList(Report.Problems) + ", \"notes\": " + JsonList(Report.Notes);
  Out += ", \"leftovers\": " + JsonList(Report.Leftovers) + ", \"results\": " + ResultItemsJson(Report.Results) +
         ", \"resultProblems\": " + JsonList(Report.Results.Problems) + "}\n";
  std::fputs(Out.c_str(), stdout);
}

}  // namespace

int StatusCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed =
      ParseArguments(Arguments, {{"--json", false}, {"--esp", true}, {"--efivars", true}, {"--esrt", true}});
  // Help is answered before any folder is looked for, so it also works on a machine without a
  // mounted system partition.
  if (Parsed.Help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  if (!Parsed.Positional.empty()) {
    throw USAGE_ERROR("no arguments are taken besides the options");
  }
  // Both lookups throw when a folder cannot be settled, so nothing is printed about a half-known
  // system.
  std::string Esp = LocateSystemPartitionFolder(Parsed.Value("--esp"));
  std::string Efivars = LocateEfivarsFolder(Parsed.Value("--efivars"));
  STATUS_REPORT Report = Examine(Esp, Efivars, EsrtFolder(Parsed.Value("--esrt")));
  if (Parsed.Has("--json")) {
    PrintJson(Report);
  } else {
    PrintText(Report);
  }
  return Report.NeedsAttention() ? kExitNeedsAttention : kExitSuccess;
}
