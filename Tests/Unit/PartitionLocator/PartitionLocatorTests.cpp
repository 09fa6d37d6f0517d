// SPDX-License-Identifier: BSD-2-Clause-Patent
// The system partitions on host devices, as the search yields them: which
// handles qualify and in what order, what is skipped, the device path
// prefix rule (with the storage setting converted at start and as the
// configure step's bytes), and that the search frees what it took.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <CapsuleStorage/PartitionLocator.h>
#include <HostFirmware/HostDevices.h>
#include <HostFirmware/HostFirmware.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Unit/CaseName.h>
#include <Unit/SettingOverride.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using BYTES = std::vector<UINT8>;
using HostDevicePath::GptHardDriveNode;
using HostDevicePath::MbrHardDriveNode;
using HostDevicePath::Node;
using HostDevicePath::Path;

// PciRoot(0x0): ACPI node, HID PNP0A03 (0x0A0341D0), UID 0.
const BYTES kPciRoot0 = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};
// Pci(0x4,0x0) and Pci(0x5,0x0): hardware / PCI, Function then Device.
const BYTES kPci4 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x04};
const BYTES kPci5 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x05};
const BYTES kEndOnly = {0x7F, 0xFF, 0x04, 0x00};

// 15E39A00-1DD2-1000-8D7F-00A0C92408FC and two more partition GUIDs.
const EFI_GUID kGuidA = {0x15E39A00, 0x1DD2, 0x1000, {0x8D, 0x7F, 0x00, 0xA0, 0xC9, 0x24, 0x08, 0xFC}};
const EFI_GUID kGuidB = {0xB0B0B0B0, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
const EFI_GUID kGuidC = {0xC0C0C0C0, 0x5555, 0x6666, {0x77, 0x77, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}};

const BYTES kHardDriveA = GptHardDriveNode(1, 0x800, 0x1000, kGuidA);
const BYTES kHardDriveB = GptHardDriveNode(1, 0x800, 0x1000, kGuidB);
const BYTES kHardDriveC = GptHardDriveNode(2, 0x1800, 0x1000, kGuidC);

// PciRoot(0x0)/Pci(0x4,0x0)/HD(1,GPT,15E39A00-...,0x800,0x1000) in the
// Hard Drive node layout: number, start, size, signature, MBR type 2 (GPT),
// signature type 2 (GUID).
const BYTES kPathA = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // PciRoot(0x0)
                      0x01, 0x01, 0x06, 0x00, 0x00, 0x04,                                      // Pci(0x4,0x0)
                      0x04, 0x01, 0x2A, 0x00,                                                  // HD header, 42 bytes
                      0x01, 0x00, 0x00, 0x00,                                                  // partition 1
                      0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // start 0x800
                      0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // size 0x1000
                      0x00, 0x9A, 0xE3, 0x15, 0xD2, 0x1D, 0x00, 0x10,                          // signature ...
                      0x8D, 0x7F, 0x00, 0xA0, 0xC9, 0x24, 0x08, 0xFC,                          // ... 16 bytes
                      0x02, 0x02,                                                              // GPT, GUID
                      0x7F, 0xFF, 0x04, 0x00};
const BYTES kPathB = Path({kPciRoot0, kPci5, kHardDriveB});

// A partition as the search yields it.
struct YIELDED {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  EFI_GUID PartitionGuid;
  bool operator==(const YIELDED &Other) const {
    return FileSystem == Other.FileSystem && PartitionGuid == Other.PartitionGuid;
  }
};

std::ostream &operator<<(std::ostream &Out, const YIELDED &Partition) {
  return Out << Partition.FileSystem << " " << GuidToString(Partition.PartitionGuid);
}

class PartitionLocatorTest : public ::testing::Test {
protected:
  VOID SetUp() override {
    Devices.Attach(Firmware);
    ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    BootPoolBefore = Firmware.LivePool(EfiBootServicesData);
  }

  // Every search frees what it took: a path converted at start and the handle array.
  VOID TearDown() override {
    HOST_POOL_COUNT Now = Firmware.LivePool(EfiBootServicesData);
    EXPECT_EQ(Now.Buffers, BootPoolBefore.Buffers);
    EXPECT_EQ(Now.Bytes, BootPoolBefore.Bytes);
  }

