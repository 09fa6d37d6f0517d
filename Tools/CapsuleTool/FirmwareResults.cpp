// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading the ESRT from sysfs and the capsule result variables from
// efivarfs, and picking the newest result for a capsule GUID.
#include "FirmwareResults.h"

#include "EfiVariableFiles.h"
#include "StagedUpdate.h"

#include <Library/FirmwareServices/Unaligned.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>

// Reads the firmware's update state from two folders: ReadEsrt makes one entry per ESRT folder,
// and ReadCapsuleResults decodes the capsule result variables into a list sorted by index. A
// damaged item is described in Problems and left out, so the others can still be shown.
// NewestResultFor depends on that sorting, and on the Last name read along with the results; it
// and EsrtEntryFor return pointers into the caller's data. The remaining functions turn status,
// type and time into text.
const char kDefaultEsrtFolder[] = "/sys/firmware/efi/esrt";
const EFI_GUID gEfiFmpCapsuleGuid = {0x6DCBD5ED, 0xE82D, 0x4C44, {0xBD, 0xA1, 0x71, 0x94, 0x19, 0x9A, 0xD9, 0x2A}};
const EFI_GUID gEfiCapsuleReportGuid = {0x39B68C46, 0xF7FB, 0x441B, {0xB6, 0xEC, 0x16, 0xB0, 0xF6, 0x98, 0x21, 0xF3}};

namespace {

constexpr INT16 kUnspecifiedTimeZone = 0x07FF;
constexpr std::size_t kResultNameLength = 11;  // "Capsule" and four hexadecimal digits

// A folder that cannot be opened gives the same empty list as an empty one. readdir promises no
// order, so the names are sorted to make the output repeatable.
std::vector<std::string> FolderNames(const std::string &Folder) {
  std::vector<std::string> Names;
  DIR *Stream = opendir(Folder.c_str());
  if (Stream == nullptr) {
    return Names;
  }
  while (const dirent *Entry = readdir(Stream)) {
    if (Entry->d_name[0] != '.') {
      Names.push_back(Entry->d_name);
    }
  }
  closedir(Stream);
  std::sort(Names.begin(), Names.end());
  return Names;
}

// sysfs writes these as decimal, capsule_flags as 0x-prefixed hexadecimal.
UINT32 ReadSysfsNumber(const std::string &Path) {
  // The upper limit passed to ReadNumberLine is the largest 32-bit value, so the cast loses
  // nothing.
  return static_cast<UINT32>(ReadNumberLine(Path, 0, 0xFFFFFFFFu, "32-bit number"));
}

// "Capsule0003" (four uppercase or lowercase hexadecimal digits) -> 3.
bool ParseResultName(const std::string &Name, UINT32 *Index) {
  // Index is written only on success. "CapsuleLast" has the right length too, but fails at the
  // digit check because L is not hexadecimal.
  if (Name.size() != kResultNameLength || Name.compare(0, 7, "Capsule") != 0) {
    return false;
  }
  UINT32 Value = 0;
  for (std::size_t Position = 7; Position < Name.size(); Position++) {
    char Digit = Name[Position];
    if (!std::isxdigit(static_cast<unsigned char>(Digit))) {
      return false;
    }
    // Setting bit 0x20 turns an uppercase letter into lowercase, so one formula serves both: B
    // becomes b, which is 11, and "Capsule001B" gives 1 * 16 + 11 = 27.
    Value = Value * 16 + static_cast<UINT32>(
                             std::isdigit(static_cast<unsigned char>(Digit)) ? Digit - '0' : (Digit | 0x20) - 'a' + 10);
  }
  *Index = Value;
  return true;
}

// A CHAR16 string of Size bytes, up to its NUL, as ASCII ('?' for the rest).
std::string Ucs2Text(const UINT8 *Data, std::size_t Size, std::size_t *Consumed) {
  std::string Text;
  std::size_t Position = 0;
  // Stops at a NUL, or when fewer than two bytes are left. Consumed counts the NUL as well, so it
  // leads to the next string: for the bytes 41 00 00 00 42 00 the text is "A" and Consumed is 4.
  for (; Position + 2 <= Size; Position += 2) {
    UINT16 Character = ReadUnaligned<UINT16>(Data + Position);
    if (Character == 0) {
      Position += 2;
      break;
    }
    Text.push_back(Character < 0x80 ? static_cast<char>(Character) : '?');
  }
  *Consumed = Position;
  return Text;
}

std::string NameVariable(const std::string &Efivars, const std::string &Name) {
  VARIABLE_FILE Variable = ReadVariableFile(Efivars, EfiVariableFileName(Name, gEfiCapsuleReportGuid));
  // Absent and unreadable both give an empty string and no entry in Problems. An empty CapsuleLast
  // makes NewestResultFor compare times instead.
  if (!Variable.Present || !Variable.Readable) {
    return std::string();
  }
  std::size_t Consumed = 0;
  return Ucs2Text(Variable.Data.data(), Variable.Data.size(), &Consumed);
}

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0; }

