/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The stored image judged through reads at offsets, by a reader that does
// not hold it whole: ParseCapsuleImage's walk over the list header and the
// capsules' sizes alone, and JudgeCapsuleFile with the digest taken one
// buffer at a time. The same layouts and verdicts as those two, with no
// pool and no firmware service: capsule-tool judges a capsule file of up to
// 4 GiB in a fixed buffer with them, and a load could judge a file before
// it allocates for it.
#ifndef CAPSULE_IMAGE_READS_H_
#define CAPSULE_IMAGE_READS_H_

#include <Uefi/Uefi.h>

#include "CapsuleContainer.h"
#include "PendingRecordFormat.h"

// Reads exactly Size bytes at Offset of the image into Buffer. A failure is
// the reader's own status, which must be neither EFI_VOLUME_CORRUPTED nor
// EFI_NOT_FOUND (the verdicts below), EFI_DEVICE_ERROR most often.
typedef EFI_STATUS (*CAPSULE_IMAGE_READ)(VOID *Context, UINTN Offset, VOID *Buffer, UINTN Size);

struct CAPSULE_IMAGE_READER {
  CAPSULE_IMAGE_READ Read;
  VOID *Context;
  UINTN Size;  // the bytes there are to read: the file's size
};

// The list header's count is one byte: no image holds more capsules.
#define CAPSULE_IMAGE_MAX_COUNT 255

// ParseCapsuleImage of the Reader->Size bytes, reading only the first
// sixteen (fewer in a shorter image) and then each capsule's
// CapsuleImageSize: the same status and *Layout, or the first read's
// failure (*Layout then incomplete). Nothing is read outside the bytes.
// When Offsets is not NULL (CAPSULE_IMAGE_MAX_COUNT entries), an intact
// image's Offsets[0 .. Layout->Count - 1] are where its capsules start.
EFI_STATUS ParseCapsuleImageByReads(const CAPSULE_IMAGE_READER *Reader, CAPSULE_IMAGE_LAYOUT *Layout, UINTN *Offsets);

// JudgeCapsuleFile of the Reader->Size bytes: the layout as
// ParseCapsuleImageByReads finds it, the size, and with the identity the
// XXH64 of the Layout->UsedSize bytes, read BufferSize at a time into
// Buffer. The same verdicts (EFI_SUCCESS, EFI_VOLUME_CORRUPTED,
// EFI_NOT_FOUND) and *Layout, or a read's failure; EFI_INVALID_PARAMETER
// for a BufferSize of 0.
EFI_STATUS JudgeCapsuleFileByReads(const RECORDED_IMAGE *Image, const CAPSULE_IMAGE_READER *Reader, VOID *Buffer,
                                   UINTN BufferSize, CAPSULE_IMAGE_LAYOUT *Layout);

#endif
