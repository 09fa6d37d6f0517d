// SPDX-License-Identifier: BSD-2-Clause-Patent
// The save-list rules, seen through the image SaveCapsules stores: counts,
// sizes, and the companion capsule picked up from behind the last one only
// where the memory map shows the caller's memory.
#include "CapsuleTestSupport.h"

#include <CapsuleStorage/CallerMemory.h>
#include <Library/FirmwareServices/PoolBuffer.h>
#include <Unit/CaseName.h>

namespace {

using namespace CapsuleTest;

// The tests place capsules in Memory, describe its pages in MemoryMap, call Save and compare the
// file on the volume. What lies behind the last capsule and how the map shows it decide whether a
// companion is stored too.
class SaveListRules : public STORAGE_TEST {
protected:
  // Caller memory of four pages: page 0 and 1 in the map as boot-services
  // data; pages 2 and 3 as each test decides.
  VOID SetUp() override {
    // The base SetUp comes first: it attaches the map to the firmware and starts the driver on the
    // volume.
    STORAGE_TEST::SetUp();
    MemoryMap.Add(Memory.At(0), 2 * EFI_PAGE_SIZE, EfiBootServicesData);
  }

  // A capsule of Size bytes that ends exactly at the end of page 1, so what
  // lies behind it starts on page 2.
  EFI_CAPSULE_HEADER *LastCapsuleOfPageOne(UINT32 Size, UINT8 Fill) {
    // Size must be at least 28. Capsule pads a smaller one to 28 bytes, which would then spill
    // onto page 2. For 40 bytes the offset is 8192 - 40 = 8152.
    return Memory.Place(2 * EFI_PAGE_SIZE - Size, Capsule(Size, Fill));
  }

  // The pages start out zeroed, so the bytes behind a capsule match no companion GUID until a test
  // places one there.
  CALLER_MEMORY Memory{4};
};

TEST_F(SaveListRules, OneCapsuleIsStoredByteForByte) {
  EFI_CAPSULE_HEADER *Only = Memory.Place(0, Capsule(61, 0x10));
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Capsule(61, 0x10));
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 61u);
}

TEST_F(SaveListRules, TwoCapsulesMakeAContainerOfBothSizesPlusSixteen) {
  EFI_CAPSULE_HEADER *First = Memory.Place(0, Capsule(40, 0x10));
  EFI_CAPSULE_HEADER *Second = Memory.Place(0x400, Capsule(33, 0x80));
  ASSERT_EQ(Save({First, Second}), EFI_SUCCESS);
  BYTES Expected = {0x4C, 0x53, 0x50, 0x43, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Expected = Concat({Expected, Capsule(40, 0x10), Capsule(33, 0x80)});
  EXPECT_EQ(Stored(), Expected);
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 89u);
}

struct COUNT_CASE {
  UINTN Count;
  EFI_STATUS Status;
};

class SaveCount : public SaveListRules, public ::testing::WithParamInterface<COUNT_CASE> {};

