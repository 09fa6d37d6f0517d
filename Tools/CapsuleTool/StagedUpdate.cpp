// SPDX-License-Identifier: BSD-2-Clause-Patent
// Locating the system partition and the efivarfs folder; reading and
// removing variable files.
#include "StagedUpdate.h"

#include "EfiVariableFiles.h"
#include "SystemPartitionProbe.h"
#include "ToolFiles.h"
#include "ToolOutput.h"

#include <CapsuleStorage/CapsuleFileNames.h>
#include <CapsuleStorage/PendingRecordFormat.h>
#include <Library/FirmwareServices/Unaligned.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <linux/fs.h>
#include <sstream>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

// Finds the two places a staged update lives in, the mounted system partition and the variable
// folder, and reads or removes what is there. StatusCommand calls the two Locate functions first,
// as each either returns a folder or throws, and passes the results on to LeftoverFiles and
// ReadVariableFile. Nothing is remembered between calls, so each answer reflects the disk at that
// moment. A missing file is an ordinary result, given back as an empty list or as a VARIABLE_FILE
// with Present false.
const char kDefaultEfivarsFolder[] = "/sys/firmware/efi/efivars";

namespace {

// Where other boot tools look for the mounted system partition.
const char *const kUsualMountPoints[] = {"/efi", "/boot/efi", "/boot"};

constexpr unsigned long kEfivarfsMagic = 0xDE5E81E4ul;

// The driver's variable and file names are plain ASCII in UCS-2.
std::string AsciiName(const CHAR16 *Name) {
  std::string Result;
  for (; *Name != 0; Name++) {
    Result.push_back(static_cast<char>(*Name));
  }
  return Result;
}

bool IsEfivarfs(const std::string &Folder) {
  struct statfs Info;
  return statfs(Folder.c_str(), &Info) == 0 && static_cast<unsigned long>(Info.f_type) == kEfivarfsMagic;
}

// A system root other than the machine's own "/".
bool IsScratchRoot() {
  std::string Root = SystemRootPath("");
  char Resolved[PATH_MAX];
  return !Root.empty() && (realpath(Root.c_str(), Resolved) == nullptr || std::string(Resolved) != "/");
}

}  // namespace

void RequireFolder(const std::string &Option, const std::string &Path) {
  struct stat Status;
  if (stat(Path.c_str(), &Status) != 0) {
    throw TOOL_ERROR(Option + " " + Path + " does not exist");
  }
  if (!S_ISDIR(Status.st_mode)) {
    throw TOOL_ERROR(Option + " " + Path + " is not a folder");
  }
}

// Keeps the driver's order: a position in this list is what a record's NameIndex refers to, so
// sorting or filtering here would make records point at the wrong file.
std::vector<std::string> CapsuleFileNames() {
  std::vector<std::string> Names;
  for (const CHAR16 *Name : mCapsuleFileNames) {
    Names.push_back(AsciiName(Name));
  }
  return Names;
}

std::string RecordVariableFileName() {
  EFI_GUID Vendor = EFI_CAPSULE_VENDOR_GUID;
  return EfiVariableFileName(AsciiName(PENDING_RECORD_VARIABLE_NAME), Vendor);
}

std::string CapsuleVariableFileName() {
  EFI_GUID Vendor = EFI_CAPSULE_VENDOR_GUID;
  return EfiVariableFileName(AsciiName(CAPSULE_UPDATE_DATA_VARIABLE_NAME), Vendor);
}

// lstat does not follow links, so a dangling symbolic link counts as existing. Any failure of the
// call, not just a missing entry, gives false.
bool PathExists(const std::string &Path) {
  struct stat Status;
  return lstat(Path.c_str(), &Status) == 0;
}

