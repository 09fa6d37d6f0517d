// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool: the capsule storage driver's formats on the Linux command
// line, made and read by the driver's own code.
#include "Commands.h"
#include "ToolBootServices.h"
#include "ToolSupport.h"

#include <CapsuleStorageVersion.h>

#include <cstring>
#include <iostream>
#include <new>

namespace {

const char kUsage[] =
    "usage: capsule-tool COMMAND [ARGUMENTS]\n"
    "\n"
    "The capsule storage driver's formats on the command line, made and read by the driver's own code.\n"
    "Commands:\n"
    "  devpath [--hex] [--strict] TEXT               convert a text device path\n"
    "  pack -o FILE [--companion FILE] CAPSULE...    make the stored image\n"
    "  list [--json] FILE                            show the capsules of a stored image\n"
    "  extract FILE DIR                              write each stored capsule to its own file\n"
    "  record decode [--json] FILE                   show a pending-update record\n"
    "  record encode --image-size N --partition GUID [--efivarfs] -o FILE\n"
    "                                                write a pending-update record\n"
    "  stage [--esp DIR] [--partition GUID] [--efivars DIR] [--companion FILE] CAPSULE...\n"
    "                                                stage an update for the next reboot\n"
    "  status [--json] [--esp DIR] [--efivars DIR]   say what is staged for the next reboot\n"
    "  clear [--esp DIR] [--efivars DIR]             remove a staged update\n"
    "A FILE or -o FILE of - is standard input or output. Errors are one line on standard error;\n"
    "exit status 1 for a refusal, 2 for a command line that cannot be used.\n"
    "  --help, help [COMMAND]   this text, or the command's own\n"
    "  --version                the version\n";

struct COMMAND {
  const char *Name;
  int (*Run)(const std::vector<std::string> &Arguments);
};

constexpr COMMAND kCommands[] = {
    {"devpath", DevicePathCommand}, {"pack", PackCommand},   {"list", ListCommand},     {"extract", ExtractCommand},
    {"record", RecordCommand},      {"stage", StageCommand}, {"status", StatusCommand}, {"clear", ClearCommand},
};

}  // namespace

int main(int ArgumentCount, char **Arguments) {
  ToolBootServicesStart();
  if (ArgumentCount < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string Name = Arguments[1];
  std::vector<std::string> Rest(Arguments + 2, Arguments + ArgumentCount);
  if (Name == "--version") {
    std::cout << "capsule-tool " << CAPSULE_STORAGE_VERSION_STRING << "\n";
    return 0;
  }
  // "help COMMAND ..." is "COMMAND ... --help".
  if (Name == "help" && !Rest.empty()) {
    Name = Rest[0];
    Rest.erase(Rest.begin());
    Rest.push_back("--help");
  } else if (Name == "--help" || Name == "-h" || Name == "help") {
    std::cout << kUsage;
    return 0;
  }
  for (const COMMAND &Command : kCommands) {
    if (Name != Command.Name) {
      continue;
    }
    try {
      return Command.Run(Rest);
    } catch (const USAGE_ERROR &Error) {
      std::cerr << "capsule-tool " << Name << ": " << Error.what() << " (see capsule-tool " << Name << " --help)\n";
      return 2;
    } catch (const TOOL_ERROR &Error) {
      std::cerr << "capsule-tool " << Name << ": " << Error.what() << "\n";
      return 1;
    } catch (const std::bad_alloc &) {
      std::cerr << "capsule-tool " << Name << ": out of memory\n";
      return 1;
    }
  }
  std::cerr << "capsule-tool: unknown command \"" << Name << "\" (see capsule-tool --help)\n";
  return 2;
}