TEST_P(SaveCount, OneToTwentyCapsulesAreAccepted) {
  // Capsules of 64 bytes back to back; behind the last only zero bytes.
  std::vector<EFI_CAPSULE_HEADER *> List;
  for (UINTN Index = 0; Index < GetParam().Count; Index++) {
    List.push_back(Memory.Place(Index * 64, Capsule(64, static_cast<UINT8>(Index))));
  }
  EFI_CAPSULE_HEADER *Dummy = nullptr;
  EFI_STATUS Status = Protocol()->SaveCapsules(Protocol(), List.empty() ? &Dummy : List.data(), List.size());
  EXPECT_EQ(Status, GetParam().Status);
  if (GetParam().Status == EFI_SUCCESS) {
    BYTES Image = Stored();
    ASSERT_EQ(Image.size(), 16 + 64 * GetParam().Count);
    EXPECT_EQ(Image[5], GetParam().Count);
  } else {
    EXPECT_FALSE(Volume.Exists(u"BIOS.Cap"));
    EXPECT_EQ(PoolBuffers(), 0u);
    EXPECT_EQ(mPrivate->Stored.Copy(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, SaveCount,
                         ::testing::Values(COUNT_CASE{0, EFI_INVALID_PARAMETER}, COUNT_CASE{2, EFI_SUCCESS},
                                           COUNT_CASE{20, EFI_SUCCESS}, COUNT_CASE{21, EFI_INVALID_PARAMETER}));

TEST_F(SaveListRules, TwentyCapsulesWithACompanionBehindAreRefused) {
  std::vector<EFI_CAPSULE_HEADER *> List;
  for (UINTN Index = 0; Index < 20; Index++) {
    List.push_back(Memory.Place(Index * 64, Capsule(64, static_cast<UINT8>(Index))));
  }
  // Offset 1280 is the first byte behind the twentieth capsule. The companion found there would be
  // the twenty-first, so the limit holds for the list after the look-behind and not only for the
  // count passed in.
  Memory.Place(20 * 64, Capsule(50, 0xD0, kDisplayGuid));
  EXPECT_EQ(Save(List), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap"));
  EXPECT_EQ(PoolBuffers(), 0u);
}

class CompanionBehind : public SaveListRules, public ::testing::WithParamInterface<EFI_GUID> {};

TEST_P(CompanionBehind, JoinsTheOneCapsuleInAContainer) {
  EFI_CAPSULE_HEADER *Only = Memory.Place(0x100, Capsule(45, 0x10));
  Memory.Place(0x100 + 45, Capsule(52, 0xA0, GetParam()));
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Concat({ListHeader(2), Capsule(45, 0x10), Capsule(52, 0xA0, GetParam())}));
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 16u + 45 + 52);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, CompanionBehind, ::testing::Values(kDisplayGuid, kSecondCompanionGuid));

class CompanionGiven : public SaveListRules, public ::testing::WithParamInterface<UINTN> {};

// The parameter is the companion's position in the list, so the first, middle and last places are
// covered: the whole list must be searched, not just its last entry.
TEST_P(CompanionGiven, TurnsTheLookBehindOff) {
  // Three capsules, the companion at position GetParam(), and another
  // companion right behind the last: the list is stored as passed.
  std::vector<EFI_CAPSULE_HEADER *> List;
  std::vector<BYTES> Parts;
  for (UINTN Index = 0; Index < 3; Index++) {
    BYTES Part = Capsule(40, static_cast<UINT8>(0x10 * Index), Index == GetParam() ? kDisplayGuid : kFirmwareGuid);
    List.push_back(Memory.Place(Index * 40, Part));
    Parts.push_back(Part);
  }
  // The three capsules of 40 bytes end at 120, so this one would be picked up if the look-behind
  // ran.
  Memory.Place(120, Capsule(40, 0xF0, kSecondCompanionGuid));
  ASSERT_EQ(Save(List), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Concat({ListHeader(3), Parts[0], Parts[1], Parts[2]}));
  // The map was not even asked for, which shows that the look-behind was skipped rather than run
  // without result.
  EXPECT_EQ(MemoryMap.CallCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AnyPosition, CompanionGiven, ::testing::Values(0u, 1u, 2u));

// Type matters only when InMap is true. Taken says whether the companion is expected in the stored
// image.
struct BEHIND_CASE {
  const char *Name;
  bool InMap;
  UINT32 Type;
  bool Taken;
};

class MemoryBehind : public SaveListRules, public ::testing::WithParamInterface<BEHIND_CASE> {};

TEST_P(MemoryBehind, IsReadOnlyWhereTheMapShowsItAllocated) {
  EFI_CAPSULE_HEADER *Only = LastCapsuleOfPageOne(40, 0x10);
  // The companion is present and readable in every case, so only the map's description of page 2
  // can change the outcome.
  Memory.Place(2 * EFI_PAGE_SIZE, Capsule(40, 0xA0, kDisplayGuid));
  if (GetParam().InMap) {
    MemoryMap.Add(Memory.At(2 * EFI_PAGE_SIZE), EFI_PAGE_SIZE, GetParam().Type);
  }
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  if (GetParam().Taken) {
    EXPECT_EQ(Stored(), Concat({ListHeader(2), Capsule(40, 0x10), Capsule(40, 0xA0, kDisplayGuid)}));
  } else {
    EXPECT_EQ(Stored(), Capsule(40, 0x10));
  }
  EXPECT_EQ(PoolBuffers(), 0u);  // no copy of the image, and the map buffer is gone
}

INSTANTIATE_TEST_SUITE_P(PageTypes, MemoryBehind,
                         ::testing::Values(BEHIND_CASE{"NotInTheMap", false, 0, false},
                                           BEHIND_CASE{"Conventional", true, EfiConventionalMemory, false},
                                           BEHIND_CASE{"Reserved", true, EfiReservedMemoryType, false},
                                           BEHIND_CASE{"Unusable", true, EfiUnusableMemory, false},
                                           BEHIND_CASE{"MemoryMappedIo", true, EfiMemoryMappedIO, false},
                                           BEHIND_CASE{"MemoryMappedIoPortSpace", true, EfiMemoryMappedIOPortSpace,
                                                       false},
                                           BEHIND_CASE{"LoaderData", true, EfiLoaderData, true},
                                           BEHIND_CASE{"BootServicesData", true, EfiBootServicesData, true},
                                           BEHIND_CASE{"RuntimeServicesData", true, EfiRuntimeServicesData, true}),
                         kCaseName);

TEST_F(SaveListRules, NeverTouchesAPageBehindThatIsNotInTheMap) {
  // Page 2 faults when read: the look-behind must settle it by the map alone.
  EFI_CAPSULE_HEADER *Only = LastCapsuleOfPageOne(40, 0x10);
  // From here on a read of page 2 kills the test, so reaching the checks below proves that it was
  // left alone. Judging by the stored image alone would miss a read whose result was thrown away.
  Memory.Forbid(2);
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Capsule(40, 0x10));
}

TEST_F(SaveListRules, ACompanionRunningIntoMemoryOutsideTheMapIsNotTaken) {
  // The companion's header lies on page 1, its 4096 bytes reach page 2.
  EFI_CAPSULE_HEADER *Only = Memory.Place(EFI_PAGE_SIZE, Capsule(40, 0x10));
  // It covers offsets 4136 to 8231, so its last 40 bytes lie beyond page 1, which ends at 8192. A
  // check of the header alone would accept it; the full size it claims has to be checked as well.
  Memory.Place(EFI_PAGE_SIZE + 40, Capsule(4096, 0xA0, kDisplayGuid));
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Capsule(40, 0x10));

  // The same bytes are taken once the map shows page 2 too, so it was the map that kept the
  // companion out before.
  MemoryMap.Add(Memory.At(2 * EFI_PAGE_SIZE), EFI_PAGE_SIZE, EfiLoaderData);
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  EXPECT_EQ(Stored().size(), 16u + 40 + 4096);
}

TEST_F(SaveListRules, ACompanionStraddlingTwoAllocatedPagesOfDifferentTypesIsTaken) {
  // The companion's header begins 16 bytes before the end of page 1.
  EFI_CAPSULE_HEADER *Only = Memory.Place(2 * EFI_PAGE_SIZE - 40 - 16, Capsule(40, 0x10));
  // Only the 16-byte GUID lies on page 1; the other 12 header bytes and the payload lie on page 2.
  // No single descriptor covers even the header, so the check has to carry on from one descriptor
  // into the next.
  Memory.Place(2 * EFI_PAGE_SIZE - 16, Capsule(64, 0xA0, kDisplayGuid));
  MemoryMap.Add(Memory.At(2 * EFI_PAGE_SIZE), EFI_PAGE_SIZE, EfiLoaderData);
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Concat({ListHeader(2), Capsule(40, 0x10), Capsule(64, 0xA0, kDisplayGuid)}));
}

