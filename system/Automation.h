#pragma once
// Late-bound calls on automation objects (IDispatch) by member name, as a
// script makes them: the one place that looks names up, packs arguments,
// reads what a failed call raised and frees what a call leaves behind.
#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Handles.h"

// An owned VARIANT.
class TVariant {
public:
  TVariant() { VariantInit(&value_); }
  ~TVariant() { VariantClear(&value_); }
  TVariant(const TVariant& other) : TVariant() { VariantCopy(&value_, const_cast<VARIANT*>(&other.value_)); }
  TVariant(TVariant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  TVariant& operator=(const TVariant& other) {
    if (this != &other) VariantCopy(&value_, const_cast<VARIANT*>(&other.value_));
    return *this;
  }
  TVariant& operator=(TVariant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value_);
      value_ = other.value_;
      VariantInit(&other.value_);
    }
    return *this;
  }
  static TVariant Text(const std::wstring& text);
  static TVariant Integer(int32_t number);
  static TVariant Bool(bool value);
  // Holds a reference of its own to OBJECT.
  static TVariant Dispatch(IDispatch* object);
  // A one-dimensional array of texts (VT_ARRAY | VT_BSTR).
  static TVariant TextArray(const std::vector<std::wstring>& items);
  static TVariant Null();

  VARIANT& Get() { return value_; }
  const VARIANT& Get() const { return value_; }

private:
  VARIANT value_;
};

// "WHAT failed (0x8002000E)", and the server's own description after a colon
// when it gave one.
std::wstring AutomationFailureText(const std::wstring& what, HRESULT hr, const std::wstring& description = {});

class TAutomation {
public:
  TAutomation() = default;
  // Takes over a reference the caller holds.
  explicit TAutomation(IDispatch* object) : object_(object) {}
  explicit TAutomation(TComPtr<IDispatch> object) : object_(std::move(object)) {}
  // PROGID's object; an empty one when it cannot be made (its HRESULT in *FAILURE).
  static TAutomation Create(const wchar_t* progId, DWORD context, HRESULT* failure = nullptr);

  explicit operator bool() const { return static_cast<bool>(object_); }
  IDispatch* Get() const { return object_.Get(); }

  // Invokes member NAME with ARGUMENTS in call order. A put passes its value
  // as the property-put argument; RESULT may be null.
  HRESULT Invoke(const std::wstring& name, WORD flags, const std::vector<TVariant>& arguments = {},
                 TVariant* result = nullptr);
  HRESULT Invoke(DISPID id, WORD flags, const std::vector<TVariant>& arguments = {}, TVariant* result = nullptr);

  HRESULT Put(const std::wstring& name, TVariant value);
  HRESULT Put(DISPID id, TVariant value);
  HRESULT Value(const std::wstring& name, TVariant& value) { return Invoke(name, DISPATCH_PROPERTYGET, {}, &value); }
  HRESULT Call(const std::wstring& method, const std::vector<TVariant>& arguments = {}, TVariant* result = nullptr) {
    return Invoke(method, DISPATCH_METHOD, arguments, result);
  }
  // A property or method that gives an object; an empty one when the call
  // fails or gives something else.
  TAutomation Object(const std::wstring& name, const std::vector<TVariant>& arguments = {},
                     WORD flags = DISPATCH_PROPERTYGET | DISPATCH_METHOD);

  // The text of the last failed call on this object (AutomationFailureText).
  const std::wstring& LastFailure() const { return lastFailure_; }

private:
  HRESULT InvokeId(const std::wstring& what, DISPID id, WORD flags, const std::vector<TVariant>& arguments,
                   TVariant* result);
  HRESULT Failed(const std::wstring& what, HRESULT hr, const std::wstring& description = {});

  TComPtr<IDispatch> object_;
  std::wstring lastFailure_;
};
