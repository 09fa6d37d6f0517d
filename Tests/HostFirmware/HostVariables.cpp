// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host variable store behind GetVariable and SetVariable.
#include "HostVariables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Answers the UEFI runtime calls GetVariable and SetVariable from a map keyed by name and GUID.
// Attach makes one store current and puts two static functions in the firmware's service table;
// their signatures carry no context pointer, so a call finds its store through this shared
// pointer. A call with valid arguments is counted, offered to the failure injection, carried out
// on the map if no failure was taken, and logged with its final status. A store has to be attached
// before the first call.
HOST_VARIABLES *mCurrentStore = nullptr;

// Aborts after recording the test failure, because ADD_FAILURE lets execution go on and there
// would be no object to return a reference to.
HOST_VARIABLES &CurrentStore() {
  if (mCurrentStore == nullptr) {
    ADD_FAILURE() << "a variable service was called with no host variable store attached";
    std::abort();
  }
  return *mCurrentStore;
}

std::u16string NameOf(const CHAR16 *Name) {
  std::u16string Text;
  for (; *Name != 0; Name++) {
    Text.push_back(*Name);
  }
  return Text;
}

}  // namespace

struct HOST_VARIABLE_SERVICES {
  static EFI_STATUS EFIAPI GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                       UINTN *DataSize, VOID *Data) {
    HOST_VARIABLES &Store = CurrentStore();
    HOST_FIRMWARE::Current().Calls["GetVariable"]++;
    HOST_VARIABLE_CALL Call;
    Call.Service = "GetVariable";
    // Rejected calls are counted and logged too, but the record keeps an empty name, and neither
    // the hook nor the failure injection sees them.
    if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
      Call.Status = EFI_INVALID_PARAMETER;
      Store.mCalls[Call.Service]++;
      Store.Log.push_back(Call);
      return Call.Status;
    }
    Call.Name = NameOf(VariableName);
    Call.Guid = *VendorGuid;
    Call.DataSize = *DataSize;
    // The hook runs before TakeFailure raises the counter, hence the + 1. A FailCall with N 1 made
    // inside the hook therefore hits this very call.
    if (Store.BeforeGetVariable) {
      Store.BeforeGetVariable(Store.mCalls[Call.Service] + 1);
    }
    if (!Store.TakeFailure(Call.Service, Call.Name, &Call.Status)) {
      Call.Status = Get(Store, Call.Name, *VendorGuid, Attributes, DataSize, Data);
    }
    Store.Log.push_back(Call);
    return Call.Status;
  }

  static EFI_STATUS Get(HOST_VARIABLES &Store, const std::u16string &Name, const EFI_GUID &Guid, UINT32 *Attributes,
                        UINTN *DataSize, VOID *Data) {
    const HOST_VARIABLE *Variable = Store.Find(Name, Guid);
    if (Variable == nullptr) {
      return EFI_NOT_FOUND;
    }
    if (Attributes != nullptr) {
      *Attributes = Variable->Attributes;
    }
    // A size probe ends here: with *DataSize 0 and a 4-byte variable, the caller gets 4 back and
    // the attributes, which were stored above. A null Data matters only once the size is large
    // enough.
    if (*DataSize < Variable->Data.size()) {
      *DataSize = Variable->Data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Data == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::memcpy(Data, Variable->Data.data(), Variable->Data.size());
    *DataSize = Variable->Data.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                       UINTN DataSize, VOID *Data) {
    HOST_VARIABLES &Store = CurrentStore();
    HOST_FIRMWARE::Current().Calls["SetVariable"]++;
    HOST_VARIABLE_CALL Call;
    Call.Service = "SetVariable";
    Call.Attributes = Attributes;
    Call.DataSize = DataSize;
    // A null Data is accepted with a size of 0, since that call deletes and reads no bytes.
    if (VariableName == nullptr || VariableName[0] == 0 || VendorGuid == nullptr ||
        (DataSize != 0 && Data == nullptr)) {
      Call.Status = EFI_INVALID_PARAMETER;
      Store.mCalls[Call.Service]++;
      Store.Log.push_back(Call);
      return Call.Status;
    }
    Call.Name = NameOf(VariableName);
    Call.Guid = *VendorGuid;
    if (!Store.TakeFailure(Call.Service, Call.Name, &Call.Status)) {
      Call.Status = Set(Store, Call.Name, *VendorGuid, Attributes, DataSize, Data);
    }
    Store.Log.push_back(Call);
    return Call.Status;
  }

  static EFI_STATUS Set(HOST_VARIABLES &Store, const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
                        UINTN DataSize, const VOID *Data) {
    auto Found = Store.mVariables.find(HOST_VARIABLES::KEY(Name, Guid));
    // A size of 0, or no access attribute, deletes.
    if (DataSize == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0) {
      if (Found == Store.mVariables.end()) {
        return EFI_NOT_FOUND;
      }
      Store.mVariables.erase(Found);
      return EFI_SUCCESS;
    }
    // Runtime access needs boot-service access too; an existing variable
    // keeps the attributes it was made with.
    if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // To change attributes, a caller has to delete the variable first and then write it anew; a
    // mismatch leaves the old data in place.
    if (Found != Store.mVariables.end() && Found->second.Attributes != Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
    Store.mVariables[HOST_VARIABLES::KEY(Name, Guid)] = HOST_VARIABLE{Attributes, std::vector<UINT8>(Bytes, Bytes + DataSize)};
    return EFI_SUCCESS;
  }
};

HOST_VARIABLES::~HOST_VARIABLES() {
  // If another store was attached later, it stays current when this one is destroyed.
  if (mCurrentStore == this) {
    mCurrentStore = nullptr;
  }
}

VOID HOST_VARIABLES::Attach(HOST_FIRMWARE &Firmware) {
  mCurrentStore = this;
  Firmware.RuntimeServices.GetVariable = HOST_VARIABLE_SERVICES::GetVariable;
  Firmware.RuntimeServices.SetVariable = HOST_VARIABLE_SERVICES::SetVariable;
}

VOID HOST_VARIABLES::Set(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
                         const std::vector<UINT8> &Data) {
  mVariables[KEY(Name, Guid)] = HOST_VARIABLE{Attributes, Data};
}

// The pointer leads into the map: it stays valid until that entry is erased, and a later write to
// the same key changes what it shows.
const HOST_VARIABLE *HOST_VARIABLES::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  auto Found = mVariables.find(KEY(Name, Guid));
  return Found == mVariables.end() ? nullptr : &Found->second;
}

