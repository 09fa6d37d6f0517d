// SPDX-License-Identifier: BSD-2-Clause-Patent
// The whole store-and-restore cycle under injected failures: for each kind
// of call the cycle makes (pool allocation, the file protocol, the variable
// services), the n-th such call fails, for every n the cycle reaches. After
// each run: no pool buffer or file handle is left beyond the ones the driver
// keeps, no operation reported success for data that is missing or wrong, no
// capsule handed out is anything but a saved one of this update, byte for
// byte, and a clean retry works.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
#include <CapsuleStorage/PendingRecordFormat.h>
#include <HostFirmware/HostDevices.h>
#include <HostFirmware/HostFirmware.h>
#include <HostFirmware/HostMemoryMap.h>
#include <HostFirmware/HostVariables.h>
#include <HostFirmware/HostVolume.h>
#include <Library/FirmwareServices/FirmwareServices.h>
#include <Unit/CapsuleContainer/CapsuleTestSupport.h>
#include <Unit/CaseName.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace CapsuleTest;

const std::u16string kRecordName = u"CapsuleUpdateDataHDD";
const std::u16string kCapsuleDataName = u"CapsuleUpdateData";
const std::u16string kFileNames[] = {u"BIOS.Cap", u"IFWI.bin", u"IFWIcap.bin"};

// {6A6B6C6D-0102-0304-0506-A0A1A2A3A4A5}, the system partition.
const EFI_GUID kPartitionGuid = {0x6A6B6C6D, 0x0102, 0x0304, {0x05, 0x06, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}};
// A partition an earlier record names that is not on this machine.
const EFI_GUID kGonePartitionGuid = {0x0D0C0B0A, 0x0F0E, 0x1110, {0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}};
// A capsule kind whose GUID begins with the bytes "LSPC".
const EFI_GUID kLspcGuid = {0x4350534C, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};

// Three update capsules back to back in the caller's memory, the display
// companion right behind the third (at an odd address: 5000 + 300 + 41).
// An older update's capsules, when there is one to commit first, lie from
// kOlderOffset.
constexpr UINT32 kSizes[] = {5000, 300, 41, 60};
constexpr UINTN kOlderOffset = 8192;

enum FAULT_SOURCE { FaultInPool, FaultInVolume, FaultInVariables };

struct FAULT_KIND {
  const char *Name;
  FAULT_SOURCE Source;
  const char *Function;
  EFI_STATUS Status;
  HOST_CALL_FAULT_KIND Kind;
};

const FAULT_KIND kFaultKinds[] = {
    {"AllocatePool", FaultInPool, "AllocatePool", EFI_OUT_OF_RESOURCES, HostCallFails},
    {"OpenVolume", FaultInVolume, "OpenVolume", EFI_DEVICE_ERROR, HostCallFails},
    {"Open", FaultInVolume, "Open", EFI_DEVICE_ERROR, HostCallFails},
    {"Read", FaultInVolume, "Read", EFI_DEVICE_ERROR, HostCallFails},
    {"WriteError", FaultInVolume, "Write", EFI_DEVICE_ERROR, HostCallFails},
    {"WriteHalfThenError", FaultInVolume, "Write", EFI_DEVICE_ERROR, HostWriteHalfThenFails},
    {"WriteShortAsSuccess", FaultInVolume, "Write", EFI_SUCCESS, HostWriteHalfAsSuccess},
    {"GetInfo", FaultInVolume, "GetInfo", EFI_DEVICE_ERROR, HostCallFails},
    {"Flush", FaultInVolume, "Flush", EFI_DEVICE_ERROR, HostCallFails},
    {"DeleteWarning", FaultInVolume, "Delete", EFI_WARN_DELETE_FAILURE, HostCallFails},
    {"GetVariable", FaultInVariables, "GetVariable", EFI_DEVICE_ERROR, HostCallFails},
    {"SetVariable", FaultInVariables, "SetVariable", EFI_DEVICE_ERROR, HostCallFails},
};

