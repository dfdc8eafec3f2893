/*
 * Asks WMI for whole classes through COM and gives the base board's text in lower case. Connect
 * and SelectAll each build their own locator and services connection, so no COM object is kept
 * between calls. BaseBoardText reaches the query through WmiQuery(), so whatever implementation is
 * bound there answers. Only the real implementation's answer goes into the shared memo, which is
 * read and written under its own lock.
 */
#include "system/Wmi.h"

#include <wbemcli.h>

#include <mutex>
#include <optional>

#include "foundation/Application.h"
#include "foundation/Handles.h"
#include "foundation/StringUtils.h"
#include "system/SystemQueries.h"

namespace {

// A query that has not answered by then is taken as failed: a broken WMI
// service must not hold up the setup.
constexpr LONG kNextObjectTimeoutMs = 30000;

// Owns one BSTR for the length of a scope. Copying is deleted because two owners would free the
// same string twice.
struct TBstrText {
  BSTR Text;
  explicit TBstrText(const std::wstring& text) : Text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~TBstrText() { SysFreeString(Text); }
  TBstrText(const TBstrText&) = delete;
  TBstrText& operator=(const TBstrText&) = delete;
};

class TSystemWmiQuery : public IWmiQuery {
public:
  bool Connect(const std::wstring& machine) override {
    // Declared before the COM pointers, so it is destroyed after them.
    Application::TComApartment apartment;
    TComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator.OutVoid())))
      return false;
    std::wstring host = machine.empty() ? L"." : machine;
    // Takes a UNC-style name too: "\\pc" becomes "pc", and the path built below is
    // "\\pc\root\CIMV2" in both cases.
    if (host.rfind(L"\\\\", 0) == 0) host.erase(0, 2);
    TBstrText nameSpace(L"\\\\" + host + L"\\root\\CIMV2");
    TComPtr<IWbemServices> services;
    return SUCCEEDED(locator->ConnectServer(nameSpace.Text, nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT,
                                            nullptr, nullptr, services.Out()));
  }

  bool SelectAll(const std::wstring& className, const std::vector<std::wstring>& properties,
                 std::vector<TWmiObject>& objects) override {
    Application::TComApartment apartment;
    TComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator.OutVoid())))
      return false;
    TComPtr<IWbemServices> services;
    TBstrText nameSpace(L"root\\cimv2");
    if (FAILED(locator->ConnectServer(nameSpace.Text, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services.Out())))
      return false;
    // Lets WMI act under the caller's identity when it serves calls on this proxy.
    CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    TBstrText language(L"WQL"), query(L"SELECT * FROM " + className);
    TComPtr<IEnumWbemClassObject> enumerator;
    // Returns before the query has run, so a bad class name may show up only in the first Next
    // call.
    if (FAILED(services->ExecQuery(language.Text, query.Text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, enumerator.Out())))
      return false;
    for (;;) {
      TComPtr<IWbemClassObject> object;
      ULONG returned = 0;
      HRESULT hr = enumerator->Next(kNextObjectTimeoutMs, 1, object.Out(), &returned);
      // WBEM_S_TIMEDOUT is a success code, so FAILED alone would let it through. Objects read
      // before the failure stay in the caller's list.
      if (hr == WBEM_S_TIMEDOUT || FAILED(hr)) return false;
      if (returned == 0) return true;
      TWmiObject values(properties.size());
      for (size_t i = 0; i < properties.size(); ++i) {
        // A property the class lacks reads as Null.
        if (FAILED(object->Get(properties[i].c_str(), 0, &values[i].Get(), nullptr, nullptr)))
          values[i] = TVariant::Null();
      }
      objects.push_back(std::move(values));
    }
  }
};

TSystemWmiQuery systemQuery;

} // namespace

IWmiQuery& RealWmiQuery() { return systemQuery; }
bool TestWmiConnection(const std::wstring& machine) { return WmiQuery().Connect(machine); }

namespace {

// Joins the parts with single spaces: "Maker" and "B1" give "maker b1". An empty part adds no
// space, and a failed query gives an empty text.
std::wstring AskBaseBoard() {
  std::vector<TWmiObject> boards;
  if (!WmiQuery().SelectAll(L"Win32_BaseBoard", {L"Manufacturer", L"Product"}, boards)) return {};
  std::wstring text;
  for (const TWmiObject& board : boards)
    for (const TVariant& value : board) {
      std::wstring part;
      FieldValueToText(value.Get(), part);
      if (!text.empty() && !part.empty()) text += L' ';
      text += part;
    }
  return LowerCase(text);
}

} // namespace

// The machine's board does not change while the setup runs, and asking WMI
// costs tens of milliseconds: the real answer is kept once it was given, an
// empty one too: a machine whose firmware names no board is not asked twice.
std::wstring BaseBoardText() {
  // A bound replacement is asked each time and leaves the memo alone, so its answer cannot pass
  // for the real board's.
  if (&WmiQuery() != &RealWmiQuery()) return AskBaseBoard();
  TBaseBoardMemo& memo = BaseBoardMemo();
  // Held during the query as well: a second caller waits for the first answer instead of asking
  // again.
  std::lock_guard<std::mutex> hold(memo.Lock);
  if (!memo.Known) memo.Known = AskBaseBoard();
  return *memo.Known;
}
