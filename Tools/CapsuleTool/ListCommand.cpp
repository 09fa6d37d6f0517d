// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool list and extract: the capsules of a stored image.
#include "Commands.h"
#include "DriverLimits.h"
#include "StoredImageLayout.h"
#include "ToolFiles.h"
#include "ToolOutput.h"
#include "ToolSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kListUsage[] = "usage: capsule-tool list [--json] FILE\n"
                          "Shows the form of a stored image (one capsule or an \"LSPC\" container) and a row per\n"
                          "capsule: index, offset, capsule GUID, header size, flags, image size. An image the\n"
                          "driver would refuse is reported with what is wrong and at which offset (exit status 1).\n"
                          "An image the driver's save would not have written (4 GiB or more, more than 20\n"
                          "capsules, a capsule twice) is listed with a warning on standard error.\n"
                          "FILE - reads the image from standard input.\n"
                          "  --json  the same as one JSON object (its shape: see the manual page)\n";

const char kExtractUsage[] = "usage: capsule-tool extract [--json] [--force] FILE DIR\n"
                             "Writes each capsule of the stored image FILE to DIR/capsule-NN.cap (NN: its index),\n"
                             "after checking the whole image as list does. DIR is created when missing. All files\n"
                             "are written before the first is renamed into place: all of them or none (a symlink\n"
                             "is followed; a device or other special file is refused). FILE - reads standard input;\n"
                             "DIR is a folder (./- for one named -). A DIR that holds capsule-NN.cap files already\n"
                             "is refused without --force.\n"
                             "  --force  replace the capsule-NN.cap files of an earlier extract; those the image does\n"
                             "           not hold are removed, so that DIR holds the image's capsules alone\n"
                             "  --json   the files written as one JSON object\n";

// "capsule-07.cap": the name extract gives the capsule of index 7.
bool IsExtractedName(const std::string &Name) {
  if (Name.size() < std::strlen("capsule-00.cap") || Name.compare(0, 8, "capsule-") != 0 ||
      Name.compare(Name.size() - 4, 4, ".cap") != 0) {
    return false;
  }
  std::size_t Digits = Name.size() - std::strlen("capsule-.cap");
  for (std::size_t Index = 8; Index < 8 + Digits; Index++) {
    if (Name[Index] < '0' || Name[Index] > '9') {
      return false;
    }
  }
  return true;
}

// The capsule-NN.cap files an earlier extract left in Folder, sorted.
std::vector<std::string> EarlierExtract(const std::string &Folder) {
  std::vector<std::string> Names;
  DIR *Stream = opendir(Folder.c_str());
  if (Stream == nullptr) {
    return Names;
  }
  while (const dirent *Entry = readdir(Stream)) {
    if (IsExtractedName(Entry->d_name)) {
      Names.push_back(Entry->d_name);
    }
  }
  closedir(Stream);
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::string CapsuleFileName(std::size_t Index) {
  char Name[40];
  std::snprintf(Name, sizeof(Name), "capsule-%02zu.cap", Index);
  return Name;
}

// Removes the files of the Earlier extract that the Count new capsules did
// not replace, so that Folder holds the image's capsules alone; their paths.
std::vector<std::string> RemoveEarlierExtract(const std::string &Folder, const std::vector<std::string> &Earlier,
                                              std::size_t Count) {
  std::vector<std::string> Removed;
  for (const std::string &Name : Earlier) {
    bool Replaced = false;
    for (std::size_t Index = 0; Index < Count; Index++) {
      Replaced = Replaced || Name == CapsuleFileName(Index);
    }
    std::string Path = Folder + "/" + Name;
    if (Replaced) {
      continue;
    }
    if (unlink(Path.c_str()) != 0) {
      throw TOOL_ERROR("the capsules are written, but " + Path +
                       " of the earlier extract cannot be removed: " + CauseText(errno));
    }
    Removed.push_back(Path);
  }
  return Removed;
}

// The heading and the rows are separate format strings that share their column widths, so a width
// changed in one has to change in the other.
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
  // With a FileSize of 1000 and UsedBytes of 960 this prints 40 bytes after offset 960; when the
  // two are equal the line is left out.
  if (Layout.UsedBytes < FileSize) {
    std::printf("trailing: %zu bytes after offset %zu, ignored by the driver\n", FileSize - Layout.UsedBytes,
                Layout.UsedBytes);
  }
}