// Where the sweep starts from.
struct SWEEP_CONFIG {
  const char *Name;
  bool OlderLongerFile;            // an older update of 9016 bytes in "BIOS.Cap"
  bool DurableOnlyAfterFlush;      // the volume keeps only flushed or closed bytes
  bool OlderSameSizeFile = false;  // an older update of the same 5417 bytes in "BIOS.Cap"
  bool ClonedDisk = false;    // a second disk with the same partition GUID and that older update, first after the reset
  bool Op3BeforeOp1 = false;  // the restore boot calls op 3 before op 1
  bool LoneLspcCapsule = false;    // the update is one capsule whose GUID begins with "LSPC"
  bool CommitsOlderFirst = false;  // the save boot saves and commits an older update first
  bool FailedOp1First = false;     // a record names a partition that is gone; the save boot's op 1 fails on it
};

// An older update of the same size as this one: other bytes in each capsule.
std::vector<BYTES> OlderCapsules() {
  return {Capsule(kSizes[0], 0x71), Capsule(kSizes[1], 0x72), Capsule(kSizes[2], 0x73),
          Capsule(kSizes[3], 0x74, kDisplayGuid)};
}

// The stored image of Capsules: a list header unless there is one capsule
// whose GUID does not begin with "LSPC".
BYTES ImageOf(const std::vector<BYTES> &Capsules) {
  bool Header = Capsules.size() > 1 || std::memcmp(Capsules[0].data(), "LSPC", 4) == 0;
  BYTES Image = Header ? ListHeader(static_cast<UINT8>(Capsules.size())) : BYTES();
  for (const BYTES &Bytes : Capsules) {
    Image.insert(Image.end(), Bytes.begin(), Bytes.end());
  }
  return Image;
}

BYTES OlderSameSizeImage() { return ImageOf(OlderCapsules()); }

// The record of Image written under the NameIndex-th name on Partition: the
// size, the partition, and the identity block ("CSID", version 1.0, the
// name, the 64-bit size, the XXH64).
BYTES RecordOf(const BYTES &Image, UINT16 NameIndex, const EFI_GUID &Partition = kPartitionGuid) {
  BYTES Data(160, 0);
  UINT32 Size = static_cast<UINT32>(Image.size());
  std::memcpy(&Data[12], &Size, 4);
  std::memcpy(&Data[16], &Partition, 16);
  const BYTES Block = {'C', 'S', 'I', 'D', 1, 0, static_cast<UINT8>(NameIndex), 0};
  std::copy(Block.begin(), Block.end(), Data.begin() + 34);
  std::memcpy(&Data[42], &Size, 4);
  UINT64 Digest = HostXxh64(Image.data(), Image.size());
  std::memcpy(&Data[50], &Digest, 8);
  return Data;
}

