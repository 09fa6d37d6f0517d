/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* CAPSULE_STORAGE_PROTOCOL: keeps update capsules on a GPT EFI system
   partition across a platform reset. Plain C, for the platform's capsule
   update flow.

   Before the reset: Control(0), Control(3), SaveCapsules, Control(9).
   After the reset:  Control(0), Control(1), LoadCapsules, DeleteFile.

   Like the platform's own protocol headers, this one includes nothing: the
   includer provides the standard UEFI types first (VOID, INT32, UINT64,
   UINTN, EFI_STATUS, EFI_GUID, EFI_TIME, EFI_CAPSULE_HEADER, EFIAPI), from the
   platform's base-type header. The GUIDs come as initializers; the consumer
   defines its own variables from them, for example
     EFI_GUID gCapsuleStorageProtocolGuid = CAPSULE_STORAGE_PROTOCOL_GUID;

   Phases:
   - Control(3) belongs to the boot device selection phase: it connects the
     controllers, runs the DXE dispatcher and waits a second.
   - Control(0), Control(1) and LoadCapsules are meant for before the
     platform processes capsules.
   - The enabling protocol may be installed after the driver starts:
     Control(0) fails until it is there and succeeds on a later call.
   - LoadCapsules called again, with no SaveCapsules or DeleteFile in
     between, hands out the same pointers into the same copy again.
   - Once boot services end (ExitBootServices, whether or not
     SetVirtualAddressMap follows) every operation, IsAvailable included,
     returns EFI_UNSUPPORTED.
   - A second copy of the driver image returns EFI_ALREADY_STARTED from its
     entry and installs nothing. */
#ifndef CAPSULE_STORAGE_PROTOCOL_H_
#define CAPSULE_STORAGE_PROTOCOL_H_

/* {1C2B04A1-2C42-4D3B-D080-6A65335005E4}: the protocol the driver installs. */
#define CAPSULE_STORAGE_PROTOCOL_GUID \
  {0x1C2B04A1, 0x2C42, 0x4D3B, {0xD0, 0x80, 0x6A, 0x65, 0x33, 0x50, 0x05, 0xE4}}

/* {0B7646A4-6B44-4332-8588-C8998117F2EF}: installed by another platform
   component; its presence enables the driver (Control op 0). Only located,
   its interface is never used. */
#define CAPSULE_STORAGE_ENABLE_GUID \
  {0x0B7646A4, 0x6B44, 0x4332, {0x85, 0x88, 0xC8, 0x99, 0x81, 0x17, 0xF2, 0xEF}}

/* Name of the driver's file in a platform's DXE firmware volume. */
#define CAPSULE_STORAGE_FILE_GUID \
  {0x8CFC5F60, 0x5917, 0x4691, {0xA0, 0xBC, 0xBA, 0x57, 0x2C, 0x00, 0x64, 0xAF}}

#define CAPSULE_STORAGE_PROTOCOL_REVISION 0x1001

/* Control op codes. */
#define CAPSULE_STORAGE_OP_ENABLE 0
#define CAPSULE_STORAGE_OP_RESTORE_STORAGE 1
#define CAPSULE_STORAGE_OP_QUERY_FILE_OPEN 2
#define CAPSULE_STORAGE_OP_PREPARE_STORAGE 3
/* Ops 4 and 7 answer the same question as op 2. */
#define CAPSULE_STORAGE_OP_QUERY_FILE_OPEN_4 4
#define CAPSULE_STORAGE_OP_QUERY_FILE_OPEN_7 7
#define CAPSULE_STORAGE_OP_QUERY_ENABLED 8
#define CAPSULE_STORAGE_OP_COMMIT 9

/* {B478D75E-AE8C-4781-A8C1-12233407D377}: the vendor GUID of the outcome
   variable below. */
#define CAPSULE_STORAGE_OUTCOME_GUID \
  {0xB478D75E, 0xAE8C, 0x4781, {0xA8, 0xC1, 0x12, 0x23, 0x34, 0x07, 0xD3, 0x77}}
#define CAPSULE_STORAGE_OUTCOME_VARIABLE_NAME L"CapsuleStorageOutcome"

/* The variable "CapsuleStorageOutcome" (non-volatile, boot and runtime
   access) tells what became of the last update the driver was asked to
   restore. The driver writes it only while boot services run, and only in a
   boot in which op 1 found a record:
   - op 1 writes it once the record was read (restored or refused), with
     the record's identity, op 1's status and the firmware's time;
   - the first LoadCapsules after a successful op 1 whose answer is final
     (a success, or any failure but an array too small for the capsules)
     adds the load's status, the capsules handed out and what the file
     held; a later load is added only when it succeeds after a noted
     failure;
   - the first DeleteFile after a successful op 1 adds its status.
   A restore boot writes it at most four times, three when nothing fails; a
   boot without a record never. A record op 1 keeps (malformed, of a newer
   format, or not deletable) is noted only when the variable does not hold
   that same refusal already, so a kept record costs no write per boot. A
   failed write of the outcome changes no operation's status.
   capsule-tool writes it too when it stages an update from the OS (Writer
   2, with the staged identity and the OS's time in UTC), so that a staged
   update not yet restored can be told from one restored.
   Versions as in the record's identity block: a later minor version only
   appends fields; a reader that does not know the major version ignores
   the variable. Statuses are stored as 64-bit values, error bit 63. */
