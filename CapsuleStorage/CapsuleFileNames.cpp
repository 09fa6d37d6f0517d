// SPDX-License-Identifier: BSD-2-Clause-Patent
// The capsule file's names: "BIOS.Cap" first, then the two fallbacks.
#include "CapsuleFileNames.h"

const CAPSULE_FILE_NAME mCapsuleFileNames[CAPSULE_FILE_NAME_COUNT] = {u"BIOS.Cap", u"IFWI.bin", u"IFWIcap.bin"};
