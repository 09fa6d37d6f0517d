// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host variable store itself, through the runtime services slots the
// driver calls: the size probe, deletion, kept attributes, whole-name and
// GUID matching, failure injection, and a store that outlives a reset.
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostVariables.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using BYTES = std::vector<UINT8>;

// Drives SetVariable and GetVariable through the runtime services table of a host firmware to
// which a HOST_VARIABLES store is attached. Outcomes are checked from the caller's side, by status
// and output, and from the store's side, through Find, Count and Log. Attach has to come before
// the first service call on each firmware instance. The shorter name is exactly the first 17
// characters of the longer, so a prefix comparison would mix the two up.
CHAR16 mLongName[] = u"CapsuleUpdateDataHDD";
CHAR16 mShortName[] = u"CapsuleUpdateData";

class HostVariablesTest : public ::testing::Test {
protected:
  VOID SetUp() override { Variables.Attach(Firmware); }

  // Empty Data is sent as size 0 with a null pointer, which is the form of a delete request.
  EFI_STATUS Set(CHAR16 *Name, UINT32 Attributes, BYTES Data, EFI_GUID *Guid = &gEfiCapsuleVendorGuid) {
    return Firmware.RuntimeServices.SetVariable(Name, Guid, Attributes, Data.size(),
                                                Data.empty() ? nullptr : Data.data());
  }

  HOST_FIRMWARE Firmware;
  HOST_VARIABLES Variables;
};

TEST_F(HostVariablesTest, TheSizeProbeReportsTheSizeAndAnExactBufferReceivesTheData) {
  ASSERT_EQ(Set(mLongName, 7, {1, 2, 3, 4, 5}), EFI_SUCCESS);

  UINTN Size = 0;
  // The failed probe still writes the needed size, 5, to Size, and the next call passes that same
  // variable as its buffer capacity.
  EXPECT_EQ(Firmware.RuntimeServices.GetVariable(mLongName, &gEfiCapsuleVendorGuid, nullptr, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);

  BYTES Data(5, 0);
  UINT32 Attributes = 0;
  EXPECT_EQ(Firmware.RuntimeServices.GetVariable(mLongName, &gEfiCapsuleVendorGuid, &Attributes, &Size, Data.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Data, (BYTES{1, 2, 3, 4, 5}));
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(Variables.CallCount("GetVariable"), 2u);
  EXPECT_EQ(Firmware.CallCount("GetVariable"), 2u);
}

TEST_F(HostVariablesTest, NamesMatchWholeAndGuidsMatchExactly) {
  ASSERT_EQ(Set(mLongName, 7, {0xAA}), EFI_SUCCESS);
  EFI_GUID OtherGuid = gEfiCapsuleVendorGuid;
  // Flips one bit in the last byte, so a comparison that stops before the end of the GUID would
  // wrongly match.
  OtherGuid.Data4[7] ^= 1;

  UINTN Size = 0;
  EXPECT_EQ(Firmware.RuntimeServices.GetVariable(mShortName, &gEfiCapsuleVendorGuid, nullptr, &Size, nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Firmware.RuntimeServices.GetVariable(mLongName, &OtherGuid, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Variables.Find(u"CapsuleUpdateDataHDD", gEfiCapsuleVendorGuid)->Data, BYTES{0xAA});
}

TEST_F(HostVariablesTest, SizeZeroDeletesAndAMissingVariableIsNotFound) {
  ASSERT_EQ(Set(mLongName, 7, {1}), EFI_SUCCESS);

  // The attributes are the same as in the first write; the zero size alone makes this a deletion.
  EXPECT_EQ(Set(mLongName, 7, {}), EFI_SUCCESS);
  EXPECT_EQ(Variables.Count(), 0u);
  EXPECT_EQ(Set(mLongName, 7, {}), EFI_NOT_FOUND);
  ASSERT_EQ(Variables.Log.size(), 3u);
  // Index 2 is the third write, after the store and the delete. A refused call is logged as well,
  // with the status it returned.
  EXPECT_EQ(Variables.Log[2].DataSize, 0u);
  EXPECT_EQ(Variables.Log[2].Status, EFI_NOT_FOUND);
}

TEST_F(HostVariablesTest, AVariableKeepsItsAttributes) {
  ASSERT_EQ(Set(mLongName, 7, {1}), EFI_SUCCESS);

  // 3 is 7 without the runtime access bit, 4. The mismatch refuses the whole write, so the data
  // stays 1 as well.
  EXPECT_EQ(Set(mLongName, 3, {2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(mShortName, 4, {2}), EFI_INVALID_PARAMETER);  // runtime access without boot-service access

  EXPECT_EQ(Variables.Find(u"CapsuleUpdateDataHDD", gEfiCapsuleVendorGuid)->Data, BYTES{1});
  EXPECT_EQ(Variables.Find(u"CapsuleUpdateDataHDD", gEfiCapsuleVendorGuid)->Attributes, 7u);
}

TEST_F(HostVariablesTest, AFailedCallHasNoEffect) {
  // Only the second SetVariable fails: the write of 2 is lost, and the third call goes through and
  // leaves 3. The failure by name hits the short name alone, not the longer one that starts with
  // it.
  Variables.FailCall("SetVariable", 2, EFI_DEVICE_ERROR);
  Variables.FailName(u"CapsuleUpdateData", EFI_WRITE_PROTECTED);

  EXPECT_EQ(Set(mLongName, 7, {1}), EFI_SUCCESS);
  EXPECT_EQ(Set(mLongName, 7, {2}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(mLongName, 7, {3}), EFI_SUCCESS);
  EXPECT_EQ(Set(mShortName, 7, {4}), EFI_WRITE_PROTECTED);

  EXPECT_EQ(Variables.Find(u"CapsuleUpdateDataHDD", gEfiCapsuleVendorGuid)->Data, BYTES{3});
  EXPECT_EQ(Variables.Find(u"CapsuleUpdateData", gEfiCapsuleVendorGuid), nullptr);
}

TEST(HostVariables, TheStoreOutlivesAFirmwareInstance) {
  // Declared outside the inner block so that it survives the first firmware, whose destruction
  // stands for the reset.
  HOST_VARIABLES Variables;
  BYTES Data = {9, 8, 7};
  {
    HOST_FIRMWARE Firmware;
    Variables.Attach(Firmware);
    ASSERT_EQ(Firmware.RuntimeServices.SetVariable(mLongName, &gEfiCapsuleVendorGuid, 7, Data.size(), Data.data()),
              EFI_SUCCESS);
  }
  HOST_FIRMWARE Firmware;
  Variables.Attach(Firmware);
  BYTES Read(3, 0);
  UINTN Size = Read.size();
  EXPECT_EQ(Firmware.RuntimeServices.GetVariable(mLongName, &gEfiCapsuleVendorGuid, nullptr, &Size, Read.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Read, Data);
  // One write through the first firmware and one read through the second: the log carries over
  // too, and it records reads.
  EXPECT_EQ(Variables.Log.size(), 2u);
}

}  // namespace
