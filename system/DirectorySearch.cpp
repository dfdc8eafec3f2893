/*
 * Runs an ADO command against the directory through automation objects and turns each result row
 * into a record of two texts. Execute holds a COM apartment open around Run; Run opens the
 * connection and hands it to Search, which sets up the command and walks the rows. The automation
 * objects are locals of the inner calls, so they are gone before the apartment ends.
 */
#include "system/DirectorySearch.h"

#include <windows.h>
#include <oaidl.h>

#include "foundation/Application.h"
#include "system/Automation.h"
#include "system/SystemQueries.h"

namespace {

constexpr int32_t kPageSize = 100000;
constexpr int32_t kSubtreeScope = 2;
constexpr DWORD kServerContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

bool SetCommandProperty(TAutomation& command, const wchar_t* name, TVariant value) {
  TAutomation properties = command.Object(L"Properties");
  TAutomation item = properties.Object(L"Item", {TVariant::Text(name)});
  return SUCCEEDED(item.Put(L"Value", std::move(value)));
}

std::wstring FieldText(TAutomation& recordSet, const wchar_t* field) {
  TAutomation fields = recordSet.Object(L"Fields");
  TAutomation item = fields.Object(L"Item", {TVariant::Text(field)});
  TVariant value;
  std::wstring text;
  // A field that cannot be read leaves the text empty, so the row is kept with a blank instead of
  // ending the search.
  if (SUCCEEDED(item.Value(L"Value", value))) FieldValueToText(value.Get(), text);
  return text;
}

class TAdoDirectorySearch : public IDirectorySearch {
public:
  bool Execute(const std::wstring& commandText, std::vector<TComputerRecord>& records) override {
    Application::TComApartment apartment;
    return Run(commandText, records);
  }

private:
  static bool Run(const std::wstring& commandText, std::vector<TComputerRecord>& records) {
    TAutomation connection = TAutomation::Create(L"ADODB.Connection", kServerContext);
    if (!connection || FAILED(connection.Put(L"Provider", TVariant::Text(L"ADsDSOObject"))) ||
        FAILED(connection.Call(L"Open")))
      return false;
    // The result is held back so that Close runs after a failed search too.
    bool ok = Search(connection, commandText, records);
    connection.Call(L"Close");
    return ok;
  }

  static bool Search(TAutomation& connection, const std::wstring& commandText, std::vector<TComputerRecord>& records) {
    TAutomation command = TAutomation::Create(L"ADODB.Command", kServerContext);
    // The connection is an object, so it is set by reference first; a plain property put is tried
    // only when that fails.
    if (!command ||
        (FAILED(command.Invoke(L"ActiveConnection", DISPATCH_PROPERTYPUTREF, {TVariant::Dispatch(connection.Get())})) &&
         FAILED(command.Put(L"ActiveConnection", TVariant::Dispatch(connection.Get())))))
      return false;
    // ActiveConnection has to be set before this point, because the provider's own properties join
    // the command's collection only with a connection.
    if (FAILED(command.Put(L"CommandText", TVariant::Text(commandText))) ||
        !SetCommandProperty(command, L"Page Size", TVariant::Integer(kPageSize)) ||
        !SetCommandProperty(command, L"Searchscope", TVariant::Integer(kSubtreeScope)) ||
        !SetCommandProperty(command, L"Cache Results", TVariant::Bool(true)))
      return false;
    TAutomation recordSet = command.Object(L"Execute");
    if (!recordSet) return false;
    TVariant count;
    if (FAILED(recordSet.Value(L"RecordCount", count))) return false;
    std::wstring countText;
    VariantToCommaText(count.Get(), countText);
    // An empty, negative or zero count is a success without records; MoveFirst on an empty record
    // set would be an error.
    if (countText.empty() || countText[0] == L'-' || countText == L"0") return true;
    if (FAILED(recordSet.Call(L"MoveFirst"))) return false;
    for (;;) {
      TVariant atEnd;
      if (FAILED(recordSet.Value(L"EOF", atEnd))) return false;
      if (V_VT(&atEnd.Get()) == VT_BOOL && V_BOOL(&atEnd.Get())) return true;
      records.push_back({FieldText(recordSet, L"DNSHostname"), FieldText(recordSet, L"primaryGroupID")});
      if (FAILED(recordSet.Call(L"MoveNext"))) return false;
    }
  }
};

TAdoDirectorySearch adoSearch;

} // namespace

IDirectorySearch& RealDirectorySearch() { return adoSearch; }
