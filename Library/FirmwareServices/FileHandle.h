/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Scoped ownership of an EFI_FILE_PROTOCOL handle: closed when the owner
// goes out of scope, unless Release() hands it on or Delete() consumed it.
#ifndef FILE_HANDLE_H_
#define FILE_HANDLE_H_

#include <Uefi/Uefi.h>

class FILE_HANDLE {
public:
  FILE_HANDLE() = default;
  explicit FILE_HANDLE(EFI_FILE_PROTOCOL *Handle) : File(Handle) {}
  FILE_HANDLE(const FILE_HANDLE &) = delete;
  FILE_HANDLE &operator=(const FILE_HANDLE &) = delete;
  FILE_HANDLE(FILE_HANDLE &&Other) : File(Other.Release()) {}
  FILE_HANDLE &operator=(FILE_HANDLE &&Other) {
    if (this != &Other) {
      Reset(Other.Release());
    }
    return *this;
  }
  ~FILE_HANDLE() { Reset(nullptr); }

  // The root directory of FileSystem, replacing (and closing) the handle
  // held before. On failure the owner is empty.
  EFI_STATUS OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem) {
    Reset(nullptr);
    EFI_FILE_PROTOCOL *Root = nullptr;
    EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Root);
    if (!EFI_ERROR(Status)) {
      File = Root;
    }
    return Status;
  }

  // Name opened below Parent with Mode, replacing the handle held before.
  EFI_STATUS Open(EFI_FILE_PROTOCOL *Parent, const CHAR16 *Name, UINT64 Mode) {
    Reset(nullptr);
    EFI_FILE_PROTOCOL *Opened = nullptr;
    EFI_STATUS Status = Parent->Open(Parent, &Opened, const_cast<CHAR16 *>(Name), Mode, 0);
    if (!EFI_ERROR(Status)) {
      File = Opened;
    }
    return Status;
  }

  EFI_FILE_PROTOCOL *Get() const { return File; }
  EFI_FILE_PROTOCOL *operator->() const { return File; }
  explicit operator bool() const { return File != nullptr; }

  // Closes the handle held before and takes ownership of Other.
  VOID Reset(EFI_FILE_PROTOCOL *Other) {
    if (File != nullptr && File != Other) {
      // Close always succeeds: it flushes what it can and releases the
      // handle whatever the disk says.
      (void)File->Close(File);
    }
    File = Other;
  }

  // Gives up ownership without closing.
  EFI_FILE_PROTOCOL *Release() {
    EFI_FILE_PROTOCOL *Handle = File;
    File = nullptr;
    return Handle;
  }

  // Deletes the file. Delete closes the handle whatever it reports, so the
  // owner is empty afterwards.
  EFI_STATUS Delete() {
    EFI_FILE_PROTOCOL *Handle = Release();
    return Handle->Delete(Handle);
  }

private:
  EFI_FILE_PROTOCOL *File = nullptr;
};

#endif
