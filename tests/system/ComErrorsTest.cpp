// Failures of .NET origin are told by the .NET exception's own message: the
// thread's error object is read as .NET would leave it (an exception object
// behind the error information, reached by name like any dual object).
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "system/Automation.h"
#include "system/ComErrors.h"

namespace {

// An error object; with DOTNET it also is a .NET exception with a message
// and, when given, an inner exception.
class TErrorObject : public IErrorInfo, public IDispatch {
public:
  // The count starts at 1 and belongs to the creator. A given inner object gets a reference of its
  // own here, so the creator still has to release the one it holds.
  TErrorObject(std::wstring description, bool dotNet, std::wstring message, TErrorObject* inner = nullptr)
      : description_(std::move(description)), dotNet_(dotNet), message_(std::move(message)), inner_(inner) {
    if (inner_) inner_->AddRefUnknown();
  }
  ~TErrorObject() {
    if (inner_) inner_->ReleaseUnknown();
  }
  // One counter serves both interface bases, so a reference taken through IErrorInfo may be given
  // back through IDispatch.
  ULONG AddRefUnknown() { return ++references_; }
  ULONG ReleaseUnknown() {
    const ULONG left = --references_;
    // The new count is copied to a local first, because the member is gone once the object has
    // deleted itself.
    if (!left) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // IUnknown is reachable through both bases, so it is answered through IErrorInfo each time;
    // COM wants one identity pointer per object. A plain error object refuses the two .NET
    // branches below.
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) *out = static_cast<IErrorInfo*>(this);
    else if (dotNet_ && (iid == IID_IDispatch || iid == kIidDotNetException)) *out = static_cast<IDispatch*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRefUnknown();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefUnknown(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseUnknown(); }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    *guid = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override {
    *source = SysAllocString(L"VekSource");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
    *description = SysAllocString(description_.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* file) override {
    *file = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
    *context = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Looks at the first name only. The ids 1 and 2 are the ones Invoke answers, so both methods
  // must change together.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (std::wstring(names[0]) == L"Message") *ids = 1;
    else if (std::wstring(names[0]) == L"InnerException") *ids = 2;
    else return DISP_E_UNKNOWNNAME;
    return S_OK;
  }
  // Asking for an inner exception that was not given succeeds with VT_EMPTY, so the caller must
  // check the type of the result and not just the return code.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    VariantInit(result);
    if (id == 1) {
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(message_.c_str());
    } else if (id == 2 && inner_) {
      result->vt = VT_DISPATCH;
      result->pdispVal = static_cast<IDispatch*>(inner_);
      // The receiver of the VARIANT releases this pointer when clearing it, so the reference is
      // added for it.
      inner_->AddRefUnknown();
    }
    return S_OK;
  }

private:
  std::wstring description_;
  bool dotNet_;
  std::wstring message_;
  TErrorObject* inner_;
  ULONG references_ = 1;
};

// Passes ownership to the thread: SetErrorInfo takes its own reference and the creator's is
// dropped. Null clears the error object, which keeps a leftover of an earlier case from being
// found.
void SetThreadError(TErrorObject* error) {
  SetErrorInfo(0, error ? static_cast<IErrorInfo*>(error) : nullptr);
  if (error) error->ReleaseUnknown();
}

TEST(ComErrors, MessageOfTheFailure) {
  struct Case {
    const char* Name;
    TErrorObject* (*Make)();
    HRESULT Code;
    // Found is the expected return value of TakeComFailure. With Found true and FromDotNet false,
    // the message is the description from IErrorInfo.
    bool Found, FromDotNet;
    const wchar_t* Message;
  } cases[] = {
      {"no error object", [] { return static_cast<TErrorObject*>(nullptr); }, E_FAIL, false, false, L""},
      {"a plain error object gives its description",
       [] { return new TErrorObject(L"plain description", false, L""); }, E_FAIL, true, false, L"plain description"},
      {"a .NET exception gives its own message",
       [] { return new TErrorObject(L"wrapper text", true, L"The file is locked."); }, static_cast<HRESULT>(0x80131500),
       true, true, L"The file is locked."},
      {"a target invocation gives the inner exception's message",
       [] {
         // The inner count goes from 1 to 2 when the outer object is built and back to 1 on the
         // release below, so deleting the outer one deletes the inner one too.
         auto* inner = new TErrorObject(L"", true, L"Access to the path is denied.");
         auto* outer = new TErrorObject(L"outer", true, L"Exception has been thrown by the target of an invocation.", inner);
         inner->ReleaseUnknown();
         return outer;
       },
       kTargetInvocation, true, true, L"Access to the path is denied."},
      {"a target invocation without an inner exception keeps its own",
       [] { return new TErrorObject(L"outer", true, L"Exception has been thrown by the target of an invocation."); },
       kTargetInvocation, true, true, L"Exception has been thrown by the target of an invocation."},
      {"the code without a message keeps the description",
       [] { return new TErrorObject(L"described", true, L"not this"); }, kDotNetNoMessage, true, false, L"described"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The error object belongs to the thread, so it is set right before the call that takes it.
    SetThreadError(c.Make());
    TComFailure failure;
    EXPECT_EQ(TakeComFailure(c.Code, failure), c.Found);
    EXPECT_EQ(failure.FromDotNet, c.FromDotNet);
    EXPECT_EQ(failure.Message, c.Message);
    // Without an error object there is nothing to read a source from, so it is compared only for
    // the found cases.
    if (c.Found) EXPECT_EQ(failure.Source, L"VekSource");
    EXPECT_FALSE(TakeComFailure(c.Code, failure)) << "the error object is taken once";
  }
}

// A .NET object behind IDispatch that fails the way reflection reports it.
class TFailingDotNetObject : public IDispatch {
public:
  // Hands out the pointer without counting, which fits the constant results of AddRef and Release:
  // the object lives on the test's stack and must not delete itself.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = (iid == IID_IUnknown || iid == IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Every name resolves to the same id, so a call by any name gets as far as Invoke.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
    *ids = 7;
    return S_OK;
  }
  // Reports the failure in two places: EXCEPINFO carries just the general invocation text, while
  // the thread's error object also leads to the inner exception with the real cause.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO* exception,
                                   UINT*) override {
    auto* inner = new TErrorObject(L"", true, L"Index was outside the bounds of the array.");
    SetThreadError(new TErrorObject(L"outer", true, L"Exception has been thrown by the target of an invocation.", inner));
    // The outer object holds its own reference by now, so dropping this one leaves the inner
    // object alive for as long as the outer one.
    inner->ReleaseUnknown();
    exception->scode = kTargetInvocation;
    // By COM convention the caller of Invoke frees this string.
    exception->bstrDescription = SysAllocString(L"Exception has been thrown by the target of an invocation.");
    return DISP_E_EXCEPTION;
  }
};

TEST(ComErrors, AutomationCallsReportTheDotNetMessage) {
  TFailingDotNetObject object;
  // Declared after the object it wraps, so it is destroyed first and never holds a pointer to a
  // dead object.
  TAutomation automation(static_cast<IDispatch*>(&object));
  EXPECT_EQ(automation.Call(L"Install", {}), DISP_E_EXCEPTION);
  // The expected text is found only in the inner exception. Had the text in EXCEPINFO been used,
  // the general invocation message would show up here.
  EXPECT_EQ(automation.LastFailure(), L"Index was outside the bounds of the array.");
}

} // namespace
