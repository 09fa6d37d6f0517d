// SPDX-License-Identifier: BSD-2-Clause-Patent
// Text device path conversion: splits the text into instances and nodes,
// looks each node's keyword up in the keyword table and turns text
// without a keyword into a Media / File Path node.
//
// The path grows in one buffer that doubles when full, instead of copying
// the whole path for every node; the bytes are those that appending node by
// node with AppendDeviceNode gives. Any failure to build or append a node
// (builders fail only for lack of memory or for data too long for a node)
// ends the conversion with NULL rather than with a path missing that node.
#include "DevicePathText.h"

#include "KeywordTable.h"
#include "NodeFields.h"
#include "TextParsers.h"

#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>

namespace {

constexpr UINTN kInitialPathCapacity = 64;

constexpr EFI_DEVICE_PATH_PROTOCOL kEndOfInstanceNode = {
    END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {4, 0}};

// The nodes converted so far, without their end node; there is always room for it.
class PATH_BUILDER {
public:
  BOOLEAN Start() {
    Path.Reset(static_cast<UINT8 *>(AllocatePoolBs(kInitialPathCapacity)));
    Capacity = kInitialPathCapacity;
    return Path ? TRUE : FALSE;
  }

  // What AppendDeviceNode does to a path: an end-of-entire node of length 4
  // ends its one-node path by itself and adds nothing; one of any other
  // length, or a node shorter than its header, cannot be appended.
  BOOLEAN Append(const EFI_DEVICE_PATH_PROTOCOL *Node) {
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < kDevicePathNodeHeaderLength) {
      return FALSE;
    }
    if (IsDevicePathEnd(Node)) {
      return Length == kEndOfPathNodeLength ? TRUE : FALSE;
    }
    if (Used + Length + kEndOfPathNodeLength > Capacity) {
      UINTN NewCapacity = Capacity;
      while (Used + Length + kEndOfPathNodeLength > NewCapacity) {
        NewCapacity *= 2;
      }
      if (!Path.Reallocate(Used, NewCapacity)) {
        return FALSE;
      }
      Capacity = NewCapacity;
    }
    CopyBuffer(Path.Get() + Used, Node, Length);
    Used += Length;
    return TRUE;
  }

  // The path with its end node, in a buffer of exactly its size.
  EFI_DEVICE_PATH_PROTOCOL *Finish() {
    UINTN Size = Used + kEndOfPathNodeLength;
    CopyBuffer(Path.Get() + Used, &kEndOfPathNode, kEndOfPathNodeLength);
    if (Size != Capacity && !Path.Reallocate(Size, Size)) {
      return nullptr;
    }
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.Release());
  }

private:
  POOL_BUFFER<UINT8> Path;
  UINTN Used = 0;
  UINTN Capacity = 0;
};

BOOLEAN IsPathSeparator(CHAR16 Character) {
  return Character == u'(' || Character == u')' || Character == u',' || Character == u'/';
}

// One node from a private, writable copy of its text. The parameters end
// at the first ')', not the matching one: a NUL there makes them the
// builder's text, which the builder may cut further.
EFI_DEVICE_PATH_PROTOCOL *ConvertNodeInPlace(CHAR16 *NodeText) {
  const DEVICE_PATH_KEYWORD *Row = FindDevicePathKeyword(NodeText);
  if (Row == nullptr) {
    return ConvertTextToFilePathNode(NodeText);
  }
  CHAR16 *Params = NodeText + DevicePathKeywordLength(Row) + 1;
  CHAR16 *Close = Params;
  while (*Close != u')') {
    Close++;
  }
  *Close = u'\0';
  return BuildDevicePathKeywordNode(Row, Params);
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath(const CHAR16 *TextDevicePath) {
  if (TextDevicePath == nullptr || *TextDevicePath == u'\0') {
    return nullptr;
  }
  PATH_BUILDER Path;
  if (!Path.Start()) {
    return nullptr;
  }
  UINTN TextSize = (DevicePathTextLength(TextDevicePath) + 1) * sizeof(CHAR16);
  POOL_BUFFER<CHAR16> Text(static_cast<CHAR16 *>(AllocateCopyPoolBs(TextSize, TextDevicePath)));
  if (!Text) {
    return nullptr;
  }

  CHAR16 *Cursor = Text.Get();
  while (*Cursor != u'\0') {
    while (IsPathSeparator(*Cursor)) {
      Cursor++;
    }
    if (*Cursor == u'\0') {
      break;
    }
    // Parentheses nest only for finding where the node text ends.
    CHAR16 *NodeText = Cursor;
    INTN Depth = 0;
    while (*Cursor != u'\0') {
      if (*Cursor == u'(') {
        Depth++;
      } else if (*Cursor == u')') {
        Depth--;
      } else if ((*Cursor == u',' || *Cursor == u'/') && Depth == 0) {
        break;
      }
      Cursor++;
    }
    if (*Cursor == u'\0' && Depth != 0) {
      // Unbalanced: this node and everything after it are dropped.
      break;
    }
    BOOLEAN EndsInstance = *Cursor == u',' ? TRUE : FALSE;
    if (*Cursor != u'\0') {
      *Cursor = u'\0';
      Cursor++;
    }

    POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Node(ConvertNodeInPlace(NodeText));
    if (!Node || !Path.Append(Node.Get())) {
      return nullptr;
    }
    if (EndsInstance && !Path.Append(&kEndOfInstanceNode)) {
      return nullptr;
    }
  }
  return Path.Finish();
}

EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDeviceNode(const CHAR16 *TextDeviceNode) {
  if (TextDeviceNode == nullptr || *TextDeviceNode == u'\0') {
    return nullptr;
  }
  UINTN TextSize = (DevicePathTextLength(TextDeviceNode) + 1) * sizeof(CHAR16);
  POOL_BUFFER<CHAR16> Text(static_cast<CHAR16 *>(AllocateCopyPoolBs(TextSize, TextDeviceNode)));
  if (!Text) {
    return nullptr;
  }

  return ConvertNodeInPlace(Text.Get());
}

EFI_DEVICE_PATH_PROTOCOL *ConvertTextToFilePathNode(const CHAR16 *Text) {
  UINTN Length = DevicePathTextLength(Text);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateSizedNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
                                                   kDevicePathNodeHeaderLength + (Length + 1) * sizeof(CHAR16));
  if (Node == nullptr) {
    return nullptr;
  }
  // The node is exactly the text with its NUL after the header.
  CopyBuffer(Node + 1, Text, (Length + 1) * sizeof(CHAR16));
  return Node;
}
