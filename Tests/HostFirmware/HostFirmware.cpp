// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host test firmware core: pool, events and groups, the handle database,
// the configuration table, ConvertPointer, and a stub behind every other slot
// that fails the test which reaches it.
#include "HostFirmware.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

// Every service, and every stub behind an unimplemented slot, is a plain function without a
// context argument, so it finds its state through this one pointer. The constructor sets it, fills
// the service tables and publishes them through SystemTable; a call through a slot then lands in
// HOST_FIRMWARE_SERVICES, which counts it in Calls and works on the instance's pool, event and
// handle maps. Tests read the same maps through the query methods and arm failures before the call
// meant to fail. ExitBootServices notifies first and swaps the slots afterwards. Only one instance
// may be live at a time.
HOST_FIRMWARE *mCurrentFirmware = nullptr;

// Handles and events are opaque values that no caller may dereference. They
// are unique across instances, so a handle or event kept from an earlier test
// never names one of this test.
UINTN mNextHandleValue = 0x4A4E0000;
// Handles and events start in separate ranges and both step by 0x10, so an event passed where a
// handle is expected, or the reverse, misses the lookup instead of hitting an unrelated entry.
UINTN mNextEventValue = 0xE7E70000;

// Static storage, because the system table keeps only the pointer to it.
CHAR16 mFirmwareVendor[] = u"Host test firmware";

// The signatures are stored little-endian, so the lowest byte comes first in memory: 0x49 is the
// leading "I" here.
constexpr UINT64 kSystemTableSignature = 0x5453595320494249ull;      // "IBI SYST"
constexpr UINT64 kBootServicesSignature = 0x56524553544F4F42ull;     // "BOOTSERV"
constexpr UINT64 kRuntimeServicesSignature = 0x56524553544E5552ull;  // "RUNTSERV"
constexpr UINT64 kDxeServicesSignature = 0x565245535F455844ull;      // "DXE_SERV"
// Major revision in the upper 16 bits, minor in the lower: 2 and 70 give 0x00020046, the way UEFI
// writes 2.7.
constexpr UINT32 kRevision = (2u << 16) | 70u;
// The DebugDisposition bit that lets ConvertPointer accept a null address stored at *Address.
constexpr UINTN kOptionalPointer = 1;
// Added on top of the size asked for and left out of the bookkeeping: a request for 24 bytes takes
// 40 from malloc, but the live byte count grows by 24.
constexpr UINTN kPoolGuardSize = 16;
constexpr UINT8 kPoolGuardByte = 0xFD;  // ConvertPointer: a NULL pointer is allowed

// For functions that need nothing else from the instance. The first call of a service creates its
// entry at zero before the increment.
VOID CountCall(const char *Service) { HOST_FIRMWARE::Current().Calls[Service]++; }

// The body behind a slot that no part of the host firmware implements, or
// behind every boot-services slot once boot services have ended. NAME is a
// local class with a static Name() and Complaint(); FUNCTION the slot's type.
template <typename NAME, typename FUNCTION>
struct UNEXPECTED_SERVICE;

// Takes the slot's function pointer type apart, so that the stub has exactly the signature of the
// slot and can be assigned to it without a cast.
template <typename NAME, typename RESULT, typename... ARGUMENTS>
struct UNEXPECTED_SERVICE<NAME, RESULT(EFIAPI *)(ARGUMENTS...)> {
  static RESULT EFIAPI Call(ARGUMENTS...) {
    CountCall(NAME::Name());
    ADD_FAILURE() << NAME::Complaint() << NAME::Name();
    // A void service has nothing to hand back. Any other returns EFI_UNSUPPORTED: ADD_FAILURE
    // marks the test failed but does not stop it, so the caller still needs a defined result to
    // carry on with.
    if constexpr (!std::is_void<RESULT>::value) {
      return static_cast<RESULT>(EFI_UNSUPPORTED);
    }
  }
};

// A C variadic function has a different type from one with fixed arguments, so slots such as
// InstallMultipleProtocolInterfaces do not match the specialization above and need this one.
template <typename NAME, typename RESULT, typename... ARGUMENTS>
struct UNEXPECTED_SERVICE<NAME, RESULT(EFIAPI *)(ARGUMENTS..., ...)> {
  static RESULT EFIAPI Call(ARGUMENTS..., ...) {
    CountCall(NAME::Name());
    ADD_FAILURE() << NAME::Complaint() << NAME::Name();
    return static_cast<RESULT>(EFI_UNSUPPORTED);
  }
};

