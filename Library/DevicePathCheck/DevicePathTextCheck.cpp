// SPDX-License-Identifier: BSD-2-Clause-Patent
// The strict check of a text device path. It splits the text exactly as
// ConvertTextToDevicePath does, so that each fault names what the lenient
// conversion would do differently: drop the rest of the path at an
// unbalanced node, ignore text after ')', read "Word(...)" with an unknown
// or miscased Word as a file path, or cut a number to its field.
#include "DevicePathTextCheck.h"

#include <Library/DevicePathText/DevicePathText.h>
#include <Library/DevicePathText/KeywordTable.h>
#include <Library/DevicePathText/NodeBuilders.h>
#include <Library/DevicePathText/NodeFields.h>
#include <Library/DevicePathText/TextParsers.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Library/FirmwareServices/PoolBuffer.h>

#include <cstdio>

namespace {

// Judges a text device path by cutting a private copy into nodes, checking each in turn, and
// converting the untouched source at the end. CheckDevicePathText clears the fault record and
// passes it to TEXT_CHECK, whose Run finds the node boundaries and the unpaired parentheses, while
// CheckNode looks up the keyword and holds the numbers against the widths from WidthsOfRow. The
// first fault ends the check. DescribeDevicePathTextFault later turns the record into a sentence
// and needs the same text again, because the record holds offsets and not characters.
constexpr UINTN kMaxCheckedParameters = 8;

// Bytes of each numeric parameter of a row, in parameter order; 0 for a
// parameter that is no number or is not checked.
typedef struct {
  UINT8 Width[kMaxCheckedParameters];
  BOOLEAN Hexadecimal[kMaxCheckedParameters];  // read as hexadecimal even without "0x"
} PARAMETER_WIDTHS;

// The keywords with rules of their own whose numbers are checked.
typedef struct {
  const char *Keyword;
  UINT8 Width[kMaxCheckedParameters];
} OWN_RULE_WIDTHS;

// Positions not listed are 0 and go unchecked, like the second and third of HD. A width of 8 still
// has an effect, since IsNumberTooLarge also refuses numbers beyond 64 bits.
constexpr OWN_RULE_WIDTHS kOwnRuleWidths[] = {
    {"HD", {4, 0, 0, 8, 8}},
    {"UsbWwid", {2, 2, 2}},
    {"BBS", {2, 0, 2}},
};

// The last comparison is true only when both strings end together: "HD" against "HDX" compares the
// terminator with 'X' and fails.
BOOLEAN SameKeyword(const char *First, const char *Second) {
  while (*First != '\0' && *First == *Second) {
    First++;
    Second++;
  }
  return *First == *Second ? TRUE : FALSE;
}

// Widths are stored by position, so the order here must match the order in which the builders take
// their parameters. A row that no branch recognises keeps all widths at 0, which leaves its
// numbers unjudged.
PARAMETER_WIDTHS WidthsOfRow(const DEVICE_PATH_KEYWORD &Row) {
  PARAMETER_WIDTHS Widths = {};
  DEVICE_NODE_BUILDER Builder = DevicePathKeywordBuilder(&Row);
  if (Builder == BuildFixedNode) {
    UINTN Parameter = 0;
    const PACKED_NODE_LAYOUT &Layout = FixedNodeLayout(Row.Data);
    const NODE_FIELD *Fields = FixedNodeFields(Layout);
    for (UINTN Index = 0; Index < Layout.FieldCount && Parameter < kMaxCheckedParameters; Index++) {
      const NODE_FIELD &Field = Fields[Index];
      switch (Field.Reader) {
      case NodeFieldNumber:
      case NodeFieldNumberBigEndian:
      case NodeFieldHexNumber:
      case NodeFieldAtaController:  // a word is no number and is not judged
      case NodeFieldAtaDrive:
      case NodeFieldUartBaudRate:
      case NodeFieldUartDataBits:
        Widths.Width[Parameter] = Field.Width;
        Widths.Hexadecimal[Parameter] = Field.Reader == NodeFieldHexNumber ? TRUE : FALSE;
        break;
      default:
        break;
      }
      // The topology takes four parameters, each a word or a small number.
      Parameter += Field.Reader == NodeFieldSasTopology ? 4 : 1;
    }
  } else if (Builder == BuildPnpAcpiNode) {
    Widths.Width[0] = 4;
  } else if (Builder == BuildUsbClassNode) {
    // Class and subclass take a position only when the keyword leaves them to the text, so the
    // last 1-byte number moves: index 2 when both are fixed, index 4 when both come from the text.
    UINTN Parameter = 0;
    Widths.Width[Parameter++] = 2;
    Widths.Width[Parameter++] = 2;
    if (Row.Data.UsbClass.Class == kUsbClassFromText) {
      Widths.Width[Parameter++] = 1;
    }
    if (Row.Data.UsbClass.SubClass == kUsbClassFromText) {
      Widths.Width[Parameter++] = 1;
    }
    Widths.Width[Parameter] = 1;
  } else {
    for (const OWN_RULE_WIDTHS &Own : kOwnRuleWidths) {
      if (SameKeyword(Own.Keyword, DevicePathKeywordText(&Row))) {
        for (UINTN Parameter = 0; Parameter < kMaxCheckedParameters; Parameter++) {
          Widths.Width[Parameter] = Own.Width[Parameter];
        }
      }
    }
  }
  return Widths;
}

// 0xFF lies above both bases, so any other character, the terminator included, ends the digit loop
// in IsNumberTooLarge.
UINT8 DigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    return static_cast<UINT8>(Character - u'0');
  }
  if (Character >= u'A' && Character <= u'F') {
    return static_cast<UINT8>(Character - u'A' + 10);
  }
  if (Character >= u'a' && Character <= u'f') {
    return static_cast<UINT8>(Character - u'a' + 10);
  }
  return 0xFF;
}

