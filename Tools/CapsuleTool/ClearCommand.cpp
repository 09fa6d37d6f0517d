// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool clear: removes a staged update, every part of it that is
// there, whether or not it can be read.
#include "Commands.h"
#include "DurableFiles.h"
#include "RestoreOutcomeReport.h"
#include "StagedUpdate.h"
#include "ToolSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: capsule-tool clear [--json] [--outcome] [--esp DIR] [--efivars DIR]\n"
    "Removes a staged update: the record \"CapsuleUpdateDataHDD\", the capsule variable\n"
    "\"CapsuleUpdateData\", the capsule files BIOS.Cap, IFWI.bin and IFWIcap.bin, the files a stage\n"
    "cut short left behind (BIOS.Cap.old-*, BIOS.Cap.tmp-*) and, with the update, the note of its\n"
    "capsules that results reads (/var/lib/capsule-tool/last-staged, kept only for the machine's own\n"
    "variables); and names each removal. A part that cannot be read is removed all the same, and said\n"
    "so. The record goes first: when it cannot be removed nothing else is touched, so the update stays\n"
    "whole; any part that cannot be removed is an error (exit status 1), and a part is counted removed\n"
    "only once it is gone from the disk (the folder synced). Both folders are checked first: on a\n"
    "read-only one nothing is removed.\n"
    "  --json         the removals (and the error) as one JSON object (its shape: see the manual page)\n"
    "  --outcome      also remove the driver's note of what became of the last update\n"
    "                 (\"CapsuleStorageOutcome\"), which clear otherwise leaves for status and results\n"
    "                 (stage's note in it goes with the update it staged)\n"
    "  --esp DIR      the mounted system partition (default: the first of /efi, /boot/efi and /boot\n"
    "                 where an EFI system partition is mounted)\n"
    "  --efivars DIR  the variable folder (default /sys/firmware/efi/efivars, which must be efivarfs)\n";

// Removes one variable and makes sure it is gone.
bool RemoveVariable(const std::string &Efivars, const std::string &Name, std::vector<std::string> *Removed,
                    std::vector<std::string> *Failures) {
  // Returns true when the variable is gone, which includes one that was never there; that case
  // adds nothing to Removed. A false result has added exactly one entry to Failures, and
  // ClearCommand relies on that.
  VARIABLE_FILE Variable = ReadVariableFile(Efivars, Name);
  if (!Variable.Present) {
    return true;
  }
  std::string Problem;
  if (!RemoveVariableFile(Efivars, Name, &Problem)) {
    Failures->push_back(Problem);
    return false;
  }
  // A removal reported as successful is not taken as proof; the path is looked up again before the
  // variable is listed as removed.
  if (PathExists(Efivars + "/" + Name)) {
    Failures->push_back("the variable " + Name + " is still there after its removal");
    return false;
  }
  Removed->push_back("the variable " + Name +
                     (Variable.Readable ? std::string() : " (it could not be read: " + Variable.Problem + ")"));
  return true;
}

void RemoveFile(const std::string &Path, std::vector<std::string> *Removed, std::vector<std::string> *Failures) {
  // An absent file is no failure, so clear can be repeated after a partial run and picks up what
  // is left.
  if (!PathExists(Path)) {
    return;
  }
  if (unlink(Path.c_str()) != 0) {
    Failures->push_back("cannot remove " + Path + ": " + CauseText(errno));
    return;
  }
  Removed->push_back(Path);
}

// Before the first removal: both folders can be written, so that clear never
// takes back half an update on a read-only partition.
void CheckClearable(const std::string &Folder, const std::string &What) {
  if (MountedReadOnly(Folder)) {
    std::string Hint = RemountHint(Folder);
    throw TOOL_ERROR(What + " " + Folder + " is mounted read-only; nothing was removed" + (Hint.empty() ? "" : "; ") +
                     Hint);
  }
  if (access(Folder.c_str(), W_OK) != 0) {
    throw TOOL_ERROR("cannot write into " + What + " " + Folder + ": " + CauseText(errno) + "; nothing was removed");
  }
}