class DescriptorStride : public SaveListRules, public ::testing::WithParamInterface<UINTN> {};

TEST_P(DescriptorStride, TheMapIsSteppedByTheReportedDescriptorSize) {
  // Unrelated descriptors in front, so a wrong stride misreads the one that
  // shows page 2.
  static UINT8 Elsewhere[8 * EFI_PAGE_SIZE];
  for (UINTN Page = 0; Page < 8; Page += 2) {
    // The types alternate between neighbouring entries, and none of these ranges belongs to the
    // caller's memory.
    MemoryMap.Add(Elsewhere + Page * EFI_PAGE_SIZE, 1, Page % 4 == 0 ? EfiLoaderCode : EfiACPIReclaimMemory);
  }
  MemoryMap.DescriptorSize = GetParam();
  EFI_CAPSULE_HEADER *Only = LastCapsuleOfPageOne(40, 0x10);
  Memory.Place(2 * EFI_PAGE_SIZE, Capsule(40, 0xA0, kDisplayGuid));
  MemoryMap.Add(Memory.At(2 * EFI_PAGE_SIZE), EFI_PAGE_SIZE, EfiLoaderData);
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  EXPECT_EQ(Stored().size(), 96u);
}

// 40 is the size of EFI_MEMORY_DESCRIPTOR itself, where indexing the map as a plain array would
// also work. The larger strides, with 100 not even a multiple of 8, need stepping by bytes.
INSTANTIATE_TEST_SUITE_P(Strides, DescriptorStride, ::testing::Values(40u, 48u, 64u, 100u));

