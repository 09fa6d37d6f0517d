// SPDX-License-Identifier: BSD-2-Clause-Patent
// device-path-setting-check: the strict check of one build-time text device
// path setting, built and run by the configure step (before any target is
// built) with the driver's own converter. Exit status 0 when the text is
// sound; otherwise 1 and one line on standard error saying what is wrong.
#include <Library/DevicePathCheck/DevicePathTextCheck.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The converter's only firmware service is pool, here on the C heap.
EFI_BOOT_SERVICES *mBootServices = nullptr;

namespace {

EFI_BOOT_SERVICES mCheckBootServices;

EFI_STATUS EFIAPI CheckAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// UTF-8 to UCS-2; a character beyond the 16-bit range becomes U+FFFD.
std::u16string Ucs2Of(const std::string &Text) {
  std::u16string Result;
  for (std::size_t Index = 0; Index < Text.size();) {
    unsigned char Lead = static_cast<unsigned char>(Text[Index]);
    std::size_t Count = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4;
    char32_t Code = Count == 1 ? Lead : Count == 2 ? Lead & 0x1F : Count == 3 ? Lead & 0x0F : Lead & 0x07;
    for (std::size_t Next = 1; Next < Count && Index + Next < Text.size(); Next++) {
      Code = (Code << 6) | (static_cast<unsigned char>(Text[Index + Next]) & 0x3F);
    }
    Result.push_back(Code > 0xFFFF ? u'\xFFFD' : static_cast<char16_t>(Code));
    Index += Count;
  }
  return Result;
}

}  // namespace

int main(int ArgumentCount, char **Arguments) {
  if (ArgumentCount != 2) {
    std::fprintf(stderr, "usage: device-path-setting-check TEXT\n");
    return 2;
  }
  mCheckBootServices.AllocatePool = CheckAllocatePool;
  mCheckBootServices.FreePool = CheckFreePool;
  mBootServices = &mCheckBootServices;
  std::u16string Text = Ucs2Of(Arguments[1]);
  DEVICE_PATH_TEXT_FAULT Fault;
  if (CheckDevicePathText(Text.c_str(), &Fault)) {
    return 0;
  }
  char Description[768];
  DescribeDevicePathTextFault(Text.c_str(), &Fault, Description, sizeof(Description));
  std::fprintf(stderr, "%s\n", Description);
  return 1;
}
