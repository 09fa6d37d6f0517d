// SPDX-License-Identifier: BSD-2-Clause-Patent
// Opening capsule files and packing them with the driver's save-list rules.
#include "CapsuleInput.h"

#include "DriverLimits.h"
#include "DurableFiles.h"
#include "ToolBootServices.h"
#include "ToolOutput.h"

#include <CapsuleStorage/CapsuleContainer.h>
#include <CapsuleStorageProtocol.h>
#include <Library/FirmwareServices/Xxh64.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Unaligned.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns capsule paths into checked open files, then finds the stored layout by running
// BuildCapsuleImage on bare headers and mapping its result back to those files. ReadCapsuleInput
// comes first and keeps the descriptors open; RefuseDuplicateCapsules and PlanStoredImage work on
// what it returns, and WriteStoredImage and StoredImageCrc32 follow the finished plan. The plan
// holds plain pointers to the sources, so the CAPSULE_INPUT must outlive it. Comparison and
// checksum read with pread at explicit offsets, so neither depends on a file position left behind
// by the other.
constexpr UINT32 kHeaderSize = sizeof(EFI_CAPSULE_HEADER);
// Stand-ins start 8-byte aligned, as separate allocations of a caller
// would; only the companion sits exactly behind the last one.
constexpr std::size_t kStandInSlot = (kHeaderSize + 7) & ~std::size_t(7);
// Flags bits 16 to 31 are the UEFI-defined ones; only 16 (persist across
// reset), 17 (populate system table) and 18 (initiate reset) exist.
constexpr UINT32 kUndefinedCapsuleFlags = 0xFFF80000u;

// A header no capsule has: a header size below the header itself or past
// the capsule, or UEFI flags that do not exist. Text, an archive or a
// firmware volume given by mistake fails here, before its sizes are
// compared.
std::string ImplausibleHeader(const EFI_CAPSULE_HEADER &Header, UINT64 FileSize) {
  // An empty result means the header is plausible; otherwise the text completes the sentence "its
  // header's ..." that OpenCapsuleFile puts into its error.
  if (Header.HeaderSize < kHeaderSize) {
    return "HeaderSize " + std::to_string(Header.HeaderSize) + " is below the " + std::to_string(kHeaderSize) +
           "-byte header";
  }
  // Both bounds are needed here, because CapsuleImageSize has not yet been compared with the
  // file's size and may itself be nonsense.
  if (Header.HeaderSize > Header.CapsuleImageSize || Header.HeaderSize > FileSize) {
    return "HeaderSize " + std::to_string(Header.HeaderSize) + " is past the end of the capsule";
  }
  if ((Header.Flags & kUndefinedCapsuleFlags) != 0) {
    return "Flags " + Hex32(Header.Flags) + " sets bits no capsule has";
  }
  return std::string();
}

