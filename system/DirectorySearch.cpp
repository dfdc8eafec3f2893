#include "system/DirectorySearch.h"

#include <windows.h>
#include <oaidl.h>

#include "foundation/Handles.h"
#include "foundation/Seam.h"
#include "system/SystemQueries.h"
#include "system/Wmi.h"

namespace {

constexpr int32_t kPageSize = 100000;
constexpr int32_t kSubtreeScope = 2;

// Late-bound calls on an automation object, as a script would make them.
class TAutomation {
public:
  TAutomation() = default;
  explicit TAutomation(IDispatch* object) : object_(object) {}
  static TAutomation Create(const wchar_t* progId) {
    CLSID clsid{};
    TAutomation created;
    if (SUCCEEDED(CLSIDFromProgID(progId, &clsid)))
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                       created.object_.OutVoid());
    return created;
  }
  explicit operator bool() const { return static_cast<bool>(object_); }
  IDispatch* Get() const { return object_.Get(); }

  // Arguments in call order; false when the name is unknown or the call fails.
  bool Call(const wchar_t* name, WORD flags, std::vector<TVariant> args, TVariant* result = nullptr) {
    if (!object_) return false;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    if (FAILED(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return false;
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->Get());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    DISPID named = DISPID_PROPERTYPUT;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
    TVariant ignored;
    return SUCCEEDED(object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                     result ? &result->Get() : &ignored.Get(), nullptr, nullptr));
  }
  bool Put(const wchar_t* name, TVariant value) { return Call(name, DISPATCH_PROPERTYPUT, {std::move(value)}); }
  // A property or method that gives an object.
  TAutomation Object(const wchar_t* name, std::vector<TVariant> args = {}) {
    TVariant result;
    if (!Call(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(args), &result)) return {};
    if (V_VT(&result.Get()) != VT_DISPATCH || !V_DISPATCH(&result.Get())) return {};
    V_DISPATCH(&result.Get())->AddRef();
    return TAutomation(V_DISPATCH(&result.Get()));
  }
  bool Value(const wchar_t* name, TVariant& value) { return Call(name, DISPATCH_PROPERTYGET, {}, &value); }

private:
  TComPtr<IDispatch> object_;
};

TVariant DispatchValue(IDispatch* object) {
  TVariant v;
  object->AddRef();
  V_VT(&v.Get()) = VT_DISPATCH;
  V_DISPATCH(&v.Get()) = object;
  return v;
}

TVariant BoolValue(bool value) {
  TVariant v;
  V_VT(&v.Get()) = VT_BOOL;
  V_BOOL(&v.Get()) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

bool SetCommandProperty(TAutomation& command, const wchar_t* name, TVariant value) {
  TAutomation properties = command.Object(L"Properties");
  TAutomation item = properties.Object(L"Item", {TVariant::Text(name)});
  return item.Put(L"Value", std::move(value));
}

std::wstring FieldText(TAutomation& recordSet, const wchar_t* field) {
  TAutomation fields = recordSet.Object(L"Fields");
  TAutomation item = fields.Object(L"Item", {TVariant::Text(field)});
  TVariant value;
  std::wstring text;
  if (item.Value(L"Value", value)) FieldValueToText(value.Get(), text);
  return text;
}

class TAdoDirectorySearch : public IDirectorySearch {
public:
  bool Execute(const std::wstring& commandText, std::vector<TComputerRecord>& records) override {
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = Run(commandText, records);
    if (SUCCEEDED(com)) CoUninitialize();
    return ok;
  }

private:
  static bool Run(const std::wstring& commandText, std::vector<TComputerRecord>& records) {
    TAutomation connection = TAutomation::Create(L"ADODB.Connection");
    if (!connection || !connection.Put(L"Provider", TVariant::Text(L"ADsDSOObject")) ||
        !connection.Call(L"Open", DISPATCH_METHOD, {}))
      return false;
    bool ok = Search(connection, commandText, records);
    connection.Call(L"Close", DISPATCH_METHOD, {});
    return ok;
  }

  static bool Search(TAutomation& connection, const std::wstring& commandText, std::vector<TComputerRecord>& records) {
    TAutomation command = TAutomation::Create(L"ADODB.Command");
    if (!command || !(command.Call(L"ActiveConnection", DISPATCH_PROPERTYPUTREF, {DispatchValue(connection.Get())}) ||
                      command.Put(L"ActiveConnection", DispatchValue(connection.Get()))))
      return false;
    if (!command.Put(L"CommandText", TVariant::Text(commandText)) ||
        !SetCommandProperty(command, L"Page Size", TVariant::Integer(kPageSize)) ||
        !SetCommandProperty(command, L"Searchscope", TVariant::Integer(kSubtreeScope)) ||
        !SetCommandProperty(command, L"Cache Results", BoolValue(true)))
      return false;
    TAutomation recordSet = command.Object(L"Execute");
    if (!recordSet) return false;
    TVariant count;
    if (!recordSet.Value(L"RecordCount", count)) return false;
    std::wstring countText;
    VariantToCommaText(count.Get(), countText);
    if (countText.empty() || countText[0] == L'-' || countText == L"0") return true;
    if (!recordSet.Call(L"MoveFirst", DISPATCH_METHOD, {})) return false;
    for (;;) {
      TVariant atEnd;
      if (!recordSet.Value(L"EOF", atEnd)) return false;
      if (V_VT(&atEnd.Get()) == VT_BOOL && V_BOOL(&atEnd.Get())) return true;
      records.push_back({FieldText(recordSet, L"DNSHostname"), FieldText(recordSet, L"primaryGroupID")});
      if (!recordSet.Call(L"MoveNext", DISPATCH_METHOD, {})) return false;
    }
  }
};

TAdoDirectorySearch adoSearch;
TSeam<IDirectorySearch> directorySeam(adoSearch);

} // namespace

IDirectorySearch& DirectorySearch() { return directorySeam.Get(); }
IDirectorySearch* BindDirectorySearch(IDirectorySearch* replacement) { return directorySeam.Bind(replacement); }
