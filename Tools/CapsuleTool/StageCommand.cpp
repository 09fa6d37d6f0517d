// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool stage: what the driver's SaveCapsules and op 9 leave behind,
// done from a running operating system: the image as "BIOS.Cap" in the
// mounted system partition, and the two variables through efivarfs. All of
// it or none: everything is checked first, and a failing step undoes the
// steps before it.
#include "CapsuleInput.h"
#include "Commands.h"
#include "EfiVariableFiles.h"
#include "StagedUpdate.h"
#include "SystemPartitionProbe.h"
#include "ToolFiles.h"
#include "ToolSupport.h"

#include <CapsuleStorage/PendingRecordFormat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: capsule-tool stage [--esp DIR] [--partition GUID] [--efivars DIR] [--companion FILE] CAPSULE...\n"
    "Stages an update for the driver to restore after the next reboot: writes the packed capsules\n"
    "as \"BIOS.Cap\" into the system partition, then \"CapsuleUpdateDataHDD\" and \"CapsuleUpdateData\"\n"
    "under the capsule vendor GUID, attributes 7, in the efivarfs folder. Everything is checked\n"
    "before anything is written; when a step fails, what was written is undone and the error says so.\n"
    "  --esp DIR         the mounted system partition (default: the first of /efi, /boot/efi and /boot\n"
    "                    where an EFI system partition is mounted)\n"
    "  --partition GUID  the partition GUID to record; when DIR is on a disk partition that can be read,\n"
    "                    it must be that partition's GUID and the partition an EFI system partition.\n"
    "                    Without it, the GUID of the GPT EFI system partition mounted at DIR (refused\n"
    "                    when DIR is anything else, a folder below the mount point included: the driver\n"
    "                    reads the partition's root)\n"
    "  --efivars DIR     the efivarfs folder (default /sys/firmware/efi/efivars)\n"
    "  --companion FILE  a display capsule placed behind the last one, as in pack\n"
    "The environment variable CAPSULE_TOOL_SYSTEM_ROOT, when set, is where /sys, /dev, /proc and the\n"
    "usual mount points are looked up.\n";

void CheckFreeSpace(const std::string &Folder, UINT64 Needed) {
  struct statvfs Info;
  if (statvfs(Folder.c_str(), &Info) != 0) {
    throw TOOL_ERROR("cannot measure the free space of " + Folder);
  }
  unsigned long long Free = static_cast<unsigned long long>(Info.f_bavail) * Info.f_frsize;
  if (Free < Needed) {
    throw TOOL_ERROR("not enough free space in " + Folder + ": the image needs " + std::to_string(Needed) + " bytes, " +
                     std::to_string(Free) + " are free");
  }
}

// The partition GUID to record, checked against the disk when it can be
// read. Note receives what could not be checked.
EFI_GUID ChoosePartition(const PARSED_ARGUMENTS &Parsed, const std::string &Esp, std::string *Note) {
  if (!Parsed.Has("--partition")) {
    return FindSystemPartitionGuid(Esp);
  }
  EFI_GUID Given = ParseGuidStrict(Parsed.Value("--partition"), "partition GUID");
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
  // every step succeeded or put back when one fails.
  void PlaceCapsuleFile(OUTPUT_FILE &Output) {
    Output.Finish();
    std::string Target = Output.Target();
    mCapsuleFile = Target;
    if (PathExists(Target)) {
      mAside = Target + ".old-" + std::to_string(getpid());
      if (rename(Target.c_str(), mAside.c_str()) != 0) {
        std::string Problem = std::strerror(errno);
        mAside.clear();
        throw TOOL_ERROR("cannot write " + Target + ": cannot move the old file aside: " + Problem);
      }
    }
    Output.Commit();
    mFilePlaced = true;
  }

  void SetVariable(const std::string &FileName, const BYTES &Content) {
    WriteEfiVariableFile(mEfivars, FileName, Content);
    mVariablesSet++;
  }

  void Keep() {
    if (!mAside.empty()) {
      unlink(mAside.c_str());
    }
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

int StageCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed =
      ParseArguments(Arguments, {{"--esp", true}, {"--partition", true}, {"--efivars", true}, {"--companion", true}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return 0;
  }

  // Everything is checked before the first byte is written.
  CAPSULE_INPUT Input = ReadCapsuleInput(Parsed.Positional, Parsed.Value("--companion"));
  if (Parsed.Has("--partition")) {
    ParseGuidStrict(Parsed.Value("--partition"), "partition GUID");
  }
  std::string Esp = LocateSystemPartitionFolder(Parsed.Value("--esp"));
  std::string Efivars = LocateEfivarsFolder(Parsed.Value("--efivars"));
  std::string Note;
  EFI_GUID Partition = ChoosePartition(Parsed, Esp, &Note);
  STORED_IMAGE_PLAN Plan = PlanStoredImage(Input);
  if (Plan.Size > 0xFFFFFFFFu) {
    throw TOOL_ERROR("the image is " + std::to_string(Plan.Size) + " bytes; the record holds sizes below 4 GiB");
  }
  CheckFreeSpace(Esp, Plan.Size);
  // The first of the driver's names, the one a save of its own takes.
  OUTPUT_FILE Output(Esp + "/" + CapsuleFileNames()[0]);

  // As the driver's own save would record it: the first name, the size and
  // the CRC-32 of the bytes.
  RECORDED_IMAGE Image = {RecordedBySave, TRUE, TRUE, 0, Partition, Plan.Size, StoredImageCrc32(Plan)};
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

  // The image first: a record without its file is never left behind.
  try {
    WriteStoredImage(Plan, Output);
    Staging.PlaceCapsuleFile(Output);
    Staging.SetVariable(RecordVariableFileName(), RecordFile);
    Staging.SetVariable(CapsuleVariableFileName(), DataFile);
  } catch (const TOOL_ERROR &Error) {
    Output.Discard();
    throw TOOL_ERROR(std::string(Error.what()) + "; " + Staging.Undo());
  }
  Staging.Keep();
  if (!Note.empty()) {
    std::cout << "note: " << Note << "\n";
  }
  std::cout << "wrote " << Output.Target() << " (" << Plan.Size << " bytes, " << Plan.Order.size() << " capsule"
            << (Plan.Order.size() == 1 ? "" : "s") << "), " << RecordVariableFileName() << " (partition "
            << GuidToText(Partition) << ") and " << CapsuleVariableFileName() << "\n";
  std::cout << "the update is staged for the next reboot\n";
  return 0;
}
