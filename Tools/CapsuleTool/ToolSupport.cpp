// SPDX-License-Identifier: BSD-2-Clause-Patent
// Small files, text and options for capsule-tool.
#include "ToolSupport.h"

#include <Library/DevicePathText/TextParsers.h>
#include <Uefi/UefiStatusNames.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns files, option text and status codes into checked values, and results into printable or
// JSON text. Text the user typed is refused with USAGE_ERROR, unreadable files with TOOL_ERROR.
// The helpers build on each other: ReadNumberLine on ReadFirstLine, JsonList and JsonGuidOrNull on
// JsonText, and the lookups of PARSED_ARGUMENTS on the list that ParseArguments fills. No state is
// kept between calls except errno, whose text has to be fetched before another library call can
// change it.
std::string ErrnoText() { return std::strerror(errno); }

// Plain ranges, so neither the locale nor a negative char affects the answer, as they could with
// isxdigit.
bool IsHexDigit(char Character) {
  return (Character >= '0' && Character <= '9') || (Character >= 'a' && Character <= 'f') ||
         (Character >= 'A' && Character <= 'F');
}

}  // namespace

namespace {

// "--anything", or an option of the command's own such as "-o".
bool IsOptionName(const std::string &Argument, const std::vector<OPTION_DESCRIPTOR> &Options) {
  if (Argument.size() > 2 && Argument.compare(0, 2, "--") == 0) {
    return true;
  }
  for (const OPTION_DESCRIPTOR &Option : Options) {
    if (Argument == Option.Name) {
      return true;
    }
  }
  return Argument == "-h";
}

}  // namespace

BYTES ReadWholeFile(const std::string &Path) {
  bool Standard = Path == "-";
  const std::string Name = Standard ? "standard input" : Path;
  // Standard input is duplicated so that the close calls below leave the original open.
  int Descriptor = Standard ? dup(STDIN_FILENO) : open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    throw TOOL_ERROR("cannot open " + Name + ": " + ErrnoText());
  }
  struct stat Status;
  // Only standard input may be something other than a regular file, such as a pipe.
  if (fstat(Descriptor, &Status) != 0 || (!Standard && !S_ISREG(Status.st_mode))) {
    close(Descriptor);
    throw TOOL_ERROR(Path + " is not a regular file");
  }
  BYTES Data;
  UINT8 Chunk[65536];
  // Reads until a count of 0 instead of relying on the file's size, which a pipe does not have.
  for (;;) {
    ssize_t Count = read(Descriptor, Chunk, sizeof(Chunk));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      // Built before close, which may change errno.
      std::string Message = "cannot read " + Name + ": " + ErrnoText();
      close(Descriptor);
      throw TOOL_ERROR(Message);
    }
    if (Count == 0) {
      break;
    }
    Data.insert(Data.end(), Chunk, Chunk + Count);
  }
  close(Descriptor);
  return Data;
}

// Follows symlinks; a path that cannot be examined counts as no folder.
bool IsDirectory(const std::string &Path) {
  struct stat Status;
  return stat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode);
}

std::string ReadFirstLine(const std::string &Path) {
  std::ifstream Stream(Path);
  std::string Line;
  // An empty file fails here too, while a last line without a newline is accepted.
  if (!Stream || !std::getline(Stream, Line)) {
    throw TOOL_ERROR("cannot read " + Path);
  }
  return Line;
}

UINT64 ReadNumberLine(const std::string &Path, int Base, UINT64 Limit, const std::string &Kind) {
  std::string Line = ReadFirstLine(Path);
  char *End = nullptr;
  // strtoull reports overflow through errno and never clears it, so an older error would be
  // mistaken for one.
  errno = 0;
  unsigned long long Value = std::strtoull(Line.c_str(), &End, Base);
  // End still at the start means that no digits were found. Text after the number is not looked
  // at.
  if (errno != 0 || End == Line.c_str() || Value > Limit) {
    throw TOOL_ERROR(Path + " does not hold a " + Kind);
  }
  return Value;
}