#define CAPSULE_STORAGE_OUTCOME_SIGNATURE 0x434F5343u /* "CSOC" */
#define CAPSULE_STORAGE_OUTCOME_MAJOR_VERSION 1
#define CAPSULE_STORAGE_OUTCOME_MINOR_VERSION 0

/* Writer */
#define CAPSULE_STORAGE_OUTCOME_BY_DRIVER 1 /* a restore boot */
#define CAPSULE_STORAGE_OUTCOME_BY_STAGE 2  /* capsule-tool staged it; no restore since */

/* Flags */
#define CAPSULE_STORAGE_OUTCOME_IDENTITY 0x01  /* NameIndex and ImageDigest known, ImageSize whole */
#define CAPSULE_STORAGE_OUTCOME_PARTITION 0x02 /* PartitionGuid and ImageSize known */
#define CAPSULE_STORAGE_OUTCOME_TIME 0x04      /* Time is set; without it GetTime failed */
#define CAPSULE_STORAGE_OUTCOME_RESTORE_RAN 0x10 /* RestoreStatus holds op 1's status */
#define CAPSULE_STORAGE_OUTCOME_LOAD_RAN 0x20    /* LoadStatus, CapsuleCount, LoadFinding hold the load's */
#define CAPSULE_STORAGE_OUTCOME_DELETE_RAN 0x40  /* DeleteStatus holds DeleteFile's status */

/* LoadFinding: what the file names the load looked under held. */
#define CAPSULE_STORAGE_FOUND_IMAGE 0       /* the recorded image */
#define CAPSULE_STORAGE_FOUND_NO_FILE 1     /* no file under the name(s) */
#define CAPSULE_STORAGE_FOUND_OTHER_IMAGE 2 /* a file of another size or other bytes than recorded */
#define CAPSULE_STORAGE_FOUND_CORRUPT 3     /* a file whose capsules do not lie inside it */
#define CAPSULE_STORAGE_FOUND_NOT_READ 4    /* the volume, a file or pool failed before it was learnt */

typedef struct {
  UINT32 Signature; /* CAPSULE_STORAGE_OUTCOME_SIGNATURE */
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 Writer;
  UINT8 Flags;
  UINT64 ImageSize;   /* without IDENTITY: the record's 32-bit size, 0 for any */
  UINT64 ImageDigest; /* XXH64, seed 0 */
  EFI_GUID PartitionGuid;
  UINT16 NameIndex; /* 0 "BIOS.Cap", 1 "IFWI.bin", 2 "IFWIcap.bin" */
  UINT8 LoadFinding;
  UINT8 Reserved; /* 0 */
  UINT32 CapsuleCount; /* handed out by the load */
  EFI_TIME Time;       /* of op 1 (the firmware's clock), or of the stage (UTC) */
  UINT64 RestoreStatus;
  UINT64 LoadStatus;
  UINT64 DeleteStatus;
} CAPSULE_STORAGE_OUTCOME;

/* At most this many capsules in one stored image, a companion included. */
#define CAPSULE_STORAGE_MAX_CAPSULES 20

typedef struct CAPSULE_STORAGE_PROTOCOL CAPSULE_STORAGE_PROTOCOL;

/* Every operation returns EFI_UNSUPPORTED, and does nothing, once boot
   services have ended (ExitBootServices, whether or not SetVirtualAddressMap
   follows). */

