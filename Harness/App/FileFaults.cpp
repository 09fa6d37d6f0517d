// SPDX-License-Identifier: BSD-2-Clause-Patent
// Wrappers on the file protocol of one partition: the harness's own, or
// another one a scenario names. OpenVolume of that partition's simple file
// system is replaced in place, so the driver, which finds the partition by
// handle, gets the wrapped root; every handle opened through a wrapper is
// wrapped too and remembers whether it is one of the capsule file names. The
// armed fault acts on the matching call; every other call goes to the
// firmware unchanged.
#include "FaultInjection.h"

namespace {

// A wrapped handle: the protocol the caller sees comes first, so a This
// pointer leads back to the record.
struct WRAPPED_FILE {
  EFI_FILE_PROTOCOL Protocol;
  EFI_FILE_PROTOCOL *Inner;
  const CHAR16 *CapsuleName;  // one of kCapsuleNames, or nullptr
  BOOLEAN IsRoot;             // opened by OpenVolume
  UINT64 Written;             // bytes written through this handle
  BOOLEAN InUse;
};
static_assert(__builtin_offsetof(WRAPPED_FILE, Protocol) == 0, "This leads back to the record");

// Enough for the driver's root, its candidate files and the harness's own reads.
constexpr UINTN kWrappedFileCount = 32;
constexpr UINT64 kFileProtocolRevision1 = 0x00010000;
const CHAR16 *const kCapsuleNames[] = {u"BIOS.Cap", u"IFWI.bin", u"IFWIcap.bin"};

HARNESS_CONTEXT *mContext = nullptr;
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *mWrappedVolume = nullptr;
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME mFirmwareOpenVolume = nullptr;
WRAPPED_FILE mFiles[kWrappedFileCount];
FILE_FAULT mFault = {};
BOOLEAN mArmed = FALSE;
UINTN mFired = 0;

CHAR16 Lower(CHAR16 Character) {
  return Character >= u'A' && Character <= u'Z' ? static_cast<CHAR16>(Character - u'A' + u'a') : Character;
}

// FAT names compare without case; a leading "\" names the same root file.
BOOLEAN SameName(const CHAR16 *Given, const CHAR16 *Name) {
  if (*Given == u'\\') {
    Given++;
  }
  for (; *Given != 0 && *Name != 0; Given++, Name++) {
    if (Lower(*Given) != Lower(*Name)) {
      return FALSE;
    }
  }
  return *Given == 0 && *Name == 0;
}

const CHAR16 *CapsuleNameOf(const CHAR16 *Given) {
  for (const CHAR16 *Name : kCapsuleNames) {
    if (SameName(Given, Name)) {
      return Name;
    }
  }
  return nullptr;
}

WRAPPED_FILE *Record(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<WRAPPED_FILE *>(This); }

// The armed fault when it is for Call on a file named Name (nullptr: not a
// capsule file; OpenVolume names none and needs none), else nullptr. A
// matching call counts as fired; a fault that fails once has done its part
// after that.
const FILE_FAULT *FaultFor(FILE_CALL Call, const CHAR16 *Name) {
  if (!mArmed || mFault.Kind == FaultNone || mFault.Call != Call || (mFault.Kind == FaultFailOnce && mFired > 0)) {
    return nullptr;
  }
  if (Call != FileCallOpenVolume && (Name == nullptr || (mFault.Name != nullptr && !SameName(Name, mFault.Name)))) {
    return nullptr;
  }
  mFired++;
  return &mFault;
}

// The fault makes the call fail without reaching the firmware.
BOOLEAN Fails(const FILE_FAULT *Fault) {
  return Fault != nullptr && (Fault->Kind == FaultFail || Fault->Kind == FaultFailOnce);
}

EFI_STATUS EFIAPI WrappedOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                              UINT64 Attributes);
EFI_STATUS EFIAPI WrappedClose(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI WrappedDelete(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI WrappedRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI WrappedWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI WrappedGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
EFI_STATUS EFIAPI WrappedSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
EFI_STATUS EFIAPI WrappedGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI WrappedSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI WrappedFlush(EFI_FILE_PROTOCOL *This);

// The handle the caller gets for Inner: a wrapper, or Inner itself when
// every record is taken (no fault can then act on it).
EFI_FILE_PROTOCOL *Wrap(EFI_FILE_PROTOCOL *Inner, const CHAR16 *CapsuleName, BOOLEAN IsRoot) {
  for (WRAPPED_FILE &File : mFiles) {
    if (File.InUse) {
      continue;
    }
    File.InUse = TRUE;
    File.Inner = Inner;
    File.CapsuleName = CapsuleName;
    File.IsRoot = IsRoot;
    File.Written = 0;
    File.Protocol.Revision = kFileProtocolRevision1;
    File.Protocol.Open = WrappedOpen;
    File.Protocol.Close = WrappedClose;
    File.Protocol.Delete = WrappedDelete;
    File.Protocol.Read = WrappedRead;
    File.Protocol.Write = WrappedWrite;
    File.Protocol.GetPosition = WrappedGetPosition;
    File.Protocol.SetPosition = WrappedSetPosition;
    File.Protocol.GetInfo = WrappedGetInfo;
    File.Protocol.SetInfo = WrappedSetInfo;
    File.Protocol.Flush = WrappedFlush;
    return &File.Protocol;
  }
  return Inner;
}

EFI_STATUS EFIAPI WrappedOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                              UINT64 Attributes) {
  WRAPPED_FILE *File = Record(This);
  // Only names opened from the root count as capsule files.
  const CHAR16 *CapsuleName = File->IsRoot && FileName != nullptr ? CapsuleNameOf(FileName) : nullptr;
  if ((OpenMode & EFI_FILE_MODE_WRITE) != 0) {
    const FILE_FAULT *Fault = FaultFor(FileCallOpenWrite, CapsuleName);
    if (Fails(Fault)) {
      return Fault->Status;
    }
  }
  EFI_FILE_PROTOCOL *Inner = nullptr;
  const EFI_STATUS Status = File->Inner->Open(File->Inner, &Inner, FileName, OpenMode, Attributes);
  if (!EFI_ERROR(Status) && NewHandle != nullptr) {
    *NewHandle = Wrap(Inner, CapsuleName, FALSE);
  }
  return Status;
}

EFI_STATUS EFIAPI WrappedClose(EFI_FILE_PROTOCOL *This) {
  WRAPPED_FILE *File = Record(This);
  EFI_FILE_PROTOCOL *Inner = File->Inner;
  File->InUse = FALSE;
  return Inner->Close(Inner);
}

EFI_STATUS EFIAPI WrappedDelete(EFI_FILE_PROTOCOL *This) {
  WRAPPED_FILE *File = Record(This);
  EFI_FILE_PROTOCOL *Inner = File->Inner;
  const FILE_FAULT *Fault = FaultFor(FileCallDelete, File->CapsuleName);
  // Either way the handle is gone afterwards.
  File->InUse = FALSE;
  if (Fault != nullptr) {
    switch (Fault->Kind) {
    case FaultFail:
    case FaultFailOnce:
      Inner->Close(Inner);
      return Fault->Status;
    case FaultWarnDelete:
      Inner->Close(Inner);
      return EFI_WARN_DELETE_FAILURE;
    case FaultCutBefore:
      CutPower(mContext, Fault->Moment);
    case FaultCutAfter:
      Inner->Delete(Inner);
      CutPower(mContext, Fault->Moment);
    default:
      break;
    }
  }
  return Inner->Delete(Inner);
}

EFI_STATUS EFIAPI WrappedRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  WRAPPED_FILE *File = Record(This);
  const FILE_FAULT *Fault = FaultFor(FileCallRead, File->CapsuleName);
  if (Fails(Fault)) {
    *BufferSize = 0;
    return Fault->Status;
  }
  return File->Inner->Read(File->Inner, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrappedWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  WRAPPED_FILE *File = Record(This);
  EFI_FILE_PROTOCOL *Inner = File->Inner;
  const FILE_FAULT *Fault = FaultFor(FileCallWrite, File->CapsuleName);
  if (Fails(Fault)) {
    *BufferSize = 0;
    return Fault->Status;
  }
  if (Fault != nullptr && Fault->Kind == FaultCutAt && File->Written + *BufferSize >= Fault->Bytes) {
    UINTN Part = static_cast<UINTN>(Fault->Bytes - File->Written);
    if (Part > 0) {
      Inner->Write(Inner, &Part, Buffer);
    }
    CutPower(mContext, Fault->Moment);
  }
  const EFI_STATUS Status = Inner->Write(Inner, BufferSize, Buffer);
  if (!EFI_ERROR(Status)) {
    File->Written += *BufferSize;
  }
  return Status;
}

EFI_STATUS EFIAPI WrappedGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  EFI_FILE_PROTOCOL *Inner = Record(This)->Inner;
  return Inner->GetPosition(Inner, Position);
}

