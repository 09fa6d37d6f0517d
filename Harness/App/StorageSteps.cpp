// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two halves of the platform's update flow, as the scenarios run them:
// before the reset ops 0 and 3, SaveCapsules, op 9; after it ops 0 and 1,
// LoadCapsules (every restored capsule compared byte for byte), DeleteFile.
#include "HarnessApp.h"

namespace {

EFI_GUID mCapsuleVendorGuid = EFI_CAPSULE_VENDOR_GUID;
constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kRecordSize = 160;
// The XXH64 of the image: the identity block's last field, at 34 + 16.
constexpr UINTN kDigestOffset = 50;

// Sends one operation with both remaining arguments null. Context->Storage must already be set
// when this is called.
EFI_STATUS Control(HARNESS_CONTEXT *Context, INT32 Operation) {
  return Context->Storage->Control(Context->Storage, Operation, nullptr, nullptr);
}

}  // namespace

// The enable protocol has to be installed successfully before op 0 is sent; a failure ends the
// sequence at that step, with its own result line.
BOOLEAN EnableDriver(HARNESS_CONTEXT *Context) {
  if (!ReportStatus(kCheckInstallEnableProtocol, InstallEnableProtocol(Context), EFI_SUCCESS)) {
    return FALSE;
  }
  return ReportStatus(kCheckControl0Enable, Control(Context, CAPSULE_STORAGE_OP_ENABLE), EFI_SUCCESS);
}

BOOLEAN EnableAndPrepare(HARNESS_CONTEXT *Context) {
  return EnableDriver(Context) &&
         ReportStatus(kCheckControl3Prepare, Control(Context, CAPSULE_STORAGE_OP_PREPARE_STORAGE), EFI_SUCCESS);
}

// Prints the header fields as they were loaded, before any comparison, so a capsule that fails its
// check still shows its GUID and size.
VOID ReportCapsuleLine(UINTN Index, const EFI_CAPSULE_HEADER *Capsule) {
  HARNESS_LINE Line;
  LineStart(&Line, "HARNESS-CAPSULE ");
  LineAppendDecimal(&Line, Index);
  LineAppend(&Line, " ");
  LineAppendGuid(&Line, &Capsule->CapsuleGuid);
  LineAppend(&Line, " ");
  LineAppendDecimal(&Line, Capsule->CapsuleImageSize);
  LineEmit(&Line);
}

BOOLEAN SaveTestUpdate(HARNESS_CONTEXT *Context, TEST_UPDATE Update, const char *MakeCheck, const char *SaveCheck) {
  EFI_STATUS Status;
  {
    TEST_CAPSULES Capsules;
    if (!Report(MakeCheck, MakeTestCapsules(Context, &Capsules, Update), TestUpdateDescription(Update))) {
      return FALSE;
    }
    Status = Context->Storage->SaveCapsules(Context->Storage, Capsules.Passed, Capsules.PassedCount);
  }  // the caller's capsules may go once the save has returned
  return ReportStatus(SaveCheck, Status, EFI_SUCCESS);
}

BOOLEAN StoreTestCapsules(HARNESS_CONTEXT *Context) {
  if (!EnableAndPrepare(Context) || !SaveTestUpdate(Context, TestUpdateFirst, kCheckMakeCapsules, kCheckSaveCapsules)) {
    return FALSE;
  }
  ReportStatus(kCheckControl2FileOpen, Control(Context, CAPSULE_STORAGE_OP_QUERY_FILE_OPEN), EFI_SUCCESS);
  return ReportStatus(kCheckControl9Commit, Control(Context, CAPSULE_STORAGE_OP_COMMIT), EFI_SUCCESS);
}

