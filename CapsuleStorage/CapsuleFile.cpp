// SPDX-License-Identifier: BSD-2-Clause-Patent
// The capsule file in the root of the chosen volume: writing the image under
// the first name that takes it, reading it back from the first name that
// reads completely, and the file and volume information records.
#include "CapsuleFile.h"

#include "CapsuleContainer.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/Trace.h>
#include <Library/FirmwareServices/Xxh64.h>

namespace {

constexpr UINT64 kSaveOpenMode = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kLoadOpenMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
static_assert(sizeof(UINTN) == sizeof(UINT64), "a file size fits a UINTN");

// Opens Name in Root for the save, empty or at most as long as the image.
// A name that is not there yet is created; a directory under the name is
// closed and left alone (EFI_ACCESS_DENIED); an existing file longer than
// the image is removed and created again, so no tail of an older image stays
// behind the new one. When that removal fails the older file is written over
// from its start: its tail then lies behind the image, and a load ignores it
// because the image gives its own size.
EFI_STATUS OpenForSave(EFI_FILE_PROTOCOL *Root, const CHAR16 *Name, UINTN ImageSize, FILE_HANDLE *File) {
  FILE_HANDLE Existing;
  EFI_STATUS Status = Existing.Open(Root, Name, kLoadOpenMode);
  if (Status == EFI_NOT_FOUND) {
    // Created here with no attributes: a plain file this save owns.
    return File->Open(Root, Name, kSaveOpenMode);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FILE_FACTS Facts;
  Status = GetFileFacts(Existing.Get(), &Facts);
  if (EFI_ERROR(Status)) {
    // Not known to be a file: never written to nor deleted.
    return Status;
  }
  if ((Facts.Attribute & EFI_FILE_DIRECTORY) != 0) {
    Trace("file", Name, "skipped: a directory");
    return EFI_ACCESS_DENIED;
  }
  UINT64 FileSize = Facts.FileSize;
  if (FileSize <= ImageSize) {
    *File = static_cast<FILE_HANDLE &&>(Existing);
    return EFI_SUCCESS;
  }
  // Delete closes the handle whatever it reports; a file it could not remove
  // makes the create below open it again, and it is written over from its
  // start.
  (void)Existing.Delete();
  return File->Open(Root, Name, kSaveOpenMode);
}

// Writes the image of List to File from its start, piece by piece straight
// from the caller's memory, and flushes it; *Digest receives the XXH64 of
// the bytes written, each piece's taken as it goes out. Anything less is a
// failure: a write error, a piece written short (EFI_DEVICE_ERROR), or a
// Flush that did not get the bytes to the disk.
EFI_STATUS WriteImage(EFI_FILE_PROTOCOL *File, const CAPSULE_SAVE_LIST *List, UINT64 *Digest) {
  CAPSULE_IMAGE_WALK Walk;
  CAPSULE_IMAGE_PIECE Piece;
  XXH64_CALCULATOR Image;
  StartImageWalk(&Walk, List->Capsules, List->Count);
  while (NextImagePiece(&Walk, &Piece)) {
    UINTN Written = Piece.Size;
    EFI_STATUS Status = File->Write(File, &Written, const_cast<VOID *>(Piece.Source));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Written != Piece.Size) {
      return EFI_DEVICE_ERROR;
    }
    Image.Add(Piece.Source, Piece.Size);
  }
  *Digest = Image.Value();
  return File->Flush(File);
}

}  // namespace

