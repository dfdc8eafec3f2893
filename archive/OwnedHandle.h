#pragma once
// The archive library's own owner of a handle (files, tokens, find handles,
// LSA policies, LocalAlloc blocks): the library and its helpers share no code
// with the engine. Null and INVALID_HANDLE_VALUE both mean "none".
#include <windows.h>

template <typename Closer>
class TOwnedHandle {
public:
  explicit TOwnedHandle(void* handle = nullptr) : handle_(handle) {}
  ~TOwnedHandle() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) Closer()(handle_);
  }
  TOwnedHandle(const TOwnedHandle&) = delete;
  TOwnedHandle& operator=(const TOwnedHandle&) = delete;

  explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
  void* Get() const { return handle_; }
  // Filled by a call that hands the handle out through a pointer; only on an empty owner.
  void** Out() { return &handle_; }

private:
  void* handle_;
};

struct TCloseKernelHandle {
  void operator()(void* handle) const { CloseHandle(handle); }
};
struct TCloseFindHandle {
  void operator()(void* handle) const { FindClose(handle); }
};
struct TFreeLocalBlock {
  void operator()(void* block) const { LocalFree(block); }
};

using TOwnedKernel = TOwnedHandle<TCloseKernelHandle>; // files, tokens, processes
using TOwnedFind = TOwnedHandle<TCloseFindHandle>;
using TOwnedLocal = TOwnedHandle<TFreeLocalBlock>;
