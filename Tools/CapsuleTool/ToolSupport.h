/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// What every capsule-tool command shares: the one-line error, whole-file
// reading, GUID and hexadecimal text, and option parsing.
#ifndef TOOL_SUPPORT_H_
#define TOOL_SUPPORT_H_

#include <Uefi/Uefi.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The exit statuses every command keeps to.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;         // a refusal, or the tool could not do its job
constexpr int kExitUsage = 2;           // a command line the command cannot use
constexpr int kExitNeedsAttention = 3;  // status: the staged update is not what the next boot should see

// A refusal: its message is printed as one line on stderr, exit status 1.
class TOOL_ERROR : public std::runtime_error {
public:
  explicit TOOL_ERROR(const std::string &Message) : std::runtime_error(Message) {}
};

// A command line the command cannot make sense of: exit status 2.
class USAGE_ERROR : public std::runtime_error {
public:
  explicit USAGE_ERROR(const std::string &Message) : std::runtime_error(Message) {}
};

using BYTES = std::vector<UINT8>;

// A small file read whole ("-": standard input); other paths must be
// regular files.
BYTES ReadWholeFile(const std::string &Path);
bool IsDirectory(const std::string &Path);
// The first line of the file at Path (a sysfs attribute, most often);
// throws when there is none to read.
std::string ReadFirstLine(const std::string &Path);
// The number the first line of Path holds, as strtoull reads it in Base (0:
// decimal, or hexadecimal after 0x), no larger than Limit; anything else
// throws "Path does not hold a Kind".
UINT64 ReadNumberLine(const std::string &Path, int Base, UINT64 Limit, const std::string &Kind);

// Registry form, 8-4-4-4-12 hexadecimal digits, upper case.
std::string GuidToText(const EFI_GUID &Guid);
// Exactly the registry form (either case, no braces); anything else throws.
EFI_GUID ParseGuidStrict(const std::string &Text, const std::string &What);
std::string HexText(const UINT8 *Data, std::size_t Size);
std::string Hex32(UINT32 Value);
// Sixteen lower-case hex digits, most significant first, as xxhsum prints a digest.
std::string Hex64(UINT64 Value);
// The line "xxhsum -H1 FILE" prints for a file of that XXH64 named FileName:
// the sixteen digits, two spaces, the name as given.
std::string XxhsumLine(UINT64 Digest, const std::string &FileName);
// An XXH64 written as xxhsum prints it: exactly sixteen hex digits, either
// case, "0x" before them allowed; anything else throws (so that a digest
// of decimal digits alone is never read as a decimal number).
UINT64 ParseDigest(const std::string &Text, const std::string &What);
std::u16string Utf8ToUcs2(const std::string &Text);
// A decimal or 0x-prefixed number no larger than Limit; anything else throws.
UINT64 ParseCount(const std::string &Text, UINT64 Limit, const std::string &What);
// "EFI_NOT_FOUND" for the UEFI status codes, "status 0x..." otherwise.
std::string StatusText(EFI_STATUS Status);

// The text of errno Error, with the way out for a permission error of a
// user who is not root.
std::string CauseText(int Error);

// JSON: a string with its quotes and escapes, a list of strings, a GUID or
// null when Present is false.
std::string JsonText(const std::string &Text);
std::string JsonList(const std::vector<std::string> &Items);
std::string JsonGuidOrNull(const EFI_GUID &Guid, bool Present);
// A 64-bit word whose bits matter (an EFI_STATUS, a reserved field) as the
// JSON string "0x" and sixteen lower-case hex digits: a JSON number above
// 2^53 is read rounded by jq and JavaScript, a string exactly (BigInt()
// and strtoull read this one as it is).
std::string JsonHex64(UINT64 Value);

// Whether --json is among the arguments (before any "--"): the error of a
// command asked for JSON is a JSON object on standard output too.
bool AsksForJson(const std::vector<std::string> &Arguments);

// The options a command understands, parsed in one pass: --help anywhere
// asks for help; "--" ends the options.
struct OPTION_DESCRIPTOR {
  const char *Name;  // "--hex"
  bool TakesValue;
};

struct PARSED_ARGUMENTS {
  bool Help = false;
  std::vector<std::pair<std::string, std::string>> Options;
  std::vector<std::string> Positional;

  bool Has(const std::string &Name) const;
  // The value of an option given at most once; Fallback when absent.
  std::string Value(const std::string &Name, const std::string &Fallback = "") const;
};

PARSED_ARGUMENTS ParseArguments(const std::vector<std::string> &Arguments,
                                const std::vector<OPTION_DESCRIPTOR> &Options);

#endif
