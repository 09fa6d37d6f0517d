// SPDX-License-Identifier: BSD-2-Clause-Patent
// The plain side of the benchmark: one Write or one Read of a whole image
// through the file protocol of the harness's own partition, timed from
// OpenVolume to the end of the Flush or the Read.
#include "Benchmark.h"

#include <Library/FirmwareServices/FileHandle.h>

namespace {

constexpr UINT64 kCreateMode = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kReadWriteMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Opens Path in the root of the own volume; the root handle is closed again.
EFI_STATUS OpenOwn(HARNESS_CONTEXT *Context, const CHAR16 *Path, UINT64 Mode, FILE_HANDLE *File) {
  if (Context->OwnVolume == nullptr) {
    return EFI_NOT_READY;
  }
  FILE_HANDLE Root;
  EFI_STATUS Status = Root.OpenVolume(Context->OwnVolume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return File->Open(Root.Get(), Path, Mode);
}

}  // namespace

EFI_STATUS TimedRawWrite(HARNESS_CONTEXT *Context, const CHAR16 *Path, const BENCHMARK_PIECE *Pieces, UINTN PieceCount,
                         UINT64 *Ticks) {
  const UINT64 Start = ReadTimeStamp();
  FILE_HANDLE File;
  EFI_STATUS Status = OpenOwn(Context, Path, kCreateMode, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Short = FALSE;
  for (UINTN Index = 0; Index < PieceCount && !EFI_ERROR(Status) && !Short; Index++) {
    UINTN Written = Pieces[Index].Size;
    Status = File->Write(File.Get(), &Written, const_cast<VOID *>(Pieces[Index].Bytes));
    Short = Written != Pieces[Index].Size;
  }
  if (!EFI_ERROR(Status) && !Short) {
    Status = File->Flush(File.Get());
  }
  *Ticks = ReadTimeStamp() - Start;
  if (!EFI_ERROR(Status) && Short) {
    Status = EFI_DEVICE_ERROR;
  }
  return Status;
}

EFI_STATUS TimedRawRead(HARNESS_CONTEXT *Context, const CHAR16 *Path, VOID **Buffer, UINTN *Size, UINT64 *Ticks) {
  *Buffer = nullptr;
  *Size = 0;
  const UINT64 Start = ReadTimeStamp();
  FILE_HANDLE File;
  EFI_STATUS Status = OpenOwn(Context, Path, kReadWriteMode, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 InfoBuffer[(SIZE_OF_EFI_FILE_INFO + 64) / sizeof(UINT64)];
  UINTN InfoSize = sizeof(InfoBuffer);
  Status = File->GetInfo(File.Get(), &gEfiFileInfoGuid, &InfoSize, InfoBuffer);
  POOL_BUFFER<VOID> Data;
  UINTN Read = 0;
  if (!EFI_ERROR(Status)) {
    Read = reinterpret_cast<EFI_FILE_INFO *>(InfoBuffer)->FileSize;
    Data.Reset(AppAllocate(Context, Read));
    Status = !Data ? EFI_OUT_OF_RESOURCES : File->Read(File.Get(), &Read, Data.Get());
  }
  *Ticks = ReadTimeStamp() - Start;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Buffer = Data.Release();  // the caller's from here on
  *Size = Read;
  return EFI_SUCCESS;
}

EFI_STATUS DeleteOwnFileIfPresent(HARNESS_CONTEXT *Context, const CHAR16 *Path) {
  FILE_HANDLE File;
  EFI_STATUS Status = OpenOwn(Context, Path, kReadWriteMode, &File);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return File.Delete();
}