// What lasts across the resets of one run.
struct PLATFORM {
  explicit PLATFORM(const SWEEP_CONFIG &Given) : Config(Given) {
    Volume.DurableOnlyAfterFlush = Config.DurableOnlyAfterFlush;
    Devices.AddController(HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(1, 0)}));
    AfterReset.AddController(HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(1, 0)}));
    Devices.AddSystemPartition(
        HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(1, 0),
                              HostDevicePath::GptHardDriveNode(1, 2048, 131072, kPartitionGuid)}),
        Volume.Protocol());
    Saved = {Capsule(kSizes[0], 0x11), Capsule(kSizes[1], 0x22), Capsule(kSizes[2], 0x33),
             Capsule(kSizes[3], 0x44, kDisplayGuid)};
    if (Config.LoneLspcCapsule) {
      Saved = {Capsule(kSizes[0], 0x11, kLspcGuid)};
    }
    if (Config.CommitsOlderFirst) {
      Older = OlderCapsules();
    }
    if (Config.FailedOp1First) {
      InitialRecord = RecordOf(OlderSameSizeImage(), 0, kGonePartitionGuid);
      Variables.Set(kRecordName, gEfiCapsuleVendorGuid, 7, InitialRecord);
    }
    if (Config.OlderLongerFile) {
      Volume.AddFile(u"BIOS.Cap", Concat({ListHeader(2), Capsule(6000, 0x55), Capsule(3000, 0x66)}));
    }
    if (Config.OlderSameSizeFile) {
      Volume.AddFile(u"BIOS.Cap", OlderSameSizeImage());
    }
    // Before the reset the disk written to comes first; after it the clone.
    const BYTES ClonePath = HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(2, 0),
                                                  HostDevicePath::GptHardDriveNode(1, 2048, 131072, kPartitionGuid)});
    const BYTES RealPath = HostDevicePath::Path({HostDevicePath::PciRootNode(0), HostDevicePath::PciNode(1, 0),
                                                 HostDevicePath::GptHardDriveNode(1, 2048, 131072, kPartitionGuid)});
    if (Config.ClonedDisk) {
      Clone.AddFile(u"BIOS.Cap", OlderSameSizeImage());
      Devices.AddSystemPartition(ClonePath, Clone.Protocol());
      AfterReset.AddSystemPartition(ClonePath, Clone.Protocol());
    }
    AfterReset.AddSystemPartition(RealPath, Volume.Protocol());
    MemoryMap.Add(Memory.At(0), Memory.Size(), EfiLoaderData);
    PlaceCapsules();
  }

  // The caller lays the capsules out again (its memory does not survive a
  // reset).
  VOID PlaceCapsules() {
    UINTN Offset = 0;
    for (const BYTES &Bytes : Saved) {
      Memory.Place(Offset, Bytes);
      Offset += Bytes.size();
    }
    Offset = kOlderOffset;
    for (const BYTES &Bytes : Older) {
      Memory.Place(Offset, Bytes);
      Offset += Bytes.size();
    }
  }

  // The capsules as the caller passes them, from Offset: the companion
  // behind the last one is picked up from memory.
  std::vector<EFI_CAPSULE_HEADER *> List(const std::vector<BYTES> &Capsules, UINTN Offset) {
    std::vector<EFI_CAPSULE_HEADER *> Pointers;
    for (UINTN Index = 0; Index < Capsules.size() && Index < 3; Index++) {
      Pointers.push_back(reinterpret_cast<EFI_CAPSULE_HEADER *>(Memory.At(Offset)));
      Offset += Capsules[Index].size();
    }
    return Pointers;
  }

  BYTES Image() const { return ImageOf(Saved); }
  BYTES Record(UINT16 NameIndex) const { return RecordOf(Image(), NameIndex); }

  HOST_VARIABLES Variables;
  HOST_VOLUME Volume;
  HOST_VOLUME Clone;
  HOST_DEVICES Devices;
  HOST_DEVICES AfterReset;
  HOST_MEMORY_MAP MemoryMap;
  CALLER_MEMORY Memory{4};
  std::vector<BYTES> Saved;
  std::vector<BYTES> Older;  // the update committed first, when there is one
  BYTES InitialRecord;       // the record there before the first boot, when there is one
  SWEEP_CONFIG Config;
};

// The pool fault follows the cycle from boot to boot: each boot has a fresh
// firmware whose allocations count from 0.
struct POOL_FAULT {
  UINTN At = 0;       // the n-th allocation of the cycle; 0: none
  UINTN Counted = 0;  // allocations of the boots so far
  bool Fired = false;
};

// One boot: a fresh firmware with the platform attached, the driver started
// and its protocol found.
class BOOT {
public:
  BOOT(PLATFORM &Platform, POOL_FAULT &Pool, bool AfterReset = false) : mPlatform(Platform), mPool(Pool) {
    Platform.Variables.Attach(Firmware);
    (AfterReset ? Platform.AfterReset : Platform.Devices).Attach(Firmware);
    Platform.MemoryMap.Attach(Firmware);
    Firmware.InstallProtocol(Firmware.CreateHandle(), gCapsuleStorageEnableGuid, &mEnableInterface);
    EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    Protocol = &mPrivate->Protocol;
    // The driver's start is not part of the cycle.
    mStart = Firmware.AllocationCount();
    if (Pool.At > Pool.Counted) {
      Firmware.FailAllocation(Pool.At - Pool.Counted);
    }
  }

