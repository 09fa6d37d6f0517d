/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* The whole UEFI type layer in one include. */
#ifndef UEFI_H_
#define UEFI_H_
#include "UefiBaseTypes.h"
#include "UefiDevicePath.h"
#include "UefiBootServices.h"
#include "UefiRuntimeServices.h"
#include "UefiSimpleTextOut.h"
#include "UefiSystemTable.h"
#include "UefiFileProtocols.h"
#include "UefiLoadedImage.h"
#include "PiDxeServices.h"
#include "UefiGuids.h"
#endif
