// SPDX-License-Identifier: BSD-2-Clause-Patent
// The release as readable text in the image ("CapsuleStorage 1.1.0"), so that
// an integrator can tell which build a firmware volume carries (`strings`);
// a debug image says so ("CapsuleStorage 1.1.0+debug").
// Nothing reads it at run time; `used` keeps it through link-time
// optimisation and the linker's removal of unreferenced sections.
#include <CapsuleStorageVersion.h>

extern "C" __attribute__((used)) const char mCapsuleStorageVersionText[] =
    "CapsuleStorage " CAPSULE_STORAGE_RELEASE_STRING;
