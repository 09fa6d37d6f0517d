// The fixed-layout node filler and the text helpers shared by the builders.
#include "NodeFields.h"

#include "NodeBuilders.h"

#include <Library/FirmwareServices/FirmwareServices.h>

EFI_DEVICE_PATH_PROTOCOL *BuildFixedNode(CHAR16 *Params, const KEYWORD_DATA &Data) {
  const FIXED_NODE_LAYOUT &Layout = *Data.Layout;
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(Layout.Type, Layout.SubType, Layout.Length);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  if (Layout.Guid != NodeGuidNone) {
    CopyBuffer(Bytes + Layout.GuidOffset, &gDevicePathNodeGuids[Layout.Guid], sizeof(EFI_GUID));
  }
  for (const NODE_FIELD &Field : Layout.Fields) {
    if (Field.Width == 0) {
      break;
    }
    CHAR16 *Text = SplitParameter(&Params);
    UINT8 *Target = Bytes + Field.Offset;
    UINT64 Value;
    switch (Field.Reader) {
    case NodeFieldGuid:
      ParseGuidText(Text, reinterpret_cast<EFI_GUID *>(Target));
      continue;
    case NodeFieldHexBytes:
      ParseHexBytes(Target, Field.Width, Text);
      continue;
    case NodeFieldHexNumber:
      Value = ParseHexNumber64(Text);
      break;
    case NodeFieldEisaId:
      Value = ParseEisaId(Text);
      break;
    case NodeFieldSasTopology: {
      CHAR16 *Location = SplitParameter(&Params);
      CHAR16 *Connect = SplitParameter(&Params);
      CHAR16 *DriveBay = SplitParameter(&Params);
      Value = ParseSasTopology(Text, Location, Connect, DriveBay);
      break;
    }
    default:
      if (Field.Width == sizeof(UINT64)) {
        ParseNumber64(Text, &Value);
      } else {
        Value = ParseNumber(Text);
      }
      break;
    }
    StoreNodeNumber(Target, Field.Width, Value, Field.Reader == NodeFieldNumberBigEndian);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *CreateSizedNode(UINT8 NodeType, UINT8 NodeSubType, UINTN NodeLength) {
  if (NodeLength > kMaxDevicePathNodeLength) {
    return nullptr;
  }
  return CreateDeviceNode(NodeType, NodeSubType, static_cast<UINT16>(NodeLength));
}

// Shifting Value along keeps the loop a plain byte loop: with a shift by a
// computed amount the compiler vectorizes it into a kilobyte of code.
VOID StoreNodeNumber(UINT8 *Field, UINTN Width, UINT64 Value, BOOLEAN BigEndian) {
  for (UINTN Index = 0; Index < Width; Index++, Value >>= 8) {
    Field[BigEndian ? Width - 1 - Index : Index] = static_cast<UINT8>(Value);
  }
}

INTN CompareNodeText(const CHAR16 *First, const CHAR16 *Second) {
  while (*First != 0 && *First == *Second) {
    First++;
    Second++;
  }
  return static_cast<INTN>(*First) - static_cast<INTN>(*Second);
}

UINTN FindNodeWord(const CHAR16 *Text, const CHAR16 *const *Words) {
  UINTN Index = 0;
  while (Words[Index] != nullptr && !IsNodeWord(Text, Words[Index])) {
    Index++;
  }
  return Index;
}

UINTN ParseWordOrNumber(const CHAR16 *Text, const CHAR16 *const *Words, UINTN Base) {
  UINTN Index = FindNodeWord(Text, Words);
  return Words[Index] != nullptr ? Index + Base : ParseNumber(Text);
}

UINT8 *StoreNarrowText(UINT8 *Destination, const CHAR16 *Text, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    *Destination++ = static_cast<UINT8>(Text[Index]);
  }
  return Destination;
}