/* Control: steps the driver by op code; Argument1 and Argument2 are unused.
   Ops 1, 3 and 9 return EFI_UNSUPPORTED until op 0 has succeeded.
   Op 0, enable:   EFI_SUCCESS enabled; EFI_UNSUPPORTED the enabling protocol
                   is not installed.
   Op 1, restore:  EFI_SUCCESS the record was read and consumed and the
                   partition it names chosen: LoadCapsules may follow. The
                   partition is searched for even when op 3 chose one
                   earlier in the boot; when several carry the recorded
                   partition GUID (a cloned disk), the one whose file holds
                   the recorded image is taken, whatever the firmware's
                   order; when none is seen to hold it, the first whose
                   file could not be read (a failed call is no mismatch,
                   and the load reads it again), else the first of them.
                   Only on success does the recorded partition replace the
                   one op 3 chose: after a failure a save and op 9 go on
                   with op 3's partition.
                   EFI_UNSUPPORTED no record, or a malformed one (kept),
                   also one whose identity block has a major version this
                   driver does not know: it stays for a driver that does.
                   The status of the record's deletion when that fails: the
                   record stays and nothing is restored in this boot.
                   EFI_NOT_FOUND the recorded partition is not there;
                   EFI_INVALID_PARAMETER the storage device path setting
                   does not convert (see below); in both the record is
                   consumed.
   Op 2, 4, 7 (QUERY_FILE_OPEN, QUERY_FILE_OPEN_4, QUERY_FILE_OPEN_7):
                   EFI_SUCCESS a capsule file is open, else EFI_UNSUPPORTED.
   Op 3, prepare:  EFI_SUCCESS a partition is chosen for the save;
                   EFI_NOT_FOUND none qualifies; EFI_INVALID_PARAMETER the
                   storage device path setting does not convert.
                   The two text device path settings (storage and connect)
                   are converted when the image is built: the configure
                   step converts them with the driver's own converter and
                   stops on a text that does not convert, and the image
                   carries the binary paths. Only an image built with the
                   runtime converter (CapsuleStorageRuntimeConverter)
                   converts the texts itself, when ops 1 and 3 run, and so
                   only such an image returns EFI_INVALID_PARAMETER there,
                   for want of pool for the conversion.
   Op 8, QUERY_ENABLED: EFI_SUCCESS enabled, else EFI_UNSUPPORTED.
   Op 9, commit:   EFI_SUCCESS the record and "CapsuleUpdateData" are
                   written: the next boot restores the image saved last.
                   The record names the partition, the file name the image
                   went to, its size and the XXH64 (seed 0) of its bytes;
                   once it is written, the file of the record it replaced
                   (which the save left alone) is removed.
                   EFI_NOT_READY no image of a save of this boot is in place
                   (none, a save that failed, or a file deleted since):
                   nothing is written. A variable write error is returned
                   and nothing is committed (a record just written is
                   deleted again).
   Other codes:    EFI_SUCCESS, no effect.

   Op 1 consumes the record before it looks for the partition: a restore
   that fails or is interrupted after that is not tried again at the next
   boot, and the capsule file stays on the partition until DeleteFile, or a
   later save, removes it. */
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_CONTROL)(CAPSULE_STORAGE_PROTOCOL *This, INT32 Operation,
                                                    VOID *Argument1, VOID *Argument2);
/* EFI_SUCCESS while the driver accepts calls. */
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_IS_AVAILABLE)(CAPSULE_STORAGE_PROTOCOL *This);
/* EFI_SUCCESS *FreeSpace holds the free bytes of the chosen partition.
   EFI_UNSUPPORTED no partition chosen yet; EFI_INVALID_PARAMETER FreeSpace
   is NULL; EFI_OUT_OF_RESOURCES no pool; EFI_DEVICE_ERROR the volume gave no
   information; any other error of the file protocol as it came. */
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_GET_FREE_SPACE)(CAPSULE_STORAGE_PROTOCOL *This, VOID *Argument1,
                                                           VOID *Argument2, UINT64 *FreeSpace);
/* Capsules: array to fill; Count: in, its capacity; out, capsules stored.
   EFI_SUCCESS the pointers point into the driver's copy of the file, which
   stays open for DeleteFile. Only an image the driver vouches for is handed
   out: after op 1, the one its record names (only that file name is
   opened, and its image must have the recorded size and XXH64; a record
   of an earlier build names no file and no digest, and then the names are
   tried in order for an image of the recorded size, past corrupt ones);
   without op 1, the one SaveCapsules wrote in this boot, checked the same
   way. Other files are left alone. A tail behind the image is ignored.
   EFI_UNSUPPORTED no partition chosen;
   EFI_NOT_READY neither op 1 nor a save succeeded in this boot: nothing
   is read;
   EFI_INVALID_PARAMETER Count is NULL, or Capsules is NULL with a capacity
   that would hold the stored capsules;
   EFI_OUT_OF_RESOURCES the array is too small, also a NULL one (*Count is
   the number needed, the file stays open) or no pool for the file's contents; EFI_NOT_FOUND no
   file name holds the recorded image (also a file of that size with other
   bytes); EFI_VOLUME_CORRUPTED the file's capsules do not lie inside its
   bytes (and no later name holds the image); EFI_DEVICE_ERROR a file could not be
   read whole; any other error of the file protocol as it came. On every
   error no capsule pointer is handed out. */
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_LOAD_CAPSULES)(CAPSULE_STORAGE_PROTOCOL *This, VOID **Capsules,
                                                          UINTN *Count);
