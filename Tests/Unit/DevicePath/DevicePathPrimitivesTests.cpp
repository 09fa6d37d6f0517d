// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device path primitives: well-formedness and size, appending paths and
// nodes, creating nodes; results are new pool buffers, inputs untouched.
#include "DevicePathTestSupport.h"

namespace {

// A path of one node (hardware, 6 bytes) and a two-instance path.
const PATH_BYTES kPathA = Concat({kNodeA, kEnd});
// 19 bytes: the 5-byte kNodeB, the 4-byte end-of-instance node, the 6-byte kNodeA and the 4-byte
// end node.
const PATH_BYTES kPathBA = Concat({kNodeB, kInstanceEnd, kNodeA, kEnd});

// A 260-byte node: Length 0x0104, so its high byte matters.
PATH_BYTES LongNodePath() {
  PATH_BYTES Node(0x104, 0x00);
  Node[0] = 0x01;
  Node[1] = 0x02;
  // Length is little-endian, so 0x04 followed by 0x01 is 0x0104. Code that read only the low byte
  // would step 4 bytes into the zero filling and meet a node of length 0.
  Node[2] = 0x04;
  Node[3] = 0x01;
  return Concat({Node, kEnd});
}

// One expected size serves both functions under test: a non-zero value means well formed, and 0
// stands for a path that must be rejected.
struct SIZE_CASE {
  const char *Name;
  PATH_BYTES Bytes;
  UINTN Size;  // 0: not well formed
};

TEST_F(DevicePathTest, SizeAndWellFormednessFollowTheWalk) {
  const std::vector<SIZE_CASE> Cases = {
      {"empty path", kEnd, 4},
      {"one node", kPathA, 10},
      {"end-of-instance inside is counted", kPathBA, 19},
      {"end-of-instance first", Concat({kInstanceEnd, kEnd}), 8},
      {"Length high byte", LongNodePath(), 0x108},
      {"end node of length 5", {0x7F, 0xFF, 0x05, 0x00, 0x00}, 0},
      {"end node of length 0x0104", {0x7F, 0xFF, 0x04, 0x01}, 0},
      {"node of length 3", Concat({{0x01, 0x01, 0x03, 0x00}, kEnd}), 0},
      {"node of length 0", Concat({{0x01, 0x01, 0x00, 0x00}, kEnd}), 0},
      {"end-of-instance of length 2", Concat({{0x7F, 0x01, 0x02, 0x00}, kEnd}), 0},
  };
  for (const SIZE_CASE &Case : Cases) {
    // Each case runs with both PATH_IMAGE variants, and the answers must be the same.
    for (bool Odd : {false, true}) {
      PATH_IMAGE Image(Case.Bytes, Odd);
      // The two functions have to agree: where the walk meets a bad Length, one returns FALSE and
      // the other 0, not the size walked so far.
      EXPECT_EQ(IsDevicePathWellFormed(Image.Get()), Case.Size != 0 ? TRUE : FALSE) << Case.Name << " odd=" << Odd;
      EXPECT_EQ(GetDevicePathSize(Image.Get()), Case.Size) << Case.Name << " odd=" << Odd;
    }
  }
  // Kept out of the table because its cases hold bytes and cannot express a null pointer.
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
}

TEST_F(DevicePathTest, EndOfPathNodeIsTheFourEndBytes) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&kEndOfPathNode);
  // Compared as raw bytes, so type, subtype and both bytes of Length are covered.
  EXPECT_EQ(PATH_BYTES(Bytes, Bytes + 4), kEnd);
}

// The inputs are pointers so that a NULL argument stays distinct from a path that holds only an
// end node. Both occur in the table and both act as an empty path.
struct APPEND_CASE {
  const char *Name;
  const PATH_BYTES *First;   // nullptr: pass NULL
  const PATH_BYTES *Second;  // nullptr: pass NULL
  PATH_BYTES Expected;       // empty: NULL result
};

// A node of length 3 is shorter than its own 4-byte header, so no valid walk can step over it.
const PATH_BYTES kMalformed = Concat({{0x01, 0x01, 0x03, 0x00}, kEnd});
const PATH_BYTES kMalformedEnd = {0x7F, 0xFF, 0x05, 0x00, 0x00};