  // Ends the boot: what the driver keeps is its one buffer and its one file.
  ~BOOT() {
    UINTN Allocations = Firmware.AllocationCount() - mStart;
    if (mPool.At > mPool.Counted && mPool.At <= mPool.Counted + Allocations) {
      mPool.Fired = true;
    }
    mPool.Counted += Allocations;
    bool KeepsBuffer = mPrivate->Stored.Copy() != nullptr && Firmware.IsLivePoolBuffer(mPrivate->Stored.Copy());
    EXPECT_EQ(Firmware.LivePool(EfiBootServicesData).Buffers, KeepsBuffer ? 1u : 0u) << "boot-services pool left";
    EXPECT_EQ(mPlatform.Volume.OpenHandleCount() + mPlatform.Clone.OpenHandleCount(),
              mPrivate->Stored.File() != nullptr ? 1u : 0u)
        << "file handles left";
  }

  EFI_STATUS Control(INT32 Operation) { return Protocol->Control(Protocol, Operation, nullptr, nullptr); }

  HOST_FIRMWARE Firmware;
  CAPSULE_STORAGE_PROTOCOL *Protocol = nullptr;

private:
  PLATFORM &mPlatform;
  POOL_FAULT &mPool;
  UINT8 mEnableInterface = 0;
  UINTN mStart = 0;
};

// Whether the volume holds the image under the NameIndex-th name (after a
// reset: what the disk kept).
bool HoldsImageUnder(const PLATFORM &Platform, bool TailAllowed, UINTN NameIndex, const BYTES &Image) {
  BYTES Data = Platform.Volume.FileData(kFileNames[NameIndex]);
  bool Starts = Data.size() >= Image.size() && std::equal(Image.begin(), Image.end(), Data.begin());
  return Starts && (TailAllowed || Data.size() == Image.size());
}

bool HoldsImage(const PLATFORM &Platform, bool TailAllowed) {
  for (UINTN Index = 0; Index < 3; Index++) {
    if (HoldsImageUnder(Platform, TailAllowed, Index, Platform.Image())) {
      return true;
    }
  }
  return false;
}

// The record names a name that holds Image, with its size and digest.
bool RecordNamesImage(const PLATFORM &Platform, const HOST_VARIABLE *Record, bool TailAllowed, const BYTES &Image) {
  for (UINT16 Index = 0; Record != nullptr && Index < 3; Index++) {
    if (Record->Data == RecordOf(Image, Index) && HoldsImageUnder(Platform, TailAllowed, Index, Image)) {
      return true;
    }
  }
  return false;
}

bool RecordNamesTheImage(const PLATFORM &Platform, const HOST_VARIABLE *Record, bool TailAllowed) {
  return RecordNamesImage(Platform, Record, TailAllowed, Platform.Image());
}

// The record is the older update's, committed first, and its file is whole.
bool RecordNamesTheOlderImage(const PLATFORM &Platform, const HOST_VARIABLE *Record) {
  return !Platform.Older.empty() && RecordNamesImage(Platform, Record, false, ImageOf(Platform.Older));
}

struct BEFORE_RESET {
  EFI_STATUS Op0 = EFI_SUCCESS;
  EFI_STATUS Op3 = EFI_SUCCESS;
  EFI_STATUS Save = EFI_SUCCESS;
  EFI_STATUS Op9 = EFI_SUCCESS;
  bool OlderPending = false;  // the commit failed, and the older update's record and file are whole
};