VOID HOST_VARIABLES::Erase(const std::u16string &Name, const EFI_GUID &Guid) { mVariables.erase(KEY(Name, Guid)); }

UINTN HOST_VARIABLES::Count() const { return mVariables.size(); }

// One failure is held per service, so a new request replaces the pending one. After 3 calls, N 2
// stores AtCall 5.
VOID HOST_VARIABLES::FailCall(const std::string &Service, UINTN N, EFI_STATUS Status) {
  if (N == 0) {
    mCallFailures.erase(Service);
    return;
  }
  mCallFailures[Service] = PENDING_FAILURE{CallCount(Service) + N, Status};
}

VOID HOST_VARIABLES::FailName(const std::u16string &Name, EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    mNameFailures.erase(Name);
    return;
  }
  mNameFailures[Name] = Status;
}

UINTN HOST_VARIABLES::CallCount(const std::string &Service) const {
  auto Found = mCalls.find(Service);
  return Found == mCalls.end() ? 0 : Found->second;
}

// A failure set by call number is used up when it fires and goes before one set by name, which
// stays until FailName cancels it. *Status is written only when the result is true.
bool HOST_VARIABLES::TakeFailure(const std::string &Service, const std::u16string &Name, EFI_STATUS *Status) {
  UINTN CallNumber = ++mCalls[Service];
  auto Pending = mCallFailures.find(Service);
  if (Pending != mCallFailures.end() && Pending->second.AtCall == CallNumber) {
    *Status = Pending->second.Status;
    mCallFailures.erase(Pending);
    return true;
  }
  auto Named = mNameFailures.find(Name);
  if (Named != mNameFailures.end()) {
    *Status = Named->second;
    return true;
  }
  return false;
}