  // Start's status, and every partition the search then yields in *Found,
  // for the storage setting Text whose configure-time bytes are Bytes.
  EFI_STATUS Search(const CHAR16 *Text, const UINT8 *Bytes, std::vector<YIELDED> *Found) {
    Found->clear();
    SYSTEM_PARTITIONS Partitions;
    EFI_STATUS Status = Partitions.Start(Text, Bytes);
    SYSTEM_PARTITION Partition;
    while (!EFI_ERROR(Status) && Partitions.Next(&Partition)) {
      Found->push_back({Partition.FileSystem, Partition.PartitionGuid});
    }
    return Status;
  }

  // What the search yields without a storage setting.
  std::vector<YIELDED> Yielded(std::nullptr_t) {
    std::vector<YIELDED> Found;
    EXPECT_EQ(Search(nullptr, nullptr, &Found), EFI_SUCCESS);
    return Found;
  }

  // What the search yields for the storage setting Text, taken both ways an
  // image may take it, which must agree: converted at start (the runtime
  // converter's build), and as Bytes, the bytes the configure step gives
  // for it (worked out by hand from the node layouts).
  std::vector<YIELDED> Yielded(const CHAR16 *Text, const BYTES &Bytes) {
    std::vector<YIELDED> AtStart;
    std::vector<YIELDED> FromBytes;
    {
      RUNTIME_CONVERTER_BUILD Build;
      EXPECT_EQ(Search(Text, nullptr, &AtStart), EFI_SUCCESS);
    }
    {
      CONFIGURE_TIME_BUILD Build;
      EXPECT_EQ(Search(Text, Bytes.data(), &FromBytes), EFI_SUCCESS);
    }
    EXPECT_EQ(FromBytes, AtStart) << "the configure-time bytes narrow otherwise than the text converted at start";
    return AtStart;
  }

  HOST_FIRMWARE Firmware;
  HOST_DEVICES Devices;
  HOST_POOL_COUNT BootPoolBefore;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL VolumeA = {};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL VolumeB = {};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL VolumeC = {};
};

TEST_F(PartitionLocatorTest, YieldsTheGptCandidatesInHandleOrderWithTheirGuids) {
  Devices.AddSystemPartition(Path({kPciRoot0, kPci4, MbrHardDriveNode(1, 0x800, 0x1000, 0x12345678)}), &VolumeC);
  Devices.AddSystemPartition(kPathA, &VolumeA);
  Devices.AddSystemPartition(kPathB, &VolumeB);

  EXPECT_EQ(Yielded(nullptr), (std::vector<YIELDED>{{&VolumeA, kGuidA}, {&VolumeB, kGuidB}}));
}

TEST_F(PartitionLocatorTest, AnMbrPartitionIsNeverYielded) {
  Devices.AddSystemPartition(Path({kPciRoot0, kPci4, MbrHardDriveNode(1, 0x800, 0x1000, 0x12345678)}), &VolumeA);

  EXPECT_TRUE(Yielded(nullptr).empty());
}

struct MISSING_PROTOCOL_CASE {
  const char *Name;
  bool FileSystem;
  bool DevicePath;
  bool BlockIo;
  bool Marker;
};

class PartitionLocatorMissingProtocolTest : public PartitionLocatorTest,
                                            public ::testing::WithParamInterface<MISSING_PROTOCOL_CASE> {};

TEST_P(PartitionLocatorMissingProtocolTest, HandleWithoutItIsSkipped) {
  const MISSING_PROTOCOL_CASE &Case = GetParam();
  HOST_DEVICE Incomplete;
  Incomplete.DevicePath = Case.DevicePath ? kPathA : BYTES{};
  Incomplete.FileSystem = Case.FileSystem ? &VolumeA : nullptr;
  Incomplete.BlockIo = Case.BlockIo;
  Incomplete.SystemPartitionMarker = Case.Marker;
  Devices.AddDevice(Incomplete);
  Devices.AddSystemPartition(kPathB, &VolumeB);

  EXPECT_EQ(Yielded(nullptr), (std::vector<YIELDED>{{&VolumeB, kGuidB}}));
}

