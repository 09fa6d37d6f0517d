/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The harness application: plays the platform's capsule update flow in real
// firmware and reports each check as one machine-readable console line:
//   HARNESS-RESULT <check> PASS|FAIL <details>
//   HARNESS-VALUE <name> <value>        (a value the host compares itself)
//   HARNESS-BOOT <n>, HARNESS-END <n> <shutdown|reset>
// It reaches the driver only through CAPSULE_STORAGE_PROTOCOL.
#ifndef HARNESS_APP_H_
#define HARNESS_APP_H_

#include <Uefi/Uefi.h>

#include <CapsuleStorageProtocol.h>
#include <Harness/App/CheckNames.h>
#include <Library/FirmwareServices/FileHandle.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>

// How a boot ends.
enum HARNESS_END { HarnessEndShutdown, HarnessEndColdReset };

// What the host put in \HARNESS\SCENARIO.TXT ("key=value" lines, ASCII).
#define HARNESS_CONFIG_MAX_ENTRIES 8
#define HARNESS_CONFIG_MAX_TEXT 64
struct HARNESS_CONFIG_ENTRY {
  char Key[HARNESS_CONFIG_MAX_TEXT];
  char Value[HARNESS_CONFIG_MAX_TEXT];
};
struct HARNESS_CONFIG {
  HARNESS_CONFIG_ENTRY Entries[HARNESS_CONFIG_MAX_ENTRIES];
  UINTN Count;
};

struct HARNESS_CONTEXT {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *OwnVolume;  // the partition the harness was started from
  UINTN Boot;                                  // 1 for the first boot of a scenario run
  HARNESS_CONFIG Config;
  CAPSULE_STORAGE_PROTOCOL *Storage;  // NULL until the driver is started
};

// A scenario: one function per scenario, called on every boot of a run; it
// looks at Context->Boot and says how the boot ends.
typedef HARNESS_END (*HARNESS_SCENARIO_FUNCTION)(HARNESS_CONTEXT *Context);
struct HARNESS_SCENARIO {
  const char *Name;
  HARNESS_SCENARIO_FUNCTION Run;
};
extern const HARNESS_SCENARIO mHarnessScenarios[];
extern const UINTN mHarnessScenarioCount;

// Console.cpp: lines are built in a fixed buffer and written whole.
struct HARNESS_LINE {
  CHAR16 Text[120];
  UINTN Length;
};
VOID ConsoleStart(EFI_SYSTEM_TABLE *SystemTable);
VOID ConsoleUseSerialPort();  // after ExitBootServices: write COM1 directly
VOID LineStart(HARNESS_LINE *Line, const char *Text);
VOID LineAppend(HARNESS_LINE *Line, const char *Text);
VOID LineAppendChar16(HARNESS_LINE *Line, const CHAR16 *Text);
VOID LineAppendDecimal(HARNESS_LINE *Line, UINT64 Value);
VOID LineAppendHex(HARNESS_LINE *Line, UINT64 Value);
VOID LineAppendGuid(HARNESS_LINE *Line, const EFI_GUID *Guid);
VOID LineAppendStatus(HARNESS_LINE *Line, EFI_STATUS Status);
// Actual's name, and " (expected <Expected>)" when they differ.
VOID LineAppendStatusAgainst(HARNESS_LINE *Line, EFI_STATUS Actual, EFI_STATUS Expected);
VOID LineEmit(HARNESS_LINE *Line);
VOID PrintText(const char *Text);
VOID PrintValue(const char *Name, UINT64 Value);
VOID PrintGuidValue(const char *Name, const EFI_GUID *Guid);
// HARNESS-VALUE <Name> <16 hex digits>: a 64-bit digest as xxhsum writes it.
VOID PrintDigestValue(const char *Name, UINT64 Digest);
// Starts "HARNESS-RESULT <Check> PASS|FAIL"; the caller appends " <details>".
VOID ResultLineStart(HARNESS_LINE *Line, const char *Check, BOOLEAN Pass);
// HARNESS-RESULT <Check> PASS|FAIL <Details>; returns Pass.
BOOLEAN Report(const char *Check, BOOLEAN Pass, const char *Details);
// "boot-number" FAIL for a boot the scenario has no part for; ends the run.
HARNESS_END UnexpectedBoot(HARNESS_CONTEXT *Context);
// HARNESS-RESULT <Check> PASS|FAIL <Actual> (expected <Expected>) for a status.
BOOLEAN ReportStatus(const char *Check, EFI_STATUS Actual, EFI_STATUS Expected);