EFI_STATUS WriteCapsuleFile(const CAPSULE_VOLUME &Volume, const EFI_GUID &PartitionGuid, const CAPSULE_SAVE_LIST *List,
                            UINTN KeptName, FILE_HANDLE *File, RECORDED_IMAGE *Written) {
  if (Volume.FileSystem == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FILE_HANDLE Root;
  EFI_STATUS Status = Root.OpenVolume(Volume.FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Volume.FileNameCount; Index++) {
    const CHAR16 *Name = Volume.FileNames[Index];
    if (Index == KeptName) {
      Trace("file", Name, "kept: the pending record names it");
      continue;
    }
    FILE_HANDLE Candidate;
    Status = OpenForSave(Root.Get(), Name, List->ImageSize, &Candidate);
    if (EFI_ERROR(Status)) {
      Trace("file", Name, "not opened", TRACE_STATUS{Status});
      continue;
    }
    UINT64 Digest = 0;
    Status = WriteImage(Candidate.Get(), List, &Digest);
    if (!EFI_ERROR(Status)) {
      Trace("file", Name, "taken");
      *File = static_cast<FILE_HANDLE &&>(Candidate);
      *Written = {RecordedBySave, TRUE, TRUE, static_cast<UINT16>(Index), PartitionGuid, List->ImageSize, Digest};
      return Status;
    }
    // What this name holds now is not the image: it goes, and the next
    // name is tried.
    Trace("file", Name, "not written", TRACE_STATUS{Status});
    // The write's failure is what the caller hears; Delete closes the handle
    // whatever it reports.
    (void)Candidate.Delete();
  }
  return Status;
}

EFI_STATUS OpenCapsuleFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const CAPSULE_FILE_NAME *FileNames,
                           UINTN FileNameCount, const RECORDED_IMAGE *Image, FILE_HANDLE *File,
                           POOL_BUFFER<VOID> *Buffer, UINTN *BufferSize, CAPSULE_IMAGE_LAYOUT *Layout, UINT8 *Finding) {
  UINT8 Found = CAPSULE_STORAGE_FOUND_IMAGE;
  if (Finding == nullptr) {
    Finding = &Found;
  }
  *Finding = CAPSULE_STORAGE_FOUND_NO_FILE;
  auto Worse = [Finding](UINT8 Seen) {
    if (Seen > *Finding) {
      *Finding = Seen;
    }
  };
  FILE_HANDLE Root;
  EFI_STATUS Status = Root.OpenVolume(FileSystem);
  if (EFI_ERROR(Status)) {
    *Finding = CAPSULE_STORAGE_FOUND_NOT_READ;
    return Status;
  }

  EFI_STATUS Failure = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < FileNameCount; Index++) {
    if (!MayHoldRecordedImage(Image, Index)) {
      continue;
    }
    FILE_HANDLE Candidate;
    Status = Candidate.Open(Root.Get(), FileNames[Index], kLoadOpenMode);
    if (EFI_ERROR(Status)) {
      Trace("file", FileNames[Index], "not opened", TRACE_STATUS{Status});
      // A name that is not there holds nothing; any other failure leaves
      // what it holds unknown.
      if (Status != EFI_NOT_FOUND) {
        Worse(CAPSULE_STORAGE_FOUND_NOT_READ);
      }
      Failure = LaterLoadFailure(Failure, Status);
      continue;
    }
    FILE_FACTS Facts;
    Status = GetFileFacts(Candidate.Get(), &Facts);
    if (EFI_ERROR(Status)) {
      Trace("file", FileNames[Index], "no file information", TRACE_STATUS{Status});
      Worse(CAPSULE_STORAGE_FOUND_NOT_READ);
      Failure = LaterLoadFailure(Failure, Status);
      continue;
    }
    UINT64 FileSize = Facts.FileSize;

    POOL_BUFFER<VOID> Contents(AllocatePoolBs(static_cast<UINTN>(FileSize)));
    if (!Contents) {
      *Finding = CAPSULE_STORAGE_FOUND_NOT_READ;
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Read = static_cast<UINTN>(FileSize);
    Status = Candidate->Read(Candidate.Get(), &Read, Contents.Get());
    if (!EFI_ERROR(Status) && Read != FileSize) {
      Status = EFI_DEVICE_ERROR;
    }
    if (EFI_ERROR(Status)) {
      Worse(CAPSULE_STORAGE_FOUND_NOT_READ);
    } else {
      // A corrupt file, or one that holds another image (an older update
      // under this name, a disk cloned from this one), is not the image:
      // a later name may still hold it.
      Status = JudgeCapsuleFile(Image, Contents.Get(), Read, Layout);
      Worse(Status == EFI_VOLUME_CORRUPTED ? CAPSULE_STORAGE_FOUND_CORRUPT : CAPSULE_STORAGE_FOUND_OTHER_IMAGE);
    }
    if (!EFI_ERROR(Status)) {
      Trace("file", FileNames[Index], "taken", Read);
      *Finding = CAPSULE_STORAGE_FOUND_IMAGE;
      *File = static_cast<FILE_HANDLE &&>(Candidate);
      *Buffer = static_cast<POOL_BUFFER<VOID> &&>(Contents);
      *BufferSize = Read;
      return EFI_SUCCESS;
    }
    Trace("file", FileNames[Index], "not taken", TRACE_STATUS{Status});
    Failure = LaterLoadFailure(Failure, Status);
  }
  return Failure;
}

