/*
 * Collects the titles of installed or missing software updates from the Windows Update Agent's COM
 * objects. A search goes from session to searcher, result, collection and single update, and gives
 * up at the first call that fails. The two free functions ask whatever UpdateSearch() returns and
 * work with the titles gathered, so after a failed search "not installed" may just mean "not found
 * out".
 */
#include "system/UpdateSearch.h"

#include <windows.h>
#include <wuapi.h>

#include "foundation/Handles.h"

namespace {

constexpr const wchar_t* kInstalledCriteria = L"IsInstalled = 1 and Type='Software'";
constexpr const wchar_t* kMissingCriteria = L"IsInstalled = 0 and Type='Software'";

// Owns one BSTR. It can start out null so that a COM getter may fill Text directly; copying is
// barred because two owners would free the same string.
struct TBstr {
  BSTR Text = nullptr;
  explicit TBstr(const wchar_t* text = nullptr) : Text(text ? SysAllocString(text) : nullptr) {}
  ~TBstr() { SysFreeString(Text); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
};

// The worker thread's own apartment for the agent's objects.
struct TThreadCom {
  // Fails when the thread already belongs to a single-threaded apartment; that one is then used
  // and must not be left here.
  bool Entered = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ~TThreadCom() {
    if (Entered) CoUninitialize();
  }
};

class TAgentUpdateSearch : public IUpdateSearch {
public:
  bool Search(bool installed, std::vector<std::wstring>& titles) override {
    // Declared first, hence destroyed last: the COM pointers below are released before the
    // apartment is left.
    TThreadCom com;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(L"Microsoft.Update.Session", &clsid))) return false;
    TComPtr<IUpdateSession> session;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, __uuidof(IUpdateSession),
                                session.OutVoid())))
      return false;
    TComPtr<IUpdateSearcher> searcher;
    if (FAILED(session->CreateUpdateSearcher(searcher.Out()))) return false;
    // Installed updates are known locally; the search for missing ones asks the service.
    if (installed && FAILED(searcher->put_Online(VARIANT_FALSE))) return false;
    TBstr criteria(installed ? kInstalledCriteria : kMissingCriteria);
    TComPtr<ISearchResult> result;
    if (FAILED(searcher->Search(criteria.Text, result.Out()))) return false;
    TComPtr<IUpdateCollection> updates;
    if (FAILED(result->get_Updates(updates.Out()))) return false;
    LONG count = 0;
    if (FAILED(updates->get_Count(&count))) return false;
    for (LONG i = 0; i < count; ++i) {
      TComPtr<IUpdate> update;
      if (FAILED(updates->get_Item(i, update.Out()))) return false;
      TBstr title;
      if (FAILED(update->get_Title(&title.Text))) return false;
      titles.emplace_back(title.Text ? title.Text : L"");
    }
    return true;
  }
};

TAgentUpdateSearch agentSearch;

} // namespace

IUpdateSearch& RealUpdateSearch() { return agentSearch; }

bool IsUpdateInstalled(const std::wstring& titleText) {
  std::vector<std::wstring> titles;
  UpdateSearch().Search(true, titles);
  for (const auto& title : titles)
    if (title.find(titleText) != std::wstring::npos) return true;
  return false;
}

std::vector<std::wstring> ListMissingUpdates() {
  std::vector<std::wstring> titles;
  UpdateSearch().Search(false, titles);
  return titles;
}
