// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixed-layout node filler and the text helpers shared by the builders.
#include "NodeFields.h"

#include "NodeBuilders.h"

#include <Library/FirmwareServices/FirmwareServices.h>

// Turns a keyword's parameter text into a finished device path node, led by the row's layout, and
// supplies the word, number and text helpers the hand-written builders share. The field loop cuts
// one parameter per field off Params, so the order of the fields must match that of the text. Most
// readers return a number that StoreNodeNumber writes at the field's offset, while the GUID, hex
// byte and EUI-64 readers write into the node themselves and skip that step. Parameters missing at
// the end read as empty text, which the number readers turn into 0.
EFI_DEVICE_PATH_PROTOCOL *BuildFixedNode(CHAR16 *Params, const KEYWORD_DATA &Data) {
  const PACKED_NODE_LAYOUT &Layout = FixedNodeLayout(Data);
  const NODE_FIELD *Fields = FixedNodeFields(Layout);
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(Layout.Type, Layout.SubType, Layout.Length);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = NodeBytes(Node);
  if (Layout.Guid != NodeGuidNone) {
    CopyBuffer(Bytes + Layout.GuidOffset, &gDevicePathNodeGuids[Layout.Guid], sizeof(EFI_GUID));
  }
  for (UINTN Index = 0; Index < Layout.FieldCount; Index++) {
    const NODE_FIELD &Field = Fields[Index];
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
    case NodeFieldEui64:
      ParseNvmeEui64(Text, Target);
      continue;
    case NodeFieldHexNumber:
      Value = ParseHexNumber64(Text);
      break;
    case NodeFieldAtaController:
      Value = ParseAtaController(Text);
      break;
    case NodeFieldAtaDrive:
      Value = ParseAtaDrive(Text);
      break;
    case NodeFieldFlowControl:
      Value = ParseFlowControlMap(Text);
      break;
    case NodeFieldUartBaudRate:
      Value = ParseUartBaudRate(Text);
      break;
    case NodeFieldUartDataBits:
      Value = ParseUartDataBits(Text);
      break;
    case NodeFieldUartParity:
      Value = ParseUartParity(Text);
      break;
    case NodeFieldUartStopBits:
      Value = ParseUartStopBits(Text);
      break;
    case NodeFieldEisaId:
      Value = ParseEisaId(Text);
      break;
    case NodeFieldSasTopology: {
      // Cut in separate statements because the order in which call arguments are evaluated is not
      // fixed, and each cut moves Params.
      CHAR16 *Location = SplitParameter(&Params);
      CHAR16 *Connect = SplitParameter(&Params);
      CHAR16 *DriveBay = SplitParameter(&Params);
      Value = ParseSasTopology(Text, Location, Connect, DriveBay);
      break;
    }
    default:
      // UINTN may be 32 bits wide, so an 8-byte field needs the 64-bit reader to keep its upper
      // half.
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
  // Must come before the cast: a length of 0x10004 would otherwise become 4.
  if (NodeLength > kMaxDevicePathNodeLength) {
    return nullptr;
  }
  return CreateDeviceNode(NodeType, NodeSubType, static_cast<UINT16>(NodeLength));
}

// Shifting Value along keeps the loop a plain byte loop: with a shift by a
// computed amount the compiler vectorizes it into a kilobyte of code.
VOID StoreNodeNumber(UINT8 *Field, UINTN Width, UINT64 Value, BOOLEAN BigEndian) {
  for (UINTN Index = 0; Index < Width; Index++, Value >>= 8) {
    // With Width 2, 0x1234 is stored as 34 12, or as 12 34 when BigEndian; higher bytes of Value
    // are dropped.
    Field[BigEndian ? Width - 1 - Index : Index] = static_cast<UINT8>(Value);
  }
}

INTN CompareNodeText(const CHAR16 *Text, const char *Word) {
  // Case counts. A Text that goes on past Word stops at Word's NUL, which its next character
  // cannot equal.
  while (*Text != 0 && *Text == static_cast<UINT8>(*Word)) {
    Text++;
    Word++;
  }
  return static_cast<INTN>(*Text) - static_cast<INTN>(static_cast<UINT8>(*Word));
}

namespace {

const char *NextNodeWord(const char *Word) {
  while (*Word != '\0') {
    Word++;
  }
  // After the last word this is the empty word that ends the list, so callers must test for it
  // before stepping again.
  return Word + 1;
}

}  // namespace

UINTN FindNodeWord(const CHAR16 *Text, NODE_WORDS Words) {
  UINTN Index = 0;
  // Empty text matches nothing, as the list's end is tested before the comparison.
  for (const char *Word = Words; *Word != '\0' && !IsNodeWord(Text, Word); Word = NextNodeWord(Word)) {
    Index++;
  }
  return Index;
}

UINTN ParseWordOrNumber(const CHAR16 *Text, NODE_WORDS Words, UINTN Base) {
  UINTN Index = 0;
  for (const char *Word = Words; *Word != '\0'; Word = NextNodeWord(Word), Index++) {
    if (IsNodeWord(Text, Word)) {
      return Index + Base;
    }
  }
  // With Base 1, the third word gives 3, but a number is returned as written, without Base, and
  // empty text gives 0.
  return ParseNumber(Text);
}

UINT8 *StoreNarrowText(UINT8 *Destination, const CHAR16 *Text, UINTN Count) {
  // No NUL is added, and Count must not exceed the text's length. A character above 0xFF loses its
  // high byte: 0x0141 becomes 0x41.
  for (UINTN Index = 0; Index < Count; Index++) {
    *Destination++ = static_cast<UINT8>(Text[Index]);
  }
  return Destination;
}