std::unique_ptr<CAPSULE_SOURCE> OpenCapsuleFile(const std::string &Path) {
  auto Source = std::make_unique<CAPSULE_SOURCE>();
  Source->Descriptor = OpenInputFile(Path, &Source->Path);
  const std::string &Name = Source->Path;
  struct stat Status;
  if (fstat(Source->Descriptor, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    throw TOOL_ERROR(Name + " is not a regular file");
  }
  Source->Device = Status.st_dev;
  Source->Inode = Status.st_ino;
  UINT64 FileSize = static_cast<UINT64>(Status.st_size);
  if (FileSize < kHeaderSize) {
    throw TOOL_ERROR(Name + ": not a UEFI capsule (" + std::to_string(FileSize) +
                     " bytes, shorter than a capsule header of " + std::to_string(kHeaderSize) + ")");
  }
  if (pread(Source->Descriptor, &Source->Header, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize)) {
    throw TOOL_ERROR(ReadFailureText(Name, errno));
  }
  std::string Implausible = ImplausibleHeader(Source->Header, FileSize);
  if (!Implausible.empty()) {
    throw TOOL_ERROR(Name + ": not a UEFI capsule (its header's " + Implausible + ")");
  }
  UINT32 ImageSize = Source->Header.CapsuleImageSize;
  if (ImageSize != FileSize) {
    throw TOOL_ERROR(Name + ": the file has " + std::to_string(FileSize) + " bytes but its CapsuleImageSize is " +
                     std::to_string(ImageSize));
  }
  Source->Size = ImageSize;
  SayStep("capsule " + Name + ": " + GuidToText(Source->Header.CapsuleGuid) + ", " + std::to_string(ImageSize) +
          " bytes");
  return Source;
}

// The header a stand-in carries: the capsule's own, claiming only itself.
void PlaceStandIn(UINT8 *At, const CAPSULE_SOURCE &Source) {
  // GUID, HeaderSize and Flags stay as the file has them; only CapsuleImageSize is replaced, by
  // 28, so that whoever copies the capsule by its stated size copies the header and nothing behind
  // it. The source's own Header keeps the real size.
  std::memcpy(At, &Source.Header, kHeaderSize);
  WriteUnaligned<UINT32>(At + offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize), kHeaderSize);
}

// Reads Size bytes at Offset of Source, through short reads and
// interruptions; a read error or a file that got shorter fails.
void ReadFully(const CAPSULE_SOURCE &Source, UINT8 *Data, std::size_t Size, UINT64 Offset) {
  std::size_t Done = 0;
  while (Done < Size) {
    ssize_t Count = pread(Source.Descriptor, Data + Done, Size - Done, static_cast<off_t>(Offset + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      throw TOOL_ERROR(Count < 0 ? ReadFailureText(Source.Path, errno)
                                 : "cannot read " + Source.Path + ": it got shorter");
    }
    Done += static_cast<std::size_t>(Count);
  }
}

// Whether two capsule files hold the same bytes, compared in bounded chunks.
bool SameBytes(const CAPSULE_SOURCE &First, const CAPSULE_SOURCE &Second) {
  // The length is taken from First alone, so the caller must have found both sizes equal. A
  // capsule of 70000 bytes is compared as 65536 and then 4464 bytes, and the first differing chunk
  // ends the work.
  std::vector<UINT8> Left(1u << 16), Right(1u << 16);
  for (UINT64 Offset = 0; Offset < First.Size;) {
    std::size_t Want = First.Size - Offset < Left.size() ? static_cast<std::size_t>(First.Size - Offset) : Left.size();
    ReadFully(First, Left.data(), Want, Offset);
    ReadFully(Second, Right.data(), Want, Offset);
    if (std::memcmp(Left.data(), Right.data(), Want) != 0) {
      return false;
    }
    Offset += Want;
  }
  return true;
}

}  // namespace

// Compares each listed capsule with those before it, so a pair is looked at once and the error
// names the later path as the repeat. The companion is not compared: when one is given,
// ReadCapsuleInput has already refused listed capsules with a companion GUID.
void RefuseDuplicateCapsules(const CAPSULE_INPUT &Input) {
  for (std::size_t Later = 1; Later < Input.Capsules.size(); Later++) {
    const CAPSULE_SOURCE &Second = *Input.Capsules[Later];
    for (std::size_t Earlier = 0; Earlier < Later; Earlier++) {
      const CAPSULE_SOURCE &First = *Input.Capsules[Earlier];
      // Device and inode identify the file itself, so a second spelling of the path, a symbolic
      // link or a hard link is caught without reading a body. Size and header are compared next,
      // and the bodies are read only when those agree.
      bool SameFile = First.Device == Second.Device && First.Inode == Second.Inode;
      bool SameCapsule = SameFile || (First.Size == Second.Size &&
                                      std::memcmp(&First.Header, &Second.Header, sizeof(First.Header)) == 0 &&
                                      SameBytes(First, Second));
      if (SameCapsule) {
        throw TOOL_ERROR(Second.Path + " is the same capsule as " + First.Path + " (" +
                         (SameFile ? std::string("the same file") : std::string("the same bytes")) +
                         "); the firmware would process it twice: give it once");
      }
    }
  }
}

