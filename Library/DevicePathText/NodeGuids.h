/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The GUIDs that a keyword fixes in its node: terminal types, UART flow
// control, SAS, the debug port and the RAM disk types, as one table that
// node layouts index with a byte.
#ifndef NODE_GUIDS_H_
#define NODE_GUIDS_H_

#include <Uefi/UefiBaseTypes.h>

enum NODE_GUID : UINT8 {
  NodeGuidPcAnsi,
  NodeGuidVt100,
  NodeGuidVt100Plus,
  NodeGuidVtUtf8,
  NodeGuidDebugPort,
  NodeGuidUartFlowControl,
  NodeGuidSas,
  NodeGuidVirtualDisk,
  NodeGuidVirtualCd,
  NodeGuidPersistentVirtualDisk,
  NodeGuidPersistentVirtualCd,
  NodeGuidCount,
  NodeGuidNone = 0xFF,  // the node has no fixed GUID
};

extern const EFI_GUID gDevicePathNodeGuids[NodeGuidCount];

#endif