// Each expansion declares its own local NAME inside the do block. That makes every instantiation a
// separate function that knows its service's name, which a function without context could not
// learn otherwise. The field name is also the key in Calls, so a stub counts under the same key as
// the implemented service of that name.
#define HOST_STUB(Table, Field, Text)                                                                                  \
  do {                                                                                                                 \
    struct NAME {                                                                                                      \
      static const char *Name() { return #Field; }                                                                     \
      static const char *Complaint() { return Text; }                                                                  \
    };                                                                                                                 \
    (Table).Field = UNEXPECTED_SERVICE<NAME, decltype((Table).Field)>::Call;                                           \
  } while (0)
#define HOST_UNEXPECTED(Table, Field) HOST_STUB(Table, Field, "unexpected call of the firmware service ")
// Used to overwrite slots that worked until then, so the message tells a call made too late from
// one that was never expected.
#define HOST_ENDED(Table, Field) HOST_STUB(Table, Field, "a boot service called after ExitBootServices: ")

// The DXE slots other than Dispatch are untyped in the type layer; a caller
// casts them to the service's type, so the stub takes no arguments.
#define HOST_STUB_UNTYPED(Table, Field, Text)                                                                          \
  do {                                                                                                                 \
    struct NAME {                                                                                                      \
      static const char *Name() { return #Field; }                                                                     \
      static const char *Complaint() { return Text; }                                                                  \
    };                                                                                                                 \
    (Table).Field = reinterpret_cast<VOID *>(UNEXPECTED_SERVICE<NAME, EFI_STATUS(EFIAPI *)()>::Call);                  \
  } while (0)
#define HOST_UNEXPECTED_UNTYPED(Table, Field)                                                                          \
  HOST_STUB_UNTYPED(Table, Field, "unexpected call of the firmware service ")

}  // namespace

// Comparing raw bytes is sound because the GUID's fields, 4 + 2 + 2 + 8 bytes, fill its 16 bytes
// without padding.
bool operator==(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0;
}

// Gives GUIDs a strict order for use as keys, not a numeric one. On a little-endian host a Data1
// of 0x00000100 sorts before 0x00000001, since the first byte compared is 0x00 against 0x01.
bool operator<(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) < 0;
}

std::string GuidToString(const EFI_GUID &Guid) {
  // The text takes 32 hex digits, 4 dashes and the NUL, 37 characters in all.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// The seed is fixed at 0; a hash to be compared with this one must use the same seed.
UINT64 HostXxh64(const VOID *Data, UINTN Size) { return XXH64(Data, Size, 0); }

// Bit by bit from the definition: reflected polynomial 0xEDB88320, register
// preset to all ones, result inverted.
UINT32 HostCrc32(const VOID *Data, UINTN Size) {
  // With no bytes the loop is skipped and the inverted preset gives 0, so Data is not read when
  // Size is 0. The nine ASCII characters "123456789" give the well-known check value 0xCBF43926.
  UINT32 Register = 0xFFFFFFFFu;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Index = 0; Index < Size; Index++) {
    Register ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Register = (Register & 1) != 0 ? (Register >> 1) ^ 0xEDB88320u : Register >> 1;
    }
  }
  return ~Register;
}