// AppMemory.cpp
VOID *AppAllocate(HARNESS_CONTEXT *Context, UINTN Size);
VOID AppFree(HARNESS_CONTEXT *Context, VOID *Buffer);
// Copies, fills and comparisons are the support library's (CopyBuffer,
// ZeroBuffer, CompareBuffer); AppEqual is CompareBuffer as a condition.
inline BOOLEAN AppEqual(const VOID *First, const VOID *Second, UINTN Length) {
  return CompareBuffer(First, Second, Length) == 0;
}
UINTN AsciiLength(const char *Text);
BOOLEAN AsciiEqual(const char *First, const char *Second);

// HarnessFiles.cpp: files on the harness's own partition.
EFI_STATUS OpenOwnVolume(HARNESS_CONTEXT *Context);
// Path in the harness's own volume, opened in Mode (the root handle is closed again).
EFI_STATUS OpenOwnFile(HARNESS_CONTEXT *Context, const CHAR16 *Path, UINT64 Mode, FILE_HANDLE *File);
// The whole of an open file in a new pool buffer with a NUL byte after its
// Size bytes; *Buffer is the caller's on success, NULL otherwise.
EFI_STATUS ReadWholeFile(HARNESS_CONTEXT *Context, EFI_FILE_PROTOCOL *File, VOID **Buffer, UINTN *Size);
// OpenOwnFile for reading, then ReadWholeFile.
EFI_STATUS ReadOwnFile(HARNESS_CONTEXT *Context, const CHAR16 *Path, VOID **Buffer, UINTN *Size);
EFI_STATUS ReadScenarioConfig(HARNESS_CONTEXT *Context);
const char *ConfigValue(const HARNESS_CONTEXT *Context, const char *Key, const char *Default);

// The driver's protocol GUID (DriverLoader.cpp).
extern EFI_GUID gStorageProtocolGuid;

// DriverLoader.cpp: load and start \EFI\BOOT\CapsuleStorage.efi, locate its
// protocol, and check revision and availability. FALSE when any step failed.
BOOLEAN StartCapsuleStorageDriver(HARNESS_CONTEXT *Context);
// Reads, loads and starts \EFI\BOOT\CapsuleStorage.efi; TRUE when the start
// returned ExpectedStart.
BOOLEAN LoadDriverImage(HARNESS_CONTEXT *Context, EFI_STATUS ExpectedStart);
// Locates the protocol, checks revision and availability, sets Context->Storage.
BOOLEAN LocateCapsuleStorageProtocol(HARNESS_CONTEXT *Context);
// For "driver=running": the driver the DXE dispatcher started from the
// firmware volume, its one protocol instance, located into Context.
BOOLEAN FindDriverFromFlash(HARNESS_CONTEXT *Context);
EFI_STATUS InstallEnableProtocol(HARNESS_CONTEXT *Context);

// LoadOptions.cpp: FilePath on the harness's own partition as a whole device
// path (the partition's path, a file path node, the end node), in a buffer
// the caller frees with AppFree; a Driver#### option naming such a file, and
// DriverOrder.
EFI_STATUS OwnFileDevicePath(HARNESS_CONTEXT *Context, const CHAR16 *FilePath, EFI_DEVICE_PATH_PROTOCOL **Path,
                             UINTN *PathSize);
EFI_STATUS WriteDriverOption(HARNESS_CONTEXT *Context, UINT16 Number, const CHAR16 *FilePath);
EFI_STATUS WriteDriverOrder(HARNESS_CONTEXT *Context, const UINT16 *Numbers, UINTN Count);

// KeyEnrolment.cpp: in setup mode, writes the test keys the host left in
// \HARNESS\KEYS\ (db, KEK, PK), reporting each; FALSE at the first that fails.
BOOLEAN EnrolTestKeys(HARNESS_CONTEXT *Context);
// "secure-boot-enforced": SecureBoot reads 1 and SetupMode 0.
BOOLEAN ReportSecureBootEnforced(HARNESS_CONTEXT *Context);

// FlashScenarios.cpp: the driver the firmware started, from its firmware
// volume file or from \EFI\BOOT\CapsuleStorage.efi: exactly one such loaded
// image in runtime code, one protocol instance, revision and availability.
enum DRIVER_ORIGIN { DriverFromFirmwareVolume, DriverFromFile };
BOOLEAN FindRunningDriver(HARNESS_CONTEXT *Context, DRIVER_ORIGIN Origin);
// On boot StoreBoot: stores and resets; on a later boot: restores and shuts down.
HARNESS_END StoreOrRestore(HARNESS_CONTEXT *Context, UINTN StoreBoot);

// RuntimeScenario.cpp: ends boot services with a memory map read just
// before; on success the console must no longer be used (ConsoleUseSerialPort).
struct HARNESS_MEMORY_MAP {
  EFI_MEMORY_DESCRIPTOR *Map;
  UINTN Capacity;
  UINTN Size;
  UINTN Key;
  UINTN DescriptorSize;
  UINT32 DescriptorVersion;
};
EFI_STATUS HarnessExitBootServices(HARNESS_CONTEXT *Context, HARNESS_MEMORY_MAP *Map);

