// SPDX-License-Identifier: BSD-2-Clause-Patent
// The whole store-and-restore cycle under injected failures: for each kind
// of call the cycle makes (pool allocation, the file protocol, the variable
// services), the n-th such call fails, for every n the cycle reaches. After
// each run: no pool buffer or file handle is left beyond the ones the driver
// keeps, no operation reported success for data that is missing or wrong, no
// capsule handed out is anything but a saved one of this update, byte for
// byte, and a clean retry works.
#include <CapsuleStorage/CapsuleStoragePrivate.h>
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

// Three update capsules back to back in the caller's memory, the display
// companion right behind the third (at an odd address: 5000 + 300 + 41).
constexpr UINT32 kSizes[] = {5000, 300, 41, 60};
constexpr UINTN kCallerBytes = 5000 + 300 + 41 + 60;
constexpr UINTN kImageSize = 16 + kCallerBytes;  // 5417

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
  bool OlderLongerFile;        // an older update of 9016 bytes in "BIOS.Cap"
  bool DurableOnlyAfterFlush;  // the volume keeps only flushed or closed bytes
  bool OlderSameSizeFile = false;  // an older update of the same 5417 bytes in "BIOS.Cap"
  bool ClonedDisk = false;     // a second disk with the same partition GUID and that older update, first after the reset
  bool Op3BeforeOp1 = false;   // the restore boot calls op 3 before op 1
};

// An older update of the same size as this one: other bytes in each capsule.
BYTES OlderSameSizeImage() {
  return Concat({ListHeader(4), Capsule(kSizes[0], 0x71), Capsule(kSizes[1], 0x72), Capsule(kSizes[2], 0x73),
                 Capsule(kSizes[3], 0x74, kDisplayGuid)});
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
  }

  BYTES Image() const { return Concat({ListHeader(4), Saved[0], Saved[1], Saved[2], Saved[3]}); }

  // The record of the image written under the NameIndex-th name: the size,
  // the partition, and the identity block ("CSID", version 1, the name, the
  // 64-bit size, the CRC-32).
  BYTES Record(UINT16 NameIndex) const {
    BYTES Data(160, 0);
    UINT32 Size = kImageSize;
    std::memcpy(&Data[12], &Size, 4);
    std::memcpy(&Data[16], &kPartitionGuid, 16);
    const BYTES Block = {'C', 'S', 'I', 'D', 1, 0, static_cast<UINT8>(NameIndex), 0};
    std::copy(Block.begin(), Block.end(), Data.begin() + 34);
    std::memcpy(&Data[42], &Size, 4);
    BYTES Bytes = Image();
    UINT64 Digest = HostXxh64(Bytes.data(), Bytes.size());
    std::memcpy(&Data[50], &Digest, 8);
    return Data;
  }

  HOST_VARIABLES Variables;
  HOST_VOLUME Volume;
  HOST_VOLUME Clone;
  HOST_DEVICES Devices;
  HOST_DEVICES AfterReset;
  HOST_MEMORY_MAP MemoryMap;
  CALLER_MEMORY Memory{2};
  std::vector<BYTES> Saved;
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
    bool KeepsBuffer = mPrivate->Buffer != nullptr && Firmware.IsLivePoolBuffer(mPrivate->Buffer);
    EXPECT_EQ(Firmware.LivePool(EfiBootServicesData).Buffers, KeepsBuffer ? 1u : 0u) << "boot-services pool left";
    EXPECT_EQ(mPlatform.Volume.OpenHandleCount() + mPlatform.Clone.OpenHandleCount(), mPrivate->File != nullptr ? 1u : 0u)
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
bool HoldsImageUnder(const PLATFORM &Platform, bool TailAllowed, UINTN NameIndex) {
  BYTES Image = Platform.Image();
  BYTES Data = Platform.Volume.FileData(kFileNames[NameIndex]);
  bool Starts = Data.size() >= Image.size() && std::equal(Image.begin(), Image.end(), Data.begin());
  return Starts && (TailAllowed || Data.size() == Image.size());
}

bool HoldsImage(const PLATFORM &Platform, bool TailAllowed) {
  for (UINTN Index = 0; Index < 3; Index++) {
    if (HoldsImageUnder(Platform, TailAllowed, Index)) {
      return true;
    }
  }
  return false;
}

// The record names a name that holds the image, with its size and CRC-32.
bool RecordNamesTheImage(const PLATFORM &Platform, const HOST_VARIABLE *Record, bool TailAllowed) {
  for (UINT16 Index = 0; Record != nullptr && Index < 3; Index++) {
    if (Record->Data == Platform.Record(Index) && HoldsImageUnder(Platform, TailAllowed, Index)) {
      return true;
    }
  }
  return false;
}

