// SPDX-License-Identifier: BSD-2-Clause-Patent
// device-path-setting-check: the strict check of one build-time text device
// path setting, built and run by the configure step (before any target is
// built) with the driver's own converter. Exit status 0 when the text is
// sound, with the binary path it converts to as hex on the first line of
// standard output and, when the path holds a media node, that node's text
// on a second line "media NODE"; otherwise 1 and one line on standard error
// saying what is wrong.
#include <Library/DevicePath/DevicePathLib.h>
#include <Library/DevicePathCheck/DevicePathTextCheck.h>
#include <Library/DevicePathText/DevicePathText.h>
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

// The text of node Index (0 first): the nodes are split at each '/' outside parentheses.
std::string NodeText(const std::string &Text, std::size_t Index) {
  std::size_t Depth = 0;
  std::size_t Node = 0;
  std::string Result;
  for (std::size_t Position = !Text.empty() && Text.front() == '/' ? 1 : 0; Position < Text.size(); Position++) {
    char Character = Text[Position];
    Depth += Character == '(';
    Depth -= Character == ')' && Depth > 0;
    if (Character == '/' && Depth == 0) {
      Node++;
    } else if (Node == Index) {
      Result.push_back(Character);
    }
  }
  return Result;
}

// Prints the converted path as hex, then the first media node's text if there is one.
int PrintConversion(const char *Utf8Text, const char16_t *Text) {
  EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Text);
  if (Path == nullptr) {
    std::fprintf(stderr, "the converter returned no path (out of memory)\n");
    return 1;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN Size = GetDevicePathSize(Path);
  for (UINTN Index = 0; Index < Size; Index++) {
    std::printf("%02x", Bytes[Index]);
  }
  std::printf("\n");
  std::size_t Index = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node), Index++) {
    if (Node->Type == MEDIA_DEVICE_PATH) {
      std::printf("media %s\n", NodeText(Utf8Text, Index).c_str());
      break;
    }
  }
  CheckFreePool(Path);
  return 0;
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
    return PrintConversion(Arguments[1], Text.c_str());
  }
  char Description[768];
  DescribeDevicePathTextFault(Text.c_str(), &Fault, Description, sizeof(Description));
  std::fprintf(stderr, "%s\n", Description);
  return 1;
}
