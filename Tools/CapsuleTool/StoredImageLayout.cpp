// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's walk and judge over an input image read by offset, with its
// faults put into words.
#include "StoredImageLayout.h"

#include "ToolOutput.h"

#include <CapsuleStorage/CapsuleImageReads.h>
#include <CapsuleStorage/PendingRecordFormat.h>

namespace {

// The digest reads the image a piece of this size at a time.
constexpr std::size_t kJudgeChunk = 1u << 20;

// The driver's reads go through this; the cause of a failure waits here
// until the driver's code has returned.
struct IMAGE_READ_CONTEXT {
  const INPUT_IMAGE *Image;
  std::string Problem;
  PROGRESS *Progress;  // advanced by each read, when there is one
};

EFI_STATUS ReadImageAt(VOID *Context, UINTN Offset, VOID *Buffer, UINTN Size) {
  IMAGE_READ_CONTEXT *Read = static_cast<IMAGE_READ_CONTEXT *>(Context);
  if (!Read->Image->ReadAt(Offset, Buffer, Size, &Read->Problem)) {
    return EFI_DEVICE_ERROR;
  }
  if (Read->Progress != nullptr) {
    Read->Progress->Advance(Size);
  }
  return EFI_SUCCESS;
}

// The cause of a read failure the driver's code returned as Status.
std::string ReadFailure(const IMAGE_READ_CONTEXT &Context, EFI_STATUS Status) {
  return Context.Problem.empty() ? Context.Image->Name() + ": " + StatusText(Status) : Context.Problem;
}

// Runs the driver's parser over an image in memory and returns its capsules as offsets and copied
// headers, or throws with the fault in words. ReadStoredImageLayout parses first, and FaultText is
// used only on failure, when the parser's fault fields describe what went wrong.
std::string FaultText(const CAPSULE_IMAGE_LAYOUT &Layout) {
  std::string Capsule = "capsule " + std::to_string(Layout.FaultIndex);
  switch (Layout.Fault) {
  case CapsuleImageListHeaderTruncated:
    return "the \"LSPC\" header is cut short (fewer than 16 bytes)";
  case CapsuleImageCapsuleHeaderTruncated:
    return Capsule + " of " + std::to_string(Layout.Count) + " has no room for its 28-byte header";
  case CapsuleImageCapsuleTooSmall:
    return Capsule + " has a CapsuleImageSize smaller than its 28-byte header";
  case CapsuleImageCapsuleTruncated:
    return Capsule + " runs past the end of the image (CapsuleImageSize too large)";
  default:
    return "the image is damaged";
  }
}

}  // namespace

std::string ImageFaultText(const std::string &Name, const CAPSULE_IMAGE_LAYOUT &Layout) {
  return Name + ": " + FaultText(Layout) + " at offset " + std::to_string(Layout.FaultOffset);
}

STORED_IMAGE_LAYOUT ReadStoredImageLayout(const INPUT_IMAGE &Image) {
  IMAGE_READ_CONTEXT Context = {&Image, std::string(), nullptr};
  CAPSULE_IMAGE_READER Reader = {ReadImageAt, &Context, Image.Size()};
  CAPSULE_IMAGE_LAYOUT Parsed = {};
  std::vector<UINTN> Offsets(CAPSULE_IMAGE_MAX_COUNT);
  EFI_STATUS Status = ParseCapsuleImageByReads(&Reader, &Parsed, Offsets.data());
  if (Status == EFI_VOLUME_CORRUPTED) {
    throw TOOL_ERROR(ImageFaultText(Image.Name(), Parsed));
  }
  if (EFI_ERROR(Status)) {
    throw TOOL_ERROR(ReadFailure(Context, Status));
  }
  STORED_IMAGE_LAYOUT Layout;
  Layout.Container = Parsed.IsContainer;
  Layout.UsedBytes = Parsed.UsedSize;
  for (std::size_t Index = 0; Index < Parsed.Count; Index++) {
    STORED_CAPSULE Capsule;
    Capsule.Offset = Offsets[Index];
    std::string Problem;
    if (!Image.ReadAt(Capsule.Offset, &Capsule.Header, sizeof(Capsule.Header), &Problem)) {
      throw TOOL_ERROR(Problem);
    }
    Layout.Capsules.push_back(Capsule);
  }
  return Layout;
}

EFI_STATUS JudgeStoredImage(const INPUT_IMAGE &Image, const RECORDED_IMAGE &Recorded, CAPSULE_IMAGE_LAYOUT *Layout) {
  PROGRESS Progress("checking " + Image.Name(), Image.Size());
  IMAGE_READ_CONTEXT Context = {&Image, std::string(), &Progress};
  CAPSULE_IMAGE_READER Reader = {ReadImageAt, &Context, Image.Size()};
  std::vector<UINT8> Chunk(kJudgeChunk);
  EFI_STATUS Status = JudgeCapsuleFileByReads(&Recorded, &Reader, Chunk.data(), Chunk.size(), Layout);
  if (Status != EFI_SUCCESS && Status != EFI_VOLUME_CORRUPTED && Status != EFI_NOT_FOUND) {
    throw TOOL_ERROR(ReadFailure(Context, Status));
  }
  Progress.Done();
  return Status;
}
