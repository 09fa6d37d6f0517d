// capsule-tool pack: the image the driver would store for these capsules.
#include "CapsuleInput.h"
#include "Commands.h"
#include "ToolSupport.h"

#include <iostream>

namespace {

const char kUsage[] = "usage: capsule-tool pack -o FILE [--companion FILE] CAPSULE...\n"
                      "Packs capsule files (each one whole capsule) into the image the driver stores,\n"
                      "with its save-list rules: one capsule as it is, two to twenty in an \"LSPC\" container.\n"
                      "  -o FILE           the image to write (atomically)\n"
                      "  --companion FILE  a display capsule placed right behind the last one in memory,\n"
                      "                    where the driver picks it up as one more capsule\n";

}  // namespace

int PackCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"-o", true}, {"--companion", true}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return 0;
  }
  if (!Parsed.Has("-o")) {
    throw USAGE_ERROR("-o FILE is required");
  }
  CAPSULE_INPUT Input = ReadCapsuleInput(Parsed.Positional, Parsed.Value("--companion"));
  BYTES Image = BuildStoredImage(Input);
  WriteFileAtomically(Parsed.Value("-o"), Image);
  return 0;
}
