// Refusing bodies of the operations whose real ones are not built yet. Each
// block goes when its operation lands in its own file.
#include "CapsuleStoragePrivate.h"

// CapsuleStorageControl: replaced when the control operation lands
EFI_STATUS EFIAPI CapsuleStorageControl(CAPSULE_STORAGE_PROTOCOL *This, INT32, VOID *, VOID *) {
  if (CapsuleStoragePrivateFromProtocol(This)->AtRuntime) {
    return EFI_UNSUPPORTED;
  }
  return EFI_UNSUPPORTED;
}
// end of CapsuleStorageControl

// CapsuleStorageGetFreeSpace: replaced when the capsule file lands
EFI_STATUS EFIAPI CapsuleStorageGetFreeSpace(CAPSULE_STORAGE_PROTOCOL *This, VOID *, VOID *, UINT64 *) {
  if (CapsuleStoragePrivateFromProtocol(This)->AtRuntime) {
    return EFI_UNSUPPORTED;
  }
  return EFI_UNSUPPORTED;
}
// end of CapsuleStorageGetFreeSpace

// CapsuleStorageLoadCapsules: replaced when the capsule file lands
EFI_STATUS EFIAPI CapsuleStorageLoadCapsules(CAPSULE_STORAGE_PROTOCOL *This, VOID **, UINTN *) {
  if (CapsuleStoragePrivateFromProtocol(This)->AtRuntime) {
    return EFI_UNSUPPORTED;
  }
  return EFI_UNSUPPORTED;
}
// end of CapsuleStorageLoadCapsules

// CapsuleStorageSaveCapsules: replaced when the capsule file lands
EFI_STATUS EFIAPI CapsuleStorageSaveCapsules(CAPSULE_STORAGE_PROTOCOL *This, EFI_CAPSULE_HEADER **, UINTN) {
  if (CapsuleStoragePrivateFromProtocol(This)->AtRuntime) {
    return EFI_UNSUPPORTED;
  }
  return EFI_UNSUPPORTED;
}
// end of CapsuleStorageSaveCapsules

// CapsuleStorageDeleteFile: replaced when the capsule file lands
EFI_STATUS EFIAPI CapsuleStorageDeleteFile(CAPSULE_STORAGE_PROTOCOL *This) {
  if (CapsuleStoragePrivateFromProtocol(This)->AtRuntime) {
    return EFI_UNSUPPORTED;
  }
  return EFI_UNSUPPORTED;
}
// end of CapsuleStorageDeleteFile
