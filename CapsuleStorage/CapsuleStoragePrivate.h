// The driver's one piece of state, CAPSULE_STORAGE_PRIVATE, and the
// protocol operations that reach it through their This pointer.
#ifndef CAPSULE_STORAGE_PRIVATE_H_
#define CAPSULE_STORAGE_PRIVATE_H_

#include <CapsuleStorage/Include/CapsuleStorageProtocol.h>
#include <Uefi/Uefi.h>

#define CAPSULE_STORAGE_PRIVATE_SIGNATURE 0x52535043u /* "CPSR" */
#define CAPSULE_FILE_NAME_COUNT 3

struct CAPSULE_STORAGE_PRIVATE {
  UINT32 Signature;
  BOOLEAN AtRuntime;
  BOOLEAN Ready;
  BOOLEAN Connected;
  const CHAR16 *DevicePathText;
  const CHAR16 *const *FileNames;
  UINTN FileNameCount;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  EFI_FILE_PROTOCOL *File;
  VOID *Buffer;
  UINTN BufferSize;
  EFI_GUID PartitionGuid;
  CAPSULE_STORAGE_PROTOCOL Protocol;
  // TRUE once LoadCapsules handed out capsule pointers into Buffer: callers
  // may hold them, so a later save or load leaves it allocated. Any other
  // Buffer (a load that handed out nothing) is freed then.
  BOOLEAN BufferHandedOut;
  // TRUE while the file a save of this boot wrote is in place and open in
  // File: only then does op 9 write a record (of BufferSize).
  BOOLEAN ImageStored;
  // The ImageSize of the full record op 1 read in this boot, 0 when none: a
  // load then takes only a file whose image has this size.
  UINT32 RecordedImageSize;
};

// The record that embeds the protocol a caller was handed.
inline CAPSULE_STORAGE_PRIVATE *CapsuleStoragePrivateFromProtocol(CAPSULE_STORAGE_PROTOCOL *This) {
  return reinterpret_cast<CAPSULE_STORAGE_PRIVATE *>(reinterpret_cast<UINT8 *>(This) -
                                                     offsetof(CAPSULE_STORAGE_PRIVATE, Protocol));
}

extern CAPSULE_STORAGE_PRIVATE *mPrivate;
extern const CHAR16 *const mCapsuleFileNames[CAPSULE_FILE_NAME_COUNT];
extern const EFI_GUID mZeroGuid;

EFI_STATUS CapsuleStorageDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI CapsuleStorageAddressChangeNotify(EFI_EVENT Event, VOID *Context);

EFI_STATUS EFIAPI CapsuleStorageControl(CAPSULE_STORAGE_PROTOCOL *This, INT32 Operation, VOID *Argument1,
                                        VOID *Argument2);
EFI_STATUS EFIAPI CapsuleStorageIsAvailable(CAPSULE_STORAGE_PROTOCOL *This);
EFI_STATUS EFIAPI CapsuleStorageGetFreeSpace(CAPSULE_STORAGE_PROTOCOL *This, VOID *Argument1, VOID *Argument2,
                                             UINT64 *FreeSpace);
EFI_STATUS EFIAPI CapsuleStorageLoadCapsules(CAPSULE_STORAGE_PROTOCOL *This, VOID **Capsules, UINTN *Count);
EFI_STATUS EFIAPI CapsuleStorageSaveCapsules(CAPSULE_STORAGE_PROTOCOL *This, EFI_CAPSULE_HEADER **Capsules,
                                             UINTN Count);
EFI_STATUS EFIAPI CapsuleStorageDeleteFile(CAPSULE_STORAGE_PROTOCOL *This);

#endif
