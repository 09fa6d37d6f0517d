// SPDX-License-Identifier: BSD-2-Clause-Patent
// capsule-tool record: the 160-byte pending-update record, decoded through
// the driver's judgement or encoded by the driver's builder.
#include "Commands.h"
#include "DriverLimits.h"
#include "EfiVariableFiles.h"
#include "StagedUpdate.h"
#include "ToolFiles.h"
#include "ToolOutput.h"
#include "ToolSupport.h"

#include <CapsuleStorage/CapsuleFileNames.h>
#include <CapsuleStorage/PendingRecordFormat.h>
#include <Library/FirmwareServices/Unaligned.h>

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

const char kUsage[] = "usage: capsule-tool record decode [--json] FILE\n"
                      "       capsule-tool record encode [--json] --image-size N --partition GUID\n"
                      "                                  [--name-index I --image-digest X] [--efivarfs] -o FILE\n"
                      "The pending-update record of \"CapsuleUpdateDataHDD\" (160 bytes).\n"
                      "decode reads the raw record or the efivarfs form (4 attribute bytes first), telling\n"
                      "them apart by the attributes, and says whether the driver accepts it (exit status 1\n"
                      "when it does not). Of the identity block it shows the file name, the image size and\n"
                      "the XXH64 of the image, this also as the line \"xxhsum -H1 NAME\" prints in the\n"
                      "partition's root folder, to be compared with it by eye or given to xxhsum -c there.\n"
                      "encode writes the raw record, or with --efivarfs the efivarfs form with attributes 7.\n"
                      "With --name-index (0 BIOS.Cap, 1 IFWI.bin, 2 IFWIcap.bin) and --image-digest (the\n"
                      "XXH64 of the image's bytes: sixteen hex digits, as xxhsum -H1 prints them) it carries\n"
                      "the identity block, as the driver writes it. A zero partition GUID, which the driver\n"
                      "reads as any system partition, is written with a warning.\n"
                      "FILE and -o FILE may be - (standard input, standard output).\n"
                      "  --json  decode: the same as one JSON object (its shape: see the manual page);\n"
                      "          encode: what was written (not with -o -)\n";

// Bits 0 to 6; a first word with a higher bit set is not taken for attributes.
constexpr UINT32 kKnownAttributeBits = 0x7F;

// The efivarfs form starts with the variable's attributes, never 0 (a
// variable has at least boot-service access); a record the driver accepts
// starts with eight zero bytes. A 160-byte file is always the raw record.
bool IsEfivarfsForm(const BYTES &Data) {
  // Fewer than 4 bytes cannot hold the attributes, and reading them would run past the buffer. The
  // exact record size settles the matter before the content is looked at.
  if (Data.size() < 4 || Data.size() == sizeof(CAPSULE_STORAGE_PENDING_RECORD)) {
    return false;
  }
  UINT32 Attributes = ReadUnaligned<UINT32>(Data.data());
  // A first word of 7 leaves nothing outside the mask and means efivarfs; 0x80 or 0 means raw.
  return Attributes != 0 && (Attributes & ~kKnownAttributeBits) == 0;
}