EFI_STATUS EFIAPI WrappedSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  EFI_FILE_PROTOCOL *Inner = Record(This)->Inner;
  return Inner->SetPosition(Inner, Position);
}

// A failed GetInfo leaves *BufferSize as it was, as the firmware's does for
// a failure of the device.
EFI_STATUS EFIAPI WrappedGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  WRAPPED_FILE *File = Record(This);
  const FILE_FAULT *Fault = FaultFor(FileCallGetInfo, File->CapsuleName);
  if (Fails(Fault)) {
    return Fault->Status;
  }
  return File->Inner->GetInfo(File->Inner, Type, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrappedSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN BufferSize, VOID *Buffer) {
  EFI_FILE_PROTOCOL *Inner = Record(This)->Inner;
  return Inner->SetInfo(Inner, Type, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrappedFlush(EFI_FILE_PROTOCOL *This) {
  WRAPPED_FILE *File = Record(This);
  EFI_FILE_PROTOCOL *Inner = File->Inner;
  const FILE_FAULT *Fault = FaultFor(FileCallFlush, File->CapsuleName);
  if (Fault != nullptr) {
    switch (Fault->Kind) {
    case FaultFail:
    case FaultFailOnce:
      return Fault->Status;
    case FaultCutBefore:
      CutPower(mContext, Fault->Moment);
    case FaultCutAfter:
      Inner->Flush(Inner);
      CutPower(mContext, Fault->Moment);
    default:
      break;
    }
  }
  return Inner->Flush(Inner);
}

EFI_STATUS EFIAPI WrappedOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  const FILE_FAULT *Fault = FaultFor(FileCallOpenVolume, nullptr);
  if (Fails(Fault)) {
    return Fault->Status;
  }
  EFI_FILE_PROTOCOL *Inner = nullptr;
  const EFI_STATUS Status = mFirmwareOpenVolume(This, &Inner);
  if (!EFI_ERROR(Status)) {
    *Root = Wrap(Inner, nullptr, TRUE);
  }
  return Status;
}

}  // namespace

BOOLEAN InstallFileWrappers(HARNESS_CONTEXT *Context) { return InstallFileWrappersOn(Context, Context->OwnVolume); }

BOOLEAN InstallFileWrappersOn(HARNESS_CONTEXT *Context, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume) {
  mContext = Context;
  if (Volume == nullptr || (mWrappedVolume != nullptr && mWrappedVolume != Volume)) {
    return FALSE;
  }
  if (mWrappedVolume == nullptr) {
    mWrappedVolume = Volume;
    mFirmwareOpenVolume = Volume->OpenVolume;
    Volume->OpenVolume = WrappedOpenVolume;
  }
  return TRUE;
}

VOID ArmFileFault(const FILE_FAULT *Fault) {
  mArmed = Fault != nullptr;
  if (Fault != nullptr) {
    mFault = *Fault;
  }
  mFired = 0;
}

UINTN FileFaultCount() { return mFired; }
