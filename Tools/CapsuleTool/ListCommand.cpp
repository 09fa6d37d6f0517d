// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool list and extract: the capsules of a stored image.
#include "Commands.h"
#include "StoredImageLayout.h"
#include "ToolFiles.h"
#include "ToolSupport.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kListUsage[] = "usage: capsule-tool list [--json] FILE\n"
                          "Shows the form of a stored image (one capsule or an \"LSPC\" container) and a row per\n"
                          "capsule: index, offset, capsule GUID, header size, flags, image size. An image the\n"
                          "driver would refuse is reported with what is wrong and at which offset (exit status 1).\n"
                          "FILE - reads the image from standard input.\n"
                          "  --json  the same as one JSON object (its shape: see the manual page)\n";

const char kExtractUsage[] = "usage: capsule-tool extract [--json] FILE DIR\n"
                             "Writes each capsule of the stored image FILE to DIR/capsule-NN.cap (NN: its index),\n"
                             "after checking the whole image as list does. DIR is created when missing. All files\n"
                             "are written before the first is renamed into place: all of them or none (a symlink\n"
                             "is followed; a device or other special file is refused). FILE - reads standard input.\n"
                             "  --json  the files written as one JSON object\n";

void PrintTable(const STORED_IMAGE_LAYOUT &Layout, std::size_t FileSize) {
  std::size_t Count = Layout.Capsules.size();
  if (Layout.Container) {
    std::printf("form: container, %zu capsule%s, %zu bytes\n", Count, Count == 1 ? "" : "s", FileSize);
  } else {
    std::printf("form: one capsule, %zu bytes\n", FileSize);
  }
  std::printf("%-5s  %-8s  %-36s  %-11s  %-10s  %s\n", "index", "offset", "capsule-guid", "header-size", "flags",
              "image-size");
  for (std::size_t Index = 0; Index < Count; Index++) {
    const STORED_CAPSULE &Capsule = Layout.Capsules[Index];
    std::printf("%-5zu  %-8zu  %-36s  %-11u  %-10s  %u\n", Index, Capsule.Offset,
                GuidToText(Capsule.Header.CapsuleGuid).c_str(), Capsule.Header.HeaderSize,
                Hex32(Capsule.Header.Flags).c_str(), Capsule.Header.CapsuleImageSize);
  }
  if (Layout.UsedBytes < FileSize) {
    std::printf("trailing: %zu bytes after offset %zu, ignored by the driver\n", FileSize - Layout.UsedBytes,
                Layout.UsedBytes);
  }
}

void PrintJson(const STORED_IMAGE_LAYOUT &Layout, std::size_t FileSize) {
  std::printf(
      "{\"schemaVersion\": 1, \"form\": \"%s\", \"size\": %zu, \"count\": %zu, \"trailing\": %zu, \"capsules\": [",
      Layout.Container ? "container" : "capsule", FileSize, Layout.Capsules.size(), FileSize - Layout.UsedBytes);
  for (std::size_t Index = 0; Index < Layout.Capsules.size(); Index++) {
    const STORED_CAPSULE &Capsule = Layout.Capsules[Index];
    std::printf("%s{\"index\": %zu, \"offset\": %zu, \"guid\": \"%s\", \"headerSize\": %u, \"flags\": %u, "
                "\"imageSize\": %u}",
                Index == 0 ? "" : ", ", Index, Capsule.Offset, GuidToText(Capsule.Header.CapsuleGuid).c_str(),
                Capsule.Header.HeaderSize, Capsule.Header.Flags, Capsule.Header.CapsuleImageSize);
  }
  std::printf("]}\n");
}

}  // namespace

int ListCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"--json", false}});
  if (Parsed.Help) {
    std::cout << kListUsage;
    return kExitSuccess;
  }
  if (Parsed.Positional.size() != 1) {
    throw USAGE_ERROR("exactly one FILE is expected");
  }
  INPUT_IMAGE Image(Parsed.Positional[0]);
  STORED_IMAGE_LAYOUT Layout = ReadStoredImageLayout(Image);
  if (Parsed.Has("--json")) {
    PrintJson(Layout, Image.Size());
  } else {
    PrintTable(Layout, Image.Size());
  }
  return kExitSuccess;
}

int ExtractCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"--json", false}});
  if (Parsed.Help) {
    std::cout << kExtractUsage;
    return kExitSuccess;
  }
  if (Parsed.Positional.size() != 2) {
    throw USAGE_ERROR("FILE and DIR are expected");
  }
  const std::string &Folder = Parsed.Positional[1];
  INPUT_IMAGE Image(Parsed.Positional[0]);
  STORED_IMAGE_LAYOUT Layout = ReadStoredImageLayout(Image);
  bool Created = false;
  if (!IsDirectory(Folder)) {
    if (mkdir(Folder.c_str(), 0755) != 0) {
      throw TOOL_ERROR("cannot create the folder " + Folder);
    }
    Created = true;
  }
  // Every file is written and flushed before the first rename; a failure
  // before that point leaves the folder as it was.
  std::vector<std::unique_ptr<OUTPUT_FILE>> Outputs;
  std::vector<std::string> Lines;
  std::vector<std::string> JsonItems;
  try {
    for (std::size_t Index = 0; Index < Layout.Capsules.size(); Index++) {
      const STORED_CAPSULE &Capsule = Layout.Capsules[Index];
      char Name[40];
      std::snprintf(Name, sizeof(Name), "capsule-%02zu.cap", Index);
      std::string Path = Folder + "/" + Name;
      Outputs.push_back(std::make_unique<OUTPUT_FILE>(Path));
      Image.CopyTo(*Outputs.back(), Capsule.Offset, Capsule.Header.CapsuleImageSize);
      Lines.push_back(Path + "  " + GuidToText(Capsule.Header.CapsuleGuid) + "  " +
                      std::to_string(Capsule.Header.CapsuleImageSize) + " bytes");
      JsonItems.push_back("{\"index\": " + std::to_string(Index) + ", \"path\": " + JsonText(Path) +
                          ", \"guid\": " + JsonText(GuidToText(Capsule.Header.CapsuleGuid)) +
                          ", \"imageSize\": " + std::to_string(Capsule.Header.CapsuleImageSize) + "}");
    }
    for (const auto &Output : Outputs) {
      Output->Finish();
    }
  } catch (...) {
    Outputs.clear();
    if (Created) {
      rmdir(Folder.c_str());
    }
    throw;
  }
  for (std::size_t Index = 0; Index < Outputs.size(); Index++) {
    Outputs[Index]->Commit();
    if (!Parsed.Has("--json")) {
      std::printf("%s\n", Lines[Index].c_str());
    }
  }
  if (Parsed.Has("--json")) {
    std::string Out = "{\"schemaVersion\": 1, \"folder\": " + JsonText(Folder) + ", \"files\": [";
    for (std::size_t Index = 0; Index < JsonItems.size(); Index++) {
      Out += (Index == 0 ? "" : ", ") + JsonItems[Index];
    }
    std::printf("%s]}\n", Out.c_str());
  }
  return kExitSuccess;
}
