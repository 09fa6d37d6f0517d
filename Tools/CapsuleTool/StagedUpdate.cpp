// SPDX-License-Identifier: BSD-2-Clause-Patent
// Locating the system partition and the efivarfs folder; reading and
// removing variable files.
#include "StagedUpdate.h"

#include "EfiVariableFiles.h"
#include "SystemPartitionProbe.h"

#include <CapsuleStorage/CapsuleFileNames.h>
#include <CapsuleStorage/PendingRecordFormat.h>
#include <Library/FirmwareServices/Unaligned.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

const char kDefaultEfivarsFolder[] = "/sys/firmware/efi/efivars";

namespace {

// Where other boot tools look for the mounted system partition.
const char *const kUsualMountPoints[] = {"/efi", "/boot/efi", "/boot"};

// The driver's variable and file names are plain ASCII in UCS-2.
std::string AsciiName(const CHAR16 *Name) {
  std::string Result;
  for (; *Name != 0; Name++) {
    Result.push_back(static_cast<char>(*Name));
  }
  return Result;
}

}  // namespace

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

bool PathExists(const std::string &Path) {
  struct stat Status;
  return lstat(Path.c_str(), &Status) == 0;
}

std::string LocateSystemPartitionFolder(const std::string &Given) {
  if (!Given.empty()) {
    if (!IsDirectory(Given)) {
      throw TOOL_ERROR("--esp " + Given + " is not a folder");
    }
    return Given;
  }
  std::string Looked;
  for (const char *Candidate : kUsualMountPoints) {
    std::string Folder = SystemRootPath(Candidate);
    Looked += std::string(Looked.empty() ? "" : ", ") + Folder;
    if (!IsDirectory(Folder)) {
      continue;
    }
    try {
      FindSystemPartitionGuid(Folder);
      return Folder;
    } catch (const TOOL_ERROR &) {
      continue;
    }
  }
  throw TOOL_ERROR("no EFI system partition is mounted at " + Looked + "; give --esp DIR");
}

std::string LocateEfivarsFolder(const std::string &Given) {
  std::string Folder = Given.empty() ? SystemRootPath(kDefaultEfivarsFolder) : Given;
  if (!IsDirectory(Folder)) {
    throw TOOL_ERROR("efivars folder " + Folder + " does not exist (is efivarfs mounted?)");
  }
  return Folder;
}

VARIABLE_FILE ReadVariableFile(const std::string &Folder, const std::string &FileName) {
  VARIABLE_FILE Variable;
  std::string Path = Folder + "/" + FileName;
  if (!PathExists(Path)) {
    return Variable;
  }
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
  Variable.Attributes = ReadUnaligned<UINT32>(Variable.Content.data());
  Variable.Data.assign(Variable.Content.begin() + 4, Variable.Content.end());
  return Variable;
}

bool RemoveVariableFile(const std::string &Folder, const std::string &FileName, std::string *Problem) {
  std::string Path = Folder + "/" + FileName;
  // efivarfs marks variable files immutable; unlinking needs the flag off.
  int Descriptor = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (Descriptor >= 0) {
    int Flags = 0;
    if (ioctl(Descriptor, FS_IOC_GETFLAGS, &Flags) == 0 && (Flags & FS_IMMUTABLE_FL) != 0) {
      Flags &= ~FS_IMMUTABLE_FL;
      ioctl(Descriptor, FS_IOC_SETFLAGS, &Flags);
    }
    close(Descriptor);
  }
  if (unlink(Path.c_str()) != 0 && errno != ENOENT) {
    *Problem = "cannot remove " + Path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