/* EFI_SUCCESS the image (one capsule, or a container of up to 20 with a
   companion found right behind the last one; a single capsule whose GUID
   begins with the bytes "LSPC" goes into a container of one, so that it is
   not read back as a container) is written whole and flushed under the
   first of "BIOS.Cap", "IFWI.bin", "IFWIcap.bin" that took it, and stays
   open; op 9 may commit it. The name a pending record names on this
   partition is skipped: that file is the update the next boot restores
   until op 9 replaces the record.
   EFI_UNSUPPORTED no partition chosen; EFI_INVALID_PARAMETER a bad list;
   EFI_BAD_BUFFER_SIZE an image of 4 GiB or more, which the record cannot
   name: nothing is written;
   EFI_OUT_OF_RESOURCES no pool (also for the memory map the companion
   look-behind reads); EFI_DEVICE_ERROR the memory map could not be read, or
   a write stored fewer bytes than the image; otherwise the error of the
   last name tried (EFI_VOLUME_FULL, EFI_WRITE_PROTECTED, ...). After an
   error past the list check no name holds the image, and an earlier save of
   this boot can no longer be committed. */
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_SAVE_CAPSULES)(CAPSULE_STORAGE_PROTOCOL *This,
                                                          EFI_CAPSULE_HEADER **Capsules, UINTN Count);
/* EFI_SUCCESS the file the last save or load left open is removed.
   EFI_UNSUPPORTED no file is open; EFI_DEVICE_ERROR the firmware kept the
   file; any other error of the deletion as it came. The file is no longer
   open afterwards either way. */
typedef EFI_STATUS(EFIAPI *CAPSULE_STORAGE_DELETE_FILE)(CAPSULE_STORAGE_PROTOCOL *This);

struct CAPSULE_STORAGE_PROTOCOL {
  UINT64 Revision;
  CAPSULE_STORAGE_CONTROL Control;
  CAPSULE_STORAGE_IS_AVAILABLE IsAvailable;
  CAPSULE_STORAGE_GET_FREE_SPACE GetFreeSpace;
  CAPSULE_STORAGE_LOAD_CAPSULES LoadCapsules;
  CAPSULE_STORAGE_SAVE_CAPSULES SaveCapsules;
  CAPSULE_STORAGE_DELETE_FILE DeleteFile;
};

/* The slot layout on x64, checked where the language has compile-time
   assertions (C11, C++11) and the compiler an offsetof that needs no header;
   a C99 build skips the checks rather than warn about them. */
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#if defined(__cplusplus) && __cplusplus >= 201103L
#define CAPSULE_STORAGE_LAYOUT_ASSERT(Cond, Msg) static_assert(Cond, Msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CAPSULE_STORAGE_LAYOUT_ASSERT(Cond, Msg) _Static_assert(Cond, Msg)
#endif
#endif
#ifdef CAPSULE_STORAGE_LAYOUT_ASSERT
#define CAPSULE_STORAGE_SLOT(Field) __builtin_offsetof(CAPSULE_STORAGE_PROTOCOL, Field)
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(Control) == 8, "Control is slot 1");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(IsAvailable) == 16, "IsAvailable is slot 2");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(GetFreeSpace) == 24, "GetFreeSpace is slot 3");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(LoadCapsules) == 32, "LoadCapsules is slot 4");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(SaveCapsules) == 40, "SaveCapsules is slot 5");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_SLOT(DeleteFile) == 48, "DeleteFile is slot 6");
CAPSULE_STORAGE_LAYOUT_ASSERT(sizeof(CAPSULE_STORAGE_PROTOCOL) == 56, "CAPSULE_STORAGE_PROTOCOL is 56 bytes");
#define CAPSULE_STORAGE_OUTCOME_FIELD(Field) __builtin_offsetof(CAPSULE_STORAGE_OUTCOME, Field)
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_OUTCOME_FIELD(ImageSize) == 8, "ImageSize at 8");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_OUTCOME_FIELD(PartitionGuid) == 24, "PartitionGuid at 24");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_OUTCOME_FIELD(NameIndex) == 40, "NameIndex at 40");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_OUTCOME_FIELD(CapsuleCount) == 44, "CapsuleCount at 44");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_OUTCOME_FIELD(Time) == 48, "Time at 48");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_OUTCOME_FIELD(RestoreStatus) == 64, "RestoreStatus at 64");
CAPSULE_STORAGE_LAYOUT_ASSERT(CAPSULE_STORAGE_OUTCOME_FIELD(DeleteStatus) == 80, "DeleteStatus at 80");
CAPSULE_STORAGE_LAYOUT_ASSERT(sizeof(CAPSULE_STORAGE_OUTCOME) == 88, "CAPSULE_STORAGE_OUTCOME is 88 bytes");
#undef CAPSULE_STORAGE_OUTCOME_FIELD
#undef CAPSULE_STORAGE_SLOT
#undef CAPSULE_STORAGE_LAYOUT_ASSERT
#endif

#endif
