// SPDX-License-Identifier: BSD-2-Clause-Patent
// Verbosity, warnings, steps and progress of capsule-tool, on standard error.
#include "ToolOutput.h"

#include "ToolSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string mCommand = "capsule-tool";
TOOL_VERBOSITY mVerbosity = ToolNormal;
bool mJson = false;
int mDataOutput = STDOUT_FILENO;
std::vector<std::string> mWarnings;

void Line(const std::string &Text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", mCommand.c_str(), Text.c_str());
}

// With -q the text of standard output goes nowhere; an output of "-" still
// reaches the real standard output through a copy of it.
void SilenceStandardOutput() {
  int Copy = dup(STDOUT_FILENO);
  int Nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (Copy < 0 || Nowhere < 0 || dup2(Nowhere, STDOUT_FILENO) < 0) {
    throw TOOL_ERROR("cannot silence standard output for -q");
  }
  close(Nowhere);
  mDataOutput = Copy;
}

}  // namespace

TOOL_VERBOSITY TakeVerbosityOptions(std::vector<std::string> &Arguments) {
  bool Quiet = false;
  bool Verbose = false;
  for (std::size_t Index = 0; Index < Arguments.size();) {
    const std::string &Argument = Arguments[Index];
    if (Argument == "--") {
      break;
    }
    bool IsQuiet = Argument == "-q" || Argument == "--quiet";
    bool IsVerbose = Argument == "-v" || Argument == "--verbose";
    if (!IsQuiet && !IsVerbose) {
      Index++;
      continue;
    }
    Quiet = Quiet || IsQuiet;
    Verbose = Verbose || IsVerbose;
    Arguments.erase(Arguments.begin() + static_cast<std::ptrdiff_t>(Index));
  }
  if (Quiet && Verbose) {
    throw USAGE_ERROR("-q and -v ask for opposite things; give one of them");
  }
  return Quiet ? ToolQuiet : Verbose ? ToolVerbose : ToolNormal;
}

void StartToolOutput(const std::string &Command, TOOL_VERBOSITY Verbosity, bool Json) {
  mCommand = "capsule-tool " + Command;
  mVerbosity = Verbosity;
  mJson = Json;
  // The JSON object is the answer a script asked for: -q keeps it.
  if (Verbosity == ToolQuiet && !Json) {
    SilenceStandardOutput();
  }
}

TOOL_VERBOSITY ToolVerbosity() { return mVerbosity; }

int ToolDataOutput() { return mDataOutput; }

void Warn(const std::string &Text) {
  mWarnings.push_back(Text);
  Line("warning: " + Text);
}

const std::vector<std::string> &ToolWarnings() { return mWarnings; }

void SayStep(const std::string &Text) {
  if (mVerbosity == ToolVerbose) {
    Line(Text);
  }
}

PROGRESS::PROGRESS(const std::string &Label, UINT64 Total)
    : mLabel(Label), mTotal(Total),
      mShown(mVerbosity != ToolQuiet && !mJson && Total >= kProgressThreshold && isatty(STDERR_FILENO) == 1) {
  if (mShown) {
    Draw(0);
  }
}

PROGRESS::~PROGRESS() {
  // Given up half way (an error follows): the error starts a line of its own.
  if (mShown && !mEnded) {
    std::fputc('\n', stderr);
  }
}

void PROGRESS::Advance(UINT64 Bytes) {
  if (!mShown) {
    return;
  }
  mDone = Bytes > mTotal - mDone ? mTotal : mDone + Bytes;
  unsigned Percent = static_cast<unsigned>(mDone * 100 / mTotal);
  if (Percent != mPercent) {
    Draw(Percent);
  }
}

void PROGRESS::Done() {
  if (!mShown || mEnded) {
    return;
  }
  mDone = mTotal;
  if (mPercent != 100) {
    Draw(100);
  }
  std::fputc('\n', stderr);
  mEnded = true;
}

void PROGRESS::Draw(unsigned Percent) {
  mPercent = Percent;
  std::fflush(stdout);
  std::fprintf(stderr, "\r%s: %s %3u%% (%llu of %llu MiB)", mCommand.c_str(), mLabel.c_str(), Percent,
               static_cast<unsigned long long>(mDone >> 20), static_cast<unsigned long long>(mTotal >> 20));
  std::fflush(stderr);
}
