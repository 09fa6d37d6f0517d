// SPDX-License-Identifier: BSD-2-Clause-Patent
// Output files written beside their target and renamed into place; input
// images read by offset; bounded copies between them.
#include "ToolFiles.h"

#include "DurableFiles.h"
#include "ToolOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Carries bytes from input images to output files in bounded pieces, with the target replaced only
// by a finished file. An OUTPUT_FILE creates its temporary file on construction, counts what Write
// and WriteZeros add, and Commit sizes, flushes, closes and renames it in that order; standard
// output skips all this and gets its bytes directly. INPUT_IMAGE keeps a mapping for looking at
// the data and an open descriptor for CopyTo, which hands over to CopyFileRange. Failures throw
// TOOL_ERROR after the descriptors and temporary names at hand are cleaned up.
constexpr std::size_t kCopyChunk = 1u << 20;
constexpr int kMaximumSymlinkHops = 40;

std::string ErrnoText(int Error) { return std::strerror(Error); }

// Called only once a regular file has been ruled out, so it has no word for one.
const char *KindOf(mode_t Mode) {
  if (S_ISCHR(Mode)) {
    return "character device";
  }
  if (S_ISBLK(Mode)) {
    return "block device";
  }
  if (S_ISFIFO(Mode)) {
    return "pipe";
  }
  if (S_ISSOCK(Mode)) {
    return "socket";
  }
  if (S_ISDIR(Mode)) {
    return "folder";
  }
  return "special file";
}

// The file Path finally names: symlinks followed one by one (a dangling
// link names the file it would create); the end must be a regular file or
// nothing.
std::string ResolveOutputTarget(const std::string &Path) {
  // What the path finally names, through links /proc shows as well (such as
  // /dev/stdout), whose text is no path.
  struct stat Final;
  // A failing stat is no error yet: the file may be absent or the link dangling. The lstat loop
  // sorts that out.
  if (stat(Path.c_str(), &Final) == 0 && !S_ISREG(Final.st_mode)) {
    throw TOOL_ERROR(Path + " is a " + KindOf(Final.st_mode) +
                     ", not a regular file; refused (- writes to standard output)");
  }
  std::string Current = Path;
  // Hop runs from 0 to 40 inclusive, so 40 links can be followed and the file behind the last is
  // still examined. Links that form a circle end in the throw after the loop.
  for (int Hop = 0; Hop <= kMaximumSymlinkHops; Hop++) {
    struct stat Status;
    if (lstat(Current.c_str(), &Status) != 0) {
      if (errno == ENOENT) {
        return Current;
      }
      throw TOOL_ERROR("cannot examine " + Current + ": " + ErrnoText(errno));
    }
    if (S_ISREG(Status.st_mode)) {
      return Current;
    }
    if (!S_ISLNK(Status.st_mode)) {
      std::string Via = Current == Path ? std::string() : " (the symlink's target " + Current + ")";
      throw TOOL_ERROR(Path + Via + " is a " + KindOf(Status.st_mode) +
                       ", not a regular file; refused (- writes to standard output)");
    }
    char Link[PATH_MAX];
    ssize_t Length = readlink(Current.c_str(), Link, sizeof(Link) - 1);
    if (Length < 0) {
      throw TOOL_ERROR("cannot read the symlink " + Current + ": " + ErrnoText(errno));
    }
    // readlink adds no terminating zero, so the length it returned sets the end of the text.
    std::string Next(Link, static_cast<std::size_t>(Length));
    // A relative link counts from the folder that holds it: /out/current pointing to a.cap becomes
    // /out/a.cap.
    Current = Next[0] == '/' ? Next : FolderOf(Current) + "/" + Next;
  }
  throw TOOL_ERROR(Path + ": too many levels of symlinks");
}

bool IsAllZero(const UINT8 *Data, std::size_t Size) {
  for (std::size_t Index = 0; Index < Size; Index++) {
    if (Data[Index] != 0) {
      return false;
    }
  }
  return true;
}

