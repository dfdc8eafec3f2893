/*
 * Builds VARIANT values and makes late-bound IDispatch calls with them, turning failures into
 * readable text. Put, Object and the header's shortcuts go through Invoke; the named form first
 * asks the object for the member's DISPID, and both forms end in InvokeId, which packs the
 * arguments, makes the call and reads the exception data. A failure is returned as an HRESULT and
 * its text kept in lastFailure_, which a later success does not clear. COM must already be
 * initialised on the calling thread.
 */
#include "system/Automation.h"

#include <oleauto.h>

#include <cwchar>

#include "system/ComErrors.h"

TVariant TVariant::Text(const std::wstring& text) {
  TVariant v;
  V_VT(&v.value_) = VT_BSTR;
  // The explicit length keeps embedded null characters. The variant owns the string and frees it
  // in VariantClear.
  V_BSTR(&v.value_) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

TVariant TVariant::Integer(int32_t number) {
  TVariant v;
  V_VT(&v.value_) = VT_I4;
  V_I4(&v.value_) = number;
  return v;
}

TVariant TVariant::Bool(bool value) {
  TVariant v;
  V_VT(&v.value_) = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a C++ bool cannot be stored as it is.
  V_BOOL(&v.value_) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

TVariant TVariant::Dispatch(IDispatch* object) {
  TVariant v;
  // VariantClear releases the object when the variant dies, so the variant needs a reference of
  // its own. A null object gives a VT_DISPATCH holding a null pointer.
  if (object) object->AddRef();
  V_VT(&v.value_) = VT_DISPATCH;
  V_DISPATCH(&v.value_) = object;
  return v;
}

TVariant TVariant::TextArray(const std::vector<std::wstring>& items) {
  TVariant v;
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
  // When no array can be created the caller gets an empty variant (VT_EMPTY).
  if (!array) return v;
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    BSTR text = SysAllocString(items[i].c_str());
    // SafeArrayPutElement stores a copy of the string, so the local one must be freed here.
    SafeArrayPutElement(array, &i, text);
    SysFreeString(text);
  }
  V_VT(&v.value_) = VT_ARRAY | VT_BSTR;
  V_ARRAY(&v.value_) = array;
  return v;
}

// VT_NULL is an explicit null value, unlike the VT_EMPTY of a default-constructed TVariant.
TVariant TVariant::Null() {
  TVariant v;
  V_VT(&v.value_) = VT_NULL;
  return v;
}

std::wstring AutomationFailureText(const std::wstring& what, HRESULT hr, const std::wstring& description) {
  wchar_t code[16];
  // Takes 10 characters and the terminator, which fits the 16.
  swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  std::wstring text = what + L" failed (" + code + L")";
  if (!description.empty()) text += L": " + description;
  return text;
}

namespace {

// The exception a failed call filled in, freed however the call ends.
struct TException {
  // Zeroed, so the destructor can run even if the call filled in nothing: SysFreeString ignores
  // null.
  EXCEPINFO Info{};
  ~TException() {
    SysFreeString(Info.bstrSource);
    SysFreeString(Info.bstrDescription);
    SysFreeString(Info.bstrHelpFile);
  }
  // The server's own code when it raised one.
  HRESULT Code(HRESULT hr) {
    // The exception data counts only with this result; other failures are already told by hr
    // itself.
    if (hr != DISP_E_EXCEPTION) return hr;
    // A server may leave the texts to be filled in only when asked.
    if (Info.pfnDeferredFillIn) Info.pfnDeferredFillIn(&Info);
    // If scode holds no failure, the general DISP_E_EXCEPTION is kept, so the code reported is
    // still an error.
    if (FAILED(Info.scode)) return Info.scode;
    return hr;
  }
  std::wstring Description() const {
    return Info.bstrDescription ? std::wstring(Info.bstrDescription, SysStringLen(Info.bstrDescription))
                                : std::wstring();
  }
};

} // namespace

TAutomation TAutomation::Create(const wchar_t* progId, DWORD context, HRESULT* failure) {
  CLSID clsid{};
  TAutomation created;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, context, IID_IDispatch, created.object_.OutVoid());
  if (FAILED(hr)) created.object_.Reset();
  // Written on success as well, so the caller can read it without testing the object first.
  if (failure) *failure = hr;
  return created;
}

