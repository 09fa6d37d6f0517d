// SPDX-License-Identifier: BSD-2-Clause-Patent
// Secure Boot test keys, enrolled while the firmware is in setup mode. The
// host made a PK, a KEK and a db key for this run and wrote each variable as
// an authenticated-variable file (.auth) into \HARNESS\KEYS\. They go in as
// db, KEK, PK: the PK ends setup mode at once, and from the next boot on the
// firmware verifies every image it loads against db.
#include "HarnessApp.h"

namespace {

EFI_GUID mImageSecurityDatabaseGuid = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
constexpr UINT32 kKeyVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                          EFI_VARIABLE_RUNTIME_ACCESS |
                                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT8 kModeUnreadable = 0xFF;
constexpr UINT8 kAnyMode = 0xFE;  // expected: whatever the firmware says

struct KEY_VARIABLE {
  const char *Check;
  const CHAR16 *Name;
  EFI_GUID *Vendor;
  const CHAR16 *File;
};
const KEY_VARIABLE kKeyVariables[] = {
    {"enrol-db", u"db", &mImageSecurityDatabaseGuid, u"\\HARNESS\\KEYS\\db.auth"},
    {"enrol-kek", u"KEK", &gEfiGlobalVariableGuid, u"\\HARNESS\\KEYS\\KEK.auth"},
    {"enrol-pk", u"PK", &gEfiGlobalVariableGuid, u"\\HARNESS\\KEYS\\PK.auth"},
};

// The one-byte status variable Name ("SecureBoot", "SetupMode"), or
// kModeUnreadable when it is missing or not one byte.
UINT8 ReadModeVariable(HARNESS_CONTEXT *Context, const CHAR16 *Name) {
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  const EFI_STATUS Status = Context->RuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid,
                                                                  nullptr, &Size, &Value);
  return EFI_ERROR(Status) || Size != sizeof(Value) ? kModeUnreadable : Value;
}

// HARNESS-RESULT <Check>: SecureBoot and SetupMode read as expected (or
// anything, for kAnyMode); both values are printed.
BOOLEAN ReportModes(HARNESS_CONTEXT *Context, const char *Check, UINT8 SecureBoot, UINT8 SetupMode) {
  const UINT8 ActualSecureBoot = ReadModeVariable(Context, u"SecureBoot");
  const UINT8 ActualSetupMode = ReadModeVariable(Context, u"SetupMode");
  const BOOLEAN Pass = (SecureBoot == kAnyMode || ActualSecureBoot == SecureBoot) && ActualSetupMode == SetupMode;
  HARNESS_LINE Line;
  ResultLineStart(&Line, Check, Pass);
  LineAppend(&Line, " SecureBoot ");
  LineAppendDecimal(&Line, ActualSecureBoot);
  LineAppend(&Line, " SetupMode ");
  LineAppendDecimal(&Line, ActualSetupMode);
  if (!Pass) {
    LineAppend(&Line, " (expected SecureBoot ");
    if (SecureBoot == kAnyMode) {
      LineAppend(&Line, "any");
    } else {
      LineAppendDecimal(&Line, SecureBoot);
    }
    LineAppend(&Line, " SetupMode ");
    LineAppendDecimal(&Line, SetupMode);
    LineAppend(&Line, ")");
  }
  LineEmit(&Line);
  return Pass;
}

}  // namespace

BOOLEAN EnrolTestKeys(HARNESS_CONTEXT *Context) {
  if (!ReportModes(Context, "setup-mode-before", 0, 1)) {
    return FALSE;
  }
  for (const KEY_VARIABLE &Key : kKeyVariables) {
    VOID *Read = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadOwnFile(Context, Key.File, &Read, &Size);
    POOL_BUFFER<VOID> Data(Read);
    if (!EFI_ERROR(Status)) {
      Status = Context->RuntimeServices->SetVariable(const_cast<CHAR16 *>(Key.Name), Key.Vendor, kKeyVariableAttributes,
                                                     Size, Data.Get());
    }
    if (!ReportStatus(Key.Check, Status, EFI_SUCCESS)) {
      return FALSE;
    }
  }
  // Setup mode ends with the PK. OVMF shows SecureBoot 1 at once; when
  // images are verified is what the next boot checks.
  return ReportModes(Context, "setup-mode-after", kAnyMode, 0);
}

BOOLEAN ReportSecureBootEnforced(HARNESS_CONTEXT *Context) {
  return ReportModes(Context, "secure-boot-enforced", 1, 0);
}
