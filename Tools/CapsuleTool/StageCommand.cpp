// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool stage: what the driver's SaveCapsules and op 9 leave behind,
// done from a running operating system: the image as "BIOS.Cap" in the
// mounted system partition, and the two variables through efivarfs. All of
// it or none: everything is checked first, the file is on the disk (data
// and folder entry) before either variable is set, and a failing step
// undoes the steps before it.
#include "CapsuleInput.h"
#include "Commands.h"
#include "DriverLimits.h"
#include "DurableFiles.h"
#include "EfiVariableFiles.h"
#include "LiveUpdate.h"
#include "RestoreOutcomeReport.h"
#include "StagedUpdate.h"
#include "SystemPartitionProbe.h"
#include "ToolFiles.h"
#include "ToolSupport.h"

#include <CapsuleStorage/PendingRecordFormat.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: capsule-tool stage [--json] [--dry-run] [--replace] [--esp DIR] [--partition GUID] [--efivars DIR]\n"
    "                          [--companion FILE] CAPSULE...\n"
    "Stages an update for the driver to restore after the next reboot: removes the files the driver\n"
    "ignores (a capsule file without a record, files of a stage cut short) and makes that durable,\n"
    "writes the packed capsules into the system partition as \"BIOS.Cap\" (or, beside a staged\n"
    "update, under a name its record does not use), makes the file and its folder entry durable and\n"
    "reads it back from the disk, then sets \"CapsuleUpdateData\" and last the record\n"
    "\"CapsuleUpdateDataHDD\" under the capsule vendor GUID, attributes 7, in the efivarfs folder.\n"
    "Every check comes before the first write: the capsules (each a whole UEFI capsule, none given\n"
    "twice), the partition, the free space (in whole clusters), that both folders can be written, and\n"
    "that no other update is staged. When a step fails, what was written is undone and the error says\n"
    "so. A power cut at any moment leaves the earlier state or the new update, never a record without\n"
    "its file.\n"
    "  --dry-run         make every check, say what would be written, write nothing\n"
    "  --replace         replace an update that is already staged (refused without it): the new file\n"
    "                    is written beside the old one, the record switches to it in one write, then\n"
    "                    the old file goes\n"
    "  --json            the result as one JSON object (its shape: see the manual page)\n"
    "  --esp DIR         the mounted system partition (default: the first of /efi, /boot/efi and /boot\n"
    "                    where an EFI system partition is mounted)\n"
    "  --partition GUID  the partition GUID to record; when DIR is on a disk partition that can be read,\n"
    "                    it must be that partition's GUID and the partition an EFI system partition.\n"
    "                    Without it, the GUID of the GPT EFI system partition mounted at DIR (refused\n"
    "                    when DIR is anything else, a folder below the mount point included: the driver\n"
    "                    reads the partition's root)\n"
    "  --efivars DIR     the variable folder (default /sys/firmware/efi/efivars, which must be efivarfs;\n"
    "                    a folder given here may be a plain one)\n"
    "  --companion FILE  a display capsule placed behind the last one, as in pack\n"
    "A CAPSULE or the companion of - is read from standard input. A zero --partition GUID, which the\n"
    "driver reads as any system partition, is refused.\n"
    "The environment variable CAPSULE_TOOL_SYSTEM_ROOT, when set, is where /sys, /dev, /proc and the\n"
    "usual mount points are looked up.\n";

// Free space counts whole clusters (f_frsize is vfat's cluster size): the
// file takes its size rounded up to them.
void CheckFreeSpace(const std::string &Folder, UINT64 Size) {
  struct statvfs Info;
  if (statvfs(Folder.c_str(), &Info) != 0) {
    throw TOOL_ERROR("cannot measure the free space of " + Folder + ": " + CauseText(errno));
  }
  UINT64 Cluster = Info.f_frsize != 0 ? Info.f_frsize : 1;
  UINT64 Needed = (Size + Cluster - 1) / Cluster * Cluster;
  UINT64 Free = static_cast<UINT64>(Info.f_bavail) * Info.f_frsize;
  if (Free < Needed) {
    throw TOOL_ERROR("not enough free space in " + Folder + ": the image needs " + std::to_string(Needed) + " bytes (" +
                     std::to_string(Size) + " in clusters of " + std::to_string(Cluster) + "), " +
                     std::to_string(Free) + " are free");
  }
}