INSTANTIATE_TEST_SUITE_P(EachProtocol, PartitionLocatorMissingProtocolTest,
                         ::testing::Values(MISSING_PROTOCOL_CASE{"FileSystem", false, true, true, true},
                                           MISSING_PROTOCOL_CASE{"DevicePath", true, false, true, true},
                                           MISSING_PROTOCOL_CASE{"BlockIo", true, true, false, true},
                                           MISSING_PROTOCOL_CASE{"Marker", true, true, true, false}),
                         kCaseName);

TEST_F(PartitionLocatorTest, CandidateWithoutAUsableHardDriveNodeIsSkipped) {
  // No Hard Drive node before the end node.
  Devices.AddSystemPartition(Path({kPciRoot0, kPci4}), &VolumeA);
  // A Hard Drive node of 41 bytes: read at offset 41, the type 0x02 of the
  // ACPI node behind it would pass for a GUID signature type.
  BYTES Short = kHardDriveA;
  Short.pop_back();
  Short[2] = 41;
  Devices.AddSystemPartition(Path({kPciRoot0, kPci4, Short, kPciRoot0}), &VolumeA);
  // A node whose length is below its header: there is no end to walk to.
  Devices.AddSystemPartition({0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}, &VolumeA);
  Devices.AddSystemPartition(kPathB, &VolumeB);

  EXPECT_EQ(Yielded(nullptr), (std::vector<YIELDED>{{&VolumeB, kGuidB}}));
}

TEST_F(PartitionLocatorTest, OnlyTheFirstHardDriveNodeCounts) {
  // An MBR node first, then a GPT one: the MBR node decides.
  Devices.AddSystemPartition(Path({kPciRoot0, MbrHardDriveNode(1, 0x800, 0x1000, 1), kHardDriveA}), &VolumeA);
  // A GPT node first, then another one: the first one's GUID is taken.
  Devices.AddSystemPartition(Path({kPciRoot0, kHardDriveB, kHardDriveC}), &VolumeB);

  EXPECT_EQ(Yielded(nullptr), (std::vector<YIELDED>{{&VolumeB, kGuidB}}));
}

TEST_F(PartitionLocatorTest, DevicePathTextNarrowsTheChoiceToPartitionsBelowIt) {
  Devices.AddSystemPartition(kPathA, &VolumeA);
  Devices.AddSystemPartition(kPathB, &VolumeB);

  EXPECT_EQ(Yielded(u"PciRoot(0x0)/Pci(0x5,0x0)", Path({kPciRoot0, kPci5})),
            (std::vector<YIELDED>{{&VolumeB, kGuidB}}));
}

TEST_F(PartitionLocatorTest, DevicePathTextOfTheWholePartitionPathMatchesIt) {
  Devices.AddSystemPartition(kPathB, &VolumeB);
  Devices.AddSystemPartition(kPathA, &VolumeA);

  EXPECT_EQ(Yielded(u"PciRoot(0x0)/Pci(0x4,0x0)/HD(1,GPT,15E39A00-1DD2-1000-8D7F-00A0C92408FC,0x800,0x1000)", kPathA),
            (std::vector<YIELDED>{{&VolumeA, kGuidA}}));
}

TEST_F(PartitionLocatorTest, CandidateShorterThanThePrefixIsAMismatch) {
  // The prefix runs one file path node past the whole of candidate A; its
  // path buffer ends with its end node, so reading on would leave it.
  Devices.AddSystemPartition(kPathA, &VolumeA);
  // Media / File Path: the name in UCS-2 with its terminating zero.
  const BYTES FileEfi = Node(0x04, 0x04, {'\\', 0, 'E', 0, 'F', 0, 'I', 0, 0, 0});

  EXPECT_TRUE(Yielded(u"PciRoot(0x0)/Pci(0x4,0x0)/HD(1,GPT,15E39A00-1DD2-1000-8D7F-00A0C92408FC,0x800,0x1000)/\\EFI",
                      Path({kPciRoot0, kPci4, kHardDriveA, FileEfi}))
                  .empty());
}

