/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// What capsule-tool says beside its answer: -q and -v, warnings, the steps
// of -v and the progress of long work. All of it goes to standard error;
// progress only to a terminal, never with --json or -q, so that a script
// or a pipe sees the answer alone.
#ifndef TOOL_OUTPUT_H_
#define TOOL_OUTPUT_H_

#include <Uefi/Uefi.h>

#include <string>
#include <vector>

enum TOOL_VERBOSITY {
  ToolQuiet,    // -q: no text on standard output, no progress; errors and warnings only
  ToolNormal,   // the answer, and progress when standard error is a terminal
  ToolVerbose,  // -v: also each step as it is done, on standard error
};

// Takes -q/--quiet and -v/--verbose out of Arguments (before any "--"):
// ToolNormal when neither is there. Throws USAGE_ERROR for both.
TOOL_VERBOSITY TakeVerbosityOptions(std::vector<std::string> &Arguments);

// Set once by main for the command that runs.
void StartToolOutput(const std::string &Command, TOOL_VERBOSITY Verbosity, bool Json);
TOOL_VERBOSITY ToolVerbosity();

// The descriptor an output of "-" writes to: standard output, also when -q
// sends the text of standard output away.
int ToolDataOutput();

// "capsule-tool COMMAND: warning: Text" on standard error (also with -q),
// and kept for the command's JSON.
void Warn(const std::string &Text);
const std::vector<std::string> &ToolWarnings();

// With -v: "capsule-tool COMMAND: Text" on standard error.
void SayStep(const std::string &Text);

// Progress of work over Total bytes, drawn on standard error as one line
// rewritten in place, each time the whole percentage changes (so that the
// same work draws the same lines): only on a terminal, without --json and
// -q, and only for work of at least kProgressThreshold bytes. The line is
// ended when the work is done or given up.
constexpr UINT64 kProgressThreshold = 16ull << 20;

class PROGRESS {
public:
  PROGRESS(const std::string &Label, UINT64 Total);
  PROGRESS(const PROGRESS &) = delete;
  PROGRESS &operator=(const PROGRESS &) = delete;
  ~PROGRESS();

  void Advance(UINT64 Bytes);
  // Draws 100 % and ends the line.
  void Done();

private:
  void Draw(unsigned Percent);

  std::string mLabel;
  UINT64 mTotal;
  UINT64 mDone = 0;
  bool mShown;
  bool mEnded = false;
  unsigned mPercent = 0;
};

#endif
