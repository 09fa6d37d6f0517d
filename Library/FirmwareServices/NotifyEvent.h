/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Scoped ownership of a notification event: closed when the owner goes out
// of scope, unless Release() leaves it registered for good (once the image
// knows it stays resident). Owners move but never copy.
#ifndef NOTIFY_EVENT_H_
#define NOTIFY_EVENT_H_

#include "FirmwareServices.h"

class NOTIFY_EVENT {
public:
  NOTIFY_EVENT() = default;
  NOTIFY_EVENT(const NOTIFY_EVENT &) = delete;
  NOTIFY_EVENT &operator=(const NOTIFY_EVENT &) = delete;
  NOTIFY_EVENT(NOTIFY_EVENT &&Other) : Event(Other.Release()) {}
  NOTIFY_EVENT &operator=(NOTIFY_EVENT &&Other) {
    if (this != &Other) {
      Reset(Other.Release());
    }
    return *this;
  }
  ~NOTIFY_EVENT() { Reset(nullptr); }

  // Creates, in an empty owner, an event of Type whose Notify runs at Tpl: in
  // Group when Group is not NULL (CreateEventEx), alone otherwise
  // (CreateEvent). The firmware's status; on failure the owner stays empty.
  EFI_STATUS Create(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const EFI_GUID *Group) {
    EFI_STATUS Status = Group != nullptr ? mBootServices->CreateEventEx(Type, Tpl, Notify, nullptr, Group, &Event)
                                         : mBootServices->CreateEvent(Type, Tpl, Notify, nullptr, &Event);
    // Whatever a failed call left in its output is no event of ours.
    if (EFI_ERROR(Status)) {
      Event = nullptr;
    }
    return Status;
  }

  EFI_EVENT Get() const { return Event; }
  explicit operator bool() const { return Event != nullptr; }

  // Closes the event held before and takes ownership of Other.
  VOID Reset(EFI_EVENT Other) {
    if (Event != nullptr && Event != Other) {
      // CloseEvent fails only for an event that is not live, and this one is
      // ours until now: there is nothing left to undo.
      (void)mBootServices->CloseEvent(Event);
    }
    Event = Other;
  }

  // Gives up ownership without closing: the event stays registered.
  EFI_EVENT Release() {
    EFI_EVENT Handle = Event;
    Event = nullptr;
    return Handle;
  }

private:
  EFI_EVENT Event = nullptr;
};

#endif
