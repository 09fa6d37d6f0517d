// The capsule file in the root of the chosen volume: writing the image under
// the first name that takes it, reading it back from the first name that
// reads completely, and the file and volume information records.
#include "CapsuleFile.h"

#include "CapsuleContainer.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>

namespace {

constexpr UINT64 kSaveOpenMode = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kLoadOpenMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
static_assert(sizeof(UINTN) == sizeof(UINT64), "a file size fits a UINTN");

// The root directory handle, closed when it goes out of scope.
class ROOT_DIRECTORY {
public:
  ROOT_DIRECTORY() = default;
  ROOT_DIRECTORY(const ROOT_DIRECTORY &) = delete;
  ROOT_DIRECTORY &operator=(const ROOT_DIRECTORY &) = delete;
  ~ROOT_DIRECTORY() {
    if (mRoot != nullptr) {
      mRoot->Close(mRoot);
    }
  }

  EFI_STATUS Open(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem) {
    EFI_FILE_PROTOCOL *Root = nullptr;
    EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Root);
    if (!EFI_ERROR(Status)) {
      mRoot = Root;
    }
    return Status;
  }

  EFI_FILE_PROTOCOL *operator->() const { return mRoot; }
  EFI_FILE_PROTOCOL *Get() const { return mRoot; }

private:
  EFI_FILE_PROTOCOL *mRoot = nullptr;
};

// Opens Name in Root for the save, empty or at most as long as the image.
// A name that is not there yet is created; a directory under the name is
// closed and left alone (EFI_ACCESS_DENIED); an existing file longer than
// the image is removed and created again, so no tail of an older image stays
// behind the new one. When that removal fails the older file is written over
// from its start: its tail then lies behind the image, and a load ignores it
// because the image gives its own size.
EFI_STATUS OpenForSave(EFI_FILE_PROTOCOL *Root, const CHAR16 *Name, UINTN ImageSize, EFI_FILE_PROTOCOL **File) {
  CHAR16 *FileName = const_cast<CHAR16 *>(Name);
  EFI_FILE_PROTOCOL *Existing = nullptr;
  EFI_STATUS Status = Root->Open(Root, &Existing, FileName, kLoadOpenMode, 0);
  if (Status == EFI_NOT_FOUND) {
    // Created here with no attributes: a plain file this save owns.
    return Root->Open(Root, File, FileName, kSaveOpenMode, 0);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_INFO *Info = GetFileInfo(Existing);
  if (Info == nullptr) {
    // Not known to be a file: never written to nor deleted.
    Existing->Close(Existing);
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN IsDirectory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  UINT64 FileSize = Info->FileSize;
  mBootServices->FreePool(Info);
  if (IsDirectory) {
    Existing->Close(Existing);
    return EFI_ACCESS_DENIED;
  }
  if (FileSize <= ImageSize) {
    *File = Existing;
    return EFI_SUCCESS;
  }
  // Delete closes the handle whatever it reports.
  Existing->Delete(Existing);
  return Root->Open(Root, File, FileName, kSaveOpenMode, 0);
}

// Writes the image of List to File from its start, piece by piece straight
// from the caller's memory, and flushes it. Anything less is a failure: a
// write error, a piece written short (EFI_DEVICE_ERROR), or a Flush that did
// not get the bytes to the disk.
EFI_STATUS WriteImage(EFI_FILE_PROTOCOL *File, const CAPSULE_SAVE_LIST *List) {
  CAPSULE_IMAGE_WALK Walk;
  CAPSULE_IMAGE_PIECE Piece;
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
  }
  return File->Flush(File);
}

// TRUE when the Size bytes read hold a sound image of another size than the
// one expected (0: any size): an older file under an earlier name, or one on
// a disk cloned from this one. An image that is not sound is not judged
// here; the load refuses it as corrupt.
BOOLEAN IsStale(const VOID *Contents, UINTN Size, UINTN ExpectedImageSize) {
  CAPSULE_IMAGE_LAYOUT Layout;
  if (ExpectedImageSize == 0 || EFI_ERROR(ParseCapsuleImage(Contents, Size, &Layout))) {
    return FALSE;
  }
  return Layout.UsedSize != ExpectedImageSize;
}

}  // namespace

