/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The names the capsule file is stored under in the root of the system
// partition, in the order a save tries them and a load reads them. Shared
// with capsule-tool.
#ifndef CAPSULE_FILE_NAMES_H_
#define CAPSULE_FILE_NAMES_H_

#include <Uefi/Uefi.h>

#define CAPSULE_FILE_NAME_COUNT 3

extern const CHAR16 *const mCapsuleFileNames[CAPSULE_FILE_NAME_COUNT];

#endif
