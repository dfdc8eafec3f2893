#pragma once
// Owners of what Windows hands out: kernel handles, registry keys, find
// handles, LocalAlloc and CoTaskMemAlloc blocks, loaded modules, service
// handles and COM pointers. Each frees its value once, when reset or at the end of its scope,
// so an early return or an exception leaks nothing.
#include <windows.h>
#include <objbase.h>
#include <winsvc.h>

// An owner over a traits class with Type, Empty(), Owned(value) and
// Close(value). Only a value that Owned() accepts is ever closed.
template <typename Traits>
class TUniqueResource {
public:
  using Type = typename Traits::Type;

  TUniqueResource() = default;
  explicit TUniqueResource(Type value) : value_(value) {}
  ~TUniqueResource() { Reset(); }
  TUniqueResource(TUniqueResource&& other) noexcept : value_(other.Release()) {}
  TUniqueResource& operator=(TUniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueResource(const TUniqueResource&) = delete;
  TUniqueResource& operator=(const TUniqueResource&) = delete;

  Type Get() const { return value_; }
  explicit operator bool() const { return Traits::Owned(value_); }
  // For a call that hands its result out through a pointer: frees what is held first.
  Type* Out() {
    Reset();
    return &value_;
  }
  // Gives the value up without closing it.
  Type Release() {
    Type value = value_;
    value_ = Traits::Empty();
    return value;
  }
  void Reset(Type value = Traits::Empty()) {
    Type old = value_;
    value_ = value;
    if (Traits::Owned(old)) Traits::Close(old);
  }

private:
  Type value_ = Traits::Empty();
};

namespace HandleTraits {

// Null and INVALID_HANDLE_VALUE both mean "no handle": the API families differ in which they return.
template <typename Closer>
struct Handle {
  using Type = HANDLE;
  static Type Empty() { return nullptr; }
  static bool Owned(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { Closer()(h); }
};

// Values whose only "none" is null.
template <typename T, typename Closer>
struct NonNull {
  using Type = T;
  static Type Empty() { return nullptr; }
  static bool Owned(Type value) { return value != nullptr; }
  static void Close(Type value) { Closer()(value); }
};

// The predefined roots belong to the system: a key opened relative to them is
// owned, the roots themselves never are.
struct Key {
  using Type = HKEY;
  static Type Empty() { return nullptr; }
  static bool Owned(Type key) {
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                      HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA})
      if (key == root) return false;
    return key != nullptr;
  }
  static void Close(Type key) { RegCloseKey(key); }
};

struct CloseKernel {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
struct CloseFind {
  void operator()(HANDLE h) const { FindClose(h); }
};
struct FreeModule {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
struct CloseService {
  void operator()(SC_HANDLE service) const { CloseServiceHandle(service); }
};
struct FreeLocal {
  void operator()(const void* block) const { LocalFree(const_cast<void*>(block)); }
};
struct DeleteGdiObject {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
struct DestroyIconHandle {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct FreeCoTaskMemory {
  void operator()(const void* block) const { CoTaskMemFree(const_cast<void*>(block)); }
};

} // namespace HandleTraits

using TUniqueHandle = TUniqueResource<HandleTraits::Handle<HandleTraits::CloseKernel>>;
using TUniqueFind = TUniqueResource<HandleTraits::Handle<HandleTraits::CloseFind>>;
using TUniqueKey = TUniqueResource<HandleTraits::Key>;
using TUniqueBitmap = TUniqueResource<HandleTraits::NonNull<HBITMAP, HandleTraits::DeleteGdiObject>>;
using TUniqueFont = TUniqueResource<HandleTraits::NonNull<HFONT, HandleTraits::DeleteGdiObject>>;
using TUniqueBrush = TUniqueResource<HandleTraits::NonNull<HBRUSH, HandleTraits::DeleteGdiObject>>;
using TUniqueIcon = TUniqueResource<HandleTraits::NonNull<HICON, HandleTraits::DestroyIconHandle>>;
// A module this code loaded itself (LoadLibrary), freed at the end of the scope.
using TUniqueModule = TUniqueResource<HandleTraits::NonNull<HMODULE, HandleTraits::FreeModule>>;
using TUniqueService = TUniqueResource<HandleTraits::NonNull<SC_HANDLE, HandleTraits::CloseService>>;
// A block the system allocated with LocalAlloc for the caller (security
// descriptors, SID texts, FormatMessage buffers, CommandLineToArgvW).
template <typename T = void>
using TLocalMemory = TUniqueResource<HandleTraits::NonNull<T*, HandleTraits::FreeLocal>>;
// A block a COM or shell call allocated for the caller (item ID lists, paths).
template <typename T>
using TCoTaskMemory = TUniqueResource<HandleTraits::NonNull<T*, HandleTraits::FreeCoTaskMemory>>;

// Holds one reference to a COM object.
template <typename T>
class TComPtr {
public:
  TComPtr() = default;
  // Takes over a reference the caller already holds.
  explicit TComPtr(T* pointer) : pointer_(pointer) {}
  ~TComPtr() { Reset(); }
  TComPtr(TComPtr&& other) noexcept : pointer_(other.Detach()) {}
  TComPtr& operator=(TComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = other.Detach();
    }
    return *this;
  }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For CoCreateInstance, QueryInterface and the like: releases what is held first.
  T** Out() {
    Reset();
    return &pointer_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* Detach() {
    T* pointer = pointer_;
    pointer_ = nullptr;
    return pointer;
  }
  void Reset() {
    if (T* pointer = Detach()) pointer->Release();
  }

private:
  T* pointer_ = nullptr;
};
