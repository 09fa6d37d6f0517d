/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// What the firmware reports to the operating system about the capsules it
// processed: the EFI System Resource Table as Linux shows it in sysfs
// (entries/entryN/fw_class, last_attempt_status, ...) and the capsule result
// variables Capsule####, CapsuleMax and CapsuleLast (UEFI's
// EFI_CAPSULE_RESULT_VARIABLE_HEADER) in efivarfs form. Read-only.
#ifndef FIRMWARE_RESULTS_H_
#define FIRMWARE_RESULTS_H_

#include "ToolSupport.h"

#include <string>
#include <vector>

extern const char kDefaultEsrtFolder[];

struct ESRT_ENTRY {
  std::string Name;  // "entry0"
  EFI_GUID FwClass = {};
  UINT32 FwType = 0;
  UINT32 FwVersion = 0;
  UINT32 LowestSupportedFwVersion = 0;
  UINT32 CapsuleFlags = 0;
  UINT32 LastAttemptVersion = 0;
  UINT32 LastAttemptStatus = 0;
};

// The entries below Folder/entries, in name order; none when Folder does
// not exist. An entry whose files cannot be read is skipped and named in
// Problems.
std::vector<ESRT_ENTRY> ReadEsrt(const std::string &Folder, std::vector<std::string> *Problems);

// EFI_CAPSULE_RESULT_VARIABLE_HEADER, 48 bytes.
struct CAPSULE_RESULT_VARIABLE_HEADER {
  UINT32 VariableTotalSize;
  UINT32 Reserved;
  EFI_GUID CapsuleGuid;
  EFI_TIME CapsuleProcessed;
  EFI_STATUS CapsuleStatus;
};
static_assert(sizeof(CAPSULE_RESULT_VARIABLE_HEADER) == 48, "the result header is 48 bytes");
static_assert(offsetof(CAPSULE_RESULT_VARIABLE_HEADER, CapsuleGuid) == 8, "CapsuleGuid");
static_assert(offsetof(CAPSULE_RESULT_VARIABLE_HEADER, CapsuleProcessed) == 24, "CapsuleProcessed");
static_assert(offsetof(CAPSULE_RESULT_VARIABLE_HEADER, CapsuleStatus) == 40, "CapsuleStatus");

// EFI_CAPSULE_RESULT_VARIABLE_FMP, behind the header of a result for a
// firmware-management capsule; the two strings follow it.
struct CAPSULE_RESULT_VARIABLE_FMP {
  UINT16 Version;
  UINT8 PayloadIndex;
  UINT8 UpdateImageIndex;
  EFI_GUID UpdateImageTypeId;
};
static_assert(sizeof(CAPSULE_RESULT_VARIABLE_FMP) == 20, "the FMP part is 20 bytes before its strings");
static_assert(offsetof(CAPSULE_RESULT_VARIABLE_FMP, UpdateImageTypeId) == 4, "UpdateImageTypeId");

struct CAPSULE_RESULT {
  std::string Name;  // "Capsule0002"
  UINT32 Index = 0;
  CAPSULE_RESULT_VARIABLE_HEADER Header = {};
  bool Fmp = false;
  CAPSULE_RESULT_VARIABLE_FMP FmpPart = {};
  std::string CapsuleFileName;
  std::string CapsuleTarget;
};

struct CAPSULE_RESULTS {
  std::string Max;                      // the name CapsuleMax holds, or empty
  std::string Last;                     // the name CapsuleLast holds, or empty
  std::vector<CAPSULE_RESULT> Results;  // in index order
};

// The result variables in the efivarfs folder. A variable too short for
// its header, or whose VariableTotalSize disagrees with its size, is left
// out and named in Problems.
CAPSULE_RESULTS ReadCapsuleResults(const std::string &Efivars, std::vector<std::string> *Problems);

// The newest result for Guid: walking back from CapsuleLast through the
// ring of Capsule0000..CapsuleMax when CapsuleLast names one, else the
// latest CapsuleProcessed time. nullptr when none matches.
const CAPSULE_RESULT *NewestResultFor(const CAPSULE_RESULTS &Results, const EFI_GUID &Guid);

// The ESRT entry whose fw_class is Guid, or nullptr.
const ESRT_ENTRY *EsrtEntryFor(const std::vector<ESRT_ENTRY> &Entries, const EFI_GUID &Guid);

// "success", "unsuccessful", ... for last_attempt_status.
std::string LastAttemptStatusText(UINT32 Status);
// "system firmware", ... for fw_type.
std::string FirmwareTypeText(UINT32 Type);
// "2026-12-25T17:04:00" (nanoseconds and the zone kept apart).
std::string TimeText(const EFI_TIME &Time);
// The zone in minutes, or "unspecified" (EFI_UNSPECIFIED_TIMEZONE, 0x07FF).
bool TimeZoneSpecified(const EFI_TIME &Time);

extern const EFI_GUID gEfiFmpCapsuleGuid;
extern const EFI_GUID gEfiCapsuleReportGuid;

#endif