int Decode(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"--json", false}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  if (Parsed.Positional.size() != 1) {
    throw USAGE_ERROR("exactly one FILE is expected");
  }
  const std::string &Path = Parsed.Positional[0];
  BYTES File = ReadWholeFile(Path);
  bool Efivarfs = IsEfivarfsForm(File);
  const UINT8 *Record = File.data() + (Efivarfs ? 4 : 0);
  UINTN Size = File.size() - (Efivarfs ? 4 : 0);
  RECORDED_IMAGE Judged;
  EFI_STATUS Status = JudgePendingRecord(Record, Size, &Judged);
  const EFI_GUID &Taken = Judged.PartitionGuid;
  BOOLEAN HasGuid = Judged.HasPartition;
  EFI_GUID Guid = {};
  if (Size >= 32) {
    std::memcpy(&Guid, Record + offsetof(CAPSULE_STORAGE_PENDING_RECORD, PartitionGuid), sizeof(Guid));
  }

  const std::string Name = Judged.HasIdentity ? CapsuleFileNames()[Judged.NameIndex] : std::string();
  const bool AnyPartition = !EFI_ERROR(Status) && HasGuid && IsZeroGuid(Taken);
  if (AnyPartition) {
    Warn("the record holds " + ZeroPartitionText());
  }
  if (Parsed.Has("--json")) {
    std::string Out = "{\"schemaVersion\": 2, \"form\": \"" + std::string(Efivarfs ? "efivarfs" : "raw") + "\"";
    Out += ", \"attributes\": " + (Efivarfs ? std::to_string(ReadUnaligned<UINT32>(File.data())) : "null");
    Out += ", \"size\": " + std::to_string(Size);
    Out += ", \"reserved0\": " + (Size >= 8 ? JsonHex64(ReadUnaligned<UINT64>(Record)) : "null");
    Out += ", \"imageSize\": " +
           (Size >= 16
                ? std::to_string(ReadUnaligned<UINT32>(Record + offsetof(CAPSULE_STORAGE_PENDING_RECORD, ImageSize)))
                : "null");
    Out += ", \"partitionGuid\": " + JsonGuidOrNull(Guid, Size >= 32);
    Out += ", \"reserved2\": " +
           (Size >= 34
                ? std::to_string(ReadUnaligned<UINT16>(Record + offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved2)))
                : "null");
    Out += ", \"identity\": " + RecordIdentityJson(Judged, !EFI_ERROR(Status), true);
    Out += ", \"accepted\": " + std::string(EFI_ERROR(Status) ? "false" : "true");
    Out += ", \"verdictStatus\": \"" + StatusText(Status) + "\"";
    Out += ", \"restoresFrom\": " + JsonGuidOrNull(Taken, !EFI_ERROR(Status) && HasGuid);
    Out += ", \"warnings\": " + JsonList(ToolWarnings()) + "}\n";
    std::fputs(Out.c_str(), stdout);
  } else {
    if (Efivarfs) {
      std::printf("form: efivarfs, attributes %s\n", Hex32(ReadUnaligned<UINT32>(File.data())).c_str());
    } else {
      std::printf("form: raw\n");
    }
    std::printf("size: %llu bytes\n", static_cast<unsigned long long>(Size));
    if (Size >= 8) {
      std::printf("Reserved0: 0x%016llX\n", static_cast<unsigned long long>(ReadUnaligned<UINT64>(Record)));
    }
    if (Size >= 16) {
      std::printf("ImageSize: %u\n",
                  ReadUnaligned<UINT32>(Record + offsetof(CAPSULE_STORAGE_PENDING_RECORD, ImageSize)));
    }
    if (Size >= 32) {
      std::printf("PartitionGuid: %s\n", GuidToText(Guid).c_str());
    }
    if (Size >= 34) {
      std::printf("Reserved2: 0x%04X\n",
                  ReadUnaligned<UINT16>(Record + offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved2)));
    }
    if (!EFI_ERROR(Status) && Judged.HasIdentity) {
      std::printf("Identity: %s (name %u), image size %llu, XXH64 %s\n", Name.c_str(), Judged.NameIndex,
                  static_cast<unsigned long long>(Judged.ImageSize), Hex64(Judged.ImageDigest).c_str());
      // The line alone, as xxhsum prints it for the file in the root folder.
      std::printf("XXH64 of the image, as \"xxhsum -H1 %s\" prints it in the partition's root folder:\n%s\n",
                  Name.c_str(), XxhsumLine(Judged.ImageDigest, Name).c_str());
    } else if (!EFI_ERROR(Status) && Judged.HasPartition) {
      std::printf("Identity: none (an earlier build's record: the load takes any name whose image has the size)\n");
    }
    if (EFI_ERROR(Status)) {
      std::printf("verdict: refused (%s)\n", StatusText(Status).c_str());
    } else if (AnyPartition) {
      std::printf("verdict: accepted, restores from any system partition (its partition GUID is zero)\n");
    } else if (HasGuid) {
      std::printf("verdict: accepted, restores from partition %s\n", GuidToText(Taken).c_str());
    } else {
      std::printf("verdict: accepted, no partition GUID taken (any system partition qualifies)\n");
    }
  }
  if (EFI_ERROR(Status) && Parsed.Has("--json")) {
    // The object above is the answer; no second one for the error.
    std::fflush(stdout);
    std::fprintf(stderr, "capsule-tool record: %s: the driver refuses this record (%s)\n",
                 Path == "-" ? "standard input" : Path.c_str(), StatusText(Status).c_str());
    return kExitFailure;
  }
  if (EFI_ERROR(Status)) {
    std::fflush(stdout);
    throw TOOL_ERROR((Path == "-" ? std::string("standard input") : Path) + ": the driver refuses this record (" +
                     StatusText(Status) + ")");
  }
  return kExitSuccess;
}