// The time as one number that orders like the time (the zone ignored).
UINT64 TimeKey(const EFI_TIME &Time) {
  return ((((static_cast<UINT64>(Time.Year) * 13 + Time.Month) * 32 + Time.Day) * 24 + Time.Hour) * 60 + Time.Minute) *
             60 * 1000000000ull +
         static_cast<UINT64>(Time.Second) * 1000000000ull + Time.Nanosecond;
}

}  // namespace

std::vector<ESRT_ENTRY> ReadEsrt(const std::string &Folder, std::vector<std::string> *Problems) {
  std::vector<ESRT_ENTRY> Entries;
  std::string EntriesFolder = Folder + "/entries";
  for (const std::string &Name : FolderNames(EntriesFolder)) {
    std::string Entry = EntriesFolder + "/" + Name;
    ESRT_ENTRY Read;
    Read.Name = Name;
    // An entry is kept only when all seven values could be read; one missing or malformed file
    // drops that entry with its reason, and the loop goes on.
    try {
      Read.FwClass = ParseGuidStrict(ReadFirstLine(Entry + "/fw_class"), Entry + "/fw_class");
      Read.FwType = ReadSysfsNumber(Entry + "/fw_type");
      Read.FwVersion = ReadSysfsNumber(Entry + "/fw_version");
      Read.LowestSupportedFwVersion = ReadSysfsNumber(Entry + "/lowest_supported_fw_version");
      Read.CapsuleFlags = ReadSysfsNumber(Entry + "/capsule_flags");
      Read.LastAttemptVersion = ReadSysfsNumber(Entry + "/last_attempt_version");
      Read.LastAttemptStatus = ReadSysfsNumber(Entry + "/last_attempt_status");
    } catch (const std::runtime_error &Error) {
      Problems->push_back("ESRT entry " + Entry + " skipped: " + Error.what());
      continue;
    }
    Entries.push_back(Read);
  }
  return Entries;
}

CAPSULE_RESULTS ReadCapsuleResults(const std::string &Efivars, std::vector<std::string> *Problems) {
  CAPSULE_RESULTS Results;
  Results.Max = NameVariable(Efivars, "CapsuleMax");
  Results.Last = NameVariable(Efivars, "CapsuleLast");
  std::string Suffix = EfiVariableFileName("", gEfiCapsuleReportGuid);  // "-39b68c46-..."
  for (const std::string &File : FolderNames(Efivars)) {
    // The suffix is a dash and 36 characters of GUID, so a result's file name has 11 + 37 = 48
    // characters. Checking the length first also keeps the compare offset within the name.
    if (File.size() != kResultNameLength + Suffix.size() ||
        File.compare(kResultNameLength, Suffix.size(), Suffix) != 0) {
      continue;
    }
    CAPSULE_RESULT Result;
    Result.Name = File.substr(0, kResultNameLength);
    if (!ParseResultName(Result.Name, &Result.Index)) {
      continue;  // CapsuleMax, CapsuleLast and names of other shapes
    }
    VARIABLE_FILE Variable = ReadVariableFile(Efivars, File);
    // The file may have vanished or become unreadable since the folder was listed, so it is
    // reported here and not assumed to be there.
    if (!Variable.Readable) {
      Problems->push_back(Result.Name + " cannot be read: " + Variable.Problem);
      continue;
    }
    const BYTES &Data = Variable.Data;
    if (Data.size() < sizeof(CAPSULE_RESULT_VARIABLE_HEADER)) {
      Problems->push_back(Result.Name + " holds " + std::to_string(Data.size()) +
                          " bytes, fewer than a capsule result header (48)");
      continue;
    }
    std::memcpy(&Result.Header, Data.data(), sizeof(Result.Header));
    // The firmware's own size must cover the header and stay within the bytes read. From here on
    // Total bounds each access, so bytes behind it are ignored.
    if (Result.Header.VariableTotalSize < sizeof(CAPSULE_RESULT_VARIABLE_HEADER) ||
        Result.Header.VariableTotalSize > Data.size()) {
      Problems->push_back(Result.Name + ": VariableTotalSize " + std::to_string(Result.Header.VariableTotalSize) +
                          " does not fit its " + std::to_string(Data.size()) + " bytes");
      continue;
    }
    std::size_t Total = Result.Header.VariableTotalSize;
    std::size_t FmpStart = sizeof(CAPSULE_RESULT_VARIABLE_HEADER);
    // A result with the FMP GUID but too little room for that part is still kept, with its general
    // header only.
    if (SameGuid(Result.Header.CapsuleGuid, gEfiFmpCapsuleGuid) &&
        Total >= FmpStart + sizeof(CAPSULE_RESULT_VARIABLE_FMP)) {
      Result.Fmp = true;
      std::memcpy(&Result.FmpPart, Data.data() + FmpStart, sizeof(Result.FmpPart));
      // Two strings follow the FMP part back to back, and the second starts where the first one's
      // NUL ended. Position cannot pass Total, so the remaining size does not wrap, and a missing
      // string comes out empty.
      std::size_t Position = FmpStart + sizeof(CAPSULE_RESULT_VARIABLE_FMP);
      std::size_t Consumed = 0;
      Result.CapsuleFileName = Ucs2Text(Data.data() + Position, Total - Position, &Consumed);
      Position += Consumed;
      Result.CapsuleTarget = Ucs2Text(Data.data() + Position, Total - Position, &Consumed);
    }
    Results.Results.push_back(Result);
  }
  // Sorting by file name is not enough: in byte order "Capsule000B" comes before "Capsule000a",
  // although 11 is above 10. NewestResultFor needs the numbers ascending.
  std::sort(Results.Results.begin(), Results.Results.end(),
            [](const CAPSULE_RESULT &Left, const CAPSULE_RESULT &Right) { return Left.Index < Right.Index; });
  return Results;
}