// The folder can take new files: not a read-only mount, and writable by us.
void CheckWritable(const std::string &Folder, const std::string &What) {
  if (MountedReadOnly(Folder)) {
    std::string Hint = RemountHint(Folder);
    throw TOOL_ERROR(What + " " + Folder + " is mounted read-only; nothing was written" + (Hint.empty() ? "" : "; ") +
                     Hint);
  }
  if (access(Folder.c_str(), W_OK) != 0) {
    throw TOOL_ERROR("cannot write into " + What + " " + Folder + ": " + CauseText(errno) + "; nothing was written");
  }
}

// The partition GUID to record, checked against the disk when it can be
// read. Note receives what could not be checked.
EFI_GUID ChoosePartition(const PARSED_ARGUMENTS &Parsed, const std::string &Esp, std::string *Note) {
  if (!Parsed.Has("--partition")) {
    try {
      return FindSystemPartitionGuid(Esp);
    } catch (const DISK_UNREADABLE &Error) {
      throw TOOL_ERROR(std::string(Error.what()) + (geteuid() != 0 ? ": run as root, or" : ":") +
                       " give --partition GUID (the partition's unique GUID) to stage there all the same");
    } catch (const PARTITION_UNREADABLE &Error) {
      throw TOOL_ERROR(std::string(Error.what()) +
                       "; give --partition GUID (the unique GUID the firmware knows the partition by) to stage "
                       "there all the same");
    }
  }
  EFI_GUID Given = ParsePartitionGuid(Parsed.Value("--partition"));
  EFI_GUID Mounted;
  try {
    Mounted = FindSystemPartitionGuid(Esp);
  } catch (const PARTITION_UNREADABLE &Error) {
    *Note = std::string("partition GUID not checked: ") + Error.what();
    return Given;
  }
  if (std::memcmp(&Mounted, &Given, sizeof(EFI_GUID)) != 0) {
    throw TOOL_ERROR("--partition " + GuidToText(Given) + " is not the partition mounted at " + Esp + " (" +
                     GuidToText(Mounted) + "); after the reboot the driver would look for the wrong partition");
  }
  return Given;
}

// The new file as it is on the medium: read back past the page cache, its
// XXH64 must be the one the record will carry.
void CheckReadBack(const std::string &Path, UINT64 Size, UINT64 Expected) {
  UINT64 Found = ReadBackDigest(Path, Size);
  if (Found != Expected) {
    throw TOOL_ERROR(Path + " as read back from the disk has XXH64 " + Hex64(Found) + ", not the " + Hex64(Expected) +
                     " written: the disk did not keep the bytes written (a failing medium, or a cache that loses "
                     "writes); the record was not written");
  }
}

// The steps done so far, undone in reverse order when a later one fails:
// the new capsule file (never the live one, which stays until the record
// no longer names it) and the variables.
class STAGING {
public:
  STAGING(const std::string &Efivars, const std::string &Esp) : mEfivars(Efivars), mEsp(Esp) {}

  // Remembers a variable file as it is before it is written.
  void Remember(const std::string &FileName) {
    VARIABLE_FILE Before = ReadVariableFile(mEfivars, FileName);
    if (Before.Present && !Before.Readable) {
      throw TOOL_ERROR("cannot read the variable " + FileName + " to keep it for an undo: " + Before.Problem);
    }
    mVariables.push_back({FileName, Before});
  }

