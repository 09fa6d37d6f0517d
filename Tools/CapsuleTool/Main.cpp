// capsule-tool: the capsule storage driver's formats on the Linux command
// line, made and read by the driver's own code.
#include "Commands.h"
#include "ToolBootServices.h"
#include "ToolSupport.h"

#include <cstring>
#include <iostream>
#include <new>

namespace {

const char kUsage[] = "usage: capsule-tool COMMAND [ARGUMENTS]\n"
                      "  devpath [--hex] [--strict] TEXT               convert a text device path\n"
                      "  pack -o FILE [--companion FILE] CAPSULE...    make the stored image\n"
                      "  list [--json] FILE                            show the capsules of a stored image\n"
                      "  extract FILE DIR                              write each stored capsule to its own file\n"
                      "  record decode FILE                            show a pending-update record\n"
                      "  record encode --image-size N --partition GUID [--efivarfs] -o FILE\n"
                      "                                                write a pending-update record\n"
                      "  stage --esp DIR [--partition GUID] [--efivars DIR] CAPSULE...\n"
                      "                                                stage an update for the next reboot\n"
                      "capsule-tool COMMAND --help describes a command.\n";

struct COMMAND {
  const char *Name;
  int (*Run)(const std::vector<std::string> &Arguments);
};

constexpr COMMAND kCommands[] = {
    {"devpath", DevicePathCommand}, {"pack", PackCommand},     {"list", ListCommand},
    {"extract", ExtractCommand},    {"record", RecordCommand}, {"stage", StageCommand},
};

}  // namespace

int main(int ArgumentCount, char **Arguments) {
  ToolBootServicesStart();
  if (ArgumentCount < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string Name = Arguments[1];
  if (Name == "--help" || Name == "-h" || Name == "help") {
    std::cout << kUsage;
    return 0;
  }
  std::vector<std::string> Rest(Arguments + 2, Arguments + ArgumentCount);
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