// Boot 1: ops 0 and 3, the save of the three capsules (the companion comes
// along), op 9. Every step runs whatever the one before returned, as a
// careless caller would. Before the save, as the configuration says: the
// save and commit of an older update, or an op 1 on a record whose
// partition is gone.
BEFORE_RESET StoreBeforeReset(PLATFORM &Platform, POOL_FAULT &Pool, bool TailAllowed, const std::string &Where) {
  BEFORE_RESET Result;
  {
    BOOT Boot(Platform, Pool);
    Result.Op0 = Boot.Control(0);
    Result.Op3 = Boot.Control(3);
    if (Platform.Config.FailedOp1First) {
      EXPECT_TRUE(EFI_ERROR(Boot.Control(1))) << Where << ": op 1 found a partition that is gone";
    }
    if (!Platform.Older.empty()) {
      std::vector<EFI_CAPSULE_HEADER *> Older = Platform.List(Platform.Older, kOlderOffset);
      (VOID) Boot.Protocol->SaveCapsules(Boot.Protocol, Older.data(), Older.size());
      (VOID) Boot.Control(9);
    }
    std::vector<EFI_CAPSULE_HEADER *> List = Platform.List(Platform.Saved, 0);
    Result.Save = Boot.Protocol->SaveCapsules(Boot.Protocol, List.data(), List.size());
    Result.Op9 = Boot.Control(9);
    if (Result.Save == EFI_SUCCESS) {
      EXPECT_TRUE(HoldsImage(Platform, TailAllowed)) << Where << ": the save succeeded without the image on the volume";
    }
    // After a refused save, op 9 commits the older update's save again;
    // what it records is checked below.
    if (Result.Op9 == EFI_SUCCESS && Platform.Older.empty()) {
      EXPECT_EQ(Result.Save, EFI_SUCCESS) << Where << ": op 9 committed without a save";
    }
  }
  Platform.Volume.Reset();
  std::memset(Platform.Memory.At(0), 0, Platform.Memory.Size());

  const HOST_VARIABLE *Record = Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid);
  if (Result.Op9 == EFI_SUCCESS && Result.Save == EFI_SUCCESS) {
    // What the commit promised is what the reset left.
    EXPECT_TRUE(HoldsImage(Platform, TailAllowed)) << Where << ": committed, but the disk lost the image";
    EXPECT_TRUE(RecordNamesTheImage(Platform, Record, TailAllowed)) << Where << ": committed without the record";
    const HOST_VARIABLE *CapsuleData = Platform.Variables.Find(kCapsuleDataName, gEfiCapsuleVendorGuid);
    EXPECT_TRUE(CapsuleData != nullptr && CapsuleData->Data == BYTES(8, 0)) << Where;
  } else if (RecordNamesTheOlderImage(Platform, Record)) {
    Result.OlderPending = true;
  } else {
    // A failed commit leaves no record of its own; one there before it may
    // stay.
    EXPECT_TRUE(Record == nullptr || (!Platform.InitialRecord.empty() && Record->Data == Platform.InitialRecord))
        << Where << ": a failed commit left a record behind";
  }
  return Result;
}

struct AFTER_RESET {
  EFI_STATUS Op0 = EFI_SUCCESS;
  EFI_STATUS Op1 = EFI_SUCCESS;
  EFI_STATUS Load = EFI_SUCCESS;
  EFI_STATUS Delete = EFI_SUCCESS;
  bool Delivered = false;       // the load handed out the update, byte for byte
  bool DeliveredOlder = false;  // the load handed out the older update, byte for byte
};

// Whether the Count capsules handed out are Capsules, byte for byte.
bool HandedOut(VOID *const *Handed, UINTN Count, const std::vector<BYTES> &Capsules) {
  if (Count != Capsules.size()) {
    return false;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Handed[Index]);
    if (BYTES(Bytes, Bytes + Capsules[Index].size()) != Capsules[Index]) {
      return false;
    }
  }
  return true;
}

// Boot 2: ops 0 and 1, the load, the deletion.
AFTER_RESET RestoreAfterReset(PLATFORM &Platform, POOL_FAULT &Pool, const std::string &Where) {
  AFTER_RESET Result;
  {
    BOOT Boot(Platform, Pool, true);
    Result.Op0 = Boot.Control(0);
    if (Platform.Config.Op3BeforeOp1) {
      (VOID) Boot.Control(3);
    }
    Result.Op1 = Boot.Control(1);
    VOID *Capsules[MAX_STORED_CAPSULES] = {};
    UINTN Count = MAX_STORED_CAPSULES;
    Result.Load = Boot.Protocol->LoadCapsules(Boot.Protocol, Capsules, &Count);
    if (Result.Load == EFI_SUCCESS) {
      Result.Delivered = HandedOut(Capsules, Count, Platform.Saved);
      Result.DeliveredOlder = !Platform.Older.empty() && HandedOut(Capsules, Count, Platform.Older);
      EXPECT_TRUE(Result.Delivered || Result.DeliveredOlder)
          << Where << ": the " << Count << " capsules handed out are not an update that was saved";
    }
    Result.Delete = Boot.Protocol->DeleteFile(Boot.Protocol);
    // The file the load took is gone; another update's file that no
    // record named may stay.
    if (Result.Delete == EFI_SUCCESS) {
      BYTES Taken = Result.DeliveredOlder ? ImageOf(Platform.Older) : Platform.Image();
      for (UINTN Index = 0; Index < 3; Index++) {
        EXPECT_FALSE(HoldsImageUnder(Platform, true, Index, Taken))
            << Where << ": the delete succeeded, the file stayed";
      }
    }
  }
  Platform.Volume.Reset();
  return Result;
}