// A source whose open failed still holds a negative descriptor, and there is nothing to close
// then.
CAPSULE_SOURCE::~CAPSULE_SOURCE() {
  if (Descriptor >= 0) {
    close(Descriptor);
  }
}

bool IsCompanionCapsule(const EFI_GUID &Guid) {
  for (const EFI_GUID &Companion : mCompanionCapsuleGuids) {
    if (std::memcmp(&Guid, &Companion, sizeof(EFI_GUID)) == 0) {
      return true;
    }
  }
  return false;
}

CAPSULE_INPUT ReadCapsuleInput(const std::vector<std::string> &Paths, const std::string &CompanionPath) {
  if (Paths.empty()) {
    throw USAGE_ERROR("no capsule file given");
  }
  // Standard input can be read once: one input of "-" at most.
  std::size_t FromStandardInput = static_cast<std::size_t>(CompanionPath == "-");
  for (const std::string &Path : Paths) {
    FromStandardInput += static_cast<std::size_t>(Path == "-");
  }
  if (FromStandardInput > 1) {
    throw USAGE_ERROR("- (standard input) is given " + std::to_string(FromStandardInput) +
                      " times; it can be read only once");
  }
  CAPSULE_INPUT Input;
  for (const std::string &Path : Paths) {
    Input.Capsules.push_back(OpenCapsuleFile(Path));
  }
  if (!CompanionPath.empty()) {
    Input.Companion = OpenCapsuleFile(CompanionPath);
    const EFI_GUID &Guid = Input.Companion->Header.CapsuleGuid;
    if (!IsCompanionCapsule(Guid)) {
      throw TOOL_ERROR(Input.Companion->Path + ": capsule GUID " + GuidToText(Guid) +
                       " is not a companion kind; the driver would not pick it up");
    }
    for (const auto &Source : Input.Capsules) {
      if (IsCompanionCapsule(Source->Header.CapsuleGuid)) {
        throw TOOL_ERROR(Source->Path +
                         " is itself a companion capsule; with it in the list the driver ignores --companion");
      }
    }
  }
  return Input;
}