BOOLEAN ReportPendingVariables(HARNESS_CONTEXT *Context) {
  UINT8 Record[kRecordSize + 8];
  UINTN Size = sizeof(Record);
  UINT32 Attributes = 0;
  EFI_STATUS Status = Context->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"CapsuleUpdateDataHDD"),
                                                            &mCapsuleVendorGuid, &Attributes, &Size, Record);
  if (!ReportStatus(kCheckRecordVariablePresent, Status, EFI_SUCCESS)) {
    return FALSE;
  }
  UINT8 Zeros[kRecordSize];
  ZeroBuffer(Zeros, sizeof(Zeros));
  // From offset 34 the identity block: "CSID", major version 1, minor
  // version 0, the name index (0 to 2), the 64-bit size (that at 12 in its
  // low half; a save of 4 GiB or more is refused), the XXH64 of the image at
  // 50 (any value); zeros after it.
  const UINT8 Signature[] = {'C', 'S', 'I', 'D', 1, 0};
  const BOOLEAN ReservedZero = Size == kRecordSize && AppEqual(Record, Zeros, 12) && AppEqual(Record + 32, Zeros, 2) &&
                               AppEqual(Record + 34, Signature, sizeof(Signature)) && Record[40] < 3 &&
                               Record[41] == 0 && AppEqual(Record + 42, Record + 12, 4) &&
                               AppEqual(Record + 46, Zeros, 4) &&
                               AppEqual(Record + kDigestOffset + 8, Zeros, kRecordSize - kDigestOffset - 8);
  HARNESS_LINE Line;
  const BOOLEAN Pass = ReservedZero && Attributes == kVariableAttributes;
  ResultLineStart(&Line, kCheckRecordVariableLayout, Pass);
  LineAppend(&Line, " size ");
  LineAppendDecimal(&Line, Size);
  LineAppend(&Line, " attributes ");
  LineAppendDecimal(&Line, Attributes);
  LineAppend(&Line, ReservedZero ? " reserved zero" : " reserved fields not zero");
  LineEmit(&Line);
  if (Size >= 32) {
    UINT32 ImageSize;
    EFI_GUID PartitionGuid;
    CopyBuffer(&ImageSize, Record + 12, sizeof(ImageSize));
    CopyBuffer(&PartitionGuid, Record + 16, sizeof(PartitionGuid));
    PrintValue("record-image-size", ImageSize);
    PrintGuidValue("record-partition-guid", &PartitionGuid);
  }
  if (Size >= kDigestOffset + 8) {
    UINT64 Digest;
    CopyBuffer(&Digest, Record + kDigestOffset, sizeof(Digest));
    PrintValue("record-name-index", Record[40]);
    PrintDigestValue("record-image-digest", Digest);
  }

  UINT8 CapsuleValue[16];
  Size = sizeof(CapsuleValue);
  Attributes = 0;
  Status = Context->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"CapsuleUpdateData"), &mCapsuleVendorGuid,
                                                 &Attributes, &Size, CapsuleValue);
  if (!ReportStatus(kCheckCapsuleVariablePresent, Status, EFI_SUCCESS)) {
    return FALSE;
  }
  const BOOLEAN CapsuleValueRight = Size == 8 && AppEqual(CapsuleValue, Zeros, 8) && Attributes == kVariableAttributes;
  ResultLineStart(&Line, kCheckCapsuleVariableValue, CapsuleValueRight);
  LineAppend(&Line, " size ");
  LineAppendDecimal(&Line, Size);
  LineAppend(&Line, " attributes ");
  LineAppendDecimal(&Line, Attributes);
  LineEmit(&Line);
  return Pass && CapsuleValueRight;
}