  // The new capsule file under its own name: on return its data and its
  // folder entry are on the disk (the file synced after the rename, then
  // the folder: vfat writes a renamed entry's start cluster and size with
  // the file), and it reads back as written.
  void PlaceCapsuleFile(OUTPUT_FILE &Output, UINT64 Size, UINT64 Digest) {
    mCapsuleFile = Output.Target();
    Output.Commit();
    mFilePlaced = true;
    CheckReadBack(mCapsuleFile, Size, Digest);
  }

  // Sets the variable remembered at Index.
  void SetVariable(std::size_t Index, const BYTES &Content) {
    WriteEfiVariableFile(mEfivars, mVariables[Index].first, Content);
    mSet.push_back(Index);
  }

  // Undoes every step done, and says what it did.
  std::string Undo() {
    std::string Done;
    auto Say = [&Done](const std::string &Text) { Done += (Done.empty() ? "" : ", ") + Text; };
    for (std::size_t Step = mSet.size(); Step-- > 0;) {
      Say(UndoVariable(mVariables[mSet[Step]]));
    }
    if (mFilePlaced) {
      std::vector<std::string> Removed;
      try {
        RemoveDurably({mCapsuleFile}, mEsp, &Removed);
        Say(mCapsuleFile + " removed");
      } catch (const TOOL_ERROR &Error) {
        Say(std::string("NOT undone: ") + Error.what());
      }
    }
    return Done.empty() ? "nothing else had been written" : "undone: " + Done;
  }

private:
  std::string UndoVariable(const std::pair<std::string, VARIABLE_FILE> &Variable) {
    const std::string &Name = Variable.first;
    std::string Problem;
    try {
      if (Variable.second.Present) {
        WriteEfiVariableFile(mEfivars, Name, Variable.second.Content);
        return Name + " put back as it was";
      }
      return RemoveVariableFile(mEfivars, Name, &Problem) ? Name + " deleted" : "NOT undone: " + Problem;
    } catch (const TOOL_ERROR &Error) {
      return std::string("NOT undone: ") + Error.what();
    }
  }

  std::string mEfivars;
  std::string mEsp;
  std::vector<std::pair<std::string, VARIABLE_FILE>> mVariables;
  std::vector<std::size_t> mSet;
  std::string mCapsuleFile;
  bool mFilePlaced = false;
};

}  // namespace

namespace {

// What is staged already, in words: the record and the file the driver
// would take for it; empty when no record is set (a capsule file without
// one is ignored by the driver, and a stage removes it first).
std::string StagedAlready(const std::string &Esp, const LIVE_UPDATE &Live) {
  if (!Live.RecordPresent) {
    return "";
  }
  std::string Text = "the record " + RecordVariableFileName();
  if (Live.FileIndex >= 0) {
    Text += " and " + Esp + "/" + CapsuleFileNames()[static_cast<std::size_t>(Live.FileIndex)];
  }
  return Text;
}

// Removes what a stage cut short left and the capsule files the live record
// does not take, durably, before the new file is written; says so in Notes.
void RemoveStaleFiles(const std::vector<std::string> &Stale, const std::string &Esp, std::vector<std::string> *Notes) {
  std::vector<std::string> Removed;
  try {
    RemoveDurably(Stale, Esp, &Removed);
  } catch (const TOOL_ERROR &Error) {
    throw TOOL_ERROR(std::string(Error.what()) + " (left by an earlier update or a stage cut short); nothing was "
                                                 "staged");
  }
  for (const std::string &Path : Removed) {
    Notes->push_back("removed " + Path + ", which the driver ignores (left by an earlier update or a stage cut short)");
  }
}

// After the record switched to the new file: the file of the replaced
// update goes, durably.
void RemoveReplacedFile(const std::string &Esp, const LIVE_UPDATE &Live, std::vector<std::string> *Notes) {
  if (Live.FileIndex < 0) {
    return;
  }
  std::string Old = Esp + "/" + CapsuleFileNames()[static_cast<std::size_t>(Live.FileIndex)];
  std::vector<std::string> Removed;
  try {
    RemoveDurably({Old}, Esp, &Removed);
    Notes->push_back("removed " + Old + " of the replaced update");
  } catch (const TOOL_ERROR &Error) {
    // The new update is staged; the driver ignores the old file.
    Notes->push_back(std::string("the update is staged, but ") + Error.what() +
                     " (the driver ignores it; the next stage or clear removes it)");
  }
}

std::string CapsuleListJson(const STORED_IMAGE_PLAN &Plan) {
  std::string Out = "[";
  for (std::size_t Index = 0; Index < Plan.Order.size(); Index++) {
    const CAPSULE_SOURCE &Source = *Plan.Order[Index];
    Out += std::string(Index == 0 ? "" : ", ") + "{\"path\": " + JsonText(Source.Path) +
           ", \"guid\": " + JsonText(GuidToText(Source.Header.CapsuleGuid)) +
           ", \"imageSize\": " + std::to_string(Source.Size) + "}";
  }
  return Out + "]";
}

// The note results reads after the reboot: one "GUID size" line per capsule.
void WriteLastStagedNote(const STORED_IMAGE_PLAN &Plan, const std::string &Efivars) {
  std::string Text;
  for (const CAPSULE_SOURCE *Source : Plan.Order) {
    Text += GuidToText(Source->Header.CapsuleGuid) + " " + std::to_string(Source->Size) + "\n";
  }
  WriteLastStaged(Efivars, Text);
}

}  // namespace

int StageCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"--esp", true},
                                                       {"--partition", true},
                                                       {"--efivars", true},
                                                       {"--companion", true},
                                                       {"--dry-run", false},
                                                       {"--replace", false},
                                                       {"--json", false}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  const bool DryRun = Parsed.Has("--dry-run");
  const bool Json = Parsed.Has("--json");

  // Every check, in the order of the steps, before the first byte is written.
  CAPSULE_INPUT Input = ReadCapsuleInput(Parsed.Positional, Parsed.Value("--companion"));
  RefuseDuplicateCapsules(Input);
  if (Parsed.Has("--partition")) {
    ParsePartitionGuid(Parsed.Value("--partition"));
  }
  std::string Esp = LocateSystemPartitionFolder(Parsed.Value("--esp"));
  std::string Efivars = LocateEfivarsFolder(Parsed.Value("--efivars"));
  std::string Note;
  EFI_GUID Partition = ChoosePartition(Parsed, Esp, &Note);
  STORED_IMAGE_PLAN Plan = PlanStoredImage(Input);
  CheckWritable(Esp, "the system partition");
  CheckWritable(Efivars, "the variable folder");
  CheckFreeSpace(Esp, Plan.Size);
  LIVE_UPDATE Live = FindLiveUpdate(Esp, Efivars);
  std::string Earlier = StagedAlready(Esp, Live);
  if (!Earlier.empty() && !Parsed.Has("--replace")) {
    throw TOOL_ERROR("an update is staged already (" + Earlier +
                     "); give --replace to replace it, or take it back with capsule-tool clear");
  }
  // A name the live record never takes: the new file is written beside the
  // old one, and the record switches from one to the other in one write.
  int NameIndex = NameForNewImage(Live, Plan.Size);
  if (NameIndex < 0) {
    throw TOOL_ERROR("every capsule file name may be taken by the staged update's record; take it back with "
                     "capsule-tool clear, then stage");
  }
  std::string Target = Esp + "/" + CapsuleFileNames()[static_cast<std::size_t>(NameIndex)];
  std::vector<std::string> Stale = StaleFiles(Esp, Live);

  // As the driver's own save would record it: the name, the size and the
  // XXH64 of the bytes.
  UINT64 Digest = StoredImageDigest(Plan);
  RECORDED_IMAGE Image = {RecordedBySave, TRUE, TRUE, static_cast<UINT16>(NameIndex), Partition, Plan.Size, Digest};
  CAPSULE_STORAGE_PENDING_RECORD Record;
  BuildPendingRecord(&Image, &Record);
  const UINT8 *RecordBytes = reinterpret_cast<const UINT8 *>(&Record);
  const UINT64 CapsuleUpdateData = 0;
  BYTES RecordFile = EfiVariableFileContent(PENDING_RECORD_ATTRIBUTES, RecordBytes, sizeof(Record));
  BYTES DataFile = EfiVariableFileContent(
      PENDING_RECORD_ATTRIBUTES, reinterpret_cast<const UINT8 *>(&CapsuleUpdateData), sizeof(CapsuleUpdateData));
  STAGING Staging(Efivars, Esp);
  Staging.Remember(CapsuleVariableFileName());
  Staging.Remember(RecordVariableFileName());

  std::vector<std::string> Notes;
  if (!Note.empty()) {
    Notes.push_back(Note);
  }
  if (!DryRun) {
    // Leftovers gone from the disk first; then the new file, durable and
    // read back; the record last, the one write that stages the update.
    RemoveStaleFiles(Stale, Esp, &Notes);
    OUTPUT_FILE Output(Target);
    try {
      WriteStoredImage(Plan, Output);
      Staging.PlaceCapsuleFile(Output, Plan.Size, Digest);
      Staging.SetVariable(0, DataFile);
      Staging.SetVariable(1, RecordFile);
    } catch (const TOOL_ERROR &Error) {
      Output.Discard();
      throw TOOL_ERROR(std::string(Error.what()) + "; " + Staging.Undo());
    }
    RemoveReplacedFile(Esp, Live, &Notes);
    try {
      // The driver's outcome variable, so that status tells this update,
      // waiting for the reboot, from the last one restored.
      WriteEfiVariableFile(Efivars, OutcomeVariableFileName(), StagedOutcomeContent(Image));
    } catch (const TOOL_ERROR &Error) {
      Notes.push_back(std::string("status will not tell this update from the last one restored: ") + Error.what());
    }
    try {
      WriteLastStagedNote(Plan, Efivars);
    } catch (const TOOL_ERROR &Error) {
      // The update itself is complete; only results loses their names.
      Notes.push_back(std::string("results will not know these capsules after the reboot: ") + Error.what());
    }
  } else {
    for (const std::string &Path : Stale) {
      Notes.push_back("would remove " + Path + ", which the driver ignores");
    }
  }

  std::size_t Count = Plan.Order.size();
  if (Json) {
    std::cout << "{\"schemaVersion\": 1, \"dryRun\": " << (DryRun ? "true" : "false") << ", \"esp\": " << JsonText(Esp)
              << ", \"efivars\": " << JsonText(Efivars) << ", \"file\": " << JsonText(Target)
              << ", \"size\": " << Plan.Size << ", \"partitionGuid\": " << JsonText(GuidToText(Partition))
              << ", \"capsules\": " << CapsuleListJson(Plan)
              << ", \"replaced\": " << (Earlier.empty() ? std::string("null") : JsonText(Earlier))
              << ", \"notes\": " << JsonList(Notes) << "}\n";
    return kExitSuccess;
  }
  for (const std::string &Line : Notes) {
    std::cout << "note: " << Line << "\n";
  }
  std::cout << (DryRun ? "would write " : "wrote ") << Target << " (" << Plan.Size << " bytes, " << Count << " capsule"
            << (Count == 1 ? "" : "s") << "), " << RecordVariableFileName() << " (partition " << GuidToText(Partition)
            << ") and " << CapsuleVariableFileName() << "\n";
  if (!Earlier.empty()) {
    std::cout << (DryRun ? "it would replace " : "replaced ") << "the update staged earlier (" << Earlier << ")\n";
  }
  std::cout << (DryRun ? "every check passed; nothing written (--dry-run)\n"
                       : "the update is staged for the next reboot\n");
  return kExitSuccess;
}