TEST_F(SaveListRules, AMapThatGrowsBetweenTheProbeAndTheCallIsFetchedAgain) {
  // The probe's size is too small by 9 descriptors when the real call comes.
  // A companion of just its header, so its bytes are checked in one go.
  MemoryMap.GrowthAfterCall = {9};
  EFI_CAPSULE_HEADER *Only = LastCapsuleOfPageOne(40, 0x10);
  Memory.Place(2 * EFI_PAGE_SIZE, Capsule(28, 0xA0, kDisplayGuid));
  MemoryMap.Add(Memory.At(2 * EFI_PAGE_SIZE), EFI_PAGE_SIZE, EfiLoaderData);
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  // 16 + 40 + 28: the companion still came along after the second try at the map.
  EXPECT_EQ(Stored().size(), 84u);
  EXPECT_EQ(MemoryMap.BufferTooSmallCount(), 2u);  // the probe, then the call the growth outran
  // The third call delivers the map. The count is exact, so a change in how often the driver asks
  // for the map shows up here.
  EXPECT_EQ(MemoryMap.CallCount(), 3u);
  EXPECT_EQ(PoolBuffers(), 0u);
}

TEST_F(SaveListRules, AProbeThatReportsNoDescriptorSizeStillFindsTheCompanion) {
  // In this mode the first call gives only the needed buffer size, so the driver cannot count on
  // the probe for the descriptor size.
  MemoryMap.ProbeReportsDescriptorSize = false;
  EFI_CAPSULE_HEADER *Only = LastCapsuleOfPageOne(40, 0x10);
  Memory.Place(2 * EFI_PAGE_SIZE, Capsule(40, 0xA0, kDisplayGuid));
  MemoryMap.Add(Memory.At(2 * EFI_PAGE_SIZE), EFI_PAGE_SIZE, EfiLoaderData);
  ASSERT_EQ(Save({Only}), EFI_SUCCESS);
  EXPECT_EQ(Stored().size(), 96u);  // 16 + 40 + 40: the companion came along
  EXPECT_EQ(PoolBuffers(), 0u);
}

// Break is a plain function pointer, so the lambdas given for it must not capture anything.
struct MAP_FAILURE_CASE {
  const char *Name;
  VOID (*Break)(HOST_MEMORY_MAP &Map, HOST_FIRMWARE &Firmware);
  EFI_STATUS Status;
};

class MapFailure : public SaveListRules, public ::testing::WithParamInterface<MAP_FAILURE_CASE> {};

