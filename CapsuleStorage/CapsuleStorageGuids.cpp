// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GUIDs this driver defines: its protocol and the enabling protocol it
// looks for.
#include "CapsuleStoragePrivate.h"

extern "C" {
EFI_GUID gCapsuleStorageProtocolGuid = CAPSULE_STORAGE_PROTOCOL_GUID;
EFI_GUID gCapsuleStorageEnableGuid = CAPSULE_STORAGE_ENABLE_GUID;
}
