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
#include "EfiVariableFiles.h"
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
    "Stages an update for the driver to restore after the next reboot: writes the packed capsules\n"
    "as \"BIOS.Cap\" into the system partition and makes it durable there (the file, its folder\n"
    "entry and the partition synced), then sets \"CapsuleUpdateDataHDD\" and \"CapsuleUpdateData\"\n"
    "under the capsule vendor GUID, attributes 7, in the efivarfs folder. Every check comes before\n"
    "the first write: the capsules (each a whole UEFI capsule, none given twice), the partition,\n"
    "the free space (in whole clusters), that both folders can be written, and that no other update\n"
    "is staged. When a step fails, what was written is undone and the error says so; no set-aside\n"
    "file stays behind. The update may be powered off right after the command returns.\n"
    "  --dry-run         make every check, say what would be written, write nothing\n"
    "  --replace         replace an update that is already staged (refused without it); its files under\n"
    "                    the later names, IFWI.bin and IFWIcap.bin, go once the new one is staged\n"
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
  struct statvfs Info;
  if (statvfs(Folder.c_str(), &Info) == 0 && (Info.f_flag & ST_RDONLY) != 0) {
    throw TOOL_ERROR(What + " " + Folder + " is mounted read-only; nothing was written");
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

// Opens Path with Flags and flushes it to the disk with Flush (fsync for
// one file, syncfs for the file system holding a folder); What names it in
// the error.
void FlushToDisk(const std::string &Path, int Flags, int (*Flush)(int), const std::string &What) {
  int Descriptor = open(Path.c_str(), Flags | O_CLOEXEC);
  if (Descriptor < 0 || Flush(Descriptor) != 0) {
    int Error = errno;
    if (Descriptor >= 0) {
      close(Descriptor);
    }
    throw TOOL_ERROR("cannot flush " + What + " to the disk: " + CauseText(Error));
  }
  close(Descriptor);
}

void SyncFile(const std::string &Path) { FlushToDisk(Path, O_RDONLY, fsync, Path); }

// Everything written to the file system holding Folder reaches the disk.
void SyncPartition(const std::string &Folder) {
  FlushToDisk(Folder, O_RDONLY | O_DIRECTORY, syncfs, "the file system of " + Folder);
}

// The steps done so far, undone in reverse order when a later one fails.
class STAGING {
public:
  explicit STAGING(const std::string &Efivars) : mEfivars(Efivars) {}

  // Remembers a variable file as it is before it is written.
  void Remember(const std::string &FileName) {
    VARIABLE_FILE Before = ReadVariableFile(mEfivars, FileName);
    if (Before.Present && !Before.Readable) {
      throw TOOL_ERROR("cannot read the variable " + FileName + " to keep it for an undo: " + Before.Problem);
    }
    mVariables.push_back({FileName, Before});
  }

  // The new capsule file: the old one is moved aside, to be removed once
  // every step succeeded or put back when one fails. On return the file
  // is durable: its data, its folder entry and the whole partition synced
  // (vfat writes a renamed entry's start cluster and size only with the
  // file itself, not with the folder).
  void PlaceCapsuleFile(OUTPUT_FILE &Output, const std::string &Esp) {
    Output.Finish();
    std::string Target = Output.Target();
    mCapsuleFile = Target;
    if (PathExists(Target)) {
      mAside = Target + ".old-" + std::to_string(getpid());
      if (rename(Target.c_str(), mAside.c_str()) != 0) {
        std::string Problem = CauseText(errno);
        mAside.clear();
        throw TOOL_ERROR("cannot write " + Target + ": cannot move the old file aside: " + Problem);
      }
    }
    Output.Commit();
    mFilePlaced = true;
    SyncFile(Target);
    SyncPartition(Esp);
  }

  void SetVariable(const std::string &FileName, const BYTES &Content) {
    WriteEfiVariableFile(mEfivars, FileName, Content);
    mVariablesSet++;
  }

  // Every step succeeded: the old file set aside goes. False when it
  // cannot be removed (Problem says why).
  bool Keep(std::string *Problem) {
    if (!mAside.empty() && unlink(mAside.c_str()) != 0) {
      *Problem = "cannot remove " + mAside + ": " + CauseText(errno);
      return false;
    }
    return true;
  }

  // Undoes every step done, and says what it did.
  std::string Undo() {
    std::string Done;
    auto Say = [&Done](const std::string &Text) { Done += (Done.empty() ? "" : ", ") + Text; };
    for (std::size_t Index = mVariablesSet; Index-- > 0;) {
      const std::string &Name = mVariables[Index].first;
      const VARIABLE_FILE &Before = mVariables[Index].second;
      std::string Problem;
      try {
        if (Before.Present) {
          WriteEfiVariableFile(mEfivars, Name, Before.Content);
          Say(Name + " put back as it was");
        } else if (RemoveVariableFile(mEfivars, Name, &Problem)) {
          Say(Name + " deleted");
        } else {
          Say("NOT undone: " + Problem);
        }
      } catch (const TOOL_ERROR &Error) {
        Say(std::string("NOT undone: ") + Error.what());
      }
    }
    if (!mCapsuleFile.empty()) {
      bool Removed = !mFilePlaced || unlink(mCapsuleFile.c_str()) == 0;
      if (!mAside.empty()) {
        bool Back = rename(mAside.c_str(), mCapsuleFile.c_str()) == 0;
        Say(Back ? mCapsuleFile + " put back as it was" : "NOT undone: the old file is still at " + mAside);
      } else if (mFilePlaced) {
        Say(Removed ? mCapsuleFile + " removed" : "NOT undone: " + mCapsuleFile + " is still there");
      }
      try {
        SyncPartition(FolderOf(mCapsuleFile));
      } catch (const TOOL_ERROR &Error) {
        Say(std::string("the undo may not be on the disk yet: ") + Error.what());
      }
    }
    return Done.empty() ? "nothing had been written" : "undone: " + Done;
  }

private:
  std::string mEfivars;
  std::vector<std::pair<std::string, VARIABLE_FILE>> mVariables;
  std::size_t mVariablesSet = 0;
  std::string mCapsuleFile;
  std::string mAside;
  bool mFilePlaced = false;
};

}  // namespace