EFI_STATUS WriteCapsuleFile(CAPSULE_STORAGE_PRIVATE *Private, const CAPSULE_SAVE_LIST *List) {
  if (Private->FileSystem == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ROOT_DIRECTORY Root;
  EFI_STATUS Status = Root.Open(Private->FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Private->FileNameCount; Index++) {
    EFI_FILE_PROTOCOL *File = nullptr;
    Status = OpenForSave(Root.Get(), Private->FileNames[Index], List->ImageSize, &File);
    if (EFI_ERROR(Status)) {
      continue;
    }
    Status = WriteImage(File, List);
    if (!EFI_ERROR(Status)) {
      Private->File = File;
      return Status;
    }
    // What this name holds now is not the image: it goes, and the next
    // name is tried.
    File->Delete(File);
  }
  return Status;
}

EFI_STATUS OpenCapsuleFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, const CHAR16 *const *FileNames,
                           UINTN FileNameCount, UINTN ExpectedImageSize, EFI_FILE_PROTOCOL **File, VOID **Buffer,
                           UINTN *BufferSize) {
  ROOT_DIRECTORY Root;
  EFI_STATUS Status = Root.Open(FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < FileNameCount; Index++) {
    EFI_FILE_PROTOCOL *Candidate = nullptr;
    Status = Root->Open(Root.Get(), &Candidate, const_cast<CHAR16 *>(FileNames[Index]), kLoadOpenMode, 0);
    if (EFI_ERROR(Status)) {
      continue;
    }
    EFI_FILE_INFO *Info = GetFileInfo(Candidate);
    if (Info == nullptr) {
      Candidate->Close(Candidate);
      Status = EFI_DEVICE_ERROR;
      continue;
    }
    UINT64 FileSize = Info->FileSize;
    mBootServices->FreePool(Info);

    POOL_BUFFER<VOID> Contents(AllocatePoolBs(static_cast<UINTN>(FileSize)));
    if (!Contents) {
      Candidate->Close(Candidate);
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Read = static_cast<UINTN>(FileSize);
    Status = Candidate->Read(Candidate, &Read, Contents.Get());
    if (!EFI_ERROR(Status) && Read == FileSize && IsStale(Contents.Get(), Read, ExpectedImageSize)) {
      Candidate->Close(Candidate);
      Status = EFI_NOT_FOUND;
      continue;
    }
    if (!EFI_ERROR(Status) && Read == FileSize) {
      *File = Candidate;
      *Buffer = Contents.Release();
      *BufferSize = Read;
      return EFI_SUCCESS;
    }
    if (!EFI_ERROR(Status)) {
      Status = EFI_DEVICE_ERROR;
    }
    Candidate->Close(Candidate);
  }
  return Status;
}

EFI_FILE_INFO *GetFileInfo(EFI_FILE_PROTOCOL *File) {
  UINTN Size = 0;
  File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr);
  // Anything shorter could not hold the fields read from it.
  if (Size < SIZE_OF_EFI_FILE_INFO) {
    return nullptr;
  }
  POOL_BUFFER<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO *>(AllocatePoolBs(Size)));
  if (!Info) {
    return nullptr;
  }
  UINTN Filled = Size;
  if (EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &Filled, Info.Get())) || Filled < SIZE_OF_EFI_FILE_INFO) {
    return nullptr;
  }
  return Info.Release();
}

EFI_STATUS GetVolumeInfo(EFI_FILE_SYSTEM_INFO **Info, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem) {
  ROOT_DIRECTORY Root;
  EFI_STATUS Status = Root.Open(FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Directory = nullptr;
  Status = Root->Open(Root.Get(), &Directory, const_cast<CHAR16 *>(u"\\"), EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN Size = 0;
  Status = Directory->GetInfo(Directory, &gEfiFileSystemInfoGuid, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // A size that could not hold the record is no information either.
    if (Size < SIZE_OF_EFI_FILE_SYSTEM_INFO) {
      Status = EFI_DEVICE_ERROR;
    } else {
      POOL_BUFFER<EFI_FILE_SYSTEM_INFO> Buffer(static_cast<EFI_FILE_SYSTEM_INFO *>(AllocatePoolBs(Size)));
      if (!Buffer) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        UINTN Filled = Size;
        Status = Directory->GetInfo(Directory, &gEfiFileSystemInfoGuid, &Filled, Buffer.Get());
        if (!EFI_ERROR(Status) && Filled < SIZE_OF_EFI_FILE_SYSTEM_INFO) {
          Status = EFI_DEVICE_ERROR;
        }
        if (!EFI_ERROR(Status)) {
          *Info = Buffer.Release();
        }
      }
    }
  } else if (!EFI_ERROR(Status)) {
    // The probe had no room to fill, so its success carries no record.
    Status = EFI_DEVICE_ERROR;
  }
  Directory->Close(Directory);
  return Status;
}
