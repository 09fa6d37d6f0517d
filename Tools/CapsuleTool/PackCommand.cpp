// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool pack: the image the driver would store for these capsules.
#include "CapsuleInput.h"
#include "Commands.h"
#include "ToolFiles.h"
#include "ToolSupport.h"

#include <iostream>

namespace {

const char kUsage[] = "usage: capsule-tool pack [--json] [--force] -o FILE [--companion FILE] CAPSULE...\n"
                      "Packs capsule files (each one whole capsule) into the image the driver stores,\n"
                      "with its save-list rules: one capsule as it is, two to twenty in an \"LSPC\" container\n"
                      "(a lone capsule whose GUID begins with the bytes \"LSPC\" too, in a container of one,\n"
                      "which is how the driver stores it: alone it would read back as a container). The\n"
                      "driver's limits hold: an image below 4 GiB, each capsule once. A CAPSULE or the\n"
                      "companion of - is read from standard input.\n"
                      "  -o FILE           the image to write: a new file renamed into place (a symlink is\n"
                      "                    followed; a device or other special file is refused); - for\n"
                      "                    standard output. An existing FILE is refused without --force\n"
                      "  --force           replace an existing FILE\n"
                      "  --companion FILE  a display capsule placed right behind the last one in memory,\n"
                      "                    where the driver picks it up as one more capsule\n"
                      "  --json            what was written as one JSON object (not with -o -)\n";

}  // namespace

int PackCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed =
      ParseArguments(Arguments, {{"-o", true}, {"--companion", true}, {"--json", false}, {"--force", false}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  if (!Parsed.Has("-o")) {
    throw USAGE_ERROR("-o FILE is required");
  }
  if (Parsed.Has("--json") && Parsed.Value("-o") == "-") {
    throw USAGE_ERROR("--json and -o - would both write to standard output");
  }
  CAPSULE_INPUT Input = ReadCapsuleInput(Parsed.Positional, Parsed.Value("--companion"));
  RefuseDuplicateCapsules(Input);
  STORED_IMAGE_PLAN Plan = PlanStoredImage(Input);
  RefuseExistingOutput(Parsed.Value("-o"), Parsed.Has("--force"));
  OUTPUT_FILE Output(Parsed.Value("-o"));
  WriteStoredImage(Plan, Output);
  Output.Commit();
  if (Parsed.Has("--json")) {
    std::string Out = "{\"schemaVersion\": 1, \"output\": " + JsonText(Output.Target()) +
                      ", \"size\": " + std::to_string(Plan.Size) + ", \"capsules\": [";
    for (std::size_t Index = 0; Index < Plan.Order.size(); Index++) {
      Out += std::string(Index == 0 ? "" : ", ") + "{\"path\": " + JsonText(Plan.Order[Index]->Path) +
             ", \"guid\": " + JsonText(GuidToText(Plan.Order[Index]->Header.CapsuleGuid)) +
             ", \"imageSize\": " + std::to_string(Plan.Order[Index]->Size) + "}";
    }
    std::cout << Out << "]}\n";
  }
  return kExitSuccess;
}