// Loads the stored capsules, compares each with test capsule Index of
// Update, and deletes the file.
static BOOLEAN LoadTestCapsules(HARNESS_CONTEXT *Context, UINTN ExpectedCount, TEST_UPDATE Update) {
  VOID *Capsules[CAPSULE_STORAGE_MAX_CAPSULES];
  UINTN Count = CAPSULE_STORAGE_MAX_CAPSULES;
  if (!ReportStatus(kCheckLoadCapsules, Context->Storage->LoadCapsules(Context->Storage, Capsules, &Count),
                    EFI_SUCCESS)) {
    return FALSE;
  }
  HARNESS_LINE Line;
  ResultLineStart(&Line, kCheckCapsuleCount, Count == ExpectedCount);
  LineAppend(&Line, " ");
  LineAppendDecimal(&Line, Count);
  if (Count != ExpectedCount) {
    LineAppend(&Line, " (expected ");
    LineAppendDecimal(&Line, ExpectedCount);
    LineAppend(&Line, ")");
  }
  LineEmit(&Line);
  BOOLEAN AllMatch = Count == ExpectedCount;
  for (UINTN Index = 0; Index < Count && Index < ExpectedCount; Index++) {
    const EFI_CAPSULE_HEADER *Capsule = static_cast<const EFI_CAPSULE_HEADER *>(Capsules[Index]);
    ReportCapsuleLine(Index, Capsule);

    HARNESS_LINE Why;
    LineStart(&Why, "");
    const BOOLEAN Match = TestCapsuleMatches(Index, Capsule, &Why, Update);
    // The name with its "N" replaced by the capsule's index.
    char Check[sizeof(kCheckCapsuleBytes)];
    CopyBuffer(Check, kCheckCapsuleBytes, sizeof(Check));
    for (char &Letter : Check) {
      Letter = Letter == 'N' ? static_cast<char>('0' + Index) : Letter;
    }
    ResultLineStart(&Line, Check, Match);
    LineAppend(&Line, " ");
    if (Match) {
      LineAppendDecimal(&Line, TestCapsuleSize(Index, Update));
      LineAppend(&Line, " bytes equal");
    } else {
      Why.Text[Why.Length] = 0;
      LineAppendChar16(&Line, Why.Text);
    }
    LineEmit(&Line);
    AllMatch = AllMatch && Match;
  }
  const BOOLEAN Deleted = ReportStatus(kCheckDeleteFile, Context->Storage->DeleteFile(Context->Storage), EFI_SUCCESS);
  return AllMatch && Deleted;
}

BOOLEAN RestoreTestCapsules(HARNESS_CONTEXT *Context, UINTN ExpectedCount, TEST_UPDATE Update) {
  if (!EnableDriver(Context)) {
    return FALSE;
  }
  // "restore-op3-first=yes": the platform prepares storage for a save before
  // it restores, as some do; op 1 must still keep to the recorded partition.
  if (AsciiEqual(ConfigValue(Context, "restore-op3-first", "no"), "yes") &&
      !ReportStatus(kCheckControl3Prepare, Control(Context, CAPSULE_STORAGE_OP_PREPARE_STORAGE), EFI_SUCCESS)) {
    return FALSE;
  }
  if (!ReportStatus(kCheckControl1Restore, Control(Context, CAPSULE_STORAGE_OP_RESTORE_STORAGE), EFI_SUCCESS)) {
    return FALSE;
  }
  return LoadRestoredTestCapsules(Context, ExpectedCount, Update);
}

BOOLEAN LoadRestoredTestCapsules(HARNESS_CONTEXT *Context, UINTN ExpectedCount, TEST_UPDATE Update) {
  // Op 1 consumes the record: it is gone before anything is loaded.
  UINT8 Probe[kRecordSize];
  UINTN ProbeSize = sizeof(Probe);
  ReportStatus(kCheckRecordDeleted,
               Context->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"CapsuleUpdateDataHDD"), &mCapsuleVendorGuid,
                                                     nullptr, &ProbeSize, Probe),
               EFI_NOT_FOUND);

  return LoadTestCapsules(Context, ExpectedCount, Update);
}

VOID RestoreWhatIsStaged(HARNESS_CONTEXT *Context) {
  if (!FindDriverFromFlash(Context) || !EnableDriver(Context)) {
    return;
  }
  CAPSULE_STORAGE_PROTOCOL *Storage = Context->Storage;
  const EFI_STATUS Restore = Control(Context, CAPSULE_STORAGE_OP_RESTORE_STORAGE);
  PrintValue("restore-status", Restore);
  if (EFI_ERROR(Restore)) {
    return;
  }
  VOID *Capsules[CAPSULE_STORAGE_MAX_CAPSULES] = {};
  UINTN Count = CAPSULE_STORAGE_MAX_CAPSULES;
  const EFI_STATUS Load = Storage->LoadCapsules(Storage, Capsules, &Count);
  PrintValue("load-status", Load);
  PrintValue("capsule-count", EFI_ERROR(Load) ? 0 : Count);
  for (UINTN Index = 0; !EFI_ERROR(Load) && Index < Count; Index++) {
    ReportCapsuleLine(Index, static_cast<const EFI_CAPSULE_HEADER *>(Capsules[Index]));
  }
  // Called after a failed load too, as a platform that cleans up does.
  PrintValue("delete-status", Storage->DeleteFile(Storage));
}
