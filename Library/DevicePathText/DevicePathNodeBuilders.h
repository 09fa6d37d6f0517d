// The node builders behind mDevicePathKeywordTable, grouped by node family,
// and the helpers several families share.
#ifndef DEVICE_PATH_NODE_BUILDERS_H_
#define DEVICE_PATH_NODE_BUILDERS_H_

#include "DevicePathText.h"

// Generic forms: "Path", "HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath".
EFI_DEVICE_PATH_PROTOCOL *BuildPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildHardwarePathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildMsgNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildMediaPathNode(CHAR16 *Params);
EFI_DEVICE_PATH_PROTOCOL *BuildBbsPathNode(CHAR16 *Params);

#endif
