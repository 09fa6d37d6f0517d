// SPDX-License-Identifier: BSD-2-Clause-Patent
// The generic keywords: a node of any subtype (and, for "Path", any type)
// whose data is written as hexadecimal digits.
#include "NodeBuilders.h"
#include "NodeFields.h"

namespace {

// The subtype and the data digits after the type.
EFI_DEVICE_PATH_PROTOCOL *CreateGenericNode(UINT8 NodeType, CHAR16 *Params) {
  CHAR16 *SubTypeText = SplitParameter(&Params);
  CHAR16 *DataText = SplitParameter(&Params);
  // An odd last digit is dropped.
  UINTN DataLength = DevicePathTextLength(DataText) / 2;
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateSizedNode(NodeType, static_cast<UINT8>(ParseNumber(SubTypeText)), DataLength + 4);
  if (Node == nullptr) {
    return nullptr;
  }
  if (DataLength != 0) {
    // Bytes from the first bad digit on stay zero.
    ParseHexBytes(reinterpret_cast<UINT8 *>(Node) + 4, DataLength, DataText);
  }
  return Node;
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *BuildPathNode(CHAR16 *Params, const KEYWORD_DATA &) {
  CHAR16 *TypeText = SplitParameter(&Params);
  return CreateGenericNode(static_cast<UINT8>(ParseNumber(TypeText)), Params);
}

EFI_DEVICE_PATH_PROTOCOL *BuildGenericNode(CHAR16 *Params, const KEYWORD_DATA &Data) {
  return CreateGenericNode(Data.Node.Type, Params);
}
