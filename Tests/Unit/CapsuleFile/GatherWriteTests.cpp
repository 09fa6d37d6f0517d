// SPDX-License-Identifier: BSD-2-Clause-Patent
// The save writes the image straight from the caller's capsules: the list
// header, then each capsule, as consecutive writes. The file must hold
// exactly the image PackCapsules makes of the same list, a write that fails
// or falls short at any piece fails that name as a whole, and the save holds
// no more than a small constant of pool at its peak, whatever the image size.
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>

#include <Library/FirmwareServices/PoolBuffer.h>
#include <Unit/CaseName.h>

#include <iostream>

namespace {

using namespace CapsuleTest;

class GatherWrite : public STORAGE_TEST {
protected:
  // The image PackCapsules makes of List, the companion rule applied.
  BYTES Packed(std::vector<EFI_CAPSULE_HEADER *> List) {
    VOID *Image = nullptr;
    UINTN ImageSize = 0;
    EXPECT_EQ(BuildCapsuleImage(List.data(), List.size(), &Image, &ImageSize), EFI_SUCCESS);
    POOL_BUFFER<UINT8> Owner(static_cast<UINT8 *>(Image));
    return Image == nullptr ? BYTES() : BYTES(Owner.Get(), Owner.Get() + ImageSize);
  }
};

struct GATHER_CASE {
  const char *Name;
  std::vector<UINT32> Sizes;  // capsules given, back to back in memory
  bool CompanionBehind;       // a display capsule of 60 bytes right behind them
  UINTN Pieces;               // the writes the image takes
};

class GatherWriteBytes : public GatherWrite, public ::testing::WithParamInterface<GATHER_CASE> {};

TEST_P(GatherWriteBytes, TheFileIsThePackedImageWrittenPieceByPiece) {
  CALLER_MEMORY Memory(8);
  MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
  std::vector<EFI_CAPSULE_HEADER *> List;
  UINTN Offset = 0;
  UINTN Total = 0;
  for (UINTN Index = 0; Index < GetParam().Sizes.size(); Index++) {
    UINT32 Size = GetParam().Sizes[Index];
    List.push_back(Memory.Place(Offset, Capsule(Size, static_cast<UINT8>(0x10 * Index + 1))));
    Offset += Size;
    Total += Size;
  }
  if (GetParam().CompanionBehind) {
    Memory.Place(Offset, Capsule(60, 0xD0, kDisplayGuid));
    Total += 60;
  }
  BYTES Expected = Packed(List);
  UINTN Pieces = GetParam().Pieces;
  ASSERT_EQ(Expected.size(), Pieces > 1 ? 16 + Total : Total);

  ASSERT_EQ(Save(List), EFI_SUCCESS);

  EXPECT_EQ(Stored(), Expected);
  EXPECT_EQ(Volume.CallCount("Write"), Pieces);
  EXPECT_EQ(mPrivate->Stored.Vouched().ImageSize, Expected.size());
  EXPECT_EQ(PoolBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lists, GatherWriteBytes,
                         ::testing::Values(GATHER_CASE{"OneCapsule", {333}, false, 1},
                                           GATHER_CASE{"TwoCapsules", {40, 1001}, false, 3},
                                           GATHER_CASE{"TwentyCapsules", std::vector<UINT32>(20, 97), false, 21},
                                           GATHER_CASE{"TwoWithACompanion", {40, 1001}, true, 4},
                                           GATHER_CASE{"OneWithACompanion", {77}, true, 3}),
                         kCaseName);

struct PIECE_FAULT_CASE {
  const char *Name;
  UINTN Piece;  // 1: the list header, 2 and 3: the capsules, 4: the companion
  HOST_CALL_FAULT_KIND Kind;
};

class GatherWritePieceFault : public GatherWrite, public ::testing::WithParamInterface<PIECE_FAULT_CASE> {};

TEST_P(GatherWritePieceFault, FailsThatNameAsAWholeAndTheNextTakesTheImage) {
  CALLER_MEMORY Memory(2);
  MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
  std::vector<EFI_CAPSULE_HEADER *> List = {Memory.Place(0, Capsule(500, 1)), Memory.Place(500, Capsule(41, 2))};
  Memory.Place(541, Capsule(60, 0xD0, kDisplayGuid));
  BYTES Expected = Packed(List);
  Volume.FailCall("Write", GetParam().Piece, EFI_DEVICE_ERROR, GetParam().Kind);

  ASSERT_EQ(Save(List), EFI_SUCCESS);

  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap"));
  EXPECT_EQ(Stored(u"IFWI.bin"), Expected);
  // The failed name's writes stop at the piece that failed; the next name
  // gets all four.
  EXPECT_EQ(Volume.CallCount("Write"), GetParam().Piece + 4);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(PoolBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pieces, GatherWritePieceFault,
                         ::testing::Values(PIECE_FAULT_CASE{"HeaderError", 1, HostCallFails},
                                           PIECE_FAULT_CASE{"HeaderHalfThenError", 1, HostWriteHalfThenFails},
                                           PIECE_FAULT_CASE{"HeaderShort", 1, HostWriteHalfAsSuccess},
                                           PIECE_FAULT_CASE{"FirstCapsuleError", 2, HostCallFails},
                                           PIECE_FAULT_CASE{"FirstCapsuleHalfThenError", 2, HostWriteHalfThenFails},
                                           PIECE_FAULT_CASE{"FirstCapsuleShort", 2, HostWriteHalfAsSuccess},
                                           PIECE_FAULT_CASE{"SecondCapsuleError", 3, HostCallFails},
                                           PIECE_FAULT_CASE{"SecondCapsuleShort", 3, HostWriteHalfAsSuccess},
                                           PIECE_FAULT_CASE{"CompanionError", 4, HostCallFails},
                                           PIECE_FAULT_CASE{"CompanionHalfThenError", 4, HostWriteHalfThenFails},
                                           PIECE_FAULT_CASE{"CompanionShort", 4, HostWriteHalfAsSuccess}),
                         kCaseName);

TEST_F(GatherWrite, AShortPieceOnEveryNameFailsTheSaveAndKeepsNoFile) {
  CALLER_MEMORY Memory(1);
  MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
  std::vector<EFI_CAPSULE_HEADER *> List = {Memory.Place(0, Capsule(100, 1)), Memory.Place(100, Capsule(50, 2))};
  // The last piece of each name's three: calls 3, 6 and 9.
  for (UINTN Call : {3u, 6u, 9u}) {
    Volume.FailCall("Write", Call, EFI_SUCCESS, HostWriteHalfAsSuccess);
  }
  EXPECT_EQ(Save(List), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Volume.Exists(u"BIOS.Cap") || Volume.Exists(u"IFWI.bin") || Volume.Exists(u"IFWIcap.bin"));
  EXPECT_EQ(mPrivate->Stored.File(), nullptr);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
}

// At most this much pool may a save hold at once beyond what was live
// before it, whatever the image size.
constexpr UINTN kSavePoolBound = 64 * 1024;

TEST_F(GatherWrite, ASaveOfThirtyTwoMebibytesHoldsAtMostASmallConstantOfPool) {
  constexpr UINT32 kLarge = 32u * 1024 * 1024;
  CALLER_MEMORY Memory(kLarge / EFI_PAGE_SIZE + 1);
  MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
  EFI_CAPSULE_HEADER *Large = Memory.Place(0, Capsule(kLarge, 0x5C));
  Memory.Place(kLarge, Capsule(60, 0xD0, kDisplayGuid));
  // An older, longer file to look at and remove first.
  Volume.AddFile(u"BIOS.Cap", BYTES(kLarge + 4096, 0xEE));
  UINTN LiveBefore = Firmware.LivePool().Bytes;
  Firmware.ResetPeakPoolBytes();

  ASSERT_EQ(Save({Large}), EFI_SUCCESS);

  UINTN Peak = Firmware.PeakPoolBytes() - LiveBefore;
  EXPECT_LE(Peak, kSavePoolBound) << "peak extra pool " << Peak << " bytes";
  EXPECT_EQ(Firmware.LivePool().Bytes, LiveBefore);
  BYTES File = Stored();
  ASSERT_EQ(File.size(), 16u + kLarge + 60);
  EXPECT_EQ(BYTES(File.begin(), File.begin() + 16), ListHeader(2));
  EXPECT_EQ(std::memcmp(File.data() + 16, Large, kLarge), 0);
  EXPECT_EQ(BYTES(File.begin() + 16 + kLarge, File.end()), Capsule(60, 0xD0, kDisplayGuid));
  std::cout << "peak extra pool during a 32 MiB save: " << Peak << " bytes\n";
}

// The digest of the image is taken with no pool and no firmware service: a
// save whose companion is passed along (no memory map to read) onto a name
// not yet there allocates nothing, and a load holds the file's contents and
// its information record and nothing more.
TEST_F(GatherWrite, TheDigestOfASaveAndOfALoadTakesNoPool) {
  CALLER_MEMORY Memory(2);
  MemoryMap.Add(Memory.At(0), Memory.Size(), EfiBootServicesData);
  EFI_CAPSULE_HEADER *Update = Memory.Place(0, Capsule(5000, 0x5C));
  EFI_CAPSULE_HEADER *Companion = Memory.Place(5000, Capsule(60, 0xD0, kDisplayGuid));
  UINTN AllocationsBefore = Firmware.AllocationCount();

  ASSERT_EQ(Save({Update, Companion}), EFI_SUCCESS);
  EXPECT_EQ(Firmware.AllocationCount(), AllocationsBefore);

  UINTN LiveBefore = Firmware.LivePool().Bytes;
  Firmware.ResetPeakPoolBytes();
  VOID *Capsules[2] = {};
  UINTN Count = 2;
  ASSERT_EQ(Protocol()->LoadCapsules(Protocol(), Capsules, &Count), EFI_SUCCESS);
  // The contents (16 + 5000 + 60 bytes) stay; the information record of a
  // name of eight characters is gone again.
  constexpr UINTN kContents = 16 + 5000 + 60;
  constexpr UINTN kFileInfo = SIZE_OF_EFI_FILE_INFO + sizeof(u"BIOS.Cap");
  UINTN Peak = Firmware.PeakPoolBytes() - LiveBefore;
  EXPECT_EQ(Firmware.LivePool().Bytes - LiveBefore, kContents);
  EXPECT_LE(Peak, kContents + kFileInfo) << "peak extra pool " << Peak << " bytes";
  std::cout << "peak extra pool during a load of " << kContents << " bytes: " << Peak << " bytes\n";
}

}  // namespace
