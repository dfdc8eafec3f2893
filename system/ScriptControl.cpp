#include "system/ScriptControl.h"

#include <cstdio>

#include "foundation/Application.h"
#include "foundation/VariableManager.h"
#include "system/Automation.h"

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

bool RunScriptStatement(const TScriptStatement& run) {
  Application::TComApartment apartment;
  TAutomation script = TAutomation::Create(kScriptControlProgId, CLSCTX_INPROC_SERVER);
  if (!script) return false;
  if (run.Site) script.Put(L"SitehWnd", TVariant::Integer(static_cast<int32_t>(reinterpret_cast<intptr_t>(run.Site))));
  return SUCCEEDED(script.Put(L"Language",
                              TVariant::Text(run.Language == TScriptLanguage::kJScript ? kJScriptName : kVbScriptName))) &&
         SUCCEEDED(script.Put(L"Timeout", TVariant::Integer(run.TimeoutMs))) &&
         SUCCEEDED(script.Put(L"UseSafeSubset", TVariant::Bool(run.SafeSubset))) &&
         SUCCEEDED(script.Put(L"AllowUI", TVariant::Bool(run.AllowUi))) && SUCCEEDED(script.Call(L"Reset")) &&
         SUCCEEDED(script.Call(L"ExecuteStatement", {TVariant::Text(run.Statement)}));
}
