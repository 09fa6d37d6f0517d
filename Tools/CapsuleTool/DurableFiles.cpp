// SPDX-License-Identifier: BSD-2-Clause-Patent
// Syncs, durable removals, read-back from the medium and the mount's
// read-only state, for stage, clear and status.
#include "DurableFiles.h"
#include "SystemPartitionProbe.h"

#include <Library/FirmwareServices/Xxh64.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadChunk = 1u << 20;

void SyncPath(const std::string &Path, int Flags, const std::string &What) {
  int Descriptor = open(Path.c_str(), Flags | O_CLOEXEC);
  if (Descriptor < 0 || fsync(Descriptor) != 0) {
    int Error = errno;
    if (Descriptor >= 0) {
      close(Descriptor);
    }
    throw TOOL_ERROR("cannot flush " + What + " to the disk: " + CauseText(Error));
  }
  close(Descriptor);
}

// The options of the last mount in /proc/self/mounts whose mount point is on
// the device of Folder; empty when none is found.
std::string MountOptions(const std::string &Folder, std::string *MountPoint) {
  struct stat Target;
  if (stat(Folder.c_str(), &Target) != 0) {
    return "";
  }
  std::ifstream Mounts(SystemRootPath("/proc/self/mounts"));
  std::string Line, Options;
  while (std::getline(Mounts, Line)) {
    std::istringstream Fields(Line);
    std::string Device, Point, Type, Flags;
    struct stat Mounted;
    if (Fields >> Device >> Point >> Type >> Flags && stat(Point.c_str(), &Mounted) == 0 &&
        Mounted.st_dev == Target.st_dev) {
      Options = "," + Flags + ",";
      *MountPoint = Point;
    }
  }
  return Options;
}

// SyncFolder's error text, or empty when it succeeded.
std::string SyncFolderText(const std::string &Folder) {
  try {
    SyncFolder(Folder);
  } catch (const TOOL_ERROR &Error) {
    return Error.what();
  }
  return "";
}

}  // namespace

void SyncFile(const std::string &Path) { SyncPath(Path, O_RDONLY, Path); }

void SyncFolder(const std::string &Folder) { SyncPath(Folder, O_RDONLY | O_DIRECTORY, "the folder " + Folder); }

void RemoveDurably(const std::vector<std::string> &Paths, const std::string &Folder,
                   std::vector<std::string> *Removed) {
  // Each file is held open across its unlink, so that its entry goes first
  // and its clusters only at the close: two syncs put the removal of the
  // entry on the disk before the freeing of its chain (a cut between them
  // leaves lost clusters, never an entry on free clusters).
  std::vector<int> Held;
  std::string Failure;
  for (const std::string &Path : Paths) {
    int Descriptor = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (unlink(Path.c_str()) == 0) {
      Removed->push_back(Path);
    } else if (errno != ENOENT && Failure.empty()) {
      Failure = "cannot remove " + Path + ": " + CauseText(errno);
    }
    if (Descriptor >= 0) {
      Held.push_back(Descriptor);
    }
  }
  // The fds close in any case: a failed first sync still frees the chains.
  std::string SyncProblem = Removed->empty() ? "" : SyncFolderText(Folder);
  for (int Descriptor : Held) {
    close(Descriptor);
  }
  if (!Removed->empty() && SyncProblem.empty()) {
    SyncProblem = SyncFolderText(Folder);
  }
  if (!SyncProblem.empty()) {
    throw TOOL_ERROR(SyncProblem);
  }
  if (!Failure.empty()) {
    throw TOOL_ERROR(Failure);
  }
}

std::string ReadFailureText(const std::string &Name, int Error) {
  std::string Text = "cannot read " + Name + ": " + CauseText(Error);
  if (Error == EIO) {
    Text += " (the medium cannot be read there: unmount the partition that holds it and run fsck.vfat on it, "
            "or check the disk)";
  }
  return Text;
}

UINT64 ReadBackDigest(const std::string &Path, UINT64 Size) {
  int Descriptor = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    throw TOOL_ERROR("cannot open " + Path + " to read it back: " + CauseText(errno));
  }
  // The file is synced: its cached pages are clean and go, so the reads
  // below come from the disk. A failing advice only makes the check weaker.
  (void)posix_fadvise(Descriptor, 0, 0, POSIX_FADV_DONTNEED);
  XXH64_CALCULATOR Digest;
  std::vector<UINT8> Chunk(kReadChunk);
  UINT64 Done = 0;
  while (Done < Size) {
    std::size_t Want = Size - Done < Chunk.size() ? static_cast<std::size_t>(Size - Done) : Chunk.size();
    ssize_t Count = read(Descriptor, Chunk.data(), Want);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      int Error = errno;
      close(Descriptor);
      throw TOOL_ERROR(Count < 0 ? ReadFailureText(Path, Error)
                                 : "cannot read " + Path + " back: it ends after " + std::to_string(Done) +
                                       " bytes, not " + std::to_string(Size));
    }
    Digest.Add(Chunk.data(), static_cast<std::size_t>(Count));
    Done += static_cast<UINT64>(Count);
  }
  close(Descriptor);
  return Digest.Value();
}

bool MountedReadOnly(const std::string &Folder) {
  struct statvfs Info;
  return statvfs(Folder.c_str(), &Info) == 0 && (Info.f_flag & ST_RDONLY) != 0;
}

std::string RemountHint(const std::string &Folder) {
  std::string MountPoint;
  if (!MountedReadOnly(Folder) || MountOptions(Folder, &MountPoint).find(",errors=remount-ro,") == std::string::npos) {
    return "";
  }
  return "it is mounted with errors=remount-ro, so the kernel may have remounted it read-only after an I/O or file "
         "system error on the partition (see dmesg): unmount " +
         MountPoint + ", run fsck.vfat on the partition and mount it again (or mount -o remount,rw " + MountPoint +
         " if it was mounted read-only on purpose)";
}
