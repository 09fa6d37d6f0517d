// SPDX-License-Identifier: BSD-2-Clause-Patent
// Arbitrary bytes as the capsule file "BIOS.Cap" on a host volume, read back
// with LoadCapsules. Every pointer handed out must lie, with its whole
// capsule (the 28-byte header and CapsuleImageSize bytes), inside the loaded
// bytes; a refused file hands out nothing and keeps nothing; a too small
// array gets the count and no pointer; a load repeated hands out the same
// pointers without allocating.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostVolume.h>
#include <Library/FirmwareServices/FirmwareServices.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

VOID *const kUntouched = reinterpret_cast<VOID *>(0x5A5A5A5A5A5A5A5Aull);
constexpr UINTN kCapacity = 256;  // above any CapsuleCount byte

[[noreturn]] VOID Fail(const char *What) {
  std::fprintf(stderr, "LoadCapsulesFuzzer: %s\n", What);
  std::abort();
}

VOID CheckInside(VOID *Capsule, const UINT8 *Buffer, UINTN Size) {
  const UINT8 *Start = static_cast<const UINT8 *>(Capsule);
  if (Start < Buffer || Start > Buffer + Size || static_cast<UINTN>(Buffer + Size - Start) < 28) {
    Fail("a capsule header outside the loaded bytes");
  }
  UINT32 ImageSize = 0;
  std::memcpy(&ImageSize, Start + 24, 4);
  if (ImageSize < 28 || ImageSize > static_cast<UINTN>(Buffer + Size - Start)) {
    Fail("a capsule running past the loaded bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  HOST_FIRMWARE Firmware;
  HOST_VOLUME Volume;
  if (ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable) != EFI_SUCCESS) {
    Fail("the driver did not start");
  }
  mPrivate->FileSystem = Volume.Protocol();
  // As after op 1 read a record of an earlier build that gives no size: the
  // file is judged by its own bytes alone.
  RECORDED_IMAGE AnyImage = {};
  AnyImage.Source = RecordedByRecord;
  mPrivate->Stored.Vouch(AnyImage);
  Volume.AddFile(u"BIOS.Cap", std::vector<UINT8>(Data, Data + Size));
  CAPSULE_STORAGE_PROTOCOL *This = &mPrivate->Protocol;

  std::vector<VOID *> Capsules(kCapacity, kUntouched);
  UINTN Count = kCapacity;
  EFI_STATUS Status = This->LoadCapsules(This, Capsules.data(), &Count);
  if (Status == EFI_SUCCESS) {
    const UINT8 *Buffer = static_cast<const UINT8 *>(mPrivate->Stored.Copy());
    if (Buffer == nullptr || Firmware.LivePoolSize(Buffer) != Size || Count > 255) {
      Fail("a load without the file's bytes in Buffer");
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      CheckInside(Capsules[Index], Buffer, Size);
      // Capsules follow one another with no gap.
      if (Index > 0) {
        UINT32 Previous = 0;
        std::memcpy(&Previous, static_cast<UINT8 *>(Capsules[Index - 1]) + 24, 4);
        if (static_cast<UINT8 *>(Capsules[Index - 1]) + Previous != Capsules[Index]) {
          Fail("capsules not back to back");
        }
      }
    }
    for (UINTN Index = Count; Index < kCapacity; Index++) {
      if (Capsules[Index] != kUntouched) {
        Fail("a slot beyond the count written");
      }
    }
    // One slot short: the count needed and no pointer.
    if (Count > 0) {
      UINTN Needed = Count;
      std::vector<VOID *> Short(Needed - 1 == 0 ? 1 : Needed - 1, kUntouched);
      UINTN ShortCount = Needed - 1;
      if (This->LoadCapsules(This, Short.data(), &ShortCount) != EFI_OUT_OF_RESOURCES || ShortCount != Needed) {
        Fail("a too small array not refused with the count needed");
      }
      for (VOID *Slot : Short) {
        if (Slot != kUntouched) {
          Fail("a too small array written");
        }
      }
    }
    // Loaded again with nothing saved or deleted: the same pointers, and
    // nothing allocated for them.
    if (Count > 0) {
      const UINTN Allocations = Firmware.AllocationCount();
      std::vector<VOID *> Again(kCapacity, kUntouched);
      UINTN AgainCount = kCapacity;
      if (This->LoadCapsules(This, Again.data(), &AgainCount) != EFI_SUCCESS || AgainCount != Count ||
          Again != Capsules || Firmware.AllocationCount() != Allocations) {
        Fail("a repeated load did not hand out the same pointers without allocating");
      }
    }
  } else {
    if (Status != EFI_VOLUME_CORRUPTED) {
      Fail("a load failing with a status other than EFI_VOLUME_CORRUPTED");
    }
    for (VOID *Slot : Capsules) {
      if (Slot != kUntouched) {
        Fail("a refused load handed out a pointer");
      }
    }
    if (mPrivate->Stored.File() != nullptr || mPrivate->Stored.Copy() != nullptr || Volume.OpenHandleCount() != 0 ||
        Firmware.LivePool(EfiBootServicesData).Buffers != 0) {
      Fail("a refused load kept a handle or a buffer");
    }
  }
  return 0;
}