struct SWEEP_COUNTS {
  UINTN Runs = 0;
  UINTN Fired = 0;
  UINTN Restored = 0;       // the update came back byte for byte within the run
  UINTN CleanFailures = 0;  // it did not, and some step said so
};

// One run: the cycle with the fault armed, then, with no fault, the next
// boot's restore when the record is still there, or else the same save again
// and its restore. Returns whether the fault fired.
bool RunCycle(const SWEEP_CONFIG &Config, const FAULT_KIND &Kind, UINTN N, SWEEP_COUNTS *Counts) {
  std::ostringstream Label;
  Label << Config.Name << " / " << Kind.Name << " #" << N;
  const std::string Where = Label.str();

  PLATFORM Platform(Config);
  POOL_FAULT Pool;
  UINTN VariableCallsBefore = 0;
  switch (Kind.Source) {
  case FaultInPool:
    Pool.At = N;
    break;
  case FaultInVolume:
    Platform.Volume.FailCall(Kind.Function, N, Kind.Status, Kind.Kind);
    break;
  case FaultInVariables:
    VariableCallsBefore = Platform.Variables.CallCount(Kind.Function);
    Platform.Variables.FailCall(Kind.Function, N, Kind.Status);
    break;
  }

  // A delete that fails can leave an older file to be written over.
  bool TailAllowed = std::string(Kind.Function) == "Delete";
  BEFORE_RESET Before = StoreBeforeReset(Platform, Pool, TailAllowed, Where + " (boot 1)");
  auto HasFired = [&]() {
    return Pool.Fired || Platform.Volume.FiredCallFailures() != 0 ||
           (Kind.Source == FaultInVariables && Platform.Variables.CallCount(Kind.Function) - VariableCallsBefore >= N);
  };
  bool FiredBefore = HasFired();
  AFTER_RESET After = RestoreAfterReset(Platform, Pool, Where + " (boot 2)");
  bool Fired = HasFired();

  bool Committed =
      Before.Op0 == EFI_SUCCESS && Before.Op3 == EFI_SUCCESS && Before.Save == EFI_SUCCESS && Before.Op9 == EFI_SUCCESS;
  bool FiredAfterReset = Fired && !FiredBefore;
  if (Committed && !FiredAfterReset) {
    // Nothing went wrong after a commit that succeeded: the update is back.
    EXPECT_EQ(After.Op1, EFI_SUCCESS) << Where;
    EXPECT_TRUE(After.Delivered) << Where << ": committed, not restored (load " << After.Load << ")";
    EXPECT_EQ(After.Delete, EFI_SUCCESS) << Where;
  }
  if (Before.OlderPending && !FiredAfterReset) {
    // The commit of this update failed; the older one it would have
    // replaced comes back whole.
    EXPECT_TRUE(After.DeliveredOlder) << Where << ": the older update, still committed, was lost (op 1 " << After.Op1
                                      << ", load " << After.Load << ")";
  }
  if (!Committed) {
    EXPECT_FALSE(After.Delivered) << Where << ": handed out an update whose commit failed";
  }
  if (!Fired) {
    EXPECT_TRUE(Committed && After.Delivered) << Where << ": a cycle without a fault failed";
  }

  Platform.Volume.CancelCallFailures();
  if (Kind.Source == FaultInVariables) {
    Platform.Variables.FailCall(Kind.Function, 0, EFI_SUCCESS);
  }
  Pool.At = 0;
  Counts->Runs++;
  if (Fired) {
    Counts->Fired++;
    if (After.Delivered) {
      Counts->Restored++;
    } else {
      Counts->CleanFailures++;
    }
  }

  // The clean retry. A record this run did not commit is consumed first.
  const HOST_VARIABLE *Left = Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid);
  if (Left != nullptr && !RecordNamesTheImage(Platform, Left, true)) {
    (VOID) RestoreAfterReset(Platform, Pool, Where + " (retry, an earlier record)");
  }
  if (Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid) == nullptr) {
    Platform.PlaceCapsules();
    BEFORE_RESET Again = StoreBeforeReset(Platform, Pool, true, Where + " (retry, boot 1)");
    EXPECT_EQ(Again.Save, EFI_SUCCESS) << Where << ": the save again";
    EXPECT_EQ(Again.Op9, EFI_SUCCESS) << Where << ": op 9 again";
  }
  AFTER_RESET Retry = RestoreAfterReset(Platform, Pool, Where + " (retry, boot 2)");
  EXPECT_TRUE(Retry.Op1 == EFI_SUCCESS && Retry.Delivered && Retry.Delete == EFI_SUCCESS)
      << Where << ": the retry did not restore the update (op 1 " << Retry.Op1 << ", load " << Retry.Load << ", delete "
      << Retry.Delete << ")";
  return Fired;
}