// A look-behind that cannot read the map cannot tell whether a companion is
// there: the save fails rather than store the update without it.
TEST_P(MapFailure, FailsTheSaveAndStoresNothing) {
  EFI_CAPSULE_HEADER *Only = LastCapsuleOfPageOne(40, 0x10);
  Memory.Place(2 * EFI_PAGE_SIZE, Capsule(40, 0xA0, kDisplayGuid));
  MemoryMap.Add(Memory.At(2 * EFI_PAGE_SIZE), EFI_PAGE_SIZE, EfiLoaderData);
  GetParam().Break(MemoryMap, Firmware);
  EXPECT_EQ(Save({Only}), GetParam().Status);
  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap"));
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(PoolBuffers(), 0u);
  EXPECT_LE(MemoryMap.CallCount(), 8u);
  EXPECT_NE(mPrivate->Stored.Vouched().Source, RecordedBySave);
}

// A map that cannot be used gives EFI_DEVICE_ERROR, whatever the cause: the EFI_UNSUPPORTED from
// GetMemoryMap is not passed on. Only a lack of pool keeps its own status. The descriptor size of
// 32 is below the 40 bytes of the structure, so its entries could not be read whole.
INSTANTIATE_TEST_SUITE_P(
    Maps, MapFailure,
    ::testing::Values(MAP_FAILURE_CASE{"GetMemoryMapError",
                                       [](HOST_MEMORY_MAP &Map, HOST_FIRMWARE &) { Map.Status = EFI_UNSUPPORTED; },
                                       EFI_DEVICE_ERROR},
                      MAP_FAILURE_CASE{"NeverStopsGrowing",
                                       [](HOST_MEMORY_MAP &Map, HOST_FIRMWARE &) { Map.GrowthAfterLaterCalls = 50; },
                                       EFI_DEVICE_ERROR},
                      MAP_FAILURE_CASE{"DescriptorSizeBelowTheDescriptor",
                                       [](HOST_MEMORY_MAP &Map, HOST_FIRMWARE &) { Map.DescriptorSize = 32; },
                                       EFI_DEVICE_ERROR},
                      MAP_FAILURE_CASE{"NoPoolForTheMap",
                                       [](HOST_MEMORY_MAP &, HOST_FIRMWARE &Firmware) { Firmware.FailAllocation(1); },
                                       EFI_OUT_OF_RESOURCES}),
    kCaseName);

TEST_F(SaveListRules, ACompanionInTheCallersPoolBufferIsFoundWithoutRegistering) {
  // The map shows live pool buffers by default, as firmware shows its pool.
  BYTES Bytes = Concat({Capsule(40, 0x10), Capsule(40, 0xA0, kDisplayGuid)});
  POOL_BUFFER<UINT8> Caller(static_cast<UINT8 *>(AllocateCopyPoolBs(Bytes.size(), Bytes.data())));
  ASSERT_TRUE(Caller);
  ASSERT_EQ(Save({reinterpret_cast<EFI_CAPSULE_HEADER *>(Caller.Get())}), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Concat({ListHeader(2), Bytes}));

  // A map that shows the memory behind as not the caller's: no companion.
  MemoryMap.ShowPoolBuffers = false;
  ASSERT_EQ(Save({reinterpret_cast<EFI_CAPSULE_HEADER *>(Caller.Get())}), EFI_SUCCESS);
  EXPECT_EQ(Stored(), Capsule(40, 0x10));
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 40u);
}