// Hands hr back so that a caller can record the text and return in one statement.
HRESULT TAutomation::Failed(const std::wstring& what, HRESULT hr, const std::wstring& description) {
  lastFailure_ = AutomationFailureText(what, hr, description);
  return hr;
}

HRESULT TAutomation::Invoke(const std::wstring& name, WORD flags, const std::vector<TVariant>& arguments,
                            TVariant* result) {
  if (!object_) return Failed(name, E_POINTER);
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return Failed(name, hr);
  return InvokeId(name, id, flags, arguments, result);
}

// No name is known here, so failure texts say "member 5" for DISPID 5.
HRESULT TAutomation::Invoke(DISPID id, WORD flags, const std::vector<TVariant>& arguments, TVariant* result) {
  return InvokeId(L"member " + std::to_wstring(id), id, flags, arguments, result);
}

HRESULT TAutomation::InvokeId(const std::wstring& what, DISPID id, WORD flags, const std::vector<TVariant>& arguments,
                              TVariant* result) {
  if (!object_) return Failed(what, E_POINTER);
  // IDispatch takes the arguments last first; they stay the caller's.
  std::vector<VARIANT> reversed;
  reversed.reserve(arguments.size());
  // These are plain structure copies without references or strings of their own; clearing them
  // would free the caller's values. Arguments a, b, c are stored as c, b, a.
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) reversed.push_back(it->Get());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // IDispatch wants the new value of a put marked with this named argument. Named arguments come
  // first in the array, so it applies to the last argument in call order.
  DISPID named = DISPID_PROPERTYPUT;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (put) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  // A put gives nothing back; a method whose result nobody wants still gets a place for it.
  TVariant ignored;
  VARIANT* out = put ? nullptr : result ? &result->Get() : &ignored.Get();
  // Invoke overwrites the result without freeing it, so a value left from an earlier call must go
  // first.
  if (out) VariantClear(out);
  TException exception;
  HRESULT hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, out, &exception.Info, nullptr);
  if (FAILED(hr)) {
    // Must run before Description, because Code triggers the deferred fill-in that may supply the
    // text.
    const HRESULT code = exception.Code(hr);
    std::wstring description = exception.Description();
    // A .NET object's failure is told by the .NET exception's own message.
    TComFailure failure;
    if (TakeComFailure(code, failure)) {
      if (failure.FromDotNet) {
        // Stored as it is, without the "failed (code)" frame that Failed would add.
        lastFailure_ = failure.Message;
        return hr;
      }
      // The server's own description takes precedence; this message only fills a gap.
      if (description.empty()) description = failure.Message;
    }
    Failed(what, code, description);
  }
  // The caller gets the result of Invoke itself, for instance DISP_E_EXCEPTION; the server's own
  // code appears only in the text.
  return hr;
}

HRESULT TAutomation::Put(const std::wstring& name, TVariant value) {
  return Invoke(name, DISPATCH_PROPERTYPUT, {std::move(value)});
}

HRESULT TAutomation::Put(DISPID id, TVariant value) { return Invoke(id, DISPATCH_PROPERTYPUT, {std::move(value)}); }

TAutomation TAutomation::Object(const std::wstring& name, const std::vector<TVariant>& arguments, WORD flags) {
  TVariant result;
  if (FAILED(Invoke(name, flags, arguments, &result))) return {};
  VARIANT& v = result.Get();
  // Only a non-null IDispatch is accepted; anything else is recorded as a type mismatch on this
  // object, not on the empty one returned.
  if (V_VT(&v) != VT_DISPATCH || !V_DISPATCH(&v)) {
    Failed(name, DISP_E_TYPEMISMATCH);
    return {};
  }
  // The variant releases its reference on return, and the new TAutomation takes over one, so a
  // second is needed.
  V_DISPATCH(&v)->AddRef();
  return TAutomation(V_DISPATCH(&v));
}
