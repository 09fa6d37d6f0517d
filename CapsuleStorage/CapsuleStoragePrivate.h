/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The driver's one piece of state, CAPSULE_STORAGE_PRIVATE, and the
// protocol operations that reach it through their This pointer.
#ifndef CAPSULE_STORAGE_PRIVATE_H_
#define CAPSULE_STORAGE_PRIVATE_H_

#include <Uefi/Uefi.h>

#include <CapsuleStorage/CapsuleFileNames.h>
#include <CapsuleStorageProtocol.h>
#include <CapsuleStorage/PendingRecordFormat.h>
#include <CapsuleStorage/StoredImage.h>

#define CAPSULE_STORAGE_PRIVATE_SIGNATURE 0x52535043u /* "CPSR" */

struct CAPSULE_STORAGE_PRIVATE {
  UINT32 Signature;
  BOOLEAN AtRuntime;
  BOOLEAN Ready;
  BOOLEAN Connected;
  const CHAR16 *DevicePathText;
  const CAPSULE_FILE_NAME *FileNames;
  UINTN FileNameCount;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  EFI_GUID PartitionGuid;
  CAPSULE_STORAGE_PROTOCOL Protocol;
  // TRUE once the firmware has signalled the end of boot services, with or
  // without a switch to virtual addressing after it. Boot services, the
  // volume and the file protocols are gone from then on.
  BOOLEAN BootServicesEnded;
  // The image the driver vouches for, its file and its copy.
  STORED_IMAGE Stored;
  // What became of the update op 1 found in this boot, as far as it got
  // (zero until then).
  CAPSULE_STORAGE_OUTCOME Outcome;
};

// TRUE when every operation must refuse at once with EFI_UNSUPPORTED: after
// boot services ended or after the switch to virtual addressing.
inline BOOLEAN CapsuleStorageRefusesWork(const CAPSULE_STORAGE_PRIVATE *Private) {
  return Private->AtRuntime || Private->BootServicesEnded;
}

// The chosen volume and the names the capsule file may have on it.
inline CAPSULE_VOLUME CapsuleVolumeOf(const CAPSULE_STORAGE_PRIVATE *Private) {
  return {Private->FileSystem, Private->FileNames, Private->FileNameCount};
}

// The record that embeds the protocol a caller was handed.
inline CAPSULE_STORAGE_PRIVATE *CapsuleStoragePrivateFromProtocol(CAPSULE_STORAGE_PROTOCOL *This) {
  return reinterpret_cast<CAPSULE_STORAGE_PRIVATE *>(reinterpret_cast<UINT8 *>(This) -
                                                     offsetof(CAPSULE_STORAGE_PRIVATE, Protocol));
}

// The protocol the driver installs and the enabling protocol it looks for,
// defined from the public header's initializers.
extern "C" EFI_GUID gCapsuleStorageProtocolGuid;
extern "C" EFI_GUID gCapsuleStorageEnableGuid;

extern CAPSULE_STORAGE_PRIVATE *mPrivate;
extern const EFI_GUID mZeroGuid;

// The image's entry point (ImageEntry.cpp); C linkage so the linker can name it.
extern "C" EFI_STATUS EFIAPI ImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS CapsuleStorageDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI CapsuleStorageAddressChangeNotify(EFI_EVENT Event, VOID *Context);
VOID EFIAPI CapsuleStorageExitBootServicesNotify(EFI_EVENT Event, VOID *Context);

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
