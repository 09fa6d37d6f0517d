/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// What makes a change in the system partition durable, and reads that go
// to the medium: the order stage and clear keep so that a power cut at any
// moment leaves a state the driver and status agree on. vfat writes a file's
// start cluster and size with the file, not with its folder, and sync or
// syncfs send no flush to the disk there: only fsync of a file or a folder
// does.
#ifndef DURABLE_FILES_H_
#define DURABLE_FILES_H_

#include "ToolSupport.h"

#include <string>
#include <vector>

// fsync of a file (its data and its folder entry) or of a folder (its
// entries); throws TOOL_ERROR naming Path.
void SyncFile(const std::string &Path);
void SyncFolder(const std::string &Folder);

// Unlinks each of Paths that is there and then syncs Folder, so that they are
// gone from the medium before anything else is written. Removed receives
// each path unlinked; a path that cannot be unlinked throws TOOL_ERROR
// (after the folder is synced for those that were).
void RemoveDurably(const std::vector<std::string> &Paths, const std::string &Folder, std::vector<std::string> *Removed);

// The XXH64 of the first Size bytes of Path as the medium holds them: the
// file's cached pages are dropped first (the file must be synced), then it
// is read with read(). Throws TOOL_ERROR naming the file and the fix when a
// read fails.
UINT64 ReadBackDigest(const std::string &Path, UINT64 Size);

// The text of a failed read of Name: the cause, and for an I/O error the
// fix (fsck.vfat on the partition that holds it).
std::string ReadFailureText(const std::string &Name, int Error);

// Whether Folder's file system is mounted read-only; and, when it is and
// its mount (in /proc/self/mounts) has errors=remount-ro, the hint that the
// kernel may have made it so after an error, with the fix (empty otherwise).
bool MountedReadOnly(const std::string &Folder);
std::string RemountHint(const std::string &Folder);

#endif