std::string LocateSystemPartitionFolder(const std::string &Given) {
  if (!Given.empty()) {
    RequireFolder("--esp", Given);
    SayStep("system partition: " + Given);
    return Given;
  }
  std::string Looked;
  std::string Unreadable;  // the first disk that could not be read: the likely cause
  for (const char *Candidate : kUsualMountPoints) {
    std::string Folder = SystemRootPath(Candidate);
    Looked += std::string(Looked.empty() ? "" : ", ") + Folder;
    if (!IsDirectory(Folder)) {
      continue;
    }
    try {
      FindSystemPartitionGuid(Folder);
      SayStep("system partition: " + Folder + ", the first of " + Looked + " where one is mounted");
      return Folder;
    } catch (const DISK_UNREADABLE &Error) {
      if (Unreadable.empty()) {
        Unreadable = Error.what();
      }
    } catch (const TOOL_ERROR &) {
      continue;
    }
  }
  if (!Unreadable.empty()) {
    throw TOOL_ERROR("cannot tell which of " + Looked + " is an EFI system partition: " + Unreadable +
                     (geteuid() != 0 ? ": run as root, or give --esp DIR" : ": give --esp DIR"));
  }
  throw TOOL_ERROR("no EFI system partition is mounted at " + Looked + "; give --esp DIR");
}

std::string LocateEfivarsFolder(const std::string &Given) {
  if (!Given.empty()) {
    RequireFolder("--efivars", Given);
    SayStep("variable folder: " + Given + (IsEfivarfs(Given) ? " (efivarfs)" : " (a plain folder)"));
    return Given;
  }
  std::string Folder = SystemRootPath(kDefaultEfivarsFolder);
  std::string Firmware = SystemRootPath("/sys/firmware/efi");
  if (!IsDirectory(Firmware)) {
    throw TOOL_ERROR("there is no " + Firmware +
                     ": this system was not started by UEFI firmware, so it has no UEFI "
                     "variables; give --efivars DIR to stage into a folder");
  }
  if (!IsDirectory(Folder) || !IsEfivarfs(Folder)) {
    throw TOOL_ERROR("efivarfs is not mounted at " + Folder + ": mount it with \"mount -t efivarfs efivarfs " + Folder +
                     "\" (or give --efivars DIR for a plain folder)");
  }
  SayStep("variable folder: " + Folder + " (efivarfs)");
  return Folder;
}

std::vector<std::string> LeftoverFiles(const std::string &Esp) {
  std::vector<std::string> Found;
  DIR *Folder = opendir(Esp.c_str());
  if (Folder == nullptr) {
    return Found;
  }
  std::vector<std::string> Names = CapsuleFileNames();
  while (const dirent *Entry = readdir(Folder)) {
    std::string Name = Entry->d_name;
    // The 5 is the length of ".old-" and ".tmp-", and at least one character must follow. For
    // "BIOS.Cap" (8 characters) a name needs 14 or more: "bios.cap.old-7" matches, while
    // "BIOS.Cap.old-" with 13 does not. The suffix itself is compared with its case.
    for (const std::string &Capsule : Names) {
      // vfat keeps the case it was given but compares without it
      if (Name.size() > Capsule.size() + 5 && strncasecmp(Name.c_str(), Capsule.c_str(), Capsule.size()) == 0 &&
          (Name.compare(Capsule.size(), 5, ".old-") == 0 || Name.compare(Capsule.size(), 5, ".tmp-") == 0)) {
        Found.push_back(Esp + "/" + Name);
      }
    }
  }
  closedir(Folder);
  // readdir promises no order; sorting keeps the reports stable from run to run.
  std::sort(Found.begin(), Found.end());
  return Found;
}

std::string LastStagedPath(const std::string &Efivars) {
  if (!IsScratchRoot() && !IsEfivarfs(Efivars)) {
    return std::string();
  }
  return SystemRootPath("/var/lib/capsule-tool/last-staged");
}

bool WriteLastStaged(const std::string &Efivars, const std::string &Text) {
  std::string Path = LastStagedPath(Efivars);
  if (Path.empty()) {
    SayStep("no note of the capsules kept for results: " + Efivars +
            " is a plain folder, not the machine's variables (efivarfs)");
    return false;
  }
  // Each folder on the way, as mkdir -p would.
  for (std::string::size_type Slash = Path.find('/', 1); Slash != std::string::npos;
       Slash = Path.find('/', Slash + 1)) {
    std::string Folder = Path.substr(0, Slash);
    if (mkdir(Folder.c_str(), 0755) != 0 && errno != EEXIST) {
      throw TOOL_ERROR("cannot create " + Folder + ": " + CauseText(errno));
    }
  }
  WriteOutputFile(Path, reinterpret_cast<const UINT8 *>(Text.data()), Text.size());
  return true;
}

