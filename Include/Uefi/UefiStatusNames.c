/* SPDX-License-Identifier: BSD-2-Clause-Patent */
/* The status-name table behind EfiStatusName. An image that never prints a
   status name drops it at link time. */
#include "UefiStatusNames.h"

/* Turns a status code into its printable name by a linear search of a constant table that pairs
   each code with the spelling of its own constant. EfiStatusName compares the whole value, so an
   error code must keep its high bit to be found. */
struct STATUS_NAME {
  EFI_STATUS Status;
  const char *Name;
};

static const struct STATUS_NAME mStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
    {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE"},
};

const char *EfiStatusName(EFI_STATUS Status) {
  /* The bound comes from the array itself, so a new row needs no other change. */
  for (UINTN Index = 0; Index < sizeof(mStatusNames) / sizeof(mStatusNames[0]); Index++) {
    if (mStatusNames[Index].Status == Status) {
      /* The name is a string literal: it stays valid for good and must not be freed. */
      return mStatusNames[Index].Name;
    }
  }
  return 0;
}