// The capsule files and leftovers, removed and then gone from the medium
// (the folder synced) before any of them is reported removed.
void RemoveFilesDurably(const std::string &Esp, std::vector<std::string> *Removed, std::vector<std::string> *Failures) {
  std::vector<std::string> Paths;
  for (const std::string &Name : CapsuleFileNames()) {
    if (PathExists(Esp + "/" + Name)) {
      Paths.push_back(Esp + "/" + Name);
    }
  }
  for (const std::string &Leftover : LeftoverFiles(Esp)) {
    Paths.push_back(Leftover);
  }
  std::vector<std::string> Gone;
  try {
    RemoveDurably(Paths, Esp, &Gone);
  } catch (const TOOL_ERROR &Error) {
    Failures->push_back(Error.what());
  }
  Removed->insert(Removed->end(), Gone.begin(), Gone.end());
}

}  // namespace

int ClearCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed =
      ParseArguments(Arguments, {{"--json", false}, {"--outcome", false}, {"--esp", true}, {"--efivars", true}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  if (!Parsed.Positional.empty()) {
    throw USAGE_ERROR("no arguments are taken besides the options");
  }
  std::string Esp = LocateSystemPartitionFolder(Parsed.Value("--esp"));
  std::string Efivars = LocateEfivarsFolder(Parsed.Value("--efivars"));

  CheckClearable(Esp, "the system partition");
  CheckClearable(Efivars, "the variable folder");

  std::vector<std::string> Removed;
  std::vector<std::string> Failures;
  // The record first: without it the driver ignores whatever else is left;
  // with it still there, the capsule file must stay for it.
  if (RemoveVariable(Efivars, RecordVariableFileName(), &Removed, &Failures)) {
    RemoveVariable(Efivars, CapsuleVariableFileName(), &Removed, &Failures);
    // a variable or a capsule file of the update, not only leftovers
    bool UpdateRemoved = !Removed.empty();
    for (const std::string &Name : CapsuleFileNames()) {
      UpdateRemoved = UpdateRemoved || PathExists(Esp + "/" + Name);
    }
    RemoveFilesDurably(Esp, &Removed, &Failures);
    if (UpdateRemoved) {
      RemoveFile(LastStagedPath(Efivars), &Removed, &Failures);
    }
    // Stage's note in the outcome variable belongs to the update taken back;
    // what the driver wrote of a restore stays unless asked for.
    if (Parsed.Has("--outcome") || (UpdateRemoved && ReadOutcome(Efivars, nullptr).State == "staged")) {
      RemoveVariable(Efivars, OutcomeVariableFileName(), &Removed, &Failures);
    }
  } else {
    Failures.back() += "; nothing else was removed, so the staged update is still whole";
  }

  std::string Message;
  for (const std::string &Failure : Failures) {
    Message += (Message.empty() ? "" : "; ") + Failure;
  }
  if (Parsed.Has("--json")) {
    std::printf("{\"schemaVersion\": 1, \"esp\": %s, \"efivars\": %s, \"removed\": %s, \"error\": %s, "
                "\"exitStatus\": %d}\n",
                JsonText(Esp).c_str(), JsonText(Efivars).c_str(), JsonList(Removed).c_str(),
                Message.empty() ? "null" : JsonText(Message).c_str(), Message.empty() ? kExitSuccess : kExitFailure);
  } else {
    for (const std::string &Item : Removed) {
      std::printf("removed %s\n", Item.c_str());
    }
    if (Removed.empty() && Message.empty()) {
      std::printf("nothing staged; nothing removed\n");
    }
  }
  if (!Message.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "capsule-tool clear: %s\n", Message.c_str());
    return kExitFailure;
  }
  return kExitSuccess;
}
