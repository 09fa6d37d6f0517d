/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The names the capsule file is stored under in the root of the system
// partition, in the order a save tries them and a load reads them. Shared
// with capsule-tool.
#ifndef CAPSULE_FILE_NAMES_H_
#define CAPSULE_FILE_NAMES_H_

#include <Uefi/Uefi.h>

#define CAPSULE_FILE_NAME_COUNT 3
// Room for the longest name, "IFWIcap.bin", and its terminating null.
#define CAPSULE_FILE_NAME_CAPACITY 12

// One name, held in place: the table holds the characters, not pointers to
// them, so the image needs no base relocation for it.
typedef CHAR16 CAPSULE_FILE_NAME[CAPSULE_FILE_NAME_CAPACITY];

extern const CAPSULE_FILE_NAME mCapsuleFileNames[CAPSULE_FILE_NAME_COUNT];

#endif
