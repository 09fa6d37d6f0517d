/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Shared by the container and capsule file tests: capsule bytes, caller
// memory laid out page by page (with pages that fault when touched), and a
// fixture that starts the driver on a host volume and memory map.
#ifndef CAPSULE_TEST_SUPPORT_H_
#define CAPSULE_TEST_SUPPORT_H_

#include <CapsuleStorage/CapsuleContainer.h>
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostMemoryMap.h>
#include <HostFirmware/HostVariables.h>
#include <HostFirmware/HostVolume.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

namespace CapsuleTest {

using BYTES = std::vector<UINT8>;

// An ordinary capsule kind and the two companion kinds, as bytes in memory.
const EFI_GUID kFirmwareGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}};
const EFI_GUID kDisplayGuid = {0x3B8C8162, 0x188C, 0x46A4, {0xAE, 0xC9, 0xBE, 0x43, 0xF1, 0xD6, 0x56, 0x97}};
const EFI_GUID kSecondCompanionGuid = {0xE17FA25D, 0x236E, 0x4804, {0x8C, 0x46, 0xED, 0x18, 0xE9, 0xFA, 0x17, 0xCC}};

// A capsule of Size bytes: the GUID, HeaderSize 28, Flags 0, the image
// size, then payload bytes Fill, Fill + 1, ...
inline BYTES Capsule(UINT32 Size, UINT8 Fill, const EFI_GUID &Guid = kFirmwareGuid) {
  BYTES Bytes(Size < 28 ? 28 : Size);
  std::memcpy(Bytes.data(), &Guid, 16);
  const UINT32 Fields[3] = {28, 0, Size};
  std::memcpy(Bytes.data() + 16, Fields, 12);
  for (UINTN Index = 28; Index < Bytes.size(); Index++) {
    Bytes[Index] = static_cast<UINT8>(Fill + Index - 28);
  }
  return Bytes;
}

inline BYTES Concat(std::initializer_list<BYTES> Parts) {
  BYTES All;
  for (const BYTES &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

// "LSPC", version 1, the count, ten zero bytes.
inline BYTES ListHeader(UINT8 Count) { return {0x4C, 0x53, 0x50, 0x43, 0x01, Count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

// Caller memory: Pages whole pages from mmap, so a test decides what lies
// behind a capsule up to the page, and can make a page fault when touched.
class CALLER_MEMORY {
public:
  explicit CALLER_MEMORY(UINTN Pages) : mSize(Pages * EFI_PAGE_SIZE) {
    mBase = static_cast<UINT8 *>(mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(mBase, MAP_FAILED);
    std::memset(mBase, 0, mSize);
  }
  ~CALLER_MEMORY() { munmap(mBase, mSize); }
  CALLER_MEMORY(const CALLER_MEMORY &) = delete;
  CALLER_MEMORY &operator=(const CALLER_MEMORY &) = delete;

  UINT8 *At(UINTN Offset) { return mBase + Offset; }
  UINTN Size() const { return mSize; }

  // Copies Bytes to Offset and returns the capsule there.
  EFI_CAPSULE_HEADER *Place(UINTN Offset, const BYTES &Bytes) {
    EXPECT_LE(Offset + Bytes.size(), mSize);
    std::memcpy(mBase + Offset, Bytes.data(), Bytes.size());
    return reinterpret_cast<EFI_CAPSULE_HEADER *>(mBase + Offset);
  }

  // Any touch of the page from then on kills the test.
  VOID Forbid(UINTN Page) { mprotect(mBase + Page * EFI_PAGE_SIZE, EFI_PAGE_SIZE, PROT_NONE); }

private:
  UINT8 *mBase = nullptr;
  UINTN mSize = 0;
};

// An image vouched for from Source with nothing else known: as a record of
// an earlier build that gives no size, any name may hold it, of any size.
inline RECORDED_IMAGE RecordedBy(UINT8 Source) {
  RECORDED_IMAGE Image = {};
  Image.Source = Source;
  return Image;
}

// The driver started on a host firmware with a memory map and a volume
// chosen as its storage (as op 3 of the control operation would).
class STORAGE_TEST : public ::testing::Test {
protected:
  // As after op 1 read a record of an earlier build that gives no size: any
  // name may hold the image, of any size. A save replaces it.
  VOID SetUp() override {
    MemoryMap.Attach(Firmware);
    Variables.Attach(Firmware);
    ASSERT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    mPrivate->FileSystem = Volume.Protocol();
    mPrivate->Stored.Vouch(RecordedBy(RecordedByRecord));
  }

  CAPSULE_STORAGE_PROTOCOL *Protocol() { return &mPrivate->Protocol; }

  // The boot-services pool buffers alive now: the driver keeps at most its
  // one image buffer (and loaded buffers callers may hold).
  UINTN PoolBuffers() const { return Firmware.LivePool(EfiBootServicesData).Buffers; }

  // Saves capsules laid out in caller memory the memory map shows.
  EFI_STATUS Save(std::vector<EFI_CAPSULE_HEADER *> Capsules) {
    return Protocol()->SaveCapsules(Protocol(), Capsules.data(), Capsules.size());
  }

  BYTES Stored(const std::u16string &Name = u"BIOS.Cap") const { return Volume.FileData(Name); }

  HOST_FIRMWARE Firmware;
  HOST_MEMORY_MAP MemoryMap;
  HOST_VARIABLES Variables;  // a save looks for a pending record's file
  HOST_VOLUME Volume;
};

// Marks array slots a load must not write.
inline VOID *const kUntouched = reinterpret_cast<VOID *>(0x5A5A5A5A5A5A5A5Aull);

// LoadCapsules into an array of Capacity slots and one more, all marked
// untouched, and the bytes of each capsule handed out.
class LOAD_TEST : public STORAGE_TEST {
protected:
  EFI_STATUS Load(UINTN Capacity) {
    Capsules.assign(Capacity + 1, kUntouched);
    Count = Capacity;
    return Protocol()->LoadCapsules(Protocol(), Capsules.data(), &Count);
  }

  BYTES CapsuleAt(UINTN Index) const {
    const UINT8 *Start = static_cast<const UINT8 *>(Capsules[Index]);
    UINT32 Size = 0;
    std::memcpy(&Size, Start + 24, 4);
    return BYTES(Start, Start + Size);
  }

  std::vector<VOID *> Capsules;
  UINTN Count = 0;
};

}  // namespace CapsuleTest

#endif