// Reports through Error instead of throwing, so that the caller can close or remove its file
// first. Error stays untouched on success and must be empty on entry.
void WriteAll(int Descriptor, const UINT8 *Data, std::size_t Size, std::string *Error) {
  std::size_t Done = 0;
  while (Done < Size) {
    ssize_t Count = write(Descriptor, Data + Done, Size - Done);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      *Error = Count < 0 ? ErrnoText(errno) : "no room";
      return;
    }
    Done += static_cast<std::size_t>(Count);
  }
}

// Syncs the folder Path is in: 0, or the errno. EINVAL: a file system whose
// folders hold nothing to flush. On vfat this also writes the file
// allocation table and flushes the disk.
int SyncFolderOf(const std::string &Path) {
  int Folder = open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Folder < 0) {
    return errno;
  }
  int Error = fsync(Folder) != 0 && errno != EINVAL ? errno : 0;
  close(Folder);
  return Error;
}

// An unnamed temporary file for standard input that is not a file itself.
int OpenSpoolFile() {
  const char *Folder = std::getenv("TMPDIR");
  std::string Base = Folder != nullptr && *Folder != 0 ? Folder : "/tmp";
  // O_TMPFILE makes a file that has no name at all, but not every file system supports it; mkstemp
  // below is the fallback.
  int Descriptor = open(Base.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (Descriptor >= 0) {
    return Descriptor;
  }
  std::string Template = Base + "/capsule-tool-XXXXXX";
  std::vector<char> Name(Template.begin(), Template.end());
  Name.push_back('\0');
  Descriptor = mkstemp(Name.data());
  if (Descriptor < 0) {
    throw TOOL_ERROR("cannot create a temporary file in " + Base + " for standard input: " + ErrnoText(errno));
  }
  // The data stays reachable through the descriptor and is freed when that is closed, even if the
  // tool is killed.
  unlink(Name.data());
  return Descriptor;
}

}  // namespace

