/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The host variable store: GetVariable and SetVariable of the runtime
// services, over variables kept in std containers. The store outlives any one
// HOST_FIRMWARE instance: attach it to a fresh instance after a "reset" and
// the next driver finds the variables the last one wrote.
//
// Tests can make calls fail (the n-th call of a service, or every call on
// one name), change the store in the middle of the driver's calls, and read
// a log of every call.
#ifndef HOST_VARIABLES_H_
#define HOST_VARIABLES_H_

#include "HostFirmware.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct HOST_VARIABLE {
  UINT32 Attributes = 0;
  std::vector<UINT8> Data;
};

struct HOST_VARIABLE_CALL {
  std::string Service;  // "GetVariable" or "SetVariable"
  std::u16string Name;
  EFI_GUID Guid = {};
  UINT32 Attributes = 0;  // SetVariable only
  UINTN DataSize = 0;     // in: the caller's size (GetVariable) or the data's size (SetVariable)
  EFI_STATUS Status = EFI_SUCCESS;
};

class HOST_VARIABLES {
public:
  HOST_VARIABLES() = default;
  ~HOST_VARIABLES();
  HOST_VARIABLES(const HOST_VARIABLES &) = delete;
  HOST_VARIABLES &operator=(const HOST_VARIABLES &) = delete;

  // Takes over GetVariable and SetVariable of Firmware's runtime services
  // and makes this the store those services work on. After a "reset",
  // attach the same store to the fresh instance.
  VOID Attach(HOST_FIRMWARE &Firmware);

  // Direct access for tests, outside the call log and failure injection.
  VOID Set(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, const std::vector<UINT8> &Data);
  const HOST_VARIABLE *Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  VOID Erase(const std::u16string &Name, const EFI_GUID &Guid);
  UINTN Count() const;

  // Makes the N-th call of Service ("GetVariable" or "SetVariable") from now
  // return Status without any effect (1: the next call). N 0 cancels.
  VOID FailCall(const std::string &Service, UINTN N, EFI_STATUS Status);
  // Makes every call on Name (any GUID, either service) return Status
  // without any effect; EFI_SUCCESS cancels.
  VOID FailName(const std::u16string &Name, EFI_STATUS Status);
  // Runs before each GetVariable does its work, with the number of that
  // call (1 for the first since the store was made).
  std::function<VOID(UINTN CallNumber)> BeforeGetVariable;

  // Calls made through the services, in order; they survive a reset.
  std::vector<HOST_VARIABLE_CALL> Log;
  UINTN CallCount(const std::string &Service) const;

private:
  using KEY = std::pair<std::u16string, EFI_GUID>;
  struct PENDING_FAILURE {
    UINTN AtCall = 0;
    EFI_STATUS Status = EFI_SUCCESS;
  };

  std::map<KEY, HOST_VARIABLE> mVariables;
  std::map<std::string, UINTN> mCalls;
  std::map<std::string, PENDING_FAILURE> mCallFailures;
  std::map<std::u16string, EFI_STATUS> mNameFailures;

  // Counts the call and tells whether a failure was asked for it.
  bool TakeFailure(const std::string &Service, const std::u16string &Name, EFI_STATUS *Status);

  friend struct HOST_VARIABLE_SERVICES;
};

#endif
