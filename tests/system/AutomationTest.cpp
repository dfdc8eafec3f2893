// The late-bound caller against a recording automation object: argument
// order, the property-put argument, failure texts and reference counts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "system/Automation.h"

namespace {

// Names get consecutive ids from here: {"Child", "Text", "Take"} become 10, 11 and 12.
constexpr DISPID kFirstId = 10;

// Knows the names it is given; records the last call; raises when told to.
class TRecordingDispatch : public IDispatch {
public:
  explicit TRecordingDispatch(std::vector<std::wstring> names) {
    DISPID id = kFirstId;
    for (auto& name : names) ids_[name] = id++;
  }

  ULONG References() const { return references_; }

  struct TCall {
    DISPID Id = DISPID_UNKNOWN;
    WORD Flags = 0;
    std::vector<std::wstring> Received; // rgvarg as passed, as texts
    std::vector<DISPID> Named;
    bool HadResult = false;
  } Last;
  // Counts Invoke only, so a failed name look-up leaves it at 0.
  int Calls = 0;
  // What Invoke gives back.
  TVariant Result;
  // When set, Invoke raises this code with this description.
  HRESULT Raise = S_OK;
  std::wstring RaiseText;

  // Follows the COM rule: a pointer handed out carries its own reference, and a refusal clears the
  // output.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IDispatch) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Only counts and does not delete at zero, since the tests keep recorders on the stack and read
  // the count afterwards.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Looks up one name per call, with exact case.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    auto found = ids_.find(names[0]);
    if (found == ids_.end()) return DISP_E_UNKNOWNNAME;
    *ids = found->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT*) override {
    ++Calls;
    // Cleared first, so nothing from an earlier call can satisfy a check on this one.
    Last = {};
    Last.Id = id;
    Last.Flags = flags;
    for (UINT i = 0; i < params->cArgs; ++i) Last.Received.push_back(Text(params->rgvarg[i]));
    for (UINT i = 0; i < params->cNamedArgs; ++i) Last.Named.push_back(params->rgdispidNamedArgs[i]);
    Last.HadResult = result != nullptr;
    if (FAILED(Raise)) {
      // Without a place for the details the raw code is returned. Otherwise the code and texts go
      // into the structure, the return value only says that there was an exception, and the caller
      // has to free the strings.
      if (!exception) return Raise;
      exception->scode = Raise;
      exception->bstrDescription = SysAllocString(RaiseText.c_str());
      exception->bstrSource = SysAllocString(L"recorder");
      return DISP_E_EXCEPTION;
    }
    // The copy takes its own reference to an object result, which the caller has to release.
    if (result) VariantCopy(result, &Result.Get());
    return S_OK;
  }

private:
  // Turns an argument into text so that mixed types compare as strings; booleans become "True" or
  // "False". A value that cannot be converted shows its type number in angle brackets.
  static std::wstring Text(const VARIANT& value) {
    TVariant text;
    if (FAILED(VariantChangeType(&text.Get(), const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, VT_BSTR)))
      return L"<" + std::to_wstring(V_VT(&value)) + L">";
    return V_BSTR(&text.Get());
  }

  std::map<std::wstring, DISPID> ids_;
  // The first reference stands for the test itself, so a count of 1 at the end means that nothing
  // else holds the object.
  ULONG references_ = 1;
};

// An automation object over a recorder that stays the test's.
TAutomation Over(TRecordingDispatch& object) {
  // TAutomation takes over one reference and releases it when destroyed; without this the test's
  // own would be lost.
  object.AddRef();
  return TAutomation(static_cast<IDispatch*>(&object));
}