std::string FolderOf(const std::string &Path) {
  std::string::size_type Slash = Path.rfind('/');
  if (Slash == std::string::npos) {
    return ".";
  }
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

OUTPUT_FILE::OUTPUT_FILE(const std::string &Path) {
  if (Path == "-") {
    mTarget = "standard output";
    mStandardOutput = true;
    mDescriptor = ToolDataOutput();
    return;
  }
  mTarget = ResolveOutputTarget(Path);
  std::string Template = mTarget + ".tmp-XXXXXX";
  std::vector<char> Name(Template.begin(), Template.end());
  Name.push_back('\0');
  mDescriptor = mkstemp(Name.data());
  if (mDescriptor < 0) {
    throw TOOL_ERROR("cannot create a new file in " + FolderOf(mTarget) + ": " + ErrnoText(errno));
  }
  mTemporary = Name.data();
  mSeekable = true;
}

OUTPUT_FILE::~OUTPUT_FILE() { Discard(); }

// May be called repeatedly: a descriptor of -1 means nothing is left to remove. Commit relies on
// this, as the destructor would otherwise unlink after the rename.
void OUTPUT_FILE::Discard() {
  if (!mStandardOutput && mDescriptor >= 0) {
    close(mDescriptor);
    unlink(mTemporary.c_str());
  }
  mDescriptor = -1;
}

// Callers build What, errno text included, before the close and unlink in Discard can change
// errno.
void OUTPUT_FILE::Fail(const std::string &What) {
  std::string Message = What;
  Discard();
  throw TOOL_ERROR(Message);
}

void OUTPUT_FILE::Write(const UINT8 *Data, std::size_t Size) {
  std::string Error;
  WriteAll(mDescriptor, Data, Size, &Error);
  if (!Error.empty()) {
    Fail("cannot write " + (mStandardOutput ? mTarget : mTemporary) + ": " + Error);
  }
  mWritten += Size;
}

void OUTPUT_FILE::WriteZeros(UINT64 Size) {
  if (mSeekable) {
    // Seeking past the end of the new file writes nothing; the skipped range reads back as zeros.
    if (lseek(mDescriptor, static_cast<off_t>(Size), SEEK_CUR) < 0) {
      Fail("cannot extend " + mTemporary + ": " + ErrnoText(errno));
    }
    mWritten += Size;
    return;
  }
  static const UINT8 kZeros[65536] = {};
  while (Size != 0) {
    // 150000 zeros go out as 65536, 65536 and 18928. Write does the counting in mWritten, so
    // nothing is added here.
    std::size_t Count = Size < sizeof(kZeros) ? static_cast<std::size_t>(Size) : sizeof(kZeros);
    Write(kZeros, Count);
    Size -= Count;
  }
}

void OUTPUT_FILE::Finish() {
  if (mStandardOutput || mFinished) {
    return;
  }
  // A hole at the end is there only once the size says so.
  if (ftruncate(mDescriptor, static_cast<off_t>(mWritten)) != 0) {
    Fail("cannot write " + mTemporary + ": " + ErrnoText(errno));
  }
  if (fchmod(mDescriptor, 0644) != 0 && errno != EPERM) {
    Fail("cannot set the mode of " + mTemporary + ": " + ErrnoText(errno));
  }
  // The folder first: on vfat its sync writes the file allocation table, so
  // the new file's clusters are allocated on the disk before the file's own
  // sync writes its entry naming them (one sync writes the entry before the
  // table, and a cut between the two left an entry on free clusters). A cut
  // before the file's sync leaves lost clusters at worst.
  int Error = SyncFolderOf(mTemporary);
  if (Error != 0) {
    Fail("cannot flush the folder of " + mTemporary + ": " + ErrnoText(Error));
  }
  if (fsync(mDescriptor) != 0) {
    Fail("cannot flush " + mTemporary + ": " + ErrnoText(errno));
  }
  mFinished = true;
}

void OUTPUT_FILE::Commit() {
  if (mStandardOutput) {
    return;
  }
  Finish();
  if (rename(mTemporary.c_str(), mTarget.c_str()) != 0) {
    Fail("cannot rename " + mTemporary + " to " + mTarget + ": " + ErrnoText(errno));
  }
  // The file first, then its folder: vfat writes the renamed entry's start
  // cluster and size with the file; the folder's sync then flushes the disk.
  int Error = fsync(mDescriptor) != 0 ? errno : 0;
  if (close(mDescriptor) != 0 && Error == 0) {
    Error = errno;
  }
  mDescriptor = -1;
  if (Error != 0) {
    throw TOOL_ERROR("cannot flush " + mTarget + " to the disk: " + ErrnoText(Error));
  }
  Error = SyncFolderOf(mTarget);
  if (Error != 0) {
    throw TOOL_ERROR("cannot flush the folder of " + mTarget + " to the disk: " + ErrnoText(Error));
  }
  SayStep("wrote " + mTarget + " (" + std::to_string(mWritten) + " bytes)");
}

void RefuseExistingOutput(const std::string &Path, bool Force) {
  // A special file is refused by OUTPUT_FILE itself, with its kind.
  struct stat Status;
  if (Force || Path == "-" || stat(Path.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode)) {
    return;
  }
  throw TOOL_ERROR(Path + " exists; give --force to replace it");
}

void WriteOutputFile(const std::string &Path, const UINT8 *Data, std::size_t Size) {
  OUTPUT_FILE Output(Path);
  Output.Write(Data, Size);
  Output.Commit();
}

namespace {

// Standard input into a new unnamed temporary file, read back from its start.
int SpoolStandardInput() {
  int Descriptor = OpenSpoolFile();
  std::vector<UINT8> Chunk(kCopyChunk);
  for (;;) {
    ssize_t Count = read(STDIN_FILENO, Chunk.data(), Chunk.size());
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      int Error = errno;
      close(Descriptor);
      throw TOOL_ERROR("cannot read standard input: " + ErrnoText(Error));
    }
    if (Count == 0) {
      return Descriptor;
    }
    std::string Error;
    WriteAll(Descriptor, Chunk.data(), static_cast<std::size_t>(Count), &Error);
    if (!Error.empty()) {
      close(Descriptor);
      throw TOOL_ERROR("cannot keep standard input in a temporary file: " + Error);
    }
  }
}

}  // namespace

