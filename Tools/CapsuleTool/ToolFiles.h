/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Files as capsule-tool reads and writes them: an output that never
// clobbers what it should not, and an input image read by offset, never
// whole, so that a 4 GiB image costs only the buffers that read it.
#ifndef TOOL_FILES_H_
#define TOOL_FILES_H_

#include "ToolSupport.h"

#include <string>

class PROGRESS;

// The folder of Path: what comes before its last slash; "/" for a file
// right under the root, "." for a name without a slash.
std::string FolderOf(const std::string &Path);

// One output of a command. "-" is standard output. Any other path is
// written as a new file in the folder of its final target and renamed into
// place by Commit; a symlink is followed to that target, which must be a
// regular file or absent; a device, pipe, socket or folder is refused.
// Until Commit nothing at the target changes; a destroyed, uncommitted
// output leaves nothing behind.
class OUTPUT_FILE {
public:
  explicit OUTPUT_FILE(const std::string &Path);
  OUTPUT_FILE(const OUTPUT_FILE &) = delete;
  OUTPUT_FILE &operator=(const OUTPUT_FILE &) = delete;
  ~OUTPUT_FILE();

  void Write(const UINT8 *Data, std::size_t Size);
  // Size bytes of zeros: a hole where the file allows it.
  void WriteZeros(UINT64 Size);
  // Gives the new file its size and mode and flushes it to disk.
  void Finish();
  // Finishes the new file and renames it over the target; nothing for
  // standard output.
  void Commit();
  // Removes the new file; the target stays as it was.
  void Discard();

  const std::string &Target() const { return mTarget; }

private:
  void Fail(const std::string &What);

  std::string mTarget;     // the path the bytes end up at (symlinks followed)
  std::string mTemporary;  // the new file beside it; empty for standard output
  int mDescriptor = -1;
  bool mStandardOutput = false;
  bool mSeekable = false;
  bool mFinished = false;
  UINT64 mWritten = 0;
};

// An output that would replace a regular file (through symlinks): refused
// unless Force (pack -o FILE without --force). "-", a path that names
// nothing (a dangling symlink included) and a special file (which
// OUTPUT_FILE refuses) pass.
void RefuseExistingOutput(const std::string &Path, bool Force);

// Writes Data to Path through an OUTPUT_FILE.
void WriteOutputFile(const std::string &Path, const UINT8 *Data, std::size_t Size);
inline void WriteOutputFile(const std::string &Path, const BYTES &Data) {
  WriteOutputFile(Path, Data.data(), Data.size());
}

// A whole input file, read by offset with pread: never mapped, so that a
// read error is reported as one, not taken as a fault. "-" is standard
// input, copied first into an unnamed temporary file when it is not a
// regular file itself. Other paths must be regular files.
class INPUT_IMAGE {
public:
  explicit INPUT_IMAGE(const std::string &Path);
  INPUT_IMAGE(const INPUT_IMAGE &) = delete;
  INPUT_IMAGE &operator=(const INPUT_IMAGE &) = delete;
  ~INPUT_IMAGE();

  std::size_t Size() const { return mSize; }
  const std::string &Name() const { return mName; }
  // Reads exactly Size bytes at Offset into Data, through short reads and
  // interruptions; false with *Problem ("cannot read NAME: ...") when a
  // read fails or the file got shorter.
  bool ReadAt(UINT64 Offset, VOID *Data, std::size_t Size, std::string *Problem) const;
  // Copies Size bytes from Offset into Output in bounded chunks.
  void CopyTo(OUTPUT_FILE &Output, UINT64 Offset, UINT64 Size, PROGRESS *Progress = nullptr) const;

private:
  std::string mName;
  int mDescriptor = -1;
  std::size_t mSize = 0;
};

// Copies Size bytes at Offset of the open file Descriptor (named Name) into
// Output, through one 1 MiB buffer; all-zero chunks become holes. Progress,
// when given, advances by each piece copied.
void CopyFileRange(int Descriptor, const std::string &Name, UINT64 Offset, UINT64 Size, OUTPUT_FILE &Output,
                   PROGRESS *Progress = nullptr);

// Opens an input file for reading: "-" is standard input (named "standard
// input" in *Name), copied first into an unnamed temporary file when it is
// not a regular file itself, so that it can be read by offset like any
// other; any other path is opened as it is (*Name the path). Throws with
// the cause when it cannot be opened.
int OpenInputFile(const std::string &Path, std::string *Name);

#endif