std::string GuidToText(const EFI_GUID &Guid) {
  // The text takes 36 characters and a terminating zero. The first two bytes of Data4 form the
  // fourth group, the other six the last.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

EFI_GUID ParseGuidStrict(const std::string &Text, const std::string &What) {
  // The dash positions follow from the groups: 8, then 8 + 1 + 4 = 13, 18 and 23. With 32 digits
  // and 4 dashes the length must be 36, which rules out braces and trailing text.
  static const std::size_t kDashes[] = {8, 13, 18, 23};
  bool Good = Text.size() == 36;
  for (std::size_t Index = 0; Good && Index < Text.size(); Index++) {
    bool IsDash = Index == kDashes[0] || Index == kDashes[1] || Index == kDashes[2] || Index == kDashes[3];
    Good = IsDash ? Text[Index] == '-' : IsHexDigit(Text[Index]);
  }
  if (!Good) {
    throw USAGE_ERROR(What + " \"" + Text + "\" is not a GUID (8-4-4-4-12 hexadecimal digits)");
  }
  // The text is sound now; the driver's own reader gives the binary form.
  std::u16string Wide(Text.begin(), Text.end());
  EFI_GUID Guid = {};
  if (EFI_ERROR(ParseGuidText(Wide.c_str(), &Guid))) {
    throw USAGE_ERROR(What + " \"" + Text + "\" is not a GUID");
  }
  return Guid;
}

std::string HexText(const UINT8 *Data, std::size_t Size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(Size * 2);
  for (std::size_t Index = 0; Index < Size; Index++) {
    // High half first: the byte 0x3F becomes "3f".
    Text.push_back(kDigits[Data[Index] >> 4]);
    Text.push_back(kDigits[Data[Index] & 0xF]);
  }
  return Text;
}

std::string Hex32(UINT32 Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%08X", Value);
  return Text;
}

std::string Hex64(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%016llx", static_cast<unsigned long long>(Value));
  return Text;
}

std::string XxhsumLine(UINT64 Digest, const std::string &FileName) { return Hex64(Digest) + "  " + FileName; }

UINT64 ParseDigest(const std::string &Text, const std::string &What) {
  bool Prefixed = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  std::size_t Start = Prefixed ? 2 : 0;
  if (Text.size() - Start != 16) {
    throw USAGE_ERROR(What + " \"" + Text + "\" is not sixteen hexadecimal digits (as xxhsum -H1 prints it)");
  }
  UINT64 Value = 0;
  for (std::size_t Index = Start; Index < Text.size(); Index++) {
    char Character = Text[Index];
    if (!IsHexDigit(Character)) {
      throw USAGE_ERROR(What + " \"" + Text + "\" is not sixteen hexadecimal digits (as xxhsum -H1 prints it)");
    }
    UINT64 Digit =
        Character <= '9' ? static_cast<UINT64>(Character - '0') : static_cast<UINT64>((Character | 0x20) - 'a' + 10);
    Value = Value << 4 | Digit;
  }
  return Value;
}

// Decodes sequences of one to three bytes, each giving one 16-bit unit. For C3 A9 the lead gives
// 3, and 3 * 64 + 0x29 is 0xE9.
std::u16string Utf8ToUcs2(const std::string &Text) {
  std::u16string Result;
  for (std::size_t Index = 0; Index < Text.size();) {
    unsigned char Lead = static_cast<unsigned char>(Text[Index]);
    unsigned Value;
    std::size_t Follow;
    if (Lead < 0x80) {
      Value = Lead;
      Follow = 0;
    } else if ((Lead & 0xE0) == 0xC0) {
      Value = Lead & 0x1F;
      Follow = 1;
    } else if ((Lead & 0xF0) == 0xE0) {
      Value = Lead & 0x0F;
      Follow = 2;
    } else {
      // Catches a continuation byte without a lead, and the lead of a four-byte sequence, whose
      // character would need two units.
      throw USAGE_ERROR("the text holds a character outside UCS-2 or is not UTF-8");
    }
    // Checked before the continuation bytes are read, for text that ends in the middle of a
    // character.
    if (Index + Follow >= Text.size()) {
      throw USAGE_ERROR("the text is not UTF-8");
    }
    for (std::size_t Next = 1; Next <= Follow; Next++) {
      unsigned char Byte = static_cast<unsigned char>(Text[Index + Next]);
      if ((Byte & 0xC0) != 0x80) {
        throw USAGE_ERROR("the text is not UTF-8");
      }
      Value = (Value << 6) | (Byte & 0x3F);
    }
    // Surrogates are not characters by themselves, and a zero would end the string early for a
    // reader that stops at one.
    if (Value == 0 || (Value >= 0xD800 && Value <= 0xDFFF)) {
      throw USAGE_ERROR("the text holds a character outside UCS-2");
    }
    // Three bytes carry at most 4 + 6 + 6 = 16 bits, so the cast loses nothing.
    Result.push_back(static_cast<char16_t>(Value));
    Index += Follow + 1;
  }
  return Result;
}

// Takes decimal digits, or hexadecimal ones after 0x; signs and spaces are refused, and a leading
// zero does not mean octal, so "010" is ten. Limit must be no smaller than the largest single
// digit, 9 or 15, for the subtraction in the range check.
UINT64 ParseCount(const std::string &Text, UINT64 Limit, const std::string &What) {
  // A bare "0x" is too short to count as hexadecimal and then fails as decimal at the x.
  bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  std::size_t Start = Hex ? 2 : 0;
  // The largest 64-bit value has 20 decimal digits.
  if (Text.size() == Start || Text.size() - Start > 20) {
    throw USAGE_ERROR(What + " \"" + Text + "\" is not a number");
  }
  UINT64 Value = 0;
  for (std::size_t Index = Start; Index < Text.size(); Index++) {
    char Character = Text[Index];
    UINT64 Digit;
    if (Character >= '0' && Character <= '9') {
      Digit = static_cast<UINT64>(Character - '0');
    } else if (Hex && IsHexDigit(Character)) {
      // Setting bit 0x20 makes the letter lower case: 'F' becomes 'f', which gives 5 + 10 = 15.
      Digit = static_cast<UINT64>((Character | 0x20) - 'a' + 10);
    } else {
      throw USAGE_ERROR(What + " \"" + Text + "\" is not a number");
    }
    UINT64 Base = Hex ? 16 : 10;
    // Tests before multiplying, so Value cannot wrap. With a limit of 255, "256" stops at the 6,
    // since 25 exceeds (255 - 6) / 10 = 24, while "255" passes with 25 against 25.
    if (Value > (Limit - Digit) / Base) {
      throw USAGE_ERROR(What + " " + Text + " is too large (at most " + std::to_string(Limit) + ")");
    }
    Value = Value * Base + Digit;
  }
  return Value;
}

namespace {

// Codes a firmware may leave in a capsule result that the type layer's
// table does not name (the driver never returns them).
struct OTHER_STATUS_NAME {
  EFI_STATUS Status;
  const char *Name;
};

// EFIERR sets the top bit, so the plain numbers at the end are warnings and cannot collide with
// errors of the same number.
constexpr OTHER_STATUS_NAME kOtherStatusNames[] = {
    {EFIERR(16), "EFI_NO_RESPONSE"},      {EFIERR(17), "EFI_NO_MAPPING"},
    {EFIERR(18), "EFI_TIMEOUT"},          {EFIERR(19), "EFI_NOT_STARTED"},
    {EFIERR(22), "EFI_ICMP_ERROR"},       {EFIERR(23), "EFI_TFTP_ERROR"},
    {EFIERR(24), "EFI_PROTOCOL_ERROR"},   {EFIERR(25), "EFI_INCOMPATIBLE_VERSION"},
    {EFIERR(27), "EFI_CRC_ERROR"},        {EFIERR(28), "EFI_END_OF_MEDIA"},
    {EFIERR(31), "EFI_END_OF_FILE"},      {EFIERR(32), "EFI_INVALID_LANGUAGE"},
    {EFIERR(33), "EFI_COMPROMISED_DATA"}, {1, "EFI_WARN_UNKNOWN_GLYPH"},
    {3, "EFI_WARN_WRITE_FAILURE"},        {4, "EFI_WARN_BUFFER_TOO_SMALL"},
    {5, "EFI_WARN_STALE_DATA"},
};

}  // namespace

std::string StatusText(EFI_STATUS Status) {
  // The type layer's table goes first; the one above is searched only when it has no name, and a
  // code in neither is printed as a number.
  if (const char *Name = EfiStatusName(Status)) {
    return Name;
  }
  for (const OTHER_STATUS_NAME &Known : kOtherStatusNames) {
    if (Known.Status == Status) {
      return Known.Name;
    }
  }
  char Text[32];
  std::snprintf(Text, sizeof(Text), "status 0x%016llX", static_cast<unsigned long long>(Status));
  return Text;
}

// Takes the error as a value, so the caller can save errno before cleaning up. The hint is left
// out for root, whom it would not help.
std::string CauseText(int Error) {
  std::string Text = std::strerror(Error);
  if ((Error == EACCES || Error == EPERM) && geteuid() != 0) {
    Text += " (run as root)";
  }
  return Text;
}

std::string JsonText(const std::string &Text) {
  std::string Result = "\"";
  for (char Character : Text) {
    unsigned char Byte = static_cast<unsigned char>(Character);
    if (Character == '"' || Character == '\\') {
      Result += '\\';
      Result += Character;
    } else if (Byte < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04x", Byte);
      Result += Escape;
    } else {
      Result += Character;
    }
  }
  return Result + "\"";
}

std::string JsonList(const std::vector<std::string> &Items) {
  std::string Result = "[";
  for (std::size_t Index = 0; Index < Items.size(); Index++) {
    Result += (Index == 0 ? "" : ", ") + JsonText(Items[Index]);
  }
  return Result + "]";
}

std::string JsonGuidOrNull(const EFI_GUID &Guid, bool Present) {
  return Present ? JsonText(GuidToText(Guid)) : std::string("null");
}

std::string JsonHex64(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "\"0x%016llx\"", static_cast<unsigned long long>(Value));
  return Text;
}

