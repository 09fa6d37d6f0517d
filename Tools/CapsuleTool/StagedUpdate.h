/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// What an update staged for the driver consists of, as the running system
// sees it: the capsule file in the root of the mounted system partition and
// the two variables in the efivarfs folder. Shared by stage, status and
// clear.
#ifndef STAGED_UPDATE_H_
#define STAGED_UPDATE_H_

#include "ToolSupport.h"

#include <string>
#include <vector>

// The names the driver writes, in the order it tries them and reads them.
std::vector<std::string> CapsuleFileNames();
extern const char kDefaultEfivarsFolder[];

// "CapsuleUpdateDataHDD-<vendor>" and "CapsuleUpdateData-<vendor>".
std::string RecordVariableFileName();
std::string CapsuleVariableFileName();

// The system partition's folder: Given when not empty (it must be a
// folder), else the first of /efi, /boot/efi and /boot where an EFI system
// partition is mounted. Throws TOOL_ERROR naming what was looked at.
std::string LocateSystemPartitionFolder(const std::string &Given);

// The efivarfs folder: Given (any folder, for staging into a plain folder),
// or the default, which must be efivarfs itself (its statfs magic): a bare
// folder there means efivarfs is not mounted, and the error says how to
// mount it.
std::string LocateEfivarsFolder(const std::string &Given);

// A folder named by Option (--esp, --efivars, --esrt): throws TOOL_ERROR
// saying that Path does not exist, or that it is no folder.
void RequireFolder(const std::string &Option, const std::string &Path);

// What stage leaves only when it is cut short: the older capsule file set
// aside ("BIOS.Cap.old-<pid>") and the new one not yet renamed into place
// ("BIOS.Cap.tmp-XXXXXX"), in the root of the system partition. The driver
// never reads them.
std::vector<std::string> LeftoverFiles(const std::string &Esp);

// The note stage keeps of the capsules of the update it staged last (one
// "GUID size" line each), for results to look them up after the reboot,
// when the driver has deleted the capsule file: /var/lib/capsule-tool/
// last-staged below the system root. It belongs to the machine's own
// variables: it is kept only when Efivars is efivarfs, or when the system
// root is a scratch one (CAPSULE_TOOL_SYSTEM_ROOT, which brings its own
// /var/lib). A run on a plain variable folder keeps no note and reads none,
// so that it leaves the machine's state alone. Empty: no note.
std::string LastStagedPath(const std::string &Efivars);
// Writes the note, making its folder; false when no note is kept for
// Efivars; throws TOOL_ERROR when it cannot be written.
bool WriteLastStaged(const std::string &Efivars, const std::string &Text);
struct STAGED_CAPSULE_NOTE {
  EFI_GUID Guid;
  UINT64 Size;
};
std::vector<STAGED_CAPSULE_NOTE> ReadLastStaged(const std::string &Efivars);

// One variable file: absent, or its attributes and data.
struct VARIABLE_FILE {
  bool Present = false;
  bool Readable = true;  // false: present but unreadable or shorter than 4 bytes
  std::string Problem;   // why it is not readable
  UINT32 Attributes = 0;
  BYTES Data;
  BYTES Content;  // the whole file, for putting it back
};

VARIABLE_FILE ReadVariableFile(const std::string &Folder, const std::string &FileName);

// Removes a variable file (in efivarfs: deletes the variable, its immutable
// flag cleared first). False with Problem set when it cannot.
bool RemoveVariableFile(const std::string &Folder, const std::string &FileName, std::string *Problem);

bool PathExists(const std::string &Path);

struct RECORDED_IMAGE;
// The JSON of the identity block of a record as the driver takes it (name
// index, image size, the XXH64 as xxhsum prints it, and the file name too
// when WithName): null unless the record is Accepted and has one.
std::string RecordIdentityJson(const RECORDED_IMAGE &Image, bool Accepted, bool WithName);

#endif