// TRUE when the parameter is a number (as the parameter readers take it)
// that does not fit Width bytes. Text that is no number is not judged here.
BOOLEAN IsNumberTooLarge(const CHAR16 *Text, UINTN Width, BOOLEAN Hexadecimal) {
  while (*Text == u' ' || *Text == u'\t') {
    Text++;
  }
  // The prefix overrides the default of the row: in a decimal field "10" is ten and "0x10" is
  // sixteen.
  if (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    Text += 2;
    Hexadecimal = TRUE;
  } else if (DigitValue(*Text) > (Hexadecimal ? 15 : 9)) {
    return FALSE;
  }
  UINT64 Base = Hexadecimal ? 16 : 10;
  UINT64 Value = 0;
  for (; DigitValue(*Text) < Base; Text++) {
    UINT64 Digit = DigitValue(*Text);
    // Tested before the multiplication, which could otherwise wrap and make a huge number look
    // small. For the decimal digit 5 the limit is (2^64 - 1 - 5) / 10 = 1844674407370955161.
    if (Value > (~0ull - Digit) / Base) {
      return TRUE;  // beyond 64 bits
    }
    Value = Value * Base + Digit;
  }
  // The width is tested first because shifting a 64-bit value by 64 is undefined. With Width 2,
  // 0x10000 >> 16 is 1 and too large, while 0xFFFF gives 0 and fits.
  return Width < sizeof(UINT64) && (Value >> (8 * Width)) != 0 ? TRUE : FALSE;
}

// The row whose keyword differs from Word (of Length characters) only in case.
const char *KeywordInOtherCase(const CHAR16 *Word, UINTN Length) {
  const DEVICE_PATH_KEYWORD *Row;
  for (UINTN RowIndex = 0; (Row = DevicePathKeywordRow(RowIndex)) != nullptr; RowIndex++) {
    const char *Keyword = DevicePathKeywordText(Row);
    UINTN Index = 0;
    for (; Index < Length && Keyword[Index] != '\0'; Index++) {
      CHAR16 Expected = static_cast<UINT8>(Keyword[Index]);
      CHAR16 Actual = Word[Index];
      if (Actual >= u'a' && Actual <= u'z') {
        Actual = static_cast<CHAR16>(Actual - u'a' + u'A');
      }
      if (Expected >= u'a' && Expected <= u'z') {
        Expected = static_cast<CHAR16>(Expected - u'a' + u'A');
      }
      if (Actual != Expected) {
        break;
      }
    }
    // Both must end here, so the word "PC" does not match a keyword "Pci".
    if (Index == Length && Keyword[Index] == '\0') {
      return Keyword;
    }
  }
  return nullptr;
}

class TEXT_CHECK {
public:
  TEXT_CHECK(const CHAR16 *Text, DEVICE_PATH_TEXT_FAULT *Fault) : Source(Text), Report(Fault) {}

  // Pointers become character offsets here, because the copy they point into is gone once the
  // caller reads the report. The result is FALSE in every case, so a caller can report and leave
  // in one statement.
  BOOLEAN Fail(DEVICE_PATH_TEXT_FAULT_KIND Kind, const CHAR16 *Node, UINTN NodeLength, const CHAR16 *At, UINTN Length) {
    Report->Kind = Kind;
    Report->NodeOffset = static_cast<UINTN>(Node - CopyStart);
    Report->NodeLength = NodeLength;
    Report->Offset = static_cast<UINTN>(At - CopyStart);
    Report->Length = Length;
    return FALSE;
  }