// The services the core implements. EFIAPI functions get no context, so each
// one works on the current instance.
struct HOST_FIRMWARE_SERVICES {
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["AllocatePool"]++;
    // The cast to unsigned turns a negative type into a large number, so one comparison rejects
    // both ends of the range. A call refused here does not advance the allocation count that
    // FailAllocation works with.
    if (Buffer == nullptr || static_cast<UINT32>(PoolType) >= EfiMaxMemoryType) {
      return EFI_INVALID_PARAMETER;
    }
    VOID *Allocated = Firmware.Allocate(PoolType, Size);
    // A failed call still writes *Buffer, with a fixed marker value, so callers have to go by the
    // status and not by what the pointer holds.
    if (Allocated == nullptr) {
      *Buffer = reinterpret_cast<VOID *>(HOST_FIRMWARE::kFailedAllocationPointer);
      return EFI_OUT_OF_RESOURCES;
    }
    *Buffer = Allocated;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["FreePool"]++;
    auto Block = Firmware.mPool.find(Buffer);
    // Only the exact start address of a live buffer is found. A second free, a pointer into the
    // middle of a buffer and a null pointer all end here, fail the test and leave the pool as it
    // was.
    if (Block == Firmware.mPool.end()) {
      ADD_FAILURE() << "FreePool of " << Buffer << ", which is not a live pool buffer";
      return EFI_INVALID_PARAMETER;
    }
    // The guard has to be read, and the size taken from the record, before the record is erased
    // and the memory released.
    Firmware.CheckPoolGuard(Buffer, Block->second.Size);
    Firmware.mLiveBytes -= Block->second.Size;
    Firmware.mPool.erase(Block);
    Firmware.mFreeCount++;
    std::free(Buffer);
    return EFI_SUCCESS;
  }

  // Shared by CreateEvent and CreateEventEx, which differ here only in the group. Arguments are
  // checked first, then the status a test has forced, then the countdown of FailEventCreation, so
  // calls refused by the first two do not use up the countdown.
  static EFI_STATUS NewEvent(HOST_FIRMWARE &Firmware, UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                             const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
    if (Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // An event with this bit is notified without another null check in SignalEvent,
    // SignalEventGroup and ExitBootServices, so this is where a missing function must be stopped.
    if ((Type & EVT_NOTIFY_SIGNAL) != 0 && NotifyFunction == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Firmware.CreateEventStatus != EFI_SUCCESS) {
      return Firmware.CreateEventStatus;
    }
    // Counted before the comparison: after 3 creations, FailEventCreation(1) sets the mark to 4
    // and the very next creation fails. Later ones succeed again, as the count has moved past the
    // mark.
    Firmware.mEventCreationCount++;
    if (Firmware.mFailEventAt != 0 && Firmware.mEventCreationCount == Firmware.mFailEventAt) {
      return EFI_OUT_OF_RESOURCES;
    }
    HOST_EVENT Record;
    Record.Type = Type;
    Record.NotifyTpl = NotifyTpl;
    Record.NotifyFunction = NotifyFunction;
    // Only the pointer is kept, so the context must stay valid until the event is closed or no
    // longer signalled.
    Record.NotifyContext = NotifyContext;
    if (EventGroup != nullptr) {
      Record.HasGroup = true;
      // The GUID is copied, so the caller's own may go away after the call.
      Record.Group = *EventGroup;
    }
    EFI_EVENT NewEvent = reinterpret_cast<EFI_EVENT>(mNextEventValue);
    // Values only grow, so a closed event's value is not handed out again and a stale one fails
    // its lookup.
    mNextEventValue += 0x10;
    Firmware.mEvents[NewEvent] = Record;
    *Event = NewEvent;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID *NotifyContext, EFI_EVENT *Event) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["CreateEvent"]++;
    // Without a group, the event is reached by SignalEvent on itself or, if its type is
    // EVT_SIGNAL_EXIT_BOOT_SERVICES, by ExitBootServices.
    return NewEvent(Firmware, Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
  }

  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                         const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["CreateEventEx"]++;
    return NewEvent(Firmware, Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
  }

  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["CloseEvent"]++;
    // A null event only gets the error status; an unknown value that is not null also fails the
    // test below, which catches closing an event twice.
    if (Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto Found = Firmware.mEvents.find(Event);
    if (Found == Firmware.mEvents.end()) {
      ADD_FAILURE() << "CloseEvent of " << Event << ", which is not a live event";
      return EFI_INVALID_PARAMETER;
    }
    Firmware.mEvents.erase(Found);
    Firmware.mCloseEventCount++;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["SignalEvent"]++;
    const HOST_EVENT *Record = Firmware.FindEvent(Event);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Signalling one member notifies the whole group. An event without EVT_NOTIFY_SIGNAL can
    // therefore trigger the others while not being notified itself.
    if (Record->HasGroup) {
      // The GUID is passed by reference out of this event's own record. That holds because
      // SignalEventGroup reads it only while it collects the members; the notifications that
      // follow may close this event and erase the record.
      Firmware.SignalEventGroup(Record->Group);
    } else if ((Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
      Record->NotifyFunction(Event, const_cast<VOID *>(Record->NotifyContext));
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["InstallProtocolInterface"]++;
    if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
      return EFI_INVALID_PARAMETER;
    }
    // The forced failure comes before any handle is created, so *Handle and the database stay
    // unchanged.
    if (Firmware.InstallProtocolStatus != EFI_SUCCESS) {
      return Firmware.InstallProtocolStatus;
    }
    // A handle passed in must exist and must not carry the protocol yet; a null one asks for a new
    // handle, returned through the same pointer. InstallProtocol, the test's own way in, replaces
    // an existing interface instead.
    if (*Handle != nullptr) {
      auto Found = Firmware.mHandles.find(*Handle);
      if (Found == Firmware.mHandles.end() || Found->second.Protocols.count(*Protocol) != 0) {
        return EFI_INVALID_PARAMETER;
      }
    } else {
      *Handle = Firmware.CreateHandle();
    }
    Firmware.mHandles[*Handle].Protocols[*Protocol] = Interface;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["HandleProtocol"]++;
    if (Protocol == nullptr || Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Interface = nullptr;
    auto Found = Firmware.mHandles.find(Handle);
    // An unknown handle, null included, gives EFI_INVALID_PARAMETER, while a known handle without
    // the protocol gives EFI_UNSUPPORTED, so callers can tell the two apart.
    if (Found == Firmware.mHandles.end()) {
      return EFI_INVALID_PARAMETER;
    }
    auto Entry = Found->second.Protocols.find(*Protocol);
    if (Entry == Found->second.Protocols.end()) {
      return EFI_UNSUPPORTED;
    }
    *Interface = Entry->second;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["LocateProtocol"]++;
    if (Protocol == nullptr || Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Interface = nullptr;
    // HandlesWith keeps creation order, so with several providers the one on the oldest handle is
    // handed out.
    std::vector<EFI_HANDLE> Matches = Firmware.HandlesWith(*Protocol);
    if (Matches.empty()) {
      return EFI_NOT_FOUND;
    }
    *Interface = Firmware.FindProtocol(Matches.front(), *Protocol);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *,
                                              UINTN *NoHandles, EFI_HANDLE **Buffer) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["LocateHandleBuffer"]++;
    if (NoHandles == nullptr || Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_HANDLE> Matches;
    // Only a search over all handles or by protocol is answered. The outputs are cleared after
    // this check, so a refused search type leaves them as they were.
    if (SearchType == AllHandles) {
      Matches = Firmware.Handles();
    } else if (SearchType == ByProtocol && Protocol != nullptr) {
      Matches = Firmware.HandlesWith(*Protocol);
    } else {
      return EFI_INVALID_PARAMETER;
    }
    *NoHandles = 0;
    *Buffer = nullptr;
    if (Matches.empty()) {
      return EFI_NOT_FOUND;
    }
    // The array comes from the tracked pool and belongs to the caller, who releases it with
    // FreePool; a forgotten one shows up in LivePool. It also uses up one step of FailAllocation,
    // yet is not counted under "AllocatePool" in Calls.
    VOID *Array = Firmware.Allocate(EfiBootServicesData, Matches.size() * sizeof(EFI_HANDLE));
    if (Array == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Array, Matches.data(), Matches.size() * sizeof(EFI_HANDLE));
    *NoHandles = Matches.size();
    *Buffer = static_cast<EFI_HANDLE *>(Array);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConvertPointer(UINTN DebugDisposition, VOID **Address) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["ConvertPointer"]++;
    // Recorded before the checks, so a test sees refused calls too, including one with a null
    // Address.
    Firmware.ConvertedAddresses.push_back(Address);
    if (Address == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A null pointer is not moved by the offset: it stays null, and only the optional bit decides
    // whether that counts as success.
    if (*Address == nullptr) {
      return (DebugDisposition & kOptionalPointer) != 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    *Address = reinterpret_cast<VOID *>(reinterpret_cast<UINTN>(*Address) + HOST_FIRMWARE::kConvertOffset);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32) {
    HOST_FIRMWARE::Current().Calls["CalculateCrc32"]++;
    if (Data == nullptr || DataSize == 0 || Crc32 == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Crc32 = HostCrc32(Data, DataSize);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, VOID *Capabilities) {
    HOST_FIRMWARE &Firmware = HOST_FIRMWARE::Current();
    Firmware.Calls["GetTime"]++;
    if (Time == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Capabilities != nullptr) {
      // Marks the test as failed but still answers the call, and leaves Capabilities unwritten.
      ADD_FAILURE() << "GetTime capabilities asked for";
    }
    if (EFI_ERROR(Firmware.GetTimeStatus)) {
      // What a failing clock leaves behind is undefined.
      std::memset(Time, 0xA5, sizeof(*Time));
      return Firmware.GetTimeStatus;
    }
    *Time = Firmware.Time;
    return EFI_SUCCESS;
  }

  // With no DXE driver left to dispatch; the device components replace it.
  static EFI_STATUS EFIAPI Dispatch() {
    CountCall("Dispatch");
    return EFI_NOT_FOUND;
  }
};

HOST_FIRMWARE::HOST_FIRMWARE() {
  // Reported, but construction goes on and the new instance becomes the current one.
  if (mCurrentFirmware != nullptr) {
    ADD_FAILURE() << "a second host firmware instance while one is running";
  }
  mCurrentFirmware = this;

  // Stubs go into the slots the core does not implement, so an unplanned call is named in the test
  // output instead of jumping through an unset pointer. A component that offers one of these
  // services overwrites its slot afterwards.
  HOST_UNEXPECTED(BootServices, RaiseTPL);
  HOST_UNEXPECTED(BootServices, RestoreTPL);
  HOST_UNEXPECTED(BootServices, AllocatePages);
  HOST_UNEXPECTED(BootServices, FreePages);
  HOST_UNEXPECTED(BootServices, GetMemoryMap);
  HOST_UNEXPECTED(BootServices, SetTimer);
  HOST_UNEXPECTED(BootServices, WaitForEvent);
  HOST_UNEXPECTED(BootServices, CheckEvent);
  HOST_UNEXPECTED(BootServices, ReinstallProtocolInterface);
  HOST_UNEXPECTED(BootServices, UninstallProtocolInterface);
  HOST_UNEXPECTED(BootServices, RegisterProtocolNotify);
  HOST_UNEXPECTED(BootServices, LocateHandle);
  HOST_UNEXPECTED(BootServices, LocateDevicePath);
  HOST_UNEXPECTED(BootServices, InstallConfigurationTable);
  HOST_UNEXPECTED(BootServices, LoadImage);
  HOST_UNEXPECTED(BootServices, StartImage);
  HOST_UNEXPECTED(BootServices, Exit);
  HOST_UNEXPECTED(BootServices, UnloadImage);
  HOST_UNEXPECTED(BootServices, ExitBootServices);
  HOST_UNEXPECTED(BootServices, GetNextMonotonicCount);
  HOST_UNEXPECTED(BootServices, Stall);
  HOST_UNEXPECTED(BootServices, SetWatchdogTimer);
  HOST_UNEXPECTED(BootServices, ConnectController);
  HOST_UNEXPECTED(BootServices, DisconnectController);
  HOST_UNEXPECTED(BootServices, OpenProtocol);
  HOST_UNEXPECTED(BootServices, CloseProtocol);
  HOST_UNEXPECTED(BootServices, OpenProtocolInformation);
  HOST_UNEXPECTED(BootServices, ProtocolsPerHandle);
  HOST_UNEXPECTED(BootServices, InstallMultipleProtocolInterfaces);
  HOST_UNEXPECTED(BootServices, UninstallMultipleProtocolInterfaces);
  HOST_UNEXPECTED(BootServices, CopyMem);
  HOST_UNEXPECTED(BootServices, SetMem);
  BootServices.AllocatePool = HOST_FIRMWARE_SERVICES::AllocatePool;
  BootServices.FreePool = HOST_FIRMWARE_SERVICES::FreePool;
  BootServices.CreateEvent = HOST_FIRMWARE_SERVICES::CreateEvent;
  BootServices.CreateEventEx = HOST_FIRMWARE_SERVICES::CreateEventEx;
  BootServices.CloseEvent = HOST_FIRMWARE_SERVICES::CloseEvent;
  BootServices.SignalEvent = HOST_FIRMWARE_SERVICES::SignalEvent;
  BootServices.InstallProtocolInterface = HOST_FIRMWARE_SERVICES::InstallProtocolInterface;
  BootServices.HandleProtocol = HOST_FIRMWARE_SERVICES::HandleProtocol;
  BootServices.LocateProtocol = HOST_FIRMWARE_SERVICES::LocateProtocol;
  BootServices.LocateHandleBuffer = HOST_FIRMWARE_SERVICES::LocateHandleBuffer;
  BootServices.CalculateCrc32 = HOST_FIRMWARE_SERVICES::CalculateCrc32;
  BootServices.Hdr.Signature = kBootServicesSignature;
  BootServices.Hdr.Revision = kRevision;
  BootServices.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);

  RuntimeServices.GetTime = HOST_FIRMWARE_SERVICES::GetTime;
  HOST_UNEXPECTED(RuntimeServices, SetTime);
  HOST_UNEXPECTED(RuntimeServices, GetWakeupTime);
  HOST_UNEXPECTED(RuntimeServices, SetWakeupTime);
  HOST_UNEXPECTED(RuntimeServices, SetVirtualAddressMap);
  HOST_UNEXPECTED(RuntimeServices, GetVariable);
  HOST_UNEXPECTED(RuntimeServices, GetNextVariableName);
  HOST_UNEXPECTED(RuntimeServices, SetVariable);
  HOST_UNEXPECTED(RuntimeServices, GetNextHighMonotonicCount);
  HOST_UNEXPECTED(RuntimeServices, ResetSystem);
  HOST_UNEXPECTED(RuntimeServices, UpdateCapsule);
  HOST_UNEXPECTED(RuntimeServices, QueryCapsuleCapabilities);
  HOST_UNEXPECTED(RuntimeServices, QueryVariableInfo);
  RuntimeServices.ConvertPointer = HOST_FIRMWARE_SERVICES::ConvertPointer;
  RuntimeServices.Hdr.Signature = kRuntimeServicesSignature;
  RuntimeServices.Hdr.Revision = kRevision;
  RuntimeServices.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);

  HOST_UNEXPECTED_UNTYPED(DxeServices, AddMemorySpace);
  HOST_UNEXPECTED_UNTYPED(DxeServices, AllocateMemorySpace);
  HOST_UNEXPECTED_UNTYPED(DxeServices, FreeMemorySpace);
  HOST_UNEXPECTED_UNTYPED(DxeServices, RemoveMemorySpace);
  HOST_UNEXPECTED_UNTYPED(DxeServices, GetMemorySpaceDescriptor);
  HOST_UNEXPECTED_UNTYPED(DxeServices, SetMemorySpaceAttributes);
  HOST_UNEXPECTED_UNTYPED(DxeServices, GetMemorySpaceMap);
  HOST_UNEXPECTED_UNTYPED(DxeServices, AddIoSpace);
  HOST_UNEXPECTED_UNTYPED(DxeServices, AllocateIoSpace);
  HOST_UNEXPECTED_UNTYPED(DxeServices, FreeIoSpace);
  HOST_UNEXPECTED_UNTYPED(DxeServices, RemoveIoSpace);
  HOST_UNEXPECTED_UNTYPED(DxeServices, GetIoSpaceDescriptor);
  HOST_UNEXPECTED_UNTYPED(DxeServices, GetIoSpaceMap);
  HOST_UNEXPECTED_UNTYPED(DxeServices, Schedule);
  HOST_UNEXPECTED_UNTYPED(DxeServices, Trust);
  HOST_UNEXPECTED_UNTYPED(DxeServices, ProcessFirmwareVolume);
  HOST_UNEXPECTED_UNTYPED(DxeServices, SetMemorySpaceCapabilities);
  DxeServices.Dispatch = HOST_FIRMWARE_SERVICES::Dispatch;
  DxeServices.Hdr.Signature = kDxeServicesSignature;
  DxeServices.Hdr.Revision = kRevision;
  DxeServices.Hdr.HeaderSize = sizeof(EFI_DXE_SERVICES);

  SystemTable.Hdr.Signature = kSystemTableSignature;
  SystemTable.Hdr.Revision = kRevision;
  SystemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable.FirmwareVendor = mFirmwareVendor;
  SystemTable.FirmwareRevision = 1;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;

  // The first handle created, so it leads Handles() and an AllHandles search finds at least this
  // one.
  ImageHandle = CreateHandle();
  // The DXE services are found through the configuration table, not through a system table field,
  // so ClearConfigurationTable takes them away as well.
  AddConfigurationTable(gEfiDxeServicesTableGuid, &DxeServices);
}

HOST_FIRMWARE::~HOST_FIRMWARE() {
  // Buffers never freed have not had their guard checked yet, so that happens here. A leak itself
  // is not reported; a test that cares asks LivePool before the instance goes away.
  for (const auto &Block : mPool) {
    CheckPoolGuard(Block.first, Block.second.Size);
    std::free(const_cast<VOID *>(Block.first));
  }
  mPool.clear();
  // An instance that has been superseded must not clear the pointer to its successor.
  if (mCurrentFirmware == this) {
    mCurrentFirmware = nullptr;
  }
}

HOST_FIRMWARE &HOST_FIRMWARE::Current() {
  if (mCurrentFirmware == nullptr) {
    ADD_FAILURE() << "a firmware service was called with no host firmware instance";
    std::fprintf(stderr, "a firmware service was called with no host firmware instance\n");
    // There is no instance to return a reference to, so the process has to stop; the message also
    // goes to stderr because the abort ends the test run before its normal reporting.
    std::abort();
  }
  return *mCurrentFirmware;
}

VOID *HOST_FIRMWARE::Allocate(EFI_MEMORY_TYPE Type, UINTN Size) {
  mAllocationCount++;
  // The first condition fails exactly one allocation, the second that one and all later ones. A
  // failed attempt is counted too, so the numbering does not depend on the outcome.
  if ((mFailAt != 0 && mAllocationCount == mFailAt) || (mFailFrom != 0 && mAllocationCount >= mFailFrom)) {
    return nullptr;
  }
  // A guard follows every buffer, so a write past its end shows when it is
  // freed, also in builds without AddressSanitizer.
  VOID *Buffer = std::malloc(Size + kPoolGuardSize);
  if (Buffer == nullptr) {
    return nullptr;
  }
  // Pool contents are undefined: make that visible to a caller that relies on zeros.
  std::memset(Buffer, kFreshPoolByte, Size);
  // Placed directly after the caller's bytes, so even a write one byte too far changes it. A
  // request of 0 bytes still gets a buffer of its own, made of the guard alone.
  std::memset(static_cast<UINT8 *>(Buffer) + Size, kPoolGuardByte, kPoolGuardSize);
  mPool[Buffer] = POOL_BLOCK{Type, Size};
  mLiveBytes += Size;
  // The peak follows live bytes as requested, guards excluded; frees lower the live count but not
  // the peak.
  if (mLiveBytes > mPeakBytes) {
    mPeakBytes = mLiveBytes;
  }
  return Buffer;
}

VOID HOST_FIRMWARE::CheckPoolGuard(const VOID *Buffer, UINTN Size) const {
  const UINT8 *Guard = static_cast<const UINT8 *>(Buffer) + Size;
  for (UINTN Index = 0; Index < kPoolGuardSize; Index++) {
    if (Guard[Index] != kPoolGuardByte) {
      ADD_FAILURE() << "the pool buffer of " << Size << " bytes at " << Buffer << " was written past its end";
      // One report per damaged buffer is enough, however many guard bytes changed.
      return;
    }
  }
}

HOST_POOL_COUNT HOST_FIRMWARE::LivePool(EFI_MEMORY_TYPE Type) const {
  HOST_POOL_COUNT Count;
  for (const auto &Block : mPool) {
    if (Block.second.Type == Type) {
      Count.Buffers++;
      Count.Bytes += Block.second.Size;
    }
  }
  return Count;
}

HOST_POOL_COUNT HOST_FIRMWARE::LivePool() const {
  HOST_POOL_COUNT Count;
  for (const auto &Block : mPool) {
    Count.Buffers++;
    Count.Bytes += Block.second.Size;
  }
  return Count;
}

bool HOST_FIRMWARE::IsLivePoolBuffer(const VOID *Buffer) const { return mPool.count(Buffer) != 0; }

UINTN HOST_FIRMWARE::LivePoolSize(const VOID *Buffer) const {
  auto Block = mPool.find(Buffer);
  // 0 stands for an unknown address as well as for a live buffer of 0 bytes; IsLivePoolBuffer
  // tells them apart.
  return Block == mPool.end() ? 0 : Block->second.Size;
}

std::vector<HOST_FIRMWARE::HOST_POOL_BUFFER> HOST_FIRMWARE::LivePoolBuffers() const {
  std::vector<HOST_POOL_BUFFER> Buffers;
  for (const auto &Block : mPool) {
    Buffers.push_back(HOST_POOL_BUFFER{Block.first, Block.second.Size, Block.second.Type});
  }
  return Buffers;
}

// N counts from now: after 5 allocations, N = 2 sets the mark to 7, so the 6th succeeds, the 7th
// fails and the 8th succeeds. 0 disarms it.
VOID HOST_FIRMWARE::FailAllocation(UINTN N) { mFailAt = N == 0 ? 0 : mAllocationCount + N; }

// Same counting as FailAllocation, but failures last until 0 is passed: after 5 allocations, N = 2
// fails the 7th and everything after it. The two marks are independent, and setting one leaves the
// other armed.
VOID HOST_FIRMWARE::FailAllocationsFrom(UINTN N) { mFailFrom = N == 0 ? 0 : mAllocationCount + N; }

UINTN HOST_FIRMWARE::AllocationCount() const { return mAllocationCount; }

UINTN HOST_FIRMWARE::FreePoolCount() const { return mFreeCount; }

UINTN HOST_FIRMWARE::PeakPoolBytes() const { return mPeakBytes; }

// Restarts from what is live now, not from zero, since buffers still held are part of the next
// peak.
VOID HOST_FIRMWARE::ResetPeakPoolBytes() { mPeakBytes = mLiveBytes; }

UINTN HOST_FIRMWARE::LiveEventCount() const { return mEvents.size(); }

std::vector<EFI_EVENT> HOST_FIRMWARE::LiveEvents() const {
  std::vector<EFI_EVENT> Events;
  for (const auto &Entry : mEvents) {
    Events.push_back(Entry.first);
  }
  return Events;
}

const HOST_EVENT *HOST_FIRMWARE::FindEvent(EFI_EVENT Event) const {
  auto Found = mEvents.find(Event);
  // Points into the event map, so it is valid only until that event is closed; look it up again
  // after running a notification.
  return Found == mEvents.end() ? nullptr : &Found->second;
}

bool HOST_FIRMWARE::IsLiveEvent(EFI_EVENT Event) const { return mEvents.count(Event) != 0; }

UINTN HOST_FIRMWARE::CloseEventCount() const { return mCloseEventCount; }

VOID HOST_FIRMWARE::SignalEventGroup(const EFI_GUID &Group) {
  // A notification may close events (its own or others): collect first, then
  // notify each one that is still live, in the order they were created.
  std::vector<EFI_EVENT> Members;
  for (const auto &Entry : mEvents) {
    if (Entry.second.HasGroup && Entry.second.Group == Group && (Entry.second.Type & EVT_NOTIFY_SIGNAL) != 0) {
      Members.push_back(Entry.first);
    }
  }
  for (EFI_EVENT Event : Members) {
    const HOST_EVENT *Record = FindEvent(Event);
    // Null when an earlier notification closed this event. An event created by a notification is
    // not in Members and waits for the next signal.
    if (Record != nullptr) {
      Record->NotifyFunction(Event, const_cast<VOID *>(Record->NotifyContext));
    }
  }
}

VOID HOST_FIRMWARE::SignalVirtualAddressChange() { SignalEventGroup(gEfiEventVirtualAddressChangeGuid); }

VOID HOST_FIRMWARE::FailEventCreation(UINTN N) { mFailEventAt = N == 0 ? 0 : mEventCreationCount + N; }

VOID HOST_FIRMWARE::ExitBootServices() {
  std::vector<EFI_EVENT> Members;
  for (const auto &Entry : mEvents) {
    // Selected by its exact type, not by group. The UEFI value of this type includes the
    // notify-signal bit, so NewEvent has already made sure that a function is present.
    if (Entry.second.Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
      Members.push_back(Entry.first);
    }
  }
  // Notifications run before the slots are replaced, so a handler can still free memory or close
  // events through the boot services.
  for (EFI_EVENT Event : Members) {
    const HOST_EVENT *Record = FindEvent(Event);
    if (Record != nullptr) {
      Record->NotifyFunction(Event, const_cast<VOID *>(Record->NotifyContext));
    }
  }

  // The tables stay where they were, as real firmware leaves them; only
  // calling through them is wrong now.
  HOST_ENDED(BootServices, RaiseTPL);
  HOST_ENDED(BootServices, RestoreTPL);
  HOST_ENDED(BootServices, AllocatePages);
  HOST_ENDED(BootServices, FreePages);
  HOST_ENDED(BootServices, GetMemoryMap);
  // From here on a driver's call fails the test, but the instance's records stay, so LivePool and
  // the other queries still show what was held at the exit.
  HOST_ENDED(BootServices, AllocatePool);
  HOST_ENDED(BootServices, FreePool);
  HOST_ENDED(BootServices, CreateEvent);
  HOST_ENDED(BootServices, SetTimer);
  HOST_ENDED(BootServices, WaitForEvent);
  HOST_ENDED(BootServices, SignalEvent);
  HOST_ENDED(BootServices, CloseEvent);
  HOST_ENDED(BootServices, CheckEvent);
  HOST_ENDED(BootServices, InstallProtocolInterface);
  HOST_ENDED(BootServices, ReinstallProtocolInterface);
  HOST_ENDED(BootServices, UninstallProtocolInterface);
  HOST_ENDED(BootServices, HandleProtocol);
  HOST_ENDED(BootServices, RegisterProtocolNotify);
  HOST_ENDED(BootServices, LocateHandle);
  HOST_ENDED(BootServices, LocateDevicePath);
  HOST_ENDED(BootServices, InstallConfigurationTable);
  HOST_ENDED(BootServices, LoadImage);
  HOST_ENDED(BootServices, StartImage);
  HOST_ENDED(BootServices, Exit);
  HOST_ENDED(BootServices, UnloadImage);
  HOST_ENDED(BootServices, ExitBootServices);
  HOST_ENDED(BootServices, GetNextMonotonicCount);
  HOST_ENDED(BootServices, Stall);
  HOST_ENDED(BootServices, SetWatchdogTimer);
  HOST_ENDED(BootServices, ConnectController);
  HOST_ENDED(BootServices, DisconnectController);
  HOST_ENDED(BootServices, OpenProtocol);
  HOST_ENDED(BootServices, CloseProtocol);
  HOST_ENDED(BootServices, OpenProtocolInformation);
  HOST_ENDED(BootServices, ProtocolsPerHandle);
  HOST_ENDED(BootServices, LocateHandleBuffer);
  HOST_ENDED(BootServices, LocateProtocol);
  HOST_ENDED(BootServices, InstallMultipleProtocolInterfaces);
  HOST_ENDED(BootServices, UninstallMultipleProtocolInterfaces);
  HOST_ENDED(BootServices, CalculateCrc32);
  HOST_ENDED(BootServices, CopyMem);
  HOST_ENDED(BootServices, SetMem);
  HOST_ENDED(BootServices, CreateEventEx);
  // The DXE services table is boot-services memory as well.
  HOST_STUB(DxeServices, Dispatch, "a DXE service called after ExitBootServices: ");
}

EFI_HANDLE HOST_FIRMWARE::CreateHandle() {
  EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(mNextHandleValue);
  mNextHandleValue += 0x10;
  mHandleOrder.push_back(Handle);
  // Indexing creates an empty entry. A handle is thus present in both the order list and the map,
  // which HandlesWith relies on when it uses at().
  mHandles[Handle];
  return Handle;
}

VOID HOST_FIRMWARE::InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  auto Found = mHandles.find(Handle);
  if (Found == mHandles.end()) {
    ADD_FAILURE() << "InstallProtocol on " << Handle << ", which is not a handle";
    return;
  }
  // Replaces an interface already installed for this protocol, without the duplicate check of the
  // boot service.
  Found->second.Protocols[Protocol] = Interface;
}

VOID *HOST_FIRMWARE::FindProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  auto Found = mHandles.find(Handle);
  if (Found == mHandles.end()) {
    return nullptr;
  }
  auto Entry = Found->second.Protocols.find(Protocol);
  // Null means an unknown handle, a missing protocol or an interface installed as null. A caller
  // that must tell them apart should use HandleProtocol, whose status differs.
  return Entry == Found->second.Protocols.end() ? nullptr : Entry->second;
}

std::vector<EFI_HANDLE> HOST_FIRMWARE::Handles() const { return mHandleOrder; }

std::vector<EFI_HANDLE> HOST_FIRMWARE::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Matches;
  for (EFI_HANDLE Handle : mHandleOrder) {
    if (mHandles.at(Handle).Protocols.count(Protocol) != 0) {
      Matches.push_back(Handle);
    }
  }
  return Matches;
}

VOID HOST_FIRMWARE::AddConfigurationTable(const EFI_GUID &Guid, VOID *Table) {
  // Appends without looking for the same GUID, so adding it twice gives two entries.
  mConfigurationTable.push_back(EFI_CONFIGURATION_TABLE{Guid, Table});
  // Needed after every change: growing the vector may move its storage, and the system table would
  // keep pointing at the old entries.
  UpdateConfigurationTable();
}

VOID HOST_FIRMWARE::RemoveConfigurationTable(const EFI_GUID &Guid) {
  std::vector<EFI_CONFIGURATION_TABLE> Kept;
  for (const EFI_CONFIGURATION_TABLE &Entry : mConfigurationTable) {
    // Drops every entry with the GUID, duplicates included, and keeps the others in order.
    if (!(Entry.VendorGuid == Guid)) {
      Kept.push_back(Entry);
    }
  }
  mConfigurationTable = Kept;
  UpdateConfigurationTable();
}

VOID HOST_FIRMWARE::ClearConfigurationTable() {
  mConfigurationTable.clear();
  UpdateConfigurationTable();
}

VOID HOST_FIRMWARE::UpdateConfigurationTable() {
  SystemTable.NumberOfTableEntries = mConfigurationTable.size();
  SystemTable.ConfigurationTable = mConfigurationTable.empty() ? nullptr : mConfigurationTable.data();
}

UINTN HOST_FIRMWARE::CallCount(const std::string &Service) const {
  // Looks the name up without indexing, so asking about a service that was never called returns 0
  // and adds no entry to Calls.
  auto Found = Calls.find(Service);
  return Found == Calls.end() ? 0 : Found->second;
}