// The end node of the first path is dropped and the whole second path follows: A (10 bytes) with
// BA (19 bytes) gives 10 - 4 + 19 = 25 bytes. An end-of-instance node inside the first path is not
// its end, so BA with A keeps both instances and extends the last one.
TEST_F(DevicePathTest, AppendDevicePathJoinsOverTheFirstEndNode) {
  const std::vector<APPEND_CASE> Cases = {
      {"NULL, NULL", nullptr, nullptr, kEnd},
      {"A, NULL", &kPathA, nullptr, kPathA},
      {"NULL, A", nullptr, &kPathA, kPathA},
      {"A, BA", &kPathA, &kPathBA, Concat({kNodeA, kNodeB, kInstanceEnd, kNodeA, kEnd})},
      {"BA, A", &kPathBA, &kPathA, Concat({kNodeB, kInstanceEnd, kNodeA, kNodeA, kEnd})},
      {"empty, A", &kEnd, &kPathA, kPathA},
      {"A, empty", &kPathA, &kEnd, kPathA},
      {"A, malformed", &kPathA, &kMalformed, {}},
      {"malformed, A", &kMalformed, &kPathA, {}},
      {"A, end of length 5", &kPathA, &kMalformedEnd, {}},
      {"malformed, NULL", &kMalformed, nullptr, {}},
      {"NULL, malformed", nullptr, &kMalformed, {}},
  };
  for (const APPEND_CASE &Case : Cases) {
    for (bool Odd : {false, true}) {
      // For a NULL case the image is only an empty placeholder; the call below passes nullptr
      // instead of its address.
      PATH_IMAGE First(Case.First != nullptr ? *Case.First : PATH_BYTES{}, Odd);
      PATH_IMAGE Second(Case.Second != nullptr ? *Case.Second : PATH_BYTES{}, Odd);
      EFI_DEVICE_PATH_PROTOCOL *Result = AppendDevicePath(Case.First != nullptr ? First.Get() : nullptr,
                                                          Case.Second != nullptr ? Second.Get() : nullptr);
      // The result must be a buffer of its own even when the other argument is NULL and the
      // content is a plain copy, because the caller frees it.
      EXPECT_NE(Result, First.Get());
      EXPECT_NE(Result, Second.Get());
      EXPECT_EQ(TakePath(Result), Case.Expected) << Case.Name << " odd=" << Odd;
      if (Case.First != nullptr) {
        EXPECT_EQ(First.Bytes(), *Case.First) << Case.Name << ": first input changed";
      }
      if (Case.Second != nullptr) {
        EXPECT_EQ(Second.Bytes(), *Case.Second) << Case.Name << ": second input changed";
      }
    }
  }
}

struct APPEND_NODE_CASE {
  const char *Name;
  const PATH_BYTES *Path;  // nullptr: pass NULL
  const PATH_BYTES *Node;  // nullptr: pass NULL
  PATH_BYTES Expected;     // empty: NULL result
};

