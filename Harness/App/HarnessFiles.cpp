// SPDX-License-Identifier: BSD-2-Clause-Patent
// Files on the partition the harness was started from: the driver image and
// the scenario file the host wrote (\HARNESS\SCENARIO.TXT, "key=value" lines).
#include "HarnessApp.h"

#include <Library/FirmwareServices/PoolBuffer.h>
#include <Library/FirmwareServices/FileHandle.h>

// Goes from the application's own image handle to the device it was loaded from, and takes the
// file system on that device. It must succeed before OpenOwnFile can open anything.
EFI_STATUS OpenOwnVolume(HARNESS_CONTEXT *Context) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = Context->BootServices->HandleProtocol(Context->ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                            reinterpret_cast<VOID **>(&LoadedImage));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Context->BootServices->HandleProtocol(LoadedImage->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                               reinterpret_cast<VOID **>(&Context->OwnVolume));
}

EFI_STATUS OpenOwnFile(HARNESS_CONTEXT *Context, const CHAR16 *Path, UINT64 Mode, FILE_HANDLE *File) {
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

EFI_STATUS ReadWholeFile(HARNESS_CONTEXT *Context, EFI_FILE_PROTOCOL *File, VOID **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;
  // The fixed part of EFI_FILE_INFO plus room for a short name.
  UINT64 InfoBuffer[(SIZE_OF_EFI_FILE_INFO + 256) / sizeof(UINT64)];
  // A file name too long for this buffer makes GetInfo fail, and the read ends with that status.
  UINTN InfoSize = sizeof(InfoBuffer);
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, InfoBuffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT64 FileSize = reinterpret_cast<EFI_FILE_INFO *>(InfoBuffer)->FileSize;
  // The extra byte holds the closing NUL, so an empty file still gets a one-byte buffer and
  // succeeds with Size 0.
  POOL_BUFFER<char> Data(static_cast<char *>(AppAllocate(Context, FileSize + 1)));
  if (!Data) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ReadSize = FileSize;
  Status = File->Read(File, &ReadSize, Data.Get());
  // Read may succeed with fewer bytes than asked for; a short read counts as a failure, so callers
  // get the whole file or nothing.
  if (!EFI_ERROR(Status) && ReadSize != FileSize) {
    Status = EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Data[FileSize] = '\0';
  *Size = FileSize;
  *Buffer = Data.Release();  // the caller's from here on
  return EFI_SUCCESS;
}

EFI_STATUS ReadOwnFile(HARNESS_CONTEXT *Context, const CHAR16 *Path, VOID **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;
  FILE_HANDLE File;
  EFI_STATUS Status = OpenOwnFile(Context, Path, EFI_FILE_MODE_READ, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReadWholeFile(Context, File.Get(), Buffer, Size);
}

// Copies Text[Start, End) into Out, trimmed of blanks and cut to fit.
static VOID CopyTrimmed(const char *Text, UINTN Start, UINTN End, char *Out) {
  while (Start < End && (Text[Start] == ' ' || Text[Start] == '\t')) {
    Start++;
  }
  // Lines are split at '\n' alone, so a CRLF file leaves a '\r' at the end of each value.
  while (End > Start && (Text[End - 1] == ' ' || Text[End - 1] == '\t' || Text[End - 1] == '\r')) {
    End--;
  }
  UINTN Length = 0;
  // Keeps at most 63 characters, leaving room for the NUL; the rest is dropped silently.
  for (; Start < End && Length < HARNESS_CONFIG_MAX_TEXT - 1; Start++) {
    Out[Length++] = Text[Start];
  }
  Out[Length] = '\0';
}

EFI_STATUS ReadScenarioConfig(HARNESS_CONTEXT *Context) {
  Context->Config.Count = 0;
  VOID *Read = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadOwnFile(Context, u"\\HARNESS\\SCENARIO.TXT", &Read, &Size);
  // Takes ownership before the status check, so every return path below frees the text.
  POOL_BUFFER<char> Buffer(static_cast<char *>(Read));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const char *Text = Buffer.Get();
  UINTN LineStart = 0;
  // For "driver=running\r\n" at offset 0, Equals stops at 6 and LineEnd at 15; the value range [7,
  // 15) is trimmed to "running" and the next line starts at 16. Entries past the eighth are
  // ignored.
  while (LineStart < Size && Context->Config.Count < HARNESS_CONFIG_MAX_ENTRIES) {
    UINTN LineEnd = LineStart;
    while (LineEnd < Size && Text[LineEnd] != '\n') {
      LineEnd++;
    }
    UINTN Equals = LineStart;
    while (Equals < LineEnd && Text[Equals] != '=') {
      Equals++;
    }
    // Only the first '=' splits, so a value may contain more. Lines without one are skipped, as
    // are those with '#' in the first column.
    if (Equals < LineEnd && Text[LineStart] != '#') {
      HARNESS_CONFIG_ENTRY *Entry = &Context->Config.Entries[Context->Config.Count++];
      CopyTrimmed(Text, LineStart, Equals, Entry->Key);
      CopyTrimmed(Text, Equals + 1, LineEnd, Entry->Value);
    }
    LineStart = LineEnd + 1;
  }
  return EFI_SUCCESS;
}

// The first of duplicate keys wins. The result points into Context->Config or is Default itself,
// so the caller must not free it.
const char *ConfigValue(const HARNESS_CONTEXT *Context, const char *Key, const char *Default) {
  for (UINTN Index = 0; Index < Context->Config.Count; Index++) {
    if (AsciiEqual(Context->Config.Entries[Index].Key, Key)) {
      return Context->Config.Entries[Index].Value;
    }
  }
  return Default;
}