// Gives null when no result has this GUID. Otherwise the pointer leads into Results, which must
// neither be changed nor destroyed while it is in use.
const CAPSULE_RESULT *NewestResultFor(const CAPSULE_RESULTS &Results, const EFI_GUID &Guid) {
  std::vector<const CAPSULE_RESULT *> Matching;
  for (const CAPSULE_RESULT &Result : Results.Results) {
    if (SameGuid(Result.Header.CapsuleGuid, Guid)) {
      Matching.push_back(&Result);
    }
  }
  if (Matching.empty()) {
    return nullptr;
  }
  UINT32 Last = 0;
  if (ParseResultName(Results.Last, &Last)) {
    // The firmware writes the ring in index order: the newest is the
    // nearest at or below CapsuleLast, else the highest above it.
    const CAPSULE_RESULT *AtOrBelow = nullptr;
    const CAPSULE_RESULT *Above = nullptr;
    // Matching is in ascending order, so each variable ends up with the highest index of its
    // group. With CapsuleLast at 2, indexes 1, 2 and 7 give 2, while 5 and 7 alone give 7, written
    // before the ring wrapped.
    for (const CAPSULE_RESULT *Result : Matching) {
      if (Result->Index <= Last) {
        AtOrBelow = Result;
      } else {
        Above = Result;
      }
    }
    return AtOrBelow != nullptr ? AtOrBelow : Above;
  }
  const CAPSULE_RESULT *Newest = Matching[0];
  for (const CAPSULE_RESULT *Result : Matching) {
    // On equal times the later one in the list wins, which is the one with the higher index.
    if (TimeKey(Result->Header.CapsuleProcessed) >= TimeKey(Newest->Header.CapsuleProcessed)) {
      Newest = Result;
    }
  }
  return Newest;
}

// Returns the first entry with this class, or null; the pointer is valid only while Entries stays
// unchanged.
const ESRT_ENTRY *EsrtEntryFor(const std::vector<ESRT_ENTRY> &Entries, const EFI_GUID &Guid) {
  for (const ESRT_ENTRY &Entry : Entries) {
    if (SameGuid(Entry.FwClass, Guid)) {
      return &Entry;
    }
  }
  return nullptr;
}

std::string LastAttemptStatusText(UINT32 Status) {
  static const char *const kNames[] = {"success",           "unsuccessful",          "insufficient resources",
                                       "incorrect version", "invalid format",        "authentication error",
                                       "power event (AC)",  "power event (battery)", "unsatisfied dependencies"};
  // The position in kNames is the status value, so new names belong at the end. For example, 3
  // gives "incorrect version", and 9 falls through to the range check.
  if (Status < sizeof(kNames) / sizeof(kNames[0])) {
    return kNames[Status];
  }
  if (Status >= 0x1000 && Status <= 0x4000) {
    return "unsuccessful (vendor range)";
  }
  return "unknown";
}

std::string FirmwareTypeText(UINT32 Type) {
  static const char *const kNames[] = {"unknown", "system firmware", "device firmware", "UEFI driver"};
  // Values past the table read the same as type 0, "unknown".
  return Type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[Type] : "unknown";
}

std::string TimeText(const EFI_TIME &Time) {
  char Text[40];
  // The fields are printed as stored, without a check of their ranges or a shift to another zone;
  // nanoseconds are left out. Even with every field at its largest the text has 25 characters,
  // which fits the buffer.
  std::snprintf(Text, sizeof(Text), "%04u-%02u-%02uT%02u:%02u:%02u", Time.Year, Time.Month, Time.Day, Time.Hour,
                Time.Minute, Time.Second);
  return Text;
}

// TimeText does not mention the zone, so a caller can use this to tell whether the time has one.
bool TimeZoneSpecified(const EFI_TIME &Time) { return Time.TimeZone != kUnspecifiedTimeZone; }
