// SPDX-License-Identifier: BSD-2-Clause-Patent
// A wrapper on the runtime SetVariable: the driver calls it through the
// runtime services table, so the table's entry is replaced (and the table's
// checksum brought up to date). The armed fault acts on a call for its
// variable under the capsule vendor GUID; every other call goes through.
// The calls on the driver's variables are counted (the firmware and this
// application write others of their own), and those on its outcome apart.
#include "FaultInjection.h"

namespace {

EFI_GUID mCapsuleVendorGuid = EFI_CAPSULE_VENDOR_GUID;

HARNESS_CONTEXT *mContext = nullptr;
EFI_SET_VARIABLE mFirmwareSetVariable = nullptr;
VARIABLE_FAULT mFault = {};
BOOLEAN mArmed = FALSE;
UINTN mFired = 0;
UINTN mWrites = 0;
UINTN mOutcomeWrites = 0;

BOOLEAN SameText(const CHAR16 *First, const CHAR16 *Second) {
  for (; *First != 0 && *First == *Second; First++, Second++) {
  }
  return *First == *Second;
}

BOOLEAN Matches(const CHAR16 *Name, const EFI_GUID *Guid, UINTN DataSize) {
  return mArmed && mFault.Kind != FaultNone && Name != nullptr && Guid != nullptr &&
         AppEqual(Guid, &mCapsuleVendorGuid, sizeof(EFI_GUID)) && SameText(Name, mFault.Name) &&
         (DataSize == 0) == (mFault.Deletion != FALSE);
}

EFI_STATUS EFIAPI WrappedSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  if (Name != nullptr && SameText(Name, u"CapsuleStorageOutcome")) {
    mOutcomeWrites++;
    mWrites++;
  } else if (Name != nullptr && (SameText(Name, u"CapsuleUpdateDataHDD") || SameText(Name, u"CapsuleUpdateData"))) {
    mWrites++;
  }
  if (Matches(Name, Guid, DataSize)) {
    mFired++;
    switch (mFault.Kind) {
    case FaultFail:
      return mFault.Status;
    case FaultCutBefore:
      CutPower(mContext, mFault.Moment);
    case FaultCutAfter:
      mFirmwareSetVariable(Name, Guid, Attributes, DataSize, Data);
      CutPower(mContext, mFault.Moment);
    default:
      break;
    }
  }
  return mFirmwareSetVariable(Name, Guid, Attributes, DataSize, Data);
}

}  // namespace

VOID InstallVariableWrapper(HARNESS_CONTEXT *Context) {
  mContext = Context;
  if (mFirmwareSetVariable != nullptr) {
    return;
  }
  EFI_RUNTIME_SERVICES *Table = Context->RuntimeServices;
  mFirmwareSetVariable = Table->SetVariable;
  Table->SetVariable = WrappedSetVariable;
  UINT32 Crc = 0;
  Table->Hdr.CRC32 = 0;
  if (!EFI_ERROR(Context->BootServices->CalculateCrc32(Table, Table->Hdr.HeaderSize, &Crc))) {
    Table->Hdr.CRC32 = Crc;
  }
}

VOID ArmVariableFault(const VARIABLE_FAULT *Fault) {
  mArmed = Fault != nullptr;
  if (Fault != nullptr) {
    mFault = *Fault;
  }
  mFired = 0;
}

UINTN VariableFaultCount() { return mFired; }

UINTN VariableWriteCount() { return mWrites; }

UINTN OutcomeWriteCount() { return mOutcomeWrites; }