STORED_IMAGE_PLAN PlanStoredImage(const CAPSULE_INPUT &Input) {
  std::vector<const CAPSULE_SOURCE *> Expected;
  for (const auto &Source : Input.Capsules) {
    Expected.push_back(Source.get());
  }
  if (Input.Companion != nullptr) {
    Expected.push_back(Input.Companion.get());
  }
  if (Expected.size() > CAPSULE_STORAGE_MAX_CAPSULES) {
    throw TOOL_ERROR(std::to_string(Expected.size()) + " capsules" +
                     (Input.Companion != nullptr ? ", the companion included" : "") + "; the driver stores at most " +
                     std::to_string(CAPSULE_STORAGE_MAX_CAPSULES));
  }

  // The stand-ins in caller memory; without a companion the 16 bytes behind
  // the last one are zero, so the driver's look-behind finds nothing there.
  std::size_t Count = Input.Capsules.size();
  CALLER_MEMORY Memory(Count * kStandInSlot + kHeaderSize + 16);
  std::vector<EFI_CAPSULE_HEADER *> List;
  for (std::size_t Index = 0; Index < Count; Index++) {
    UINT8 *At = Memory.Data() + Index * kStandInSlot;
    PlaceStandIn(At, *Input.Capsules[Index]);
    List.push_back(reinterpret_cast<EFI_CAPSULE_HEADER *>(At));
  }
  std::vector<const VOID *> StandIns(List.begin(), List.end());
  if (Input.Companion != nullptr) {
    UINT8 *Behind = Memory.Data() + (Count - 1) * kStandInSlot + kHeaderSize;
    PlaceStandIn(Behind, *Input.Companion);
    StandIns.push_back(Behind);
  }
  CAPSULE_SAVE_LIST Saved;
  EFI_STATUS Status = BuildSaveList(List.data(), List.size(), &Saved);
  if (EFI_ERROR(Status)) {
    throw TOOL_ERROR("the driver's save-list rules refuse these capsules: " + StatusText(Status));
  }
  // The companion must have been picked up, and nothing else.
  if (Saved.Count != Expected.size()) {
    throw TOOL_ERROR("the driver stored " + std::to_string(Saved.Count) + " capsules where " +
                     std::to_string(Expected.size()) + " were expected");
  }

  // What the driver's save writes, piece by piece: the list header where
  // its rule puts one (more than one capsule, or a lone one whose GUID
  // begins with "LSPC"), then each capsule, here the file behind each
  // stand-in.
  STORED_IMAGE_PLAN Plan;
  CAPSULE_IMAGE_WALK Walk;
  CAPSULE_IMAGE_PIECE Piece;
  StartImageWalk(&Walk, Saved.Capsules, Saved.Count);
  std::size_t Next = 0;
  while (NextImagePiece(&Walk, &Piece)) {
    if (Piece.Source == &Walk.Header) {
      const UINT8 *Header = static_cast<const UINT8 *>(Piece.Source);
      Plan.ListHeader.assign(Header, Header + Piece.Size);
      Plan.Size += Piece.Size;
      continue;
    }
    if (Next == StandIns.size() || Piece.Source != StandIns[Next]) {
      throw TOOL_ERROR("the driver stored the capsules in an unexpected order");
    }
    Plan.Order.push_back(Expected[Next]);
    Plan.Size += Expected[Next]->Size;
    Next++;
  }
  std::string TooLarge = ImageSizeProblem(Plan.Size);
  if (!TooLarge.empty()) {
    throw TOOL_ERROR(TooLarge);
  }
  SayStep("the image: " + std::to_string(Plan.Size) + " bytes, " + std::to_string(Plan.Order.size()) + " capsule" +
          (Plan.Order.size() == 1 ? "" : "s") + (Plan.ListHeader.empty() ? "" : " behind an \"LSPC\" header"));
  return Plan;
}

void WriteStoredImage(const STORED_IMAGE_PLAN &Plan, OUTPUT_FILE &Output) {
  PROGRESS Progress("writing " + Output.Target(), Plan.Size);
  Output.Write(Plan.ListHeader.data(), Plan.ListHeader.size());
  Progress.Advance(Plan.ListHeader.size());
  for (const CAPSULE_SOURCE *Source : Plan.Order) {
    CopyFileRange(Source->Descriptor, Source->Path, 0, Source->Size, Output, &Progress);
  }
  Progress.Done();
}

UINT64 StoredImageDigest(const STORED_IMAGE_PLAN &Plan) {
  PROGRESS Progress("XXH64 of the image", Plan.Size);
  XXH64_CALCULATOR Digest;
  Digest.Add(Plan.ListHeader.data(), Plan.ListHeader.size());
  std::vector<UINT8> Chunk(1u << 20);
  for (const CAPSULE_SOURCE *Source : Plan.Order) {
    for (UINT64 Offset = 0; Offset < Source->Size;) {
      std::size_t Want =
          Source->Size - Offset < Chunk.size() ? static_cast<std::size_t>(Source->Size - Offset) : Chunk.size();
      ReadFully(*Source, Chunk.data(), Want, Offset);
      Digest.Add(Chunk.data(), Want);
      Offset += Want;
      Progress.Advance(Want);
    }
  }
  Progress.Done();
  SayStep("XXH64 of the image: " + Hex64(Digest.Value()));
  return Digest.Value();
}