class FaultSweep : public ::testing::TestWithParam<SWEEP_CONFIG> {};

TEST_P(FaultSweep, EveryFailedCallEndsRestoredOrCleanlyAndARetryWorks) {
  std::ostringstream Summary;
  SWEEP_COUNTS Total;
  for (const FAULT_KIND &Kind : kFaultKinds) {
    SWEEP_COUNTS Counts;
    UINTN N = 1;
    // A cycle makes far fewer calls of each kind; the bound only stops a
    // fault that would never stop firing.
    for (; N < 1000 && RunCycle(GetParam(), Kind, N, &Counts); N++) {
      if (::testing::Test::HasFailure()) {
        break;
      }
    }
    EXPECT_GT(Counts.Fired, 0u) << Kind.Name << " never fired: the cycle makes no such call";
    Summary << "  " << Kind.Name << ": " << Counts.Runs << " runs, " << Counts.Fired << " fired, " << Counts.Restored
            << " restored, " << Counts.CleanFailures << " clean failures\n";
    Total.Runs += Counts.Runs;
    Total.Fired += Counts.Fired;
    Total.Restored += Counts.Restored;
    Total.CleanFailures += Counts.CleanFailures;
    if (::testing::Test::HasFailure()) {
      break;
    }
  }
  std::cout << "fault sweep " << GetParam().Name << ": " << Total.Runs << " runs, " << Total.Fired << " fired, "
            << Total.Restored << " restored, " << Total.CleanFailures << " clean failures\n"
            << Summary.str();
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FaultSweep,
    ::testing::Values(SWEEP_CONFIG{"EmptyVolume", false, false}, SWEEP_CONFIG{"OlderLongerFile", true, false},
                      SWEEP_CONFIG{"EmptyVolumeFlushedOnly", false, true},
                      SWEEP_CONFIG{"OlderLongerFileFlushedOnly", true, true},
                      SWEEP_CONFIG{"OlderSameSizeFile", false, false, true},
                      SWEEP_CONFIG{"ClonedDiskFirstAfterReset", false, false, false, true},
                      SWEEP_CONFIG{"ClonedDiskFirstAndOp3BeforeOp1", false, false, false, true, true},
                      SWEEP_CONFIG{"OlderSameSizeFileAndOp3BeforeOp1", false, false, true, false, true},
                      SWEEP_CONFIG{"LoneLspcCapsule", false, false, false, false, false, true},
                      SWEEP_CONFIG{"SecondSaveInOneBoot", false, false, false, false, false, false, true},
                      SWEEP_CONFIG{"SecondSaveInOneBootFlushedOnly", false, true, false, false, false, false, true},
                      SWEEP_CONFIG{"FailedOp1BeforeTheSave", false, false, false, false, false, false, false, true},
                      SWEEP_CONFIG{"ClonedDiskAndLoneLspcCapsule", false, false, false, true, false, true}),
    kCaseName);

}  // namespace