// TestCapsules.cpp: the capsules the scenarios store, generated by a fixed
// rule that the host side repeats independently. Each update is one set.
enum TEST_UPDATE {
  TestUpdateFirst,   // capsules 0 to 2 passed, the display companion 3 right behind capsule 2
  TestUpdateSecond,  // the same sizes and layout, other GUIDs and bytes: a later update
  TestUpdateLspc,    // capsule 0 alone, its GUID beginning with the bytes "LSPC", no companion
};
#define TEST_CAPSULE_COUNT 3  // passed by the caller at most; the companion follows the last
#define TEST_STORED_COUNT 4   // stored at most: the three plus the companion
// The capsules' buffers go with the TEST_CAPSULES that holds them.
struct TEST_CAPSULES {
  EFI_CAPSULE_HEADER *Passed[TEST_CAPSULE_COUNT];
  UINTN PassedCount;
  POOL_BUFFER<UINT8> Allocations[TEST_CAPSULE_COUNT];
};
// Fills a TEST_CAPSULES that holds none yet with the capsules of Update;
// FALSE when the pool runs out (what was made goes with it).
BOOLEAN MakeTestCapsules(HARNESS_CONTEXT *Context, TEST_CAPSULES *Capsules, TEST_UPDATE Update = TestUpdateFirst);
UINTN TestPassedCount(TEST_UPDATE Update);
UINTN TestStoredCount(TEST_UPDATE Update);
// The make-capsules check's details for Update.
const char *TestUpdateDescription(TEST_UPDATE Update);
UINT32 TestCapsuleSize(UINTN Index, TEST_UPDATE Update = TestUpdateFirst);
// TRUE when Capsule holds exactly the bytes of stored capsule Index of Update.
BOOLEAN TestCapsuleMatches(UINTN Index, const EFI_CAPSULE_HEADER *Capsule, HARNESS_LINE *Why,
                           TEST_UPDATE Update = TestUpdateFirst);

// StorageSteps.cpp: the steps of the update flow that several scenarios share.
// Each reports its own result lines and returns FALSE when the flow cannot go on.
// Installs the enabling protocol and runs op 0 (and op 3), reporting each
// step; FALSE at the first step that does not succeed.
BOOLEAN EnableDriver(HARNESS_CONTEXT *Context);
BOOLEAN EnableAndPrepare(HARNESS_CONTEXT *Context);
// The HARNESS-CAPSULE line of one restored capsule: index, GUID and size.
VOID ReportCapsuleLine(UINTN Index, const EFI_CAPSULE_HEADER *Capsule);
// Makes the capsules of Update and saves them: MakeCheck, then SaveCheck
// against EFI_SUCCESS.
BOOLEAN SaveTestUpdate(HARNESS_CONTEXT *Context, TEST_UPDATE Update, const char *MakeCheck, const char *SaveCheck);
// Ops 0 and 3, the first update saved, ops 2 and 9.
BOOLEAN StoreTestCapsules(HARNESS_CONTEXT *Context);
BOOLEAN ReportPendingVariables(HARNESS_CONTEXT *Context);
// Restores after the reset (ops 0 and 1) and expects test capsules 0 to
// ExpectedCount - 1 of Update.
BOOLEAN RestoreTestCapsules(HARNESS_CONTEXT *Context, UINTN ExpectedCount, TEST_UPDATE Update = TestUpdateFirst);
// What follows a successful op 1: the record is gone, the load hands out
// test capsules 0 to ExpectedCount - 1 of Update byte for byte, DeleteFile.
BOOLEAN LoadRestoredTestCapsules(HARNESS_CONTEXT *Context, UINTN ExpectedCount, TEST_UPDATE Update);
// A restore boot as a platform runs it, whatever the record and the disk
// hold, judging nothing: the driver found in flash and enabled, op 1, and
// after a successful op 1 LoadCapsules (each capsule handed out listed) and
// DeleteFile. Each status is printed as a value (restore-status,
// load-status, capsule-count, delete-status) for the host to judge.
VOID RestoreWhatIsStaged(HARNESS_CONTEXT *Context);

// SystemPartitions.cpp: "esp-count" and one "esp-<i>" value per system
// partition handle, in the firmware's order; the file system of the system
// partition on the disk at PCI device PciDevice, whose controller it
// connects first (nullptr: none).
BOOLEAN ReportSystemPartitions(HARNESS_CONTEXT *Context);
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *SystemPartitionAt(HARNESS_CONTEXT *Context, UINT8 PciDevice);

#endif