int Encode(const std::vector<std::string> &Arguments) {
  PARSED_ARGUMENTS Parsed = ParseArguments(Arguments, {{"--image-size", true},
                                                       {"--partition", true},
                                                       {"--name-index", true},
                                                       {"--image-digest", true},
                                                       {"--efivarfs", false},
                                                       {"-o", true},
                                                       {"--json", false}});
  if (Parsed.Help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  if (!Parsed.Positional.empty()) {
    throw USAGE_ERROR("no FILE argument is taken; the output is -o FILE");
  }
  if (!Parsed.Has("--image-size") || !Parsed.Has("--partition") || !Parsed.Has("-o")) {
    throw USAGE_ERROR("--image-size N, --partition GUID and -o FILE are required");
  }
  if (Parsed.Has("--name-index") != Parsed.Has("--image-digest")) {
    throw USAGE_ERROR("--name-index and --image-digest go together");
  }
  UINT32 ImageSize = static_cast<UINT32>(ParseCount(Parsed.Value("--image-size"), 0xFFFFFFFFu, "image size"));
  EFI_GUID Partition = ParseGuidStrict(Parsed.Value("--partition"), "partition GUID");
  // A record of any shape may be wanted for a test; this one the driver misreads.
  if (IsZeroGuid(Partition)) {
    Warn("--partition " + Parsed.Value("--partition") + " is " + ZeroPartitionText());
  }
  RECORDED_IMAGE Image = {RecordedByRecord, TRUE, FALSE, 0, Partition, ImageSize, 0};
  if (Parsed.Has("--name-index")) {
    Image.HasIdentity = TRUE;
    Image.NameIndex =
        static_cast<UINT16>(ParseCount(Parsed.Value("--name-index"), CAPSULE_FILE_NAME_COUNT - 1, "name index"));
    Image.ImageDigest = ParseDigest(Parsed.Value("--image-digest"), "image digest");
  }
  CAPSULE_STORAGE_PENDING_RECORD Record;
  BuildPendingRecord(&Image, &Record);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Record);
  BYTES Content = Parsed.Has("--efivarfs") ? EfiVariableFileContent(PENDING_RECORD_ATTRIBUTES, Bytes, sizeof(Record))
                                           : BYTES(Bytes, Bytes + sizeof(Record));
  if (Parsed.Has("--json") && Parsed.Value("-o") == "-") {
    throw USAGE_ERROR("--json and -o - would both write to standard output");
  }
  WriteOutputFile(Parsed.Value("-o"), Content);
  if (Parsed.Has("--json")) {
    std::printf("{\"schemaVersion\": 1, \"output\": %s, \"form\": \"%s\", \"size\": %zu, \"warnings\": %s}\n",
                JsonText(Parsed.Value("-o")).c_str(), Parsed.Has("--efivarfs") ? "efivarfs" : "raw", Content.size(),
                JsonList(ToolWarnings()).c_str());
  }
  return kExitSuccess;
}

}  // namespace

int RecordCommand(const std::vector<std::string> &Arguments) {
  if (Arguments.empty()) {
    throw USAGE_ERROR("decode or encode is expected");
  }
  // The check above guarantees a first argument, so begin() + 1 is valid; with nothing behind it
  // Rest is empty.
  std::vector<std::string> Rest(Arguments.begin() + 1, Arguments.end());
  if (Arguments[0] == "decode") {
    return Decode(Rest);
  }
  if (Arguments[0] == "encode") {
    return Encode(Rest);
  }
  // "help record" arrives here as a lone --help, while a --help behind decode or encode is
  // answered by that function.
  if (Arguments[0] == "--help" || Arguments[0] == "-h") {
    std::cout << kUsage;
    return kExitSuccess;
  }
  throw USAGE_ERROR("unknown record command \"" + Arguments[0] + "\" (decode or encode)");
}