  // One node's text, cut out of the copy; Node .. Node + Length.
  BOOLEAN CheckNode(CHAR16 *Node, UINTN Length) {
    const CHAR16 *Open = Node;
    while (Open < Node + Length && *Open != u'(') {
      Open++;
    }
    // A file path, written as one: text without a parenthesis, or text that
    // begins with '\', as a path on a volume does; no keyword begins so,
    // and the conversion takes it whole ("\EFI\Vendor (x86)\App.efi").
    if (Open == Node + Length || *Node == u'\\') {
      return TRUE;
    }
    const DEVICE_PATH_KEYWORD *Row = FindDevicePathKeyword(Node);
    if (Row == nullptr) {
      Fail(DevicePathTextUnknownKeyword, Node, Length, Node, static_cast<UINTN>(Open - Node));
      Report->MeantKeyword = KeywordInOtherCase(Node, static_cast<UINTN>(Open - Node));
      return FALSE;
    }
    CHAR16 *Params = Node + DevicePathKeywordLength(Row) + 1;
    CHAR16 *Close = Params;
    while (*Close != u')') {
      Close++;
    }
    // The node is the keyword and its parameters; what follows up to the
    // next '/' is left over (a '\' there is most often meant as a '/').
    if (Close + 1 != Node + Length) {
      return Fail(DevicePathTextLeftOver, Node, static_cast<UINTN>(Close + 1 - Node), Close + 1,
                  static_cast<UINTN>(Node + Length - Close - 1));
    }
    *Close = u'\0';
    PARAMETER_WIDTHS Widths = WidthsOfRow(*Row);
    CHAR16 *List = Params;
    for (UINTN Parameter = 0; Parameter < kMaxCheckedParameters && *List != u'\0'; Parameter++) {
      CHAR16 *Value = SplitParameter(&List);
      if (Widths.Width[Parameter] != 0 &&
          IsNumberTooLarge(Value, Widths.Width[Parameter], Widths.Hexadecimal[Parameter])) {
        Fail(DevicePathTextValueTooLarge, Node, Length, Value, DevicePathTextLength(Value));
        Report->FieldBytes = Widths.Width[Parameter];
        return FALSE;
      }
    }
    return TRUE;
  }

  // The nodes are checked in text order and the conversion comes last, so a fault that can be
  // pinned to a place is reported ahead of a general conversion failure.
  BOOLEAN Run() {
    UINTN TextSize = (DevicePathTextLength(Source) + 1) * sizeof(CHAR16);
    POOL_BUFFER<CHAR16> Copy(static_cast<CHAR16 *>(AllocateCopyPoolBs(TextSize, Source)));
    if (!Copy) {
      return Fail(DevicePathTextNotConverted, Source, 0, Source, 0);
    }
    CopyStart = Copy.Get();
    CHAR16 *Cursor = Copy.Get();
    while (*Cursor != u'\0') {
      // The conversion skips these between nodes; a parenthesis there is a typo.
      while (*Cursor == u'(' || *Cursor == u')' || *Cursor == u',' || *Cursor == u'/') {
        if (*Cursor == u'(' || *Cursor == u')') {
          return Fail(DevicePathTextStrayParenthesis, Cursor, 1, Cursor, 1);
        }
        Cursor++;
      }
      // Separators at the end of the text are accepted and leave no node to check.
      if (*Cursor == u'\0') {
        break;
      }
      CHAR16 *Node = Cursor;
      INTN Depth = 0;
      // Remembers a ')' that came before its '(', which the final count can hide: in "a)(b" Depth
      // goes to -1 and back to 0.
      BOOLEAN BelowZero = FALSE;
      while (*Cursor != u'\0') {
        if (*Cursor == u'(') {
          Depth++;
        } else if (*Cursor == u')') {
          Depth--;
          BelowZero = Depth < 0 ? TRUE : BelowZero;
        } else if ((*Cursor == u',' || *Cursor == u'/') && Depth == 0) {
          // Only a separator outside parentheses ends the node: "Pci(1,0)/X" is cut at the '/',
          // not at the comma.
          break;
        }
        Cursor++;
      }
      // Taken before Cursor steps past the separator, so it counts the node alone.
      UINTN Length = static_cast<UINTN>(Cursor - Node);
      if (Depth != 0 || BelowZero) {
        return Fail(DevicePathTextUnbalanced, Node, Length, Node, Length);
      }
      // At the end of the text there is no separator to replace, and a step further would leave
      // the buffer.
      if (*Cursor != u'\0') {
        *Cursor = u'\0';
        Cursor++;
      }
      if (!CheckNode(Node, Length)) {
        return FALSE;
      }
    }
    // Source is converted, not the copy, whose separators have been overwritten with terminators
    // by now.
    POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(ConvertTextToDevicePath(Source));
    // Size 0 covers both a missing path and a malformed one.
    UINTN Size = Path ? GetDevicePathSize(Path.Get()) : 0;
    UINTN TextLength = DevicePathTextLength(Source);
    if (Size == 0) {
      return Fail(DevicePathTextNotConverted, CopyStart, TextLength, CopyStart, TextLength);
    }
    if (Size == kEndOfPathNodeLength) {
      return Fail(DevicePathTextEmpty, CopyStart, TextLength, CopyStart, TextLength);
    }
    return TRUE;
  }

private:
  const CHAR16 *Source;
  const CHAR16 *CopyStart = nullptr;
  DEVICE_PATH_TEXT_FAULT *Report;
};

