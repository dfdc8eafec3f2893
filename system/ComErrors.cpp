/*
 * Turns the error object that a failed COM call left on the calling thread into text.
 * TakeComFailure first copies the description and source, then looks for the .NET exception
 * interface on the same object; if it is there, the exception's Message property, read late-bound
 * through IDispatch, replaces the description. For a target-invocation code the inner exception is
 * tried first and the outer one is the fallback.
 */
#include "system/ComErrors.h"

#include <oaidl.h>
#include <oleauto.h>

#include "foundation/Handles.h"

namespace {

// A property of a dual .NET object, read by name.
bool ReadProperty(IDispatch* object, const wchar_t* name, VARIANT& value) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return false;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // VALUE is still uninitialised when the name look-up above fails, so callers read or clear it
  // only after a true result.
  VariantInit(&value);
  return SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr));
}

bool MessageOf(IDispatch* exception, std::wstring& message) {
  VARIANT value;
  if (!ReadProperty(exception, L"Message", value)) return false;
  const bool text = V_VT(&value) == VT_BSTR;
  if (text) message.assign(V_BSTR(&value), SysStringLen(V_BSTR(&value)));
  VariantClear(&value);
  return text;
}

// The inner exception of a target-invocation exception, when it has one.
TComPtr<IDispatch> InnerOf(IDispatch* exception) {
  TComPtr<IDispatch> inner;
  VARIANT value;
  if (!ReadProperty(exception, L"InnerException", value)) return inner;
  // A null pointer here means that there is no inner exception.
  if ((V_VT(&value) == VT_DISPATCH || V_VT(&value) == VT_UNKNOWN) && V_UNKNOWN(&value))
    V_UNKNOWN(&value)->QueryInterface(IID_IDispatch, inner.OutVoid());
  // Releases the variant's own reference; the one that QueryInterface gave to inner stays.
  VariantClear(&value);
  return inner;
}

} // namespace

bool TakeComFailure(HRESULT code, TComFailure& failure) {
  failure = TComFailure{};
  TComPtr<IErrorInfo> error;
  if (GetErrorInfo(0, error.Out()) != S_OK || !error) return false;
  BSTR text = nullptr;
  if (SUCCEEDED(error->GetDescription(&text)) && text) failure.Message.assign(text, SysStringLen(text));
  SysFreeString(text);
  // Reset so that a failing GetSource cannot leave the freed description to be freed again.
  text = nullptr;
  if (SUCCEEDED(error->GetSource(&text)) && text) failure.Source.assign(text, SysStringLen(text));
  SysFreeString(text);
  if (code == kDotNetNoMessage) return true;
  TComPtr<IUnknown> dotNet;
  TComPtr<IDispatch> exception;
  if (FAILED(error->QueryInterface(kIidDotNetException, dotNet.OutVoid())) || !dotNet ||
      FAILED(dotNet->QueryInterface(IID_IDispatch, exception.OutVoid())) || !exception)
    return true;
  std::wstring message;
  if (code == kTargetInvocation) {
    TComPtr<IDispatch> inner = InnerOf(exception.Get());
    if (inner && MessageOf(inner.Get(), message)) {
      failure.FromDotNet = true;
      failure.Message = message;
      return true;
    }
  }
  if (MessageOf(exception.Get(), message)) {
    failure.FromDotNet = true;
    failure.Message = message;
  }
  return true;
}
