// Scoped ownership of a boot-services pool buffer: freed with FreePool when
// the owner goes out of scope, unless Release() hands it on.
#ifndef POOL_BUFFER_H_
#define POOL_BUFFER_H_

#include "FirmwareServices.h"

template <typename T>
class POOL_BUFFER {
public:
  POOL_BUFFER() = default;
  explicit POOL_BUFFER(T *Buffer) : mBuffer(Buffer) {}
  POOL_BUFFER(const POOL_BUFFER &) = delete;
  POOL_BUFFER &operator=(const POOL_BUFFER &) = delete;
  ~POOL_BUFFER() { Reset(nullptr); }

  T *Get() const { return mBuffer; }
  T *operator->() const { return mBuffer; }
  explicit operator bool() const { return mBuffer != nullptr; }

  // Takes ownership of Buffer, freeing the one held before.
  VOID Reset(T *Buffer) {
    if (mBuffer != nullptr) {
      mBootServices->FreePool(mBuffer);
    }
    mBuffer = Buffer;
  }

  // Gives up ownership without freeing.
  T *Release() {
    T *Buffer = mBuffer;
    mBuffer = nullptr;
    return Buffer;
  }

private:
  T *mBuffer = nullptr;
};

#endif