CANDIDATE_VERDICT JudgeCandidate(const CAPSULE_VOLUME &Volume, const RECORDED_IMAGE *Image) {
  POOL_BUFFER<VOID> Contents;
  FILE_HANDLE File;
  UINTN Size = 0;
  CAPSULE_IMAGE_LAYOUT Layout;
  UINT8 Finding = CAPSULE_STORAGE_FOUND_IMAGE;
  if (!EFI_ERROR(OpenCapsuleFile(Volume.FileSystem, Volume.FileNames, Volume.FileNameCount, Image, &File, &Contents,
                                 &Size, &Layout, &Finding))) {
    return CandidateHoldsImage;
  }
  return Finding == CAPSULE_STORAGE_FOUND_NOT_READ ? CandidateNotRead : CandidateLacksImage;
}

EFI_STATUS RemoveCapsuleFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const CAPSULE_FILE_NAME *FileNames,
                             UINTN NameIndex) {
  FILE_HANDLE Root;
  EFI_STATUS Status = Root.OpenVolume(FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FILE_HANDLE File;
  Status = File.Open(Root.Get(), FileNames[NameIndex], kLoadOpenMode);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FILE_FACTS Facts;
  Status = GetFileFacts(File.Get(), &Facts);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if ((Facts.Attribute & EFI_FILE_DIRECTORY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  Status = File.Delete();
  return Status == EFI_SUCCESS ? Status : EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
}

EFI_STATUS GetFileFacts(EFI_FILE_PROTOCOL *File, FILE_FACTS *Facts) {
  UINTN Size = 0;
  // Only the size matters: the probe fails by design (EFI_BUFFER_TOO_SMALL),
  // and one that reports no size that could hold the fields read from the
  // record, whatever its status, offers no record to read.
  (void)File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr);
  if (Size < SIZE_OF_EFI_FILE_INFO) {
    return EFI_DEVICE_ERROR;
  }
  POOL_BUFFER<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO *>(AllocatePoolBs(Size)));
  if (!Info) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Filled = Size;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &Filled, Info.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Filled < SIZE_OF_EFI_FILE_INFO) {
    return EFI_DEVICE_ERROR;
  }
  Facts->FileSize = Info->FileSize;
  Facts->Attribute = Info->Attribute;
  return EFI_SUCCESS;
}

EFI_STATUS GetVolumeInfo(POOL_BUFFER<EFI_FILE_SYSTEM_INFO> *Info, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem) {
  FILE_HANDLE Root;
  EFI_STATUS Status = Root.OpenVolume(FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FILE_HANDLE Directory;
  Status = Directory.Open(Root.Get(), u"\\", EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN Size = 0;
  Status = Directory->GetInfo(Directory.Get(), &gEfiFileSystemInfoGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A probe that succeeded had no room to fill, so it carries no record.
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  // A size that could not hold the record is no information either.
  if (Size < SIZE_OF_EFI_FILE_SYSTEM_INFO) {
    return EFI_DEVICE_ERROR;
  }
  POOL_BUFFER<EFI_FILE_SYSTEM_INFO> Buffer(static_cast<EFI_FILE_SYSTEM_INFO *>(AllocatePoolBs(Size)));
  if (!Buffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Filled = Size;
  Status = Directory->GetInfo(Directory.Get(), &gEfiFileSystemInfoGuid, &Filled, Buffer.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Filled < SIZE_OF_EFI_FILE_SYSTEM_INFO) {
    return EFI_DEVICE_ERROR;
  }
  *Info = static_cast<POOL_BUFFER<EFI_FILE_SYSTEM_INFO> &&>(Buffer);
  return EFI_SUCCESS;
}
