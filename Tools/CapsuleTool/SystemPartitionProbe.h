/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Which GPT partition holds the file system mounted at a folder, and its
// unique partition GUID, read from the disk's own partition table.
#ifndef SYSTEM_PARTITION_PROBE_H_
#define SYSTEM_PARTITION_PROBE_H_

#include "ToolSupport.h"

#include <string>

// The folder is not on a partition of a disk that can be read (no block
// device, a whole disk, or a disk that cannot be opened): nothing about its
// partition can be checked. The message says what was found, not what to
// do: each caller knows which of its options would help.
class PARTITION_UNREADABLE : public TOOL_ERROR {
public:
  explicit PARTITION_UNREADABLE(const std::string &Message) : TOOL_ERROR(Message) {}
};

// The partition's disk exists but cannot be opened (permission denied for a
// user who is not root, most often): named so, since it hides whether the
// folder is a system partition at all.
class DISK_UNREADABLE : public PARTITION_UNREADABLE {
public:
  explicit DISK_UNREADABLE(const std::string &Message) : PARTITION_UNREADABLE(Message) {}
};

// The partition GUID of the GPT EFI system partition mounted at Folder (its
// root, where the driver looks for the capsule file); throws TOOL_ERROR
// naming the reason when Folder is anything else (PARTITION_UNREADABLE
// when the partition cannot be read at all). /sys, /dev and /proc are
// looked up below the environment variable CAPSULE_TOOL_SYSTEM_ROOT when it
// is set.
EFI_GUID FindSystemPartitionGuid(const std::string &Folder);

// Path below the system root (CAPSULE_TOOL_SYSTEM_ROOT), for the folders
// where a system partition is usually mounted.
std::string SystemRootPath(const std::string &Path);

#endif