TEST(CallerMemory, ARangeThatWrapsAroundTheAddressSpaceIsNeverAllocated) {
  HOST_FIRMWARE Firmware;
  HOST_MEMORY_MAP MemoryMap;
  MemoryMap.Attach(Firmware);
  ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
  const VOID *TopPage = reinterpret_cast<const VOID *>(0xFFFFFFFFFFFFF000ull);
  MemoryMap.Add(TopPage, EFI_PAGE_SIZE, EfiBootServicesData);
  // Both the last page and page 0 are in the map, so the bytes on either side of the wrap count as
  // allocated. Only noticing the wrap itself can give FALSE below.
  MemoryMap.Add(nullptr, EFI_PAGE_SIZE, EfiBootServicesData);

  BOOLEAN Allocated = FALSE;
  // The 16 bytes end exactly at the top of the address space. Start plus size overflows to 0, yet
  // no byte lies past the last address, so this range must be accepted.
  EXPECT_EQ(CheckCallerMemory(reinterpret_cast<const VOID *>(0xFFFFFFFFFFFFFFF0ull), 16, &Allocated), EFI_SUCCESS);
  EXPECT_TRUE(Allocated);
  // Eight of these 16 bytes would lie past the top, at addresses 0 to 7. The status stays
  // EFI_SUCCESS because the map could be read; the answer is in Allocated, which still holds TRUE
  // from the call before and so must be written.
  EXPECT_EQ(CheckCallerMemory(reinterpret_cast<const VOID *>(0xFFFFFFFFFFFFFFF8ull), 16, &Allocated), EFI_SUCCESS);
  EXPECT_FALSE(Allocated);
}

struct SIZE_CASE {
  UINT32 FirstSize;
  UINT32 SecondSize;
  EFI_STATUS Status;
};

class CapsuleSize : public SaveListRules, public ::testing::WithParamInterface<SIZE_CASE> {};

TEST_P(CapsuleSize, ACapsuleSmallerThanItsHeaderIsRefused) {
  // Capsule always lays out a full 28-byte header and writes the smaller size only into its field,
  // so what is refused is the claimed size, not missing memory.
  EFI_CAPSULE_HEADER *First = Memory.Place(0, Capsule(GetParam().FirstSize, 1));
  EFI_CAPSULE_HEADER *Second = Memory.Place(0x800, Capsule(GetParam().SecondSize, 2));
  EXPECT_EQ(Save({First, Second}), GetParam().Status);
  EXPECT_EQ(Volume.Exists(u"BIOS.Cap"), GetParam().Status == EFI_SUCCESS);
}

// The bad size comes first in some cases and second in others, so each capsule has to be checked.
// 27 is one below the limit, and 28, a bare header, is just accepted.
INSTANTIATE_TEST_SUITE_P(Sizes, CapsuleSize,
                         ::testing::Values(SIZE_CASE{0, 40, EFI_INVALID_PARAMETER},
                                           SIZE_CASE{40, 0, EFI_INVALID_PARAMETER},
                                           SIZE_CASE{27, 40, EFI_INVALID_PARAMETER},
                                           SIZE_CASE{40, 1, EFI_INVALID_PARAMETER}, SIZE_CASE{28, 28, EFI_SUCCESS}));

// Unlike a companion outside the map, which is left out, one that is readable but claims only 20
// bytes fails the whole save, and the sound first capsule is not stored alone.
TEST_F(SaveListRules, ACompanionBehindThatIsTooSmallRefusesTheList) {
  EFI_CAPSULE_HEADER *Only = Memory.Place(0, Capsule(40, 1));
  Memory.Place(40, Capsule(20, 0xA0, kDisplayGuid));
  EXPECT_EQ(Save({Only}), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap"));
}

TEST_F(SaveListRules, NoArrayOrAMissingCapsuleIsRefused) {
  EXPECT_EQ(Protocol()->SaveCapsules(Protocol(), nullptr, 1), EFI_INVALID_PARAMETER);
  // The first entry is valid, so the null one is found only if the check goes on through the list.
  EFI_CAPSULE_HEADER *List[] = {Memory.Place(0, Capsule(40, 1)), nullptr};
  EXPECT_EQ(Protocol()->SaveCapsules(Protocol(), List, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PoolBuffers(), 0u);
}

TEST_F(SaveListRules, OutOfPoolStoresNothing) {
  EFI_CAPSULE_HEADER *Only = Memory.Place(0, Capsule(40, 1));
  Firmware.FailAllocationsFrom(1);
  EXPECT_EQ(Save({Only}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(mPrivate->Stored.Copy(), nullptr);
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, 0u);
  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap"));
  EXPECT_EQ(PoolBuffers(), 0u);
}

}  // namespace