// The bytes behind the 3-byte Length give a reader that takes a full header and more something to
// run into without leaving the array.
const PATH_BYTES kShortNode = {0x01, 0x01, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
const PATH_BYTES kZeroLengthNode = {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
// An end node is accepted with length 4 only. kEnd as the node adds nothing, while this one makes
// the append fail.
const PATH_BYTES kLongEndNode = {0x7F, 0xFF, 0x06, 0x00, 0x12, 0x34};
// A node is read by its Length only; the bytes behind it are not part of it.
const PATH_BYTES kNodeBWithTail = Concat({kNodeB, {0xEE, 0xEE}});

// The node is first wrapped into a temporary path of its own and then joined to the given path.
// That is why an end node leaves the path unchanged, an end-of-instance node is kept in front of
// the final end, and a malformed path is refused even with no node to add.
TEST_F(DevicePathTest, AppendDeviceNodeAddsOneNodeBeforeTheEnd) {
  const std::vector<APPEND_NODE_CASE> Cases = {
      {"NULL, NULL", nullptr, nullptr, kEnd},
      {"NULL, node", nullptr, &kNodeB, Concat({kNodeB, kEnd})},
      {"path, NULL", &kPathA, nullptr, kPathA},
      {"path, node", &kPathA, &kNodeB, Concat({kNodeA, kNodeB, kEnd})},
      {"node read by its Length", &kPathA, &kNodeBWithTail, Concat({kNodeA, kNodeB, kEnd})},
      {"two instances, node", &kPathBA, &kNodeB, Concat({kNodeB, kInstanceEnd, kNodeA, kNodeB, kEnd})},
      {"path, end node", &kPathA, &kEnd, kPathA},
      {"path, end-of-instance node", &kPathA, &kInstanceEnd, Concat({kNodeA, kInstanceEnd, kEnd})},
      {"path, end node of length 6", &kPathA, &kLongEndNode, {}},
      {"path, node of length 3", &kPathA, &kShortNode, {}},
      {"path, node of length 0", &kPathA, &kZeroLengthNode, {}},
      {"malformed path, node", &kMalformed, &kNodeB, {}},
      {"malformed path, NULL", &kMalformed, nullptr, {}},
  };
  for (const APPEND_NODE_CASE &Case : Cases) {
    for (bool Odd : {false, true}) {
      PATH_IMAGE Path(Case.Path != nullptr ? *Case.Path : PATH_BYTES{}, Odd);
      PATH_IMAGE Node(Case.Node != nullptr ? *Case.Node : PATH_BYTES{}, Odd);
      EFI_DEVICE_PATH_PROTOCOL *Result =
          AppendDeviceNode(Case.Path != nullptr ? Path.Get() : nullptr, Case.Node != nullptr ? Node.Get() : nullptr);
      EXPECT_EQ(TakePath(Result), Case.Expected) << Case.Name << " odd=" << Odd;
      if (Case.Path != nullptr) {
        EXPECT_EQ(Path.Bytes(), *Case.Path) << Case.Name << ": path changed";
      }
      // TakePath has already released the result, so a buffer still live here can only be the
      // temporary path. The cases that return NULL are checked too.
      EXPECT_EQ(Firmware.LivePool().Buffers, mPoolAtStart.Buffers) << Case.Name << ": temporary path left behind";
    }
  }
}

TEST_F(DevicePathTest, AppendsReturnNullWhenAnAllocationFails) {
  PATH_IMAGE Path(kPathA, false);
  PATH_IMAGE Node(kNodeB, false);
  // The injected failure hits the next allocation, so it is armed again before each call.
  Firmware.FailAllocation(1);
  EXPECT_EQ(AppendDevicePath(Path.Get(), Path.Get()), nullptr);
  Firmware.FailAllocation(1);
  // Even two NULL inputs need an allocation, since the result is a new path holding only the end
  // node.
  EXPECT_EQ(AppendDevicePath(nullptr, nullptr), nullptr);
  // The temporary one-node path, then the result.
  for (UINTN N : {1u, 2u}) {
    Firmware.FailAllocation(N);
    EXPECT_EQ(AppendDeviceNode(Path.Get(), Node.Get()), nullptr) << "allocation " << N;
    // For N = 2 the temporary path already exists when the result cannot be allocated, and it has
    // to be freed on that way out.
    EXPECT_EQ(Firmware.LivePool().Buffers, mPoolAtStart.Buffers) << "allocation " << N;
  }
  // Turns the injected failure off; the same inputs then succeed, so the NULL results above came
  // from the allocations alone.
  Firmware.FailAllocation(0);
  EXPECT_EQ(TakePath(AppendDeviceNode(Path.Get(), Node.Get())), Concat({kNodeA, kNodeB, kEnd}));
}

TEST_F(DevicePathTest, CreateDeviceNodeGivesAZeroedNodeOfItsLength) {
  // A length below the 4-byte header is refused; 4 is the smallest that works and gives a node
  // without data.
  EXPECT_EQ(CreateDeviceNode(0x01, 0x02, 3), nullptr);
  EXPECT_EQ(CreateDeviceNode(0x01, 0x02, 0), nullptr);
  EXPECT_EQ(TakeNode(CreateDeviceNode(0x03, 0x0B, 4)), (PATH_BYTES{0x03, 0x0B, 0x04, 0x00}));
  // Length 9 is the 4-byte header and 5 data bytes, which must read as zero.
  EXPECT_EQ(TakeNode(CreateDeviceNode(0x04, 0x04, 9)), (PATH_BYTES{0x04, 0x04, 0x09, 0x00, 0, 0, 0, 0, 0}));

  PATH_BYTES Long = TakeNode(CreateDeviceNode(0x7F, 0x01, 0x0123));
  ASSERT_EQ(Long.size(), 0x123u);
  // 0x0123 is stored low byte first, as 0x23 and then 0x01.
  EXPECT_EQ(PATH_BYTES(Long.begin(), Long.begin() + 4), (PATH_BYTES{0x7F, 0x01, 0x23, 0x01}));
  // All 287 data bytes (0x123 = 291, less the header) must be zero, so the clearing has to use the
  // full 16-bit length.
  EXPECT_EQ(std::count(Long.begin() + 4, Long.end(), 0), 0x123 - 4);

  Firmware.FailAllocation(1);
  EXPECT_EQ(CreateDeviceNode(0x01, 0x01, 8), nullptr);
}

}  // namespace
