/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The names of the checks every scenario's host side expects, and their
// groups in the order a boot reports them. The host reads this file
// (Harness/harness/checks.py): a name or a group is written here only.
// "N" in a name stands for a capsule's index, once for each test capsule.
#ifndef HARNESS_CHECK_NAMES_H_
#define HARNESS_CHECK_NAMES_H_

// Every boot, before its scenario runs.
constexpr char kCheckScenarioFile[] = "scenario-file";
constexpr char kCheckReadDriverImage[] = "read-driver-image";
constexpr char kCheckLoadDriver[] = "load-driver";
constexpr char kCheckStartDriver[] = "start-driver";
constexpr char kCheckLocateProtocol[] = "locate-protocol";
constexpr char kCheckRevision[] = "revision";
constexpr char kCheckIsAvailable[] = "is-available";

// Storing the test capsules.
constexpr char kCheckInstallEnableProtocol[] = "install-enable-protocol";
constexpr char kCheckControl0Enable[] = "control-0-enable";
constexpr char kCheckControl3Prepare[] = "control-3-prepare";
constexpr char kCheckMakeCapsules[] = "make-capsules";
constexpr char kCheckSaveCapsules[] = "save-capsules";
constexpr char kCheckControl2FileOpen[] = "control-2-file-open";
constexpr char kCheckControl9Commit[] = "control-9-commit";

// The pending-update variables, and restoring.
constexpr char kCheckRecordVariablePresent[] = "record-variable-present";
constexpr char kCheckRecordVariableLayout[] = "record-variable-layout";
constexpr char kCheckCapsuleVariablePresent[] = "capsule-variable-present";
constexpr char kCheckCapsuleVariableValue[] = "capsule-variable-value";
constexpr char kCheckControl1Restore[] = "control-1-restore";
constexpr char kCheckRecordDeleted[] = "record-deleted";
constexpr char kCheckLoadCapsules[] = "load-capsules";
constexpr char kCheckCapsuleCount[] = "capsule-count";
constexpr char kCheckCapsuleBytes[] = "capsule-N-bytes";
constexpr char kCheckDeleteFile[] = "delete-file";

constexpr const char *const kStartChecks[] = {kCheckScenarioFile, kCheckReadDriverImage, kCheckLoadDriver,
                                              kCheckStartDriver,  kCheckLocateProtocol,  kCheckRevision,
                                              kCheckIsAvailable};
constexpr const char *const kStoreChecks[] = {kCheckInstallEnableProtocol, kCheckControl0Enable, kCheckControl3Prepare,
                                              kCheckMakeCapsules,          kCheckSaveCapsules,   kCheckControl2FileOpen,
                                              kCheckControl9Commit};
constexpr const char *const kVariableChecks[] = {kCheckRecordVariablePresent, kCheckRecordVariableLayout,
                                                 kCheckCapsuleVariablePresent, kCheckCapsuleVariableValue};
constexpr const char *const kRestoreChecks[] = {
    kCheckRecordVariablePresent, kCheckRecordVariableLayout, kCheckCapsuleVariablePresent, kCheckCapsuleVariableValue,
    kCheckInstallEnableProtocol, kCheckControl0Enable,       kCheckControl1Restore,        kCheckRecordDeleted,
    kCheckLoadCapsules,          kCheckCapsuleCount,         kCheckCapsuleBytes,           kCheckDeleteFile};

#endif