struct BEFORE_RESET {
  EFI_STATUS Op0 = EFI_SUCCESS;
  EFI_STATUS Op3 = EFI_SUCCESS;
  EFI_STATUS Save = EFI_SUCCESS;
  EFI_STATUS Op9 = EFI_SUCCESS;
};

// Boot 1: ops 0 and 3, the save of the three capsules (the companion comes
// along), op 9. Every step runs whatever the one before returned, as a
// careless caller would.
BEFORE_RESET StoreBeforeReset(PLATFORM &Platform, POOL_FAULT &Pool, bool TailAllowed, const std::string &Where) {
  BEFORE_RESET Result;
  {
    BOOT Boot(Platform, Pool);
    Result.Op0 = Boot.Control(0);
    Result.Op3 = Boot.Control(3);
    EFI_CAPSULE_HEADER *List[] = {reinterpret_cast<EFI_CAPSULE_HEADER *>(Platform.Memory.At(0)),
                                  reinterpret_cast<EFI_CAPSULE_HEADER *>(Platform.Memory.At(5000)),
                                  reinterpret_cast<EFI_CAPSULE_HEADER *>(Platform.Memory.At(5300))};
    Result.Save = Boot.Protocol->SaveCapsules(Boot.Protocol, List, 3);
    Result.Op9 = Boot.Control(9);
    if (Result.Save == EFI_SUCCESS) {
      EXPECT_TRUE(HoldsImage(Platform, TailAllowed)) << Where << ": the save succeeded without the image on the volume";
    }
    if (Result.Op9 == EFI_SUCCESS) {
      EXPECT_EQ(Result.Save, EFI_SUCCESS) << Where << ": op 9 committed without a save";
    }
  }
  Platform.Volume.Reset();
  std::memset(Platform.Memory.At(0), 0, Platform.Memory.Size());

  const HOST_VARIABLE *Record = Platform.Variables.Find(kRecordName, gEfiCapsuleVendorGuid);
  if (Result.Op9 == EFI_SUCCESS) {
    // What the commit promised is what the reset left.
    EXPECT_TRUE(HoldsImage(Platform, TailAllowed)) << Where << ": committed, but the disk lost the image";
    EXPECT_TRUE(RecordNamesTheImage(Platform, Record, TailAllowed)) << Where << ": committed without the record";
    const HOST_VARIABLE *CapsuleData = Platform.Variables.Find(kCapsuleDataName, gEfiCapsuleVendorGuid);
    EXPECT_TRUE(CapsuleData != nullptr && CapsuleData->Data == BYTES(8, 0)) << Where;
  } else {
    EXPECT_EQ(Record, nullptr) << Where << ": a failed commit left the record behind";
  }
  return Result;
}

struct AFTER_RESET {
  EFI_STATUS Op0 = EFI_SUCCESS;
  EFI_STATUS Op1 = EFI_SUCCESS;
  EFI_STATUS Load = EFI_SUCCESS;
  EFI_STATUS Delete = EFI_SUCCESS;
  bool Delivered = false;  // the load handed out the update, byte for byte
};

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
      EXPECT_EQ(Count, Platform.Saved.size()) << Where;
      Result.Delivered = Count == Platform.Saved.size();
      for (UINTN Index = 0; Index < Count && Index < Platform.Saved.size(); Index++) {
        const BYTES &Expected = Platform.Saved[Index];
        const UINT8 *Bytes = static_cast<const UINT8 *>(Capsules[Index]);
        bool Same = BYTES(Bytes, Bytes + Expected.size()) == Expected;
        EXPECT_TRUE(Same) << Where << ": capsule " << Index << " handed out is not the one saved";
        Result.Delivered = Result.Delivered && Same;
      }
    }
    Result.Delete = Boot.Protocol->DeleteFile(Boot.Protocol);
    if (Result.Delete == EFI_SUCCESS) {
      EXPECT_FALSE(HoldsImage(Platform, true)) << Where << ": the delete succeeded, the file stayed";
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

  // The clean retry.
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

INSTANTIATE_TEST_SUITE_P(Volumes, FaultSweep,
                         ::testing::Values(SWEEP_CONFIG{"EmptyVolume", false, false},
                                           SWEEP_CONFIG{"OlderLongerFile", true, false},
                                           SWEEP_CONFIG{"EmptyVolumeFlushedOnly", false, true},
                                           SWEEP_CONFIG{"OlderLongerFileFlushedOnly", true, true},
                                           SWEEP_CONFIG{"OlderSameSizeFile", false, false, true},
                                           SWEEP_CONFIG{"ClonedDiskFirstAfterReset", false, false, false, true},
                                           SWEEP_CONFIG{"ClonedDiskFirstAndOp3BeforeOp1", false, false, false, true, true},
                                           SWEEP_CONFIG{"OlderSameSizeFileAndOp3BeforeOp1", false, false, true, false,
                                                        true}),
                         kCaseName);

}  // namespace
