// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool: the capsule storage driver's formats on the Linux command
// line, made and read by the driver's own code.
#include "Commands.h"
#include "ToolBootServices.h"
#include "ToolOutput.h"
#include "ToolSupport.h"

#include <CapsuleStorageVersion.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

namespace {

const char kUsage[] =
    "usage: capsule-tool COMMAND [ARGUMENTS]\n"
    "\n"
    "The capsule storage driver's formats on the command line, made and read by the driver's own code.\n"
    "Commands:\n"
    "  devpath [--json] [--hex] [--strict] TEXT     convert a text device path\n"
    "  pack [--json] [--force] -o FILE [--companion FILE] CAPSULE...\n"
    "                                                make the stored image\n"
    "  list [--json] FILE                            show the capsules of a stored image\n"
    "  extract [--json] [--force] FILE DIR          write each stored capsule to its own file\n"
    "  record decode [--json] FILE                   show a pending-update record\n"
    "  record encode [--json] --image-size N --partition GUID [--efivarfs] -o FILE\n"
    "                                                write a pending-update record\n"
    "  stage [--json] [--dry-run] [--replace] [--esp DIR] [--partition GUID] [--efivars DIR]\n"
    "        [--companion FILE] CAPSULE...           stage an update for the next reboot\n"
    "  status [--json] [--esp DIR] [--efivars DIR] [--esrt DIR]\n"
    "                                                say what is staged for the next reboot\n"
    "  results [--json] [--esp DIR] [--efivars DIR] [--esrt DIR] [GUID...]\n"
    "                                                the firmware's reports on staged capsules\n"
    "  clear [--json] [--esp DIR] [--efivars DIR]    remove a staged update\n"
    "A FILE or -o FILE of - is standard input or output (one input at most). Errors and warnings\n"
    "are one line each on standard error (with --json also a JSON object with the error on standard\n"
    "output). Long work (staging, packing or checking a large image) shows its progress on standard\n"
    "error when that is a terminal, never with --json.\n"
    "Exit status: 0 success, 1 failure or refusal, 2 a command line that cannot be used,\n"
    "3 status or results: needs attention.\n"
    "Every command also takes:\n"
    "  -q, --quiet                  nothing on standard output (but --json's object and -o -), no\n"
    "                               progress: errors and warnings only, the exit status tells the rest\n"
    "  -v, --verbose                each step on standard error as it is done\n"
    "  -h, --help, help [COMMAND]   this text, or the command's own\n"
    "  -V, --version                the version\n";

// Run receives the arguments without the command's name, and what it returns becomes the exit
// status of the process.
struct COMMAND {
  const char *Name;
  int (*Run)(const std::vector<std::string> &Arguments);
};

constexpr COMMAND kCommands[] = {
    {"devpath", DevicePathCommand}, {"pack", PackCommand},       {"list", ListCommand},
    {"extract", ExtractCommand},    {"record", RecordCommand},   {"stage", StageCommand},
    {"status", StatusCommand},      {"results", ResultsCommand}, {"clear", ClearCommand},
};

// One line on standard error; for a command asked for JSON also the error
// object on standard output, so that a script reading it sees the failure.
int Fail(const std::string &Name, const std::vector<std::string> &Arguments, const std::string &Message,
         int ExitStatus) {
  // Commands write through both std::cout and printf, so both are flushed to put their earlier
  // output ahead of the error.
  std::cout.flush();
  std::fflush(stdout);
  // The raw arguments are searched because parsing them may be the very thing that failed.
  if (AsksForJson(Arguments)) {
    std::cout << "{\"schemaVersion\": 1, \"command\": " << JsonText(Name) << ", \"error\": " << JsonText(Message)
              << ", \"exitStatus\": " << ExitStatus << "}\n";
    std::cout.flush();
  }
  std::cerr << "capsule-tool " << Name << ": " << Message << "\n";
  return ExitStatus;
}

}  // namespace

int main(int ArgumentCount, char **Arguments) {
  ToolBootServicesStart();
  if (ArgumentCount < 2) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  std::vector<std::string> Rest(Arguments + 1, Arguments + ArgumentCount);
  // -q and -v may also come before the command, as fwupdmgr and efibootmgr take them.
  std::vector<std::string> Leading;
  while (!Rest.empty() && (Rest[0] == "-q" || Rest[0] == "--quiet" || Rest[0] == "-v" || Rest[0] == "--verbose")) {
    Leading.push_back(Rest[0]);
    Rest.erase(Rest.begin());
  }
  if (Rest.empty()) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  std::string Name = Rest[0];
  Rest.erase(Rest.begin());
  if (Name == "--version" || Name == "-V") {
    std::cout << "capsule-tool " << CAPSULE_STORAGE_VERSION_STRING << "\n";
    return kExitSuccess;
  }
  // "help COMMAND ..." is "COMMAND ... --help".
  if (Name == "help" && !Rest.empty()) {
    Name = Rest[0];
    Rest.erase(Rest.begin());
    Rest.push_back("--help");
  } else if (Name == "--help" || Name == "-h" || Name == "help") {
    std::cout << kUsage;
    return kExitSuccess;
  }
  for (const COMMAND &Command : kCommands) {
    if (Name != Command.Name) {
      continue;
    }
    Rest.insert(Rest.begin(), Leading.begin(), Leading.end());
    try {
      StartToolOutput(Name, TakeVerbosityOptions(Rest), AsksForJson(Rest));
      return Command.Run(Rest);
    } catch (const USAGE_ERROR &Error) {
      return Fail(Name, Rest, std::string(Error.what()) + " (see capsule-tool " + Name + " --help)", kExitUsage);
    } catch (const TOOL_ERROR &Error) {
      return Fail(Name, Rest, Error.what(), kExitFailure);
    } catch (const std::bad_alloc &) {
      return Fail(Name, Rest, "out of memory", kExitFailure);
    }
  }
  std::cerr << "capsule-tool: unknown command \"" << Name << "\" (see capsule-tool --help)\n";
  return kExitUsage;
}