int OpenInputFile(const std::string &Path, std::string *Name) {
  *Name = Path == "-" ? "standard input" : Path;
  int Descriptor;
  if (Path == "-") {
    struct stat Status;
    bool Regular = fstat(STDIN_FILENO, &Status) == 0 && S_ISREG(Status.st_mode);
    Descriptor = Regular ? dup(STDIN_FILENO) : SpoolStandardInput();
  } else {
    Descriptor = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (Descriptor < 0) {
    throw TOOL_ERROR("cannot open " + *Name + ": " + CauseText(errno));
  }
  return Descriptor;
}

INPUT_IMAGE::INPUT_IMAGE(const std::string &Path) {
  mDescriptor = OpenInputFile(Path, &mName);
  struct stat Status;
  if (fstat(mDescriptor, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    close(mDescriptor);
    throw TOOL_ERROR(mName + " is not a regular file");
  }
  mSize = static_cast<std::size_t>(Status.st_size);
}

INPUT_IMAGE::~INPUT_IMAGE() { close(mDescriptor); }

bool INPUT_IMAGE::ReadAt(UINT64 Offset, VOID *Data, std::size_t Size, std::string *Problem) const {
  UINT8 *Bytes = static_cast<UINT8 *>(Data);
  std::size_t Done = 0;
  while (Done < Size) {
    ssize_t Count = pread(mDescriptor, Bytes + Done, Size - Done, static_cast<off_t>(Offset + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      std::string Where = mName + " at offset " + std::to_string(Offset + Done);
      *Problem = Count < 0 ? ReadFailureText(Where, errno) : "cannot read " + Where + ": it got shorter";
      return false;
    }
    Done += static_cast<std::size_t>(Count);
  }
  return true;
}

void INPUT_IMAGE::CopyTo(OUTPUT_FILE &Output, UINT64 Offset, UINT64 Size, PROGRESS *Progress) const {
  CopyFileRange(mDescriptor, mName, Offset, Size, Output, Progress);
}

void CopyFileRange(int Descriptor, const std::string &Name, UINT64 Offset, UINT64 Size, OUTPUT_FILE &Output,
                   PROGRESS *Progress) {
  std::vector<UINT8> Chunk(kCopyChunk);
  UINT64 End = Offset + Size;
  while (Offset < End) {
    // Holes of a sparse file are skipped without reading them.
    off_t Data = lseek(Descriptor, static_cast<off_t>(Offset), SEEK_DATA);
    UINT64 HoleEnd = Data < 0 ? (errno == ENXIO ? End : Offset) : static_cast<UINT64>(Data);
    if (HoleEnd > Offset) {
      UINT64 Zeros = (HoleEnd < End ? HoleEnd : End) - Offset;
      Output.WriteZeros(Zeros);
      Offset += Zeros;
      if (Progress != nullptr) {
        Progress->Advance(Zeros);
      }
      continue;
    }
    std::size_t Want = End - Offset < Chunk.size() ? static_cast<std::size_t>(End - Offset) : Chunk.size();
    ssize_t Count = pread(Descriptor, Chunk.data(), Want, static_cast<off_t>(Offset));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      throw TOOL_ERROR(Count < 0 ? ReadFailureText(Name, errno) : "cannot read " + Name + ": it got shorter");
    }
    std::size_t Got = static_cast<std::size_t>(Count);
    if (IsAllZero(Chunk.data(), Got)) {
      Output.WriteZeros(Got);
    } else {
      Output.Write(Chunk.data(), Got);
    }
    Offset += Got;
    if (Progress != nullptr) {
      Progress->Advance(Got);
    }
  }
}
