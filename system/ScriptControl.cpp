#include "system/ScriptControl.h"

#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <vector>

#include "foundation/Handles.h"
#include "foundation/VariableManager.h"
#include "system/ComText.h"

namespace {

constexpr const wchar_t* kScriptControlProgId = L"MSScriptControl.ScriptControl";
constexpr const wchar_t* kVbScriptName = L"VBSCRIPT";
constexpr const wchar_t* kJScriptName = L"JAVASCRIPT";

std::wstring VbLiteral(const std::wstring& value) {
  // A VBScript literal cannot hold a line break or other control character:
  // those join the literal pieces as Chr() calls.
  std::wstring out = L"(\"";
  for (wchar_t c : value) {
    if (c == L'"') {
      out += L"\"\"";
    } else if (c < L' ') {
      out += L"\" & Chr(" + std::to_wstring(static_cast<int>(c)) + L") & \"";
    } else {
      out += c;
    }
  }
  return out + L"\")";
}

std::wstring JsLiteral(const std::wstring& value) {
  std::wstring out = L"\"";
  for (wchar_t c : value) {
    if (c == L'"' || c == L'\\') {
      out += L'\\';
      out += c;
    } else if (c < L' ' || c == 0x2028 || c == 0x2029 || c == 0x7F) {
      wchar_t escape[8];
      swprintf(escape, 8, L"\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + L"\"";
}

// Late-bound calls on the control: it ships no type library header here.
class TDispatch {
public:
  explicit TDispatch(IDispatch* object) : object_(object) {}
  HRESULT Put(const wchar_t* name, VARIANT value) {
    DISPID id = 0;
    HRESULT hr = Id(name, id);
    if (FAILED(hr)) return hr;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    return object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                           nullptr);
  }
  HRESULT Call(const wchar_t* name, VARIANT* argument) {
    DISPID id = 0;
    HRESULT hr = Id(name, id);
    if (FAILED(hr)) return hr;
    DISPPARAMS params{argument, nullptr, argument ? 1u : 0u, 0};
    EXCEPINFO exception{};
    hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &exception, nullptr);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
  }

private:
  HRESULT Id(const wchar_t* name, DISPID& id) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  }
  IDispatch* object_;
};

VARIANT Text(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}

VARIANT Number(int32_t n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

VARIANT Truth(bool b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

} // namespace

std::wstring ScriptStringLiteral(const std::wstring& value, TScriptLanguage language) {
  return language == TScriptLanguage::kJScript ? JsLiteral(value) : VbLiteral(value);
}

std::wstring ExpandAsScriptLiterals(const std::wstring& text, TScriptLanguage language) {
  std::wstring out;
  size_t pos = 0;
  for (;;) {
    size_t open = text.find(L'$', pos);
    size_t close = open == std::wstring::npos ? std::wstring::npos : text.find(L'$', open + 1);
    if (close == std::wstring::npos) break;
    std::wstring name = text.substr(open + 1, close - open - 1);
    out.append(text, pos, open - pos);
    if (!name.empty() && IsVariableDefined(name)) {
      out += ScriptStringLiteral(GetVariable(name), language);
      pos = close + 1;
    } else {
      // The closing "$" may open the next reference.
      out.append(text, open, close - open);
      pos = close;
    }
  }
  out.append(text, pos, std::wstring::npos);
  return out;
}

bool RunScriptStatement(const TScriptRun& run) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct TLeave {
    HRESULT Com;
    ~TLeave() {
      if (SUCCEEDED(Com)) CoUninitialize();
    }
  } leave{com};
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(kScriptControlProgId, &clsid))) return false;
  IDispatch* raw = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&raw))))
    return false;
  TComPtr<IDispatch> control(raw);
  TDispatch script(control.Get());
  TBstr language(run.Language == TScriptLanguage::kJScript ? kJScriptName : kVbScriptName);
  TBstr statement(run.Statement);
  VARIANT argument = Text(statement.Get());
  if (run.Site) {
    VARIANT site = Number(static_cast<int32_t>(reinterpret_cast<intptr_t>(run.Site)));
    script.Put(L"SitehWnd", site);
  }
  return SUCCEEDED(script.Put(L"Language", Text(language.Get()))) &&
         SUCCEEDED(script.Put(L"Timeout", Number(run.TimeoutMs))) &&
         SUCCEEDED(script.Put(L"UseSafeSubset", Truth(run.SafeSubset))) &&
         SUCCEEDED(script.Put(L"AllowUI", Truth(run.AllowUi))) && SUCCEEDED(script.Call(L"Reset", nullptr)) &&
         SUCCEEDED(script.Call(L"ExecuteStatement", &argument));
}
