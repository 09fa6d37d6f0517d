/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The pending-update record's format: "CapsuleUpdateDataHDD" (160 bytes) and
// the 8-byte "CapsuleUpdateData" beside it, under the capsule vendor GUID;
// RECORDED_IMAGE, what the driver vouches for; and the rules by which a
// capsule file is or is not that image. Layout, build and judge only, with
// no driver state: capsule-tool writes and reads the same records and judges
// the same files with it.
#ifndef PENDING_RECORD_FORMAT_H_
#define PENDING_RECORD_FORMAT_H_

#include <Uefi/Uefi.h>

#include "CapsuleContainer.h"

#define PENDING_RECORD_VARIABLE_NAME u"CapsuleUpdateDataHDD"
#define CAPSULE_UPDATE_DATA_VARIABLE_NAME u"CapsuleUpdateData"
#define PENDING_RECORD_ATTRIBUTES                                                                                      \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

struct CAPSULE_STORAGE_PENDING_RECORD {
  UINT64 Reserved0;
  UINT32 Reserved1;
  UINT32 ImageSize;
  EFI_GUID PartitionGuid;
  UINT16 Reserved2;
  UINT8 Reserved3[126];  // the identity block, then zeros
};
static_assert(sizeof(CAPSULE_STORAGE_PENDING_RECORD) == 160, "the record is 160 bytes");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved1) == 8, "Reserved1");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, ImageSize) == 12, "ImageSize");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, PartitionGuid) == 16, "PartitionGuid");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved2) == 32, "Reserved2");
static_assert(offsetof(CAPSULE_STORAGE_PENDING_RECORD, Reserved3) == 34, "Reserved3");

// The identity block at the start of Reserved3: which name the image was
// written under, its whole size and the XXH64 (seed 0) of its bytes as
// written. Records without it (zeros there) are judged by size alone.
//
// Versions: a later minor version only appends fields behind the last one
// here; a reader checks the fields it knows and ignores whatever follows
// them, so any minor version of a major version it knows is read alike. A
// new major version is a block an older reader cannot follow: that reader
// hands nothing out and leaves the record in place (op 1 refuses it with
// EFI_UNSUPPORTED before deleting it), so the update is neither replayed
// from a misread block nor lost for a driver that knows the version. The
// signature, both versions and NameIndex keep their offsets in every
// version, so that a save of any version leaves the file of a record it
// cannot read alone.
#define PENDING_RECORD_IDENTITY_SIGNATURE 0x44495343u /* "CSID" */
#define PENDING_RECORD_IDENTITY_MAJOR_VERSION 1
#define PENDING_RECORD_IDENTITY_MINOR_VERSION 0

#pragma pack(push, 1)
struct PENDING_RECORD_IDENTITY {
  UINT32 Signature;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 NameIndex;  // into mCapsuleFileNames
  UINT64 ImageSize;
  UINT64 ImageDigest;  // XXH64, seed 0
};
#pragma pack(pop)
static_assert(sizeof(PENDING_RECORD_IDENTITY) == 24, "the identity block is 24 bytes");
static_assert(offsetof(PENDING_RECORD_IDENTITY, MajorVersion) == 4, "MajorVersion");
static_assert(offsetof(PENDING_RECORD_IDENTITY, MinorVersion) == 5, "MinorVersion");
static_assert(offsetof(PENDING_RECORD_IDENTITY, NameIndex) == 6, "NameIndex");
static_assert(offsetof(PENDING_RECORD_IDENTITY, ImageSize) == 8, "ImageSize");
static_assert(offsetof(PENDING_RECORD_IDENTITY, ImageDigest) == 16, "ImageDigest");
static_assert(sizeof(PENDING_RECORD_IDENTITY) <= sizeof(CAPSULE_STORAGE_PENDING_RECORD::Reserved3),
              "the block lies inside Reserved3");

// Where what the driver vouches for in this boot came from.
enum RECORDED_IMAGE_SOURCE : UINT8 {
  RecordedNothing = 0,  // neither a save nor a restore succeeded: nothing is handed out
  RecordedBySave,       // the image a save of this boot wrote, still in place
  RecordedByRecord,     // the record the restore read
};

// The image the driver vouches for: produced by a save and by the record
// read after the reset, consumed by the load, the commit and capsule-tool.
struct RECORDED_IMAGE {
  UINT8 Source;          // RECORDED_IMAGE_SOURCE
  BOOLEAN HasPartition;  // PartitionGuid is known: a save, or a full-size record
  BOOLEAN HasIdentity;   // NameIndex and ImageDigest are known: a save, or a record with the block
  UINT16 NameIndex;
  EFI_GUID PartitionGuid;
  UINT64 ImageSize;  // without the identity: the record's 32-bit size, 0 meaning any
  UINT64 ImageDigest;
};

// The record's bytes for an image: ImageSize holds the low 32 bits of the
// size, and the identity block is written when the image has one.
VOID BuildPendingRecord(const RECORDED_IMAGE *Image, CAPSULE_STORAGE_PENDING_RECORD *Record);

// Judges Size bytes of a stored record: EFI_UNSUPPORTED when malformed,
// which is also a block with the signature whose major version is not 1,
// whose name index is past the names, or whose size disagrees with
// ImageSize. On
// success *Image describes it, with Source RecordedByRecord: a record of
// any other length than 160 names no partition and no size; one without the
// block has no identity. Reads nothing outside Data[0..Size).
EFI_STATUS JudgePendingRecord(const VOID *Data, UINTN Size, RECORDED_IMAGE *Image);

// The file a stored record names: TRUE with its partition and name index
// when Data[0..Size) is a full-size record with the identity signature and
// a name index within the names, whatever its versions; FALSE for any other
// record (one without the block may have its image under any name).
BOOLEAN RecordNamesFile(const VOID *Data, UINTN Size, EFI_GUID *PartitionGuid, UINT16 *NameIndex);

// TRUE when a load looks for Image under the NameIndex-th name: with the
// identity only under the one it was written under, otherwise under each.
BOOLEAN MayHoldRecordedImage(const RECORDED_IMAGE *Image, UINTN NameIndex);

// TRUE when an image of UsedSize bytes has the size Image gives: with the
// identity its size; without it the record's 32-bit size, 0 (a record that
// gives none) taking any.
inline BOOLEAN HasRecordedSize(const RECORDED_IMAGE *Image, UINT64 UsedSize) {
  return (!Image->HasIdentity && Image->ImageSize == 0) || UsedSize == Image->ImageSize;
}

// What the Size bytes of a capsule file are to Image: EFI_SUCCESS the
// image (its layout in *Layout; a tail behind it is ignored);
// EFI_VOLUME_CORRUPTED its capsules do not lie inside the bytes;
// EFI_NOT_FOUND a sound image of another size or, with the identity, other
// bytes (by XXH64, with no pool and no firmware service).
EFI_STATUS JudgeCapsuleFile(const RECORDED_IMAGE *Image, const VOID *Contents, UINTN Size,
                            CAPSULE_IMAGE_LAYOUT *Layout);

// The load's failure after one more name failed with Status: a corrupt file
// is the answer over any name that failed otherwise, before or after it.
inline EFI_STATUS LaterLoadFailure(EFI_STATUS SoFar, EFI_STATUS Status) {
  return SoFar == EFI_VOLUME_CORRUPTED ? SoFar : Status;
}

#endif