void PrintJson(const STORED_IMAGE_LAYOUT &Layout, std::size_t FileSize) {
  std::printf("{\"schemaVersion\": 1, \"form\": \"%s\", \"size\": %zu, \"count\": %zu, \"trailing\": %zu, "
              "\"warnings\": %s, \"capsules\": [",
              Layout.Container ? "container" : "capsule", FileSize, Layout.Capsules.size(), FileSize - Layout.UsedBytes,
              JsonList(ToolWarnings()).c_str());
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
  for (const std::string &Warning : StoredImageWarnings(Image, Layout)) {
    Warn(Warning);
  }
  if (Parsed.Has("--json")) {
    PrintJson(Layout, Image.Size());
  } else {
    PrintTable(Layout, Image.Size());
  }
  return kExitSuccess;
}

int ExtractCommand(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"--json", false}, {"--force", false}});
  if (Parsed.Help) {
    std::cout << kExtractUsage;
    return kExitSuccess;
  }
  if (Parsed.Positional.size() != 2) {
    throw USAGE_ERROR("FILE and DIR are expected");
  }
  const std::string &Folder = Parsed.Positional[1];
  if (Folder == "-") {
    throw USAGE_ERROR("DIR - would be standard output, but extract writes a file per capsule into a folder "
                      "(./- names a folder called -)");
  }
  std::vector<std::string> Earlier = EarlierExtract(Folder);
  if (!Earlier.empty() && !Parsed.Has("--force")) {
    throw TOOL_ERROR(Folder + " holds " + Earlier[0] + (Earlier.size() > 1 ? " and more" : "") +
                     " of an earlier extract; give --force to replace them");
  }
  INPUT_IMAGE Image(Parsed.Positional[0]);
  STORED_IMAGE_LAYOUT Layout = ReadStoredImageLayout(Image);
  for (const std::string &Warning : StoredImageWarnings(Image, Layout)) {
    Warn(Warning);
  }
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
  PROGRESS Progress("writing the capsules into " + Folder, Layout.UsedBytes);
  try {
    for (std::size_t Index = 0; Index < Layout.Capsules.size(); Index++) {
      const STORED_CAPSULE &Capsule = Layout.Capsules[Index];
      std::string Path = Folder + "/" + CapsuleFileName(Index);
      Outputs.push_back(std::make_unique<OUTPUT_FILE>(Path));
      Image.CopyTo(*Outputs.back(), Capsule.Offset, Capsule.Header.CapsuleImageSize, &Progress);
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
  Progress.Done();
  for (std::size_t Index = 0; Index < Outputs.size(); Index++) {
    Outputs[Index]->Commit();
    if (!Parsed.Has("--json")) {
      std::printf("%s\n", Lines[Index].c_str());
    }
  }
  std::vector<std::string> Removed = RemoveEarlierExtract(Folder, Earlier, Outputs.size());
  if (!Parsed.Has("--json")) {
    for (const std::string &Path : Removed) {
      std::printf("removed %s of the earlier extract\n", Path.c_str());
    }
  }
  if (Parsed.Has("--json")) {
    std::string Out = "{\"schemaVersion\": 1, \"folder\": " + JsonText(Folder) + ", \"files\": [";
    for (std::size_t Index = 0; Index < JsonItems.size(); Index++) {
      Out += (Index == 0 ? "" : ", ") + JsonItems[Index];
    }
    std::printf("%s], \"removed\": %s, \"warnings\": %s}\n", Out.c_str(), JsonList(Removed).c_str(),
                JsonList(ToolWarnings()).c_str());
  }
  return kExitSuccess;
}
