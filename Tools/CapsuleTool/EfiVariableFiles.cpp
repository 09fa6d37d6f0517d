// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writing variables through efivarfs, or in its form into a plain folder.
#include "EfiVariableFiles.h"

#include "ToolFiles.h"

#include <Library/FirmwareServices/Unaligned.h>

#include <cerrno>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Builds the name and content of a variable file and writes it, choosing the method by the kind of
// file system the folder is on. WriteEfiVariableFile first has ClearImmutableFlag make an existing
// file writable, then either sets the variable with one direct write or hands the content to
// WriteOutputFile. Failures are thrown as TOOL_ERROR with the cause.
constexpr long kEfivarfsMagic = 0xDE5E81E4;

bool IsEfivarfs(const std::string &Folder) {
  struct statfs Info;
  // A folder that statfs cannot examine counts as an ordinary one. Both sides are cast to unsigned
  // long because the magic number has its top bit set and would be negative in a 32-bit long.
  return statfs(Folder.c_str(), &Info) == 0 &&
         static_cast<unsigned long>(Info.f_type) == static_cast<unsigned long>(kEfivarfsMagic);
}

// efivarfs marks most variable files immutable; writing needs the flag off.
void ClearImmutableFlag(const std::string &Path) {
  int Descriptor = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Descriptor < 0) {
    // A variable that does not exist yet has no flag to clear; the write that follows creates its
    // file.
    if (errno == ENOENT) {
      return;
    }
    throw TOOL_ERROR("cannot open " + Path + ": " + std::strerror(errno));
  }
  int Flags = 0;
  if (ioctl(Descriptor, FS_IOC_GETFLAGS, &Flags) != 0) {
    // Saved first, because close may change errno before the message is built.
    int Error = errno;
    close(Descriptor);
    if (Error == ENOTTY || Error == EOPNOTSUPP || Error == EINVAL) {
      return;  // a file system without inode flags
    }
    throw TOOL_ERROR("cannot read the flags of " + Path + ": " + std::strerror(Error));
  }
  if ((Flags & FS_IMMUTABLE_FL) != 0) {
    // Only this bit is dropped; the other flags just read are written back unchanged.
    Flags &= ~FS_IMMUTABLE_FL;
    if (ioctl(Descriptor, FS_IOC_SETFLAGS, &Flags) != 0) {
      int Error = errno;
      close(Descriptor);
      throw TOOL_ERROR("cannot clear the immutable flag of " + Path + ": " + std::strerror(Error));
    }
  }
  close(Descriptor);
}

}  // namespace

std::string EfiVariableFileName(const std::string &Name, const EFI_GUID &Vendor) {
  std::string Guid = GuidToText(Vendor);
  // Only the GUID is put into lowercase; the case of Name is kept, as variable names depend on it.
  // An empty Name gives "-" and the GUID, which ReadCapsuleResults uses as a suffix to match.
  for (char &Character : Guid) {
    Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
  }
  return Name + "-" + Guid;
}

BYTES EfiVariableFileContent(UINT32 Attributes, const UINT8 *Data, std::size_t Size) {
  BYTES Content(4 + Size);
  WriteUnaligned<UINT32>(Content.data(), Attributes);
  // With no data the content is the four attribute bytes alone, and Data may then be null, since
  // memcpy is not reached.
  if (Size != 0) {
    std::memcpy(Content.data() + 4, Data, Size);
  }
  return Content;
}

void WriteEfiVariableFile(const std::string &Folder, const std::string &FileName, const BYTES &Content) {
  std::string Path = Folder + "/" + FileName;
  ClearImmutableFlag(Path);
  if (!IsEfivarfs(Folder)) {
    WriteOutputFile(Path, Content);
    return;
  }
  int Descriptor = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Descriptor < 0) {
    throw TOOL_ERROR("cannot open " + Path + ": " + std::strerror(errno));
  }
  // A short count is an error and is not continued with a second write, which efivarfs would take
  // as a new setting of the variable and not as the rest of this one.
  ssize_t Count = write(Descriptor, Content.data(), Content.size());
  int Error = errno;
  close(Descriptor);
  if (Count != static_cast<ssize_t>(Content.size())) {
    throw TOOL_ERROR("cannot set the variable " + FileName + ": " +
                     (Count < 0 ? std::strerror(Error) : std::string("short write")));
  }
}
