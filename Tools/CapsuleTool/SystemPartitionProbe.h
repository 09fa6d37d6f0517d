// Which GPT partition holds the file system mounted at a folder, and its
// unique partition GUID, read from the disk's own partition table.
#ifndef SYSTEM_PARTITION_PROBE_H_
#define SYSTEM_PARTITION_PROBE_H_

#include "ToolSupport.h"

#include <string>

// The partition GUID of the GPT EFI system partition mounted at Folder (its
// root, where the driver looks for the capsule file); throws TOOL_ERROR
// naming the reason when Folder is anything else. /sys, /dev and /proc are
// looked up below the environment variable CAPSULE_TOOL_SYSTEM_ROOT when it
// is set.
EFI_GUID FindSystemPartitionGuid(const std::string &Folder);

#endif
