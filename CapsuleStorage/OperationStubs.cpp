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