std::vector<STAGED_CAPSULE_NOTE> ReadLastStaged(const std::string &Efivars) {
  std::vector<STAGED_CAPSULE_NOTE> Notes;
  std::string Path = LastStagedPath(Efivars);
  if (Path.empty()) {
    return Notes;
  }
  std::ifstream Stream(Path);
  std::string Line;
  while (std::getline(Stream, Line)) {
    std::istringstream Fields(Line);
    std::string Guid;
    UINT64 Size = 0;
    if (!(Fields >> Guid >> Size)) {
      continue;
    }
    try {
      Notes.push_back({ParseGuidStrict(Guid, "GUID"), Size});
    } catch (const USAGE_ERROR &) {
      continue;  // a line the tool did not write
    }
  }
  return Notes;
}

VARIABLE_FILE ReadVariableFile(const std::string &Folder, const std::string &FileName) {
  VARIABLE_FILE Variable;
  std::string Path = Folder + "/" + FileName;
  if (!PathExists(Path)) {
    return Variable;
  }
  // Set before the read, so that a file which exists but cannot be read is not mistaken for an
  // absent one.
  Variable.Present = true;
  try {
    Variable.Content = ReadWholeFile(Path);
  } catch (const TOOL_ERROR &Error) {
    Variable.Readable = false;
    Variable.Problem = Error.what();
    return Variable;
  }
  if (Variable.Content.size() < 4) {
    Variable.Readable = false;
    Variable.Problem =
        Path + " holds " + std::to_string(Variable.Content.size()) + " bytes, fewer than the 4 attribute bytes";
    return Variable;
  }
  // The file starts with 4 attribute bytes and the variable's data follows. A file of 12 bytes
  // gives 8 bytes of Data; one of exactly 4 is readable with empty Data.
  Variable.Attributes = ReadUnaligned<UINT32>(Variable.Content.data());
  Variable.Data.assign(Variable.Content.begin() + 4, Variable.Content.end());
  return Variable;
}

bool RemoveVariableFile(const std::string &Folder, const std::string &FileName, std::string *Problem) {
  std::string Path = Folder + "/" + FileName;
  // efivarfs marks variable files immutable; unlinking needs the flag off.
  int Descriptor = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  // A failed open is not reported, since the unlink below decides the outcome. O_NOFOLLOW keeps a
  // symbolic link from having its target's flags changed, and O_NONBLOCK keeps a FIFO from
  // blocking the open.
  if (Descriptor >= 0) {
    int Flags = 0;
    if (ioctl(Descriptor, FS_IOC_GETFLAGS, &Flags) == 0 && (Flags & FS_IMMUTABLE_FL) != 0) {
      Flags &= ~FS_IMMUTABLE_FL;
      ioctl(Descriptor, FS_IOC_SETFLAGS, &Flags);
    }
    close(Descriptor);
  }
  // A file that is already gone counts as removed, so repeating the call succeeds.
  if (unlink(Path.c_str()) != 0 && errno != ENOENT) {
    *Problem = "cannot remove " + Path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string RecordIdentityJson(const RECORDED_IMAGE &Image, bool Accepted, bool WithName) {
  if (!Accepted || !Image.HasIdentity) {
    return "null";
  }
  return "{\"nameIndex\": " + std::to_string(Image.NameIndex) +
         (WithName ? ", \"name\": " + JsonText(CapsuleFileNames()[Image.NameIndex]) : std::string()) +
         ", \"imageSize\": " + std::to_string(Image.ImageSize) + ", \"xxh64\": " + JsonText(Hex64(Image.ImageDigest)) +
         "}";
}