namespace {

// What is staged already, in words; empty when nothing is.
std::string StagedAlready(const std::string &Esp, const std::string &Efivars) {
  std::vector<std::string> Parts;
  if (ReadVariableFile(Efivars, RecordVariableFileName()).Present) {
    Parts.push_back("the record " + RecordVariableFileName());
  }
  for (const std::string &Name : CapsuleFileNames()) {
    if (PathExists(Esp + "/" + Name)) {
      Parts.push_back(Esp + "/" + Name);
    }
  }
  std::string Text;
  for (const std::string &Part : Parts) {
    Text += (Text.empty() ? "" : " and ") + Part;
  }
  return Text;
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
  std::string Earlier = StagedAlready(Esp, Efivars);
  if (!Earlier.empty() && !Parsed.Has("--replace")) {
    throw TOOL_ERROR("an update is staged already (" + Earlier +
                     "); give --replace to replace it, or take it back with capsule-tool clear");
  }
  std::vector<std::string> Leftovers = LeftoverFiles(Esp);
  // The first of the driver's names, the one a save of its own takes.
  std::string Target = Esp + "/" + CapsuleFileNames()[0];

  // As the driver's own save would record it: the first name, the size and
  // the XXH64 of the bytes.
  RECORDED_IMAGE Image = {RecordedBySave, TRUE, TRUE, 0, Partition, Plan.Size, StoredImageDigest(Plan)};
  CAPSULE_STORAGE_PENDING_RECORD Record;
  BuildPendingRecord(&Image, &Record);
  const UINT8 *RecordBytes = reinterpret_cast<const UINT8 *>(&Record);
  const UINT64 CapsuleUpdateData = 0;
  BYTES RecordFile = EfiVariableFileContent(PENDING_RECORD_ATTRIBUTES, RecordBytes, sizeof(Record));
  BYTES DataFile = EfiVariableFileContent(
      PENDING_RECORD_ATTRIBUTES, reinterpret_cast<const UINT8 *>(&CapsuleUpdateData), sizeof(CapsuleUpdateData));
  STAGING Staging(Efivars);
  Staging.Remember(RecordVariableFileName());
  Staging.Remember(CapsuleVariableFileName());

  std::vector<std::string> Notes;
  if (!Note.empty()) {
    Notes.push_back(Note);
  }
  if (!DryRun) {
    OUTPUT_FILE Output(Target);
    // The image first, durable on the disk: a record without its file is
    // never left behind, not even by a power cut right after this command.
    try {
      WriteStoredImage(Plan, Output);
      Staging.PlaceCapsuleFile(Output, Esp);
      Staging.SetVariable(RecordVariableFileName(), RecordFile);
      Staging.SetVariable(CapsuleVariableFileName(), DataFile);
    } catch (const TOOL_ERROR &Error) {
      Output.Discard();
      throw TOOL_ERROR(std::string(Error.what()) + "; " + Staging.Undo());
    }
    std::string Problem;
    if (!Staging.Keep(&Problem)) {
      Notes.push_back("the update is staged, but " + Problem);
    }
    // The replaced update's files under the driver's later names: left there,
    // they would outlive the new update's restore as a file without a record.
    for (std::size_t Index = 1; Index < CapsuleFileNames().size(); Index++) {
      std::string Other = Esp + "/" + CapsuleFileNames()[Index];
      if (!PathExists(Other)) {
        continue;
      }
      if (unlink(Other.c_str()) == 0) {
        Notes.push_back("removed " + Other + " of the replaced update");
      } else {
        Notes.push_back("cannot remove " + Other + " of the replaced update: " + CauseText(errno));
      }
    }
    for (const std::string &Leftover : Leftovers) {
      if (unlink(Leftover.c_str()) == 0) {
        Notes.push_back("removed " + Leftover + ", left behind by an earlier stage that was cut short");
      } else {
        Notes.push_back("cannot remove " + Leftover + ", left behind by an earlier stage: " + CauseText(errno));
      }
    }
    try {
      SyncPartition(Esp);
    } catch (const TOOL_ERROR &Error) {
      // The update itself is durable; only the old file's removal may not be.
      Notes.push_back(std::string("the update is staged, but ") + Error.what());
    }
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