// Count characters of Text from Offset, cut to 8 bits, into Buffer.
VOID NarrowSlice(const CHAR16 *Text, UINTN Offset, UINTN Count, char *Buffer, UINTN BufferSize) {
  // Stops one short of BufferSize to keep room for the terminator, so the 256-byte buffers below
  // hold at most 255 characters. BufferSize must be at least 1, as the terminator is always
  // written.
  UINTN Index = 0;
  for (; Index < Count && Index + 1 < BufferSize; Index++) {
    Buffer[Index] = static_cast<char>(Text[Offset + Index]);
  }
  Buffer[Index] = '\0';
}

}  // namespace

// Fault must not be null. DevicePathTextSound is the first enumerator and so 0, which means that
// clearing the record already marks the text as sound and Run writes to it only on a fault.
BOOLEAN CheckDevicePathText(const CHAR16 *Text, DEVICE_PATH_TEXT_FAULT *Fault) {
  *Fault = {};
  if (Text == nullptr || *Text == u'\0') {
    Fault->Kind = DevicePathTextEmpty;
    return FALSE;
  }
  TEXT_CHECK Check(Text, Fault);
  return Check.Run();
}

VOID DescribeDevicePathTextFault(const CHAR16 *Text, const DEVICE_PATH_TEXT_FAULT *Fault, char *Buffer,
                                 UINTN BufferSize) {
  char Node[256];
  char At[256];
  NarrowSlice(Text, Fault->NodeOffset, Fault->NodeLength, Node, sizeof(Node));
  NarrowSlice(Text, Fault->Offset, Fault->Length, At, sizeof(At));
  switch (Fault->Kind) {
  case DevicePathTextSound:
    std::snprintf(Buffer, BufferSize, "sound");
    break;
  case DevicePathTextUnbalanced:
    std::snprintf(Buffer, BufferSize, "unbalanced parentheses in node \"%s\" at offset %zu", Node,
                  static_cast<size_t>(Fault->NodeOffset));
    break;
  case DevicePathTextStrayParenthesis:
    std::snprintf(Buffer, BufferSize, "unbalanced parentheses: \"%s\" outside any node at offset %zu", At,
                  static_cast<size_t>(Fault->Offset));
    break;
  case DevicePathTextLeftOver:
    std::snprintf(Buffer, BufferSize,
                  "text left over after node \"%s\": \"%s\" at offset %zu (nodes are separated by '/'%s)", Node, At,
                  static_cast<size_t>(Fault->Offset),
                  At[0] == '\\' ? "; '\\' separates the folders of a file path" : "");
    break;
  case DevicePathTextUnknownKeyword:
    if (Fault->MeantKeyword != nullptr) {
      std::snprintf(Buffer, BufferSize,
                    "unknown keyword \"%s\" at offset %zu (keywords are case-sensitive: did you mean \"%s\"?); "
                    "it would become a file path node",
                    At, static_cast<size_t>(Fault->Offset), Fault->MeantKeyword);
    } else {
      std::snprintf(Buffer, BufferSize, "unknown keyword \"%s\" at offset %zu; it would become a file path node", At,
                    static_cast<size_t>(Fault->Offset));
    }
    break;
  case DevicePathTextValueTooLarge:
    std::snprintf(Buffer, BufferSize, "value \"%s\" in node \"%s\" at offset %zu does not fit its %zu-byte field", At,
                  Node, static_cast<size_t>(Fault->Offset), static_cast<size_t>(Fault->FieldBytes));
    break;
  case DevicePathTextNotConverted:
    std::snprintf(Buffer, BufferSize, "does not convert to a device path (a node cannot be built)");
    break;
  case DevicePathTextEmpty:
    std::snprintf(Buffer, BufferSize, "converts to the empty device path (no node)");
    break;
  }
}
