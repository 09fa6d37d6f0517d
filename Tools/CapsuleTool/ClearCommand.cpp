// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool clear: removes a staged update, every part of it that is
// there, whether or not it can be read.
#include "Commands.h"
#include "StagedUpdate.h"
#include "ToolSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: capsule-tool clear [--esp DIR] [--efivars DIR]\n"
    "Removes a staged update: the record \"CapsuleUpdateDataHDD\", the capsule variable\n"
    "\"CapsuleUpdateData\" and the capsule files BIOS.Cap, IFWI.bin and IFWIcap.bin, and names each\n"
    "removal. A part that cannot be read is removed all the same, and said so; a part that cannot be\n"
    "removed is an error (exit status 1) after the others were removed.\n"
    "  --esp DIR      the mounted system partition (default: the first of /efi, /boot/efi and /boot\n"
    "                 where an EFI system partition is mounted)\n"
    "  --efivars DIR  the efivarfs folder (default /sys/firmware/efi/efivars)\n";

}  // namespace

int ClearCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"--esp", true}, {"--efivars", true}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return 0;
  }
  if (!Parsed.Positional.empty()) {
    throw USAGE_ERROR("no arguments are taken besides the options");
  }
  std::string Esp = LocateSystemPartitionFolder(Parsed.Value("--esp"));
  std::string Efivars = LocateEfivarsFolder(Parsed.Value("--efivars"));

  std::vector<std::string> Failures;
  std::size_t Removed = 0;
  // The record first: without it the driver ignores whatever else is left.
  for (const std::string &Name : {RecordVariableFileName(), CapsuleVariableFileName()}) {
    VARIABLE_FILE Variable = ReadVariableFile(Efivars, Name);
    if (!Variable.Present) {
      continue;
    }
    std::string Problem;
    if (!RemoveVariableFile(Efivars, Name, &Problem)) {
      Failures.push_back(Problem);
      continue;
    }
    Removed++;
    std::printf("removed the variable %s%s\n", Name.c_str(),
                Variable.Readable ? "" : (" (it could not be read: " + Variable.Problem + ")").c_str());
  }
  for (const std::string &Name : CapsuleFileNames()) {
    std::string Path = Esp + "/" + Name;
    if (!PathExists(Path)) {
      continue;
    }
    if (unlink(Path.c_str()) != 0) {
      Failures.push_back("cannot remove " + Path + ": " + std::strerror(errno));
      continue;
    }
    Removed++;
    std::printf("removed %s\n", Path.c_str());
  }
  if (!Failures.empty()) {
    std::fflush(stdout);
    std::string Message = Failures[0];
    for (std::size_t Index = 1; Index < Failures.size(); Index++) {
      Message += "; " + Failures[Index];
    }
    throw TOOL_ERROR(Message);
  }
  if (Removed == 0) {
    std::printf("nothing staged; nothing removed\n");
  }
  return 0;
}
