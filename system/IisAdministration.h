#pragma once
// IIS web sites and virtual folders of the local or a named host. On IIS 7
// and later two administration wrapper DLLs (outside components, carried as
// resources) do the work; on older IIS the metabase's automation objects
// ("IISNamespace") are driven late-bound. The back end is chosen afresh by
// every operation. No operation shows anything; failures are results.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

// The host every operation aims at ("localhost" at start).
std::wstring IisHost();
void SetIisHost(const std::wstring& host);

// The host and the wrappers of one run (system/SystemRun.h holds it).
struct TIisState {
  std::mutex Lock;
  std::wstring Host = L"localhost";
  std::wstring WrapperPath, WrapperExPath;
  bool Written = false;

  TIisState() = default;
  TIisState(const TIisState&) = delete;
  TIisState& operator=(const TIisState&) = delete;
  // The run's end: the wrappers it wrote go with it.
  ~TIisState();
  void DeleteWrittenWrappers();
};
TIisState& IisState();

// IIS 7.0 or later (INetStp's version above 6.9) and an engine that carries
// the wrappers: they are written into the support folder on first use and
// serve. An error writing them is raised.
bool IisWrapperAvailable();
void WriteIisWrapperDlls(const std::wstring& folder);
void DeleteIisWrapperDlls();

struct TWebSiteSettings {
  std::wstring Name, Index, Address, HostHeader, Port, SecurePort;
  int32_t ConnectionTimeout = 0;
  bool KeepAlive = false, Logging = false, EnableAsp = false, AllowExecutables = false, Unlimited = false;
  bool WrapperFlag = false; // passed to the wrapper only
  int32_t MaxConnections = 0, ServerSize = 0;
};

struct TVirtualFolderSettings {
  std::wstring Name;
  int32_t Site = 1;
  std::wstring Path;
  bool ScriptSource = false, Read = false, Write = false, Browse = false, LogVisits = false, Index = false;
  int32_t Protection = 0, Execute = 0;
  bool DefaultDocEnabled = false;
  std::wstring DefaultDocs, Footer;
  bool Anonymous = false, Integrated = false, Basic = false;
  std::wstring MimeMaps, AppPool;
  int32_t AspNetCode = 0; // passed to the wrapper only
};

bool ListWebSites(std::wstring& names);
bool GetWebSiteProperty(int32_t site, bool siteLevel, const std::wstring& folder, const std::wstring& property,
                        std::wstring& value, bool extended);
bool SetWebSiteProperty(int32_t site, bool siteLevel, const std::wstring& folder, const std::wstring& property,
                        const std::wstring& value, bool extended);
bool CreateWebSite(const TWebSiteSettings& settings);
bool CreateVirtualDirectory(const TVirtualFolderSettings& settings);
bool DeleteVirtualDirectory(int32_t site, const std::wstring& name);
bool DeleteWebSite(int32_t site);
// 0 start, 1 stop, 2 pause, 3 continue.
bool ControlWebSite(int32_t site, int32_t action);
int32_t GetWebSiteState(int32_t site);
int32_t FindWebSiteIndex(const std::wstring& name);
int32_t FindFreeWebSiteIndex();
bool GetAnonymousWebUser(std::wstring& user);

// What a failed property read leaves on the automation path.
inline constexpr const wchar_t* kIisReadError = L"!ERROR!";

// A metabase value as the automation objects take it.
using TIisValue = std::variant<std::wstring, int32_t, bool>;

// One automation object of the metabase, late-bound. Every call raises on
// an automation error.
class IIisObject {
public:
  virtual ~IIisObject() = default;
  virtual std::unique_ptr<IIisObject> GetObject(const std::wstring& className, const std::wstring& name) = 0;
  virtual std::unique_ptr<IIisObject> Create(const std::wstring& className, const std::wstring& name) = 0;
  virtual void Delete(const std::wstring& className, const std::wstring& name) = 0;
  virtual std::wstring Get(const std::wstring& property) = 0;
  virtual void Put(const std::wstring& property, const TIisValue& value) = 0;
  virtual void SetInfo() = 0;
  virtual void Call(const std::wstring& method, const std::vector<TIisValue>& arguments) = 0;
  // The children of a container, in the container's order.
  virtual std::vector<std::unique_ptr<IIisObject>> Children() = 0;
  // Grows the MimeMap list by one new "MimeMap" object and stores it back.
  virtual void AddMimeMap(const std::wstring& extension, const std::wstring& type) = 0;
};

// Creates "IISNamespace" and opens the web service of HOST ("host/w3svc");
// raises when the automation object cannot be created.
class IIisNamespace {
public:
  virtual ~IIisNamespace() = default;
  virtual std::unique_ptr<IIisObject> WebService(const std::wstring& host) = 0;
};
IIisNamespace& IisNamespace();
IIisNamespace* BindIisNamespace(IIisNamespace* replacement);
// The production implementation, which a run binds at its start.
IIisNamespace& RealIisNamespace();
