/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* The names of the EFI_STATUS codes this project prints ("EFI_NOT_FOUND"),
   for the harness console and the driver's opt-in trace. */
#ifndef UEFI_STATUS_NAMES_H_
#define UEFI_STATUS_NAMES_H_

#include "UefiBaseTypes.h"

#ifdef __cplusplus
extern "C" {
#endif
/* The code's name, or NULL for a code without one here. */
const char *EfiStatusName(EFI_STATUS Status);
#ifdef __cplusplus
}
#endif

#endif
