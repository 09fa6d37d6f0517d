// The GUIDs that a keyword fixes in its node: terminal types, UART flow
// control, SAS, the debug port and the RAM disk types.
#ifndef NODE_GUIDS_H_
#define NODE_GUIDS_H_

#include <Uefi/UefiBaseTypes.h>

extern const EFI_GUID gEfiPcAnsiGuid;
extern const EFI_GUID gEfiVT100Guid;
extern const EFI_GUID gEfiVT100PlusGuid;
extern const EFI_GUID gEfiVTUTF8Guid;
extern const EFI_GUID gEfiDebugPortGuid;
extern const EFI_GUID gEfiUartFlowControlGuid;
extern const EFI_GUID gEfiSasDevicePathGuid;
extern const EFI_GUID gEfiVirtualDiskGuid;
extern const EFI_GUID gEfiVirtualCdGuid;
extern const EFI_GUID gEfiPersistentVirtualDiskGuid;
extern const EFI_GUID gEfiPersistentVirtualCdGuid;

#endif