// IDispatch expects arguments in reverse order, so the received lists read last to first. A put
// must also name its value DISPID_PROPERTYPUT, for a reference put as well, and passes no place
// for a result.
TEST(Automation, PacksArgumentsLastFirstAndNamesThePutValue) {
  struct Case {
    const char* name;
    WORD flags;
    std::vector<TVariant> arguments;
    std::vector<std::wstring> received;
    std::vector<DISPID> named;
    bool hadResult;
  } cases[] = {
      {"a method with three arguments", DISPATCH_METHOD,
       {TVariant::Text(L"first"), TVariant::Integer(2), TVariant::Bool(true)}, {L"True", L"2", L"first"}, {}, true},
      {"a method without arguments", DISPATCH_METHOD, {}, {}, {}, true},
      {"a property read", DISPATCH_PROPERTYGET, {}, {}, {}, true},
      {"a property put", DISPATCH_PROPERTYPUT, {TVariant::Text(L"value")}, {L"value"}, {DISPID_PROPERTYPUT}, false},
      {"a reference put", DISPATCH_PROPERTYPUTREF, {TVariant::Integer(7)}, {L"7"}, {DISPID_PROPERTYPUT}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingDispatch recorder({L"Member"});
    TAutomation object = Over(recorder);
    ASSERT_EQ(object.Invoke(L"Member", c.flags, c.arguments), S_OK);
    EXPECT_EQ(recorder.Last.Id, kFirstId);
    EXPECT_EQ(recorder.Last.Flags, c.flags);
    EXPECT_EQ(recorder.Last.Received, c.received);
    EXPECT_EQ(recorder.Last.Named, c.named);
    EXPECT_EQ(recorder.Last.HadResult, c.hadResult);
  }
}

TEST(Automation, FailuresNameTheMemberAndKeepTheServersText) {
  struct Case {
    const char* name;
    std::wstring member;
    HRESULT raise;
    std::wstring raiseText;
    // The returned code and the one in the text can differ: a raised E_ACCESSDENIED returns
    // DISP_E_EXCEPTION, while the text shows the server's 0x80070005. The colon appears only when
    // there is a description.
    HRESULT returned;
    std::wstring failure;
    int calls;
  } cases[] = {
      {"an unknown name is never invoked", L"Missing", S_OK, L"", DISP_E_UNKNOWNNAME,
       L"Missing failed (0x80020006)", 0},
      {"a raised exception gives the server's code and text", L"Member", E_ACCESSDENIED, L"not allowed",
       DISP_E_EXCEPTION, L"Member failed (0x80070005): not allowed", 1},
      {"an exception without text", L"Member", E_FAIL, L"", DISP_E_EXCEPTION, L"Member failed (0x80004005)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingDispatch recorder({L"Member"});
    recorder.Raise = c.raise;
    recorder.RaiseText = c.raiseText;
    TAutomation object = Over(recorder);
    EXPECT_EQ(object.Call(c.member, {TVariant::Text(L"x")}), c.returned);
    EXPECT_EQ(object.LastFailure(), c.failure);
    EXPECT_EQ(recorder.Calls, c.calls);
  }
}

// Using an empty object yields E_POINTER and still records a failure text; asking it for a child
// gives another empty object.
TEST(Automation, AnEmptyObjectFailsWithoutACall) {
  TAutomation empty;
  EXPECT_EQ(empty.Put(L"Value", TVariant::Integer(1)), E_POINTER);
  EXPECT_EQ(empty.LastFailure(), L"Value failed (0x80004003)");
  EXPECT_FALSE(empty.Object(L"Child"));
}

TEST(Automation, ObjectsAndArgumentsHoldNoReferenceAfterwards) {
  TRecordingDispatch child({});
  TRecordingDispatch parent({L"Child", L"Text", L"Take"});
  {
    TAutomation object = Over(parent);
    parent.Result = TVariant::Dispatch(&child);
    TAutomation got = object.Object(L"Child");
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Get(), static_cast<IDispatch*>(&child));
    // The recorder's own result, the returned object.
    EXPECT_EQ(child.References(), 3u);
    ASSERT_EQ(object.Call(L"Take", {TVariant::Dispatch(&child)}), S_OK);
    // Still 3, so the reference held by the argument ended with the call.
    EXPECT_EQ(child.References(), 3u);

    // Replaces the child held as result, which drops one of the three references; the returned
    // object drops another at the end of the block, leaving 1.
    parent.Result = TVariant::Text(L"no object");
    EXPECT_FALSE(object.Object(L"Text"));
    // The call itself succeeds, but a text is no object, so the failure is a type mismatch.
    EXPECT_EQ(object.LastFailure(), L"Text failed (0x80020005)");
  }
  EXPECT_EQ(child.References(), 1u);
  EXPECT_EQ(parent.References(), 1u);
}

TEST(Automation, InvokesByIdWithoutALookUp) {
  // Knows no names, so any look-up would fail; the successful put shows that the id went straight
  // to Invoke.
  TRecordingDispatch recorder({});
  TAutomation object = Over(recorder);
  constexpr DISPID kLoop = 106;
  ASSERT_EQ(object.Put(kLoop, TVariant::Bool(false)), S_OK);
  EXPECT_EQ(recorder.Last.Id, kLoop);
  EXPECT_EQ(recorder.Last.Received, std::vector<std::wstring>{L"False"});
  EXPECT_EQ(recorder.Last.Named, std::vector<DISPID>{DISPID_PROPERTYPUT});
  recorder.Raise = E_FAIL;
  EXPECT_TRUE(FAILED(object.Put(kLoop, TVariant::Bool(true))));
  // With no name at hand, the failure text gives the id instead.
  EXPECT_EQ(object.LastFailure(), L"member 106 failed (0x80004005)");
}

} // namespace
