/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// Scoped ownership of a boot-services pool buffer: freed with FreePool when
// the owner goes out of scope, unless Release() hands it on. Owners move
// (functions return them) but never copy.
#ifndef POOL_BUFFER_H_
#define POOL_BUFFER_H_

#include "FirmwareServices.h"

template <typename T>
class POOL_BUFFER {
public:
  POOL_BUFFER() = default;
  explicit POOL_BUFFER(T *Buffer) : Pointer(Buffer) {}
  POOL_BUFFER(const POOL_BUFFER &) = delete;
  POOL_BUFFER &operator=(const POOL_BUFFER &) = delete;
  POOL_BUFFER(POOL_BUFFER &&Other) : Pointer(Other.Release()) {}
  POOL_BUFFER &operator=(POOL_BUFFER &&Other) {
    if (this != &Other) {
      Reset(Other.Release());
    }
    return *this;
  }
  ~POOL_BUFFER() { Reset(nullptr); }

  T *Get() const { return Pointer; }
  T *operator->() const { return Pointer; }
  explicit operator bool() const { return Pointer != nullptr; }

  // Element access for array buffers; the caller keeps Index in bounds. (A
  // template, so that POOL_BUFFER<VOID> never forms a reference to void.)
  template <typename U = T>
  U &operator[](UINTN Index) const {
    return Pointer[Index];
  }

  // Takes ownership of Buffer, freeing the one held before.
  VOID Reset(T *Buffer) {
    if (Pointer != nullptr) {
      // FreePool refuses only a buffer that is not from the pool, which an
      // owner never holds.
      (void)mBootServices->FreePool(Pointer);
    }
    Pointer = Buffer;
  }

  // Gives up ownership without freeing.
  T *Release() {
    T *Buffer = Pointer;
    Pointer = nullptr;
    return Buffer;
  }

  // Grows or shrinks the buffer from OldSize to NewSize bytes with
  // ReallocatePoolBs: the first bytes are kept, new ones are zero. On failure
  // the buffer held before stays owned and intact.
  BOOLEAN Reallocate(UINTN OldSize, UINTN NewSize) {
    VOID *Resized = ReallocatePoolBs(OldSize, NewSize, Pointer);
    if (Resized == nullptr) {
      return FALSE;
    }
    Pointer = static_cast<T *>(Resized);
    return TRUE;
  }

private:
  T *Pointer = nullptr;
};

#endif
