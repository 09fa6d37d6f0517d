// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GUID globals of the type layer against their registered text forms,
// and the byte order of an EFI_GUID in memory.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <HostFirmware/HostFirmware.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each table row pairs the address of a GUID global with its expected text, and one parameterized
// test formats the global and compares the two. A separate test compares the raw bytes of one GUID
// with a hand-written array, without going through the formatter.
struct GUID_TEXT {
  // Holds the address, not a copy, so the global is read only when the test body dereferences it.
  const EFI_GUID *Guid;
  const char *Text;
};

class GuidText : public ::testing::TestWithParam<GUID_TEXT> {};

TEST_P(GuidText, MatchesItsRegisteredText) { EXPECT_EQ(GuidToString(*GetParam().Guid), GetParam().Text); }

// No name generator is passed, so gtest names the cases by position, 0 to 13; inserting a row in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    TypeLayer, GuidText,
    ::testing::Values(GUID_TEXT{&gEfiLoadedImageProtocolGuid, "5B1B31A1-9562-11D2-8E3F-00A0C969723B"},
                      GUID_TEXT{&gEfiDevicePathProtocolGuid, "09576E91-6D3F-11D2-8E39-00A0C969723B"},
                      GUID_TEXT{&gEfiFileInfoGuid, "09576E92-6D3F-11D2-8E39-00A0C969723B"},
                      GUID_TEXT{&gEfiFileSystemInfoGuid, "09576E93-6D3F-11D2-8E39-00A0C969723B"},
                      GUID_TEXT{&gEfiSimpleFileSystemProtocolGuid, "964E5B22-6459-11D2-8E39-00A0C969723B"},
                      GUID_TEXT{&gEfiBlockIoProtocolGuid, "964E5B21-6459-11D2-8E39-00A0C969723B"},
                      GUID_TEXT{&gEfiPciRootBridgeIoProtocolGuid, "2F707EBB-4A1A-11D4-9A38-0090273FC14D"},
                      GUID_TEXT{&gEfiGlobalVariableGuid, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
                      GUID_TEXT{&gEfiPartTypeSystemPartGuid, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
                      GUID_TEXT{&gEfiEventVirtualAddressChangeGuid, "13FA7698-C831-49C7-87EA-8F43FCC25196"},
                      GUID_TEXT{&gEfiDxeServicesTableGuid, "05AD34BA-6F02-4214-952E-4DA0398E2BB9"},
                      GUID_TEXT{&gEfiCapsuleVendorGuid, "711C703F-C285-4B10-A3B0-36ECBD3C8BE2"},
                      GUID_TEXT{&gCapsuleStorageProtocolGuid, "1C2B04A1-2C42-4D3B-D080-6A65335005E4"},
                      GUID_TEXT{&gCapsuleStorageEnableGuid, "0B7646A4-6B44-4332-8588-C8998117F2EF"}));

TEST(GuidLayout, FirstThreeFieldsAreLittleEndianAndTheLastEightInTextOrder) {
  // From 964E5B22-6459-11D2-8E39-00A0C969723B: 964E5B22 is stored as 22 5B 4E 96, 6459 as 59 64
  // and 11D2 as D2 11, while 8E 39 and the last six bytes keep their order.
  const UINT8 Expected[16] = {0x22, 0x5B, 0x4E, 0x96, 0x59, 0x64, 0xD2, 0x11,
                              0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B};
  EXPECT_EQ(std::memcmp(&gEfiSimpleFileSystemProtocolGuid, Expected, sizeof(Expected)), 0);
}

}  // namespace
