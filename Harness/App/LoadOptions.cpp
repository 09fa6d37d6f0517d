// SPDX-License-Identifier: BSD-2-Clause-Patent
// Files on the harness's own partition as the boot manager names them: the
// partition's device path, a Media / File Path node, the end node; and the
// Driver#### options and DriverOrder that make the boot manager load them.
#include "HarnessApp.h"

namespace {

constexpr UINT32 kLoadOptionActive = 0x00000001;
// Non-volatile, so that the options are still there after the reset at which the boot manager
// reads them.
constexpr UINT32 kGlobalVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// An array, not a pointer: sizeof then gives the bytes with the terminating null, 15 characters or
// 30 bytes, which is what the option stores.
const CHAR16 kDriverOptionDescription[] = u"CapsuleStorage";

// The length is stored low byte first and counts the node's own 4-byte header: bytes 0x2C, 0x01
// give 300.
UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}

// The device path's bytes before its end node (at most 4 KiB are walked).
UINTN DevicePathBodySize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  while (Size < 4096) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Size);
    // A length below 4 can't cover the node's own header, and 0 would keep the walk on the same
    // node.
    if (Node->Type == END_DEVICE_PATH_TYPE || NodeLength(Node) < 4) {
      break;
    }
    Size += NodeLength(Node);
  }
  return Size;
}

// Bytes of the text with its terminating null: three characters give 8.
UINTN TextBytes(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return (Length + 1) * sizeof(CHAR16);
}

}  // namespace

// On success the caller owns the buffer in Path and must free it; on failure Path stays null and
// PathSize 0.
EFI_STATUS OwnFileDevicePath(HARNESS_CONTEXT *Context, const CHAR16 *FilePath, EFI_DEVICE_PATH_PROTOCOL **Path,
                             UINTN *PathSize) {
  *Path = nullptr;
  *PathSize = 0;
  // The partition is the one this application was itself loaded from, so FilePath must name a file
  // there.
  EFI_LOADED_IMAGE_PROTOCOL *Own = nullptr;
  EFI_STATUS Status = Context->BootServices->HandleProtocol(Context->ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                            reinterpret_cast<VOID **>(&Own));
  EFI_DEVICE_PATH_PROTOCOL *Partition = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = Context->BootServices->HandleProtocol(Own->DeviceHandle, &gEfiDevicePathProtocolGuid,
                                                   reinterpret_cast<VOID **>(&Partition));
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN PartitionSize = DevicePathBodySize(Partition);
  const UINTN FileNodeSize = 4 + TextBytes(FilePath);
  const UINTN Size = PartitionSize + FileNodeSize + 4;
  UINT8 *Bytes = static_cast<UINT8 *>(AppAllocate(Context, Size));
  if (Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The partition's own end node is left out, since the file node has to continue the same path.
  CopyBuffer(Bytes, Partition, PartitionSize);
  UINT8 *FileNode = Bytes + PartitionSize;
  FileNode[0] = MEDIA_DEVICE_PATH;
  FileNode[1] = MEDIA_FILEPATH_DP;
  // Low byte first, as NodeLength reads it.
  FileNode[2] = static_cast<UINT8>(FileNodeSize);
  FileNode[3] = static_cast<UINT8>(FileNodeSize >> 8);
  CopyBuffer(FileNode + 4, FilePath, FileNodeSize - 4);
  UINT8 *End = FileNode + FileNodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes);
  *PathSize = Size;
  return EFI_SUCCESS;
}

// EFI_LOAD_OPTION: Attributes, FilePathListLength, the description, then the path.
EFI_STATUS WriteDriverOption(HARNESS_CONTEXT *Context, UINT16 Number, const CHAR16 *FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Made = nullptr;
  UINTN PathSize = 0;
  EFI_STATUS Status = OwnFileDevicePath(Context, FilePath, &Made, &PathSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Takes over the path, so every return below frees it.
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(Made);
  // Summed by field, because the option is packed: the description starts at byte 6, where a
  // struct could add padding.
  const UINTN HeaderSize = sizeof(UINT32) + sizeof(UINT16);
  const UINTN OptionSize = HeaderSize + sizeof(kDriverOptionDescription) + PathSize;
  POOL_BUFFER<UINT8> Option(static_cast<UINT8 *>(AppAllocate(Context, OptionSize)));
  if (!Option) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT16 PathLength = static_cast<UINT16>(PathSize);
  CopyBuffer(Option.Get(), &kLoadOptionActive, sizeof(UINT32));
  CopyBuffer(Option.Get() + 4, &PathLength, sizeof(UINT16));
  CopyBuffer(Option.Get() + HeaderSize, kDriverOptionDescription, sizeof(kDriverOptionDescription));
  CopyBuffer(Option.Get() + HeaderSize + sizeof(kDriverOptionDescription), Path.Get(), PathSize);
  // "Driver" and four uppercase hex digits.
  CHAR16 Name[] = u"Driver0000";
  for (UINTN Digit = 0; Digit < 4; Digit++) {
    // Highest digit first: for 0x00AF the shifts 12, 8, 4, 0 give 0, 0, 10, 15, so the name ends
    // in 00AF.
    const UINTN Nibble = (Number >> (4 * (3 - Digit))) & 0xF;
    Name[6 + Digit] = static_cast<CHAR16>(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10);
  }
  return Context->RuntimeServices->SetVariable(Name, &gEfiGlobalVariableGuid, kGlobalVariableAttributes, OptionSize,
                                               Option.Get());
}

// Replaces the whole order with Numbers, in the sequence the boot manager is to follow; each
// should match a Number given to WriteDriverOption. A Count of 0 makes the data size 0, which
// deletes the variable.
EFI_STATUS WriteDriverOrder(HARNESS_CONTEXT *Context, const UINT16 *Numbers, UINTN Count) {
  return Context->RuntimeServices->SetVariable(const_cast<CHAR16 *>(u"DriverOrder"), &gEfiGlobalVariableGuid,
                                               kGlobalVariableAttributes, Count * sizeof(UINT16),
                                               const_cast<UINT16 *>(Numbers));
}