// Looks at the raw arguments without validating them, so it gives an answer even for a command
// line that ParseArguments would refuse.
bool AsksForJson(const std::vector<std::string> &Arguments) {
  for (const std::string &Argument : Arguments) {
    if (Argument == "--") {
      return false;
    }
    if (Argument == "--json") {
      return true;
    }
  }
  return false;
}

bool PARSED_ARGUMENTS::Has(const std::string &Name) const {
  for (const auto &Option : Options) {
    if (Option.first == Name) {
      return true;
    }
  }
  return false;
}

// A flag is stored with an empty value, so Fallback is returned only for an option that was not
// given; Has tells whether a flag is set.
std::string PARSED_ARGUMENTS::Value(const std::string &Name, const std::string &Fallback) const {
  for (const auto &Option : Options) {
    if (Option.first == Name) {
      return Option.second;
    }
  }
  return Fallback;
}

PARSED_ARGUMENTS ParseArguments(const std::vector<std::string> &Arguments,
                                const std::vector<OPTION_DESCRIPTOR> &Options) {
  PARSED_ARGUMENTS Parsed;
  bool OptionsEnded = false;
  for (std::size_t Index = 0; Index < Arguments.size(); Index++) {
    const std::string &Argument = Arguments[Index];
    if (OptionsEnded || Argument.size() < 2 || Argument[0] != '-') {
      Parsed.Positional.push_back(Argument);
      continue;
    }
    if (Argument == "--") {
      OptionsEnded = true;
      continue;
    }
    if (Argument == "--help" || Argument == "-h") {
      Parsed.Help = true;
      continue;
    }
    std::string Name = Argument;
    std::string Value;
    bool HasInlineValue = false;
    std::string::size_type Equals = Argument.find('=');
    if (Equals != std::string::npos) {
      Name = Argument.substr(0, Equals);
      Value = Argument.substr(Equals + 1);
      HasInlineValue = true;
    }
    const OPTION_DESCRIPTOR *Option = nullptr;
    for (const OPTION_DESCRIPTOR &Candidate : Options) {
      if (Name == Candidate.Name) {
        Option = &Candidate;
      }
    }
    if (Option == nullptr) {
      throw USAGE_ERROR("unknown option " + Name);
    }
    if (Option->TakesValue && !HasInlineValue) {
      if (Index + 1 >= Arguments.size()) {
        throw USAGE_ERROR("option " + Name + " needs a value");
      }
      // "--esp --partition G": an option where the value should be is
      // no value ("-" and "-1" may be; NAME=VALUE takes any value).
      const std::string &Next = Arguments[Index + 1];
      if (IsOptionName(Next, Options)) {
        throw USAGE_ERROR("option " + Name + " needs a value, not the option " + Next + " (write " + Name + "=" + Next +
                          " for a value that begins with -)");
      }
      Value = Arguments[++Index];
    } else if (!Option->TakesValue && HasInlineValue) {
      throw USAGE_ERROR("option " + Name + " takes no value");
    }
    if (Parsed.Has(Name)) {
      throw USAGE_ERROR("option " + Name + " given twice");
    }
    Parsed.Options.emplace_back(Name, Value);
  }
  return Parsed;
}