TEST_F(PartitionLocatorTest, TextBelowWhichNoPartitionLiesFindsNone) {
  Devices.AddSystemPartition(kPathA, &VolumeA);
  Devices.AddSystemPartition(kPathB, &VolumeB);
  Devices.AddSystemPartition(Path({kPciRoot0, kPci4, MbrHardDriveNode(1, 0x800, 0x1000, 7)}), &VolumeC);

  EXPECT_TRUE(Yielded(u"PciRoot(0x0)/Pci(0x7,0x0)", Path({kPciRoot0, HostDevicePath::PciNode(0x7, 0x0)})).empty());
}

TEST_F(PartitionLocatorTest, TextThatConvertsToTheEmptyPathLetsNoCandidatePass) {
  Devices.AddSystemPartition(kPathA, &VolumeA);
  Devices.AddSystemPartition(kPathB, &VolumeB);

  EXPECT_TRUE(Yielded(u"/", kEndOnly).empty());
  EXPECT_TRUE(Yielded(u"//", kEndOnly).empty());
}

TEST_F(PartitionLocatorTest, EndOfInstanceNodeCountsInThePrefix) {
  // "PciRoot(0x0)," is PciRoot, end-of-instance, end: a 16-byte prefix. A
  // prefix cut at the end-of-instance node would take candidate A.
  Devices.AddSystemPartition(kPathA, &VolumeA);
  Devices.AddSystemPartition(Path({kPciRoot0, HostDevicePath::EndInstanceNode(), kPci4, kHardDriveB}), &VolumeB);

  EXPECT_EQ(Yielded(u"PciRoot(0x0),", Path({kPciRoot0, HostDevicePath::EndInstanceNode()})),
            (std::vector<YIELDED>{{&VolumeB, kGuidB}}));
}

TEST_F(PartitionLocatorTest, UnparsableTextIsRefusedBeforeAnyEnumeration) {
  Devices.AddSystemPartition(kPathA, &VolumeA);
  std::vector<YIELDED> Found;
  {
    RUNTIME_CONVERTER_BUILD Build;
    EXPECT_EQ(Search(u"", nullptr, &Found), EFI_INVALID_PARAMETER);
    // A conversion that runs out of pool is no path either.
    Firmware.FailAllocation(1);
    EXPECT_EQ(Search(u"PciRoot(0x0)", nullptr, &Found), EFI_INVALID_PARAMETER);
  }
  {
    // Without the converter a text needs its bytes; bytes whose first node
    // is shorter than its header have no end to measure to.
    CONFIGURE_TIME_BUILD Build;
    EXPECT_EQ(Search(u"PciRoot(0x0)", nullptr, &Found), EFI_INVALID_PARAMETER);
    const BYTES Unmeasurable = {0x02, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
    EXPECT_EQ(Search(u"PciRoot(0x0)", Unmeasurable.data(), &Found), EFI_INVALID_PARAMETER);
  }

  EXPECT_EQ(Firmware.CallCount("LocateHandleBuffer"), 0u);
  EXPECT_TRUE(Found.empty());
}

TEST_F(PartitionLocatorTest, NoSystemPartitionHandleIsNotFound) {
  Devices.AddController(Path({kPciRoot0, kPci4}));
  std::vector<YIELDED> Found;

  EXPECT_EQ(Search(nullptr, nullptr, &Found), EFI_NOT_FOUND);
  {
    RUNTIME_CONVERTER_BUILD Build;
    EXPECT_EQ(Search(u"PciRoot(0x0)", nullptr, &Found), EFI_NOT_FOUND);
  }
  {
    CONFIGURE_TIME_BUILD Build;
    EXPECT_EQ(Search(u"PciRoot(0x0)", Path({kPciRoot0}).data(), &Found), EFI_NOT_FOUND);
  }
  EXPECT_TRUE(Found.empty());
}

TEST_F(PartitionLocatorTest, HandleBufferThatCannotBeAllocatedIsNotFound) {
  Devices.AddSystemPartition(kPathA, &VolumeA);
  Firmware.FailAllocation(1);
  std::vector<YIELDED> Found;

  EXPECT_EQ(Search(nullptr, nullptr, &Found), EFI_NOT_FOUND);
  EXPECT_TRUE(Found.empty());
}

}  // namespace
