/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The descriptor of a fixed-layout node filled field by field from its
// parameters, and the small text helpers the hand-written builders use.
#ifndef NODE_FIELDS_H_
#define NODE_FIELDS_H_

#include "KeywordTable.h"
#include "NodeGuids.h"
#include "TextParsers.h"

// How a field turns its parameter into bytes.
enum NODE_FIELD_READER : UINT8 {
  NodeFieldNumber,           // ParseNumber (ParseNumber64 for 8 bytes), little-endian
  NodeFieldNumberBigEndian,  // ParseNumber64, most significant byte first
  NodeFieldHexNumber,        // ParseHexNumber64: hexadecimal even without "0x"
  NodeFieldEisaId,           // ParseEisaId
  NodeFieldGuid,             // ParseGuidText, status not examined
  NodeFieldHexBytes,         // ParseHexBytes over the whole field, status not examined
  NodeFieldSasTopology,      // four parameters through ParseSasTopology, 2 bytes
  NodeFieldAtaController,    // ParseAtaController
  NodeFieldAtaDrive,         // ParseAtaDrive
  NodeFieldEui64,            // ParseNvmeEui64, 8 bytes
  NodeFieldFlowControl,      // ParseFlowControlMap
  NodeFieldUartBaudRate,     // ParseUartBaudRate
  NodeFieldUartDataBits,     // ParseUartDataBits
  NodeFieldUartParity,       // ParseUartParity
  NodeFieldUartStopBits,     // ParseUartStopBits
};

typedef struct {
  UINT8 Offset;
  UINT8 Width;  // 0 ends the field list
  NODE_FIELD_READER Reader;
} NODE_FIELD;

constexpr UINTN kMaxNodeFields = 5;

// A node of fixed length: a GUID the keyword fixes (optional), then one field
// per parameter in parameter order. Every byte not named stays 0.
struct FIXED_NODE_LAYOUT {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length;
  UINT8 GuidOffset;
  NODE_GUID Guid;  // NodeGuidNone: no fixed GUID
  NODE_FIELD Fields[kMaxNodeFields];
};
static_assert(sizeof(FIXED_NODE_LAYOUT) == 20, "layouts are byte-packed constants");

// A FIXED_NODE_LAYOUT as the keyword table stores it: without its field
// list, but with where its fields stand in the table's one list of fields.
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length;
  UINT8 GuidOffset;
  NODE_GUID Guid;
  UINT8 FirstField;
  UINT8 FieldCount;
} PACKED_NODE_LAYOUT;

// The layout of a fixed-layout row, from its data, and its FieldCount fields.
const PACKED_NODE_LAYOUT &FixedNodeLayout(const KEYWORD_DATA &Data);
const NODE_FIELD *FixedNodeFields(const PACKED_NODE_LAYOUT &Layout);

// The builder of every fixed-layout row (FixedNodeLayout (Data)).
EFI_DEVICE_PATH_PROTOCOL *BuildFixedNode(CHAR16 *Params, const KEYWORD_DATA &Data);

// CreateDeviceNode for a length computed from the text: NULL when it exceeds
// what the 16-bit Length can hold, so no node disagrees with its contents.
EFI_DEVICE_PATH_PROTOCOL *CreateSizedNode(UINT8 NodeType, UINT8 NodeSubType, UINTN NodeLength);

// Stores a number of Width bytes, little-endian or most significant byte first.
VOID StoreNodeNumber(UINT8 *Field, UINTN Width, UINT64 Value, BOOLEAN BigEndian);

// A list of 8-bit words, each ended by a NUL, the list by an empty word:
// "Primary\0Secondary\0". Words are compared against the UCS-2 text
// character by character.
typedef const char *NODE_WORDS;

// Ordinal comparison: 0 when equal, else the difference of the first
// differing characters (the NUL counting as 0).
INTN CompareNodeText(const CHAR16 *Text, const char *Word);
inline BOOLEAN IsNodeWord(const CHAR16 *Text, const char *Word) { return CompareNodeText(Text, Word) == 0; }
// Index of the word Text equals whole; the number of words when none does.
UINTN FindNodeWord(const CHAR16 *Text, NODE_WORDS Words);
// The word's index plus Base, or ParseNumber (Text) when no word matches.
UINTN ParseWordOrNumber(const CHAR16 *Text, NODE_WORDS Words, UINTN Base);
// Writes the low 8 bits of Count characters; returns the byte after them.
UINT8 *StoreNarrowText(UINT8 *Destination, const CHAR16 *Text, UINTN Count);

inline UINT8 *NodeBytes(EFI_DEVICE_PATH_PROTOCOL *Node) { return reinterpret_cast<UINT8 *>(Node); }

#endif
