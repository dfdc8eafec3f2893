/*
 * Creates, reads, changes and removes IIS web sites and virtual folders by one of two routes. The
 * site and folder operations first ask IisWrapperAvailable: on IIS 7.0 or later, with wrapper DLLs
 * carried in the engine, they call a DLL export through WithWrapperExport; otherwise they work on
 * automation objects behind IIisObject. Those objects report failure by throwing, which the
 * automation helpers turn into false, -1 or a similar result. The host, the DLL paths and the
 * Written flag are shared through IisState() under its Lock, which must not be held while calling
 * a function that takes it.
 */
#include "system/IisAdministration.h"

#include <oleauto.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "foundation/CarriedFiles.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "system/Automation.h"

namespace {

constexpr const wchar_t* kInetStpKey = L"SOFTWARE\\Microsoft\\INetStp";
// MajorVersion * 10 + MinorVersion above this: IIS 7.0 or later.
constexpr DWORD kLastMetabaseIisVersion = 69;
constexpr const wchar_t* kWrapperFile = L"iisadmwrap.dll";
constexpr const wchar_t* kWrapperExFile = L"iisadmwrapex.dll";
// Characters of the buffers the wrappers write their texts into.
constexpr int kWrapperBufferChars = 102400;
constexpr const wchar_t* kSiteClass = L"IIsWebServer";
constexpr const wchar_t* kFolderClass = L"IIsWebVirtualDir";
constexpr const wchar_t* kNewline = L"$NEWLINE$";

// The engine leaves its run bound when it ends: at the process's end the
// wrappers that run wrote go with it. An exit hook, so it cannot live in the run.
struct TWrapperSweeper {
  ~TWrapperSweeper() { IisState().DeleteWrittenWrappers(); }
} g_wrapperSweeper;

// Accepts a whole decimal number in the 32-bit range and leaves value untouched otherwise: "12"
// gives 12, while "", "12x" and "3000000000" fail.
bool TryStrToInt32(const std::wstring& text, int32_t& value) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  // wcstoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a new one.
  errno = 0;
  const long long parsed = wcstoll(text.c_str(), &end, 10);
  if (errno || *end || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

// Virtual folders live below the site's root folder: "shop" becomes "Root/shop", and an empty name
// means the root itself.
std::wstring FolderPath(const std::wstring& name) { return name.empty() ? L"Root" : L"Root/" + name; }

// ---- the wrapper DLLs ------------------------------------------------------

// Loads the wrapper, looks the export up and frees the library after the call.
template <typename Fn, typename Call>
auto WithWrapperExport(bool extended, const char* name, decltype(std::declval<Call>()(Fn())) missing, Call call) {
  // The path is copied under the lock, and the lock is released before the DLL is loaded and
  // called, so a slow IIS call does not hold up other users of the state.
  std::wstring path;
  {
    std::lock_guard<std::mutex> hold(IisState().Lock);
    path = extended ? IisState().WrapperExPath : IisState().WrapperPath;
  }
  TUniqueModule library(LoadLibraryW(path.c_str()));
  // A DLL that does not load and an export that is not found both end in the caller's "missing"
  // value, so callers cannot tell them from a call that failed with that value.
  if (!library) return missing;
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library.Get(), name)));
  if (!fn) return missing;
  return call(fn);
}

using TBuffer = std::vector<wchar_t>;
std::wstring BufferText(const TBuffer& buffer) { return std::wstring(buffer.data()); }

// An export that writes one text into a buffer (the site list, the anonymous user).
std::wstring WrapperText(const char* name) {
  using TFn = void(WINAPI*)(LPWSTR, int);
  // The buffer is zero-filled and one character longer than the size the export is told, so the
  // text still ends if all 102400 characters are used.
  TBuffer buffer(kWrapperBufferChars + 1, L'\0');
  // The export returns nothing, but WithWrapperExport needs a result type for its missing value;
  // the comma expression makes the lambda return the int 0.
  WithWrapperExport<TFn>(false, name, 0, [&](TFn fn) { return fn(buffer.data(), kWrapperBufferChars), 0; });
  return BufferText(buffer);
}

// ---- the automation path ---------------------------------------------------

std::unique_ptr<IIisObject> WebService() { return IisNamespace().WebService(IisHost()); }
// With the real objects this throws when the site cannot be opened. AdsiFreeIndex and
// AdsiCreateWebSite use that as their test for whether a number is taken.
std::unique_ptr<IIisObject> Site(IIisObject& service, int32_t site) {
  return service.GetObject(kSiteClass, std::to_wstring(site));
}

// Runs a series of automation calls as one step: an exception ends it and becomes false. What
// SetInfo has already stored by then is not undone.
template <typename Fn>
bool Guarded(Fn fn) {
  try {
    return fn();
  } catch (...) {
    return false;
  }
}

// Tries the numbers from 1 upwards and returns the first one whose site cannot be opened: with
// sites 1, 2 and 4 present the answer is 3. The outer handler covers a web service that cannot be
// reached, which gives -1.
int32_t AdsiFreeIndex() {
  try {
    auto service = WebService();
    for (int32_t index = 1; index < INT32_MAX; ++index) {
      try {
        Site(*service, index);
      } catch (...) {
        return index;
      }
    }
  } catch (...) {
  }
  return -1;
}

int32_t AdsiState(int32_t site) {
  try {
    auto service = WebService();
    int32_t state = -1;
    // Get delivers the property as text, so the state has to be parsed back into a number; text
    // that is no number counts as an unknown state, -1.
    return TryStrToInt32(Site(*service, site)->Get(L"Status"), state) ? state : -1;
  } catch (...) {
    return -1;
  }
}

// Creates the site or, when the index already belongs to one, updates that site. Put only changes
// the object in memory; the site's settings reach IIS with the SetInfo at the end, so a failure
// before it leaves them unstored.
bool AdsiCreateWebSite(const TWebSiteSettings& settings) {
  return Guarded([&] {
    auto service = WebService();
    int32_t index = 0;
    // An empty or non-numeric index asks for the next free number.
    if (!TryStrToInt32(settings.Index, index)) index = FindFreeWebSiteIndex();
    std::unique_ptr<IIisObject> site;
    try {
      site = Site(*service, index);
    } catch (...) {
      site = service->Create(kSiteClass, std::to_wstring(index));
    }
    site->Put(L"ServerComment", settings.Name);
    // IIS expects bindings as address:port:host. Port 80 with no address and no host header gives
    // ":80:", which listens on all addresses. An empty port leaves the binding as it was.
    if (!settings.Port.empty()) site->Put(L"ServerBindings", settings.Address + L":" + settings.Port + L":" + settings.HostHeader);
    if (!settings.SecurePort.empty())
      site->Put(L"SecureBindings", settings.Address + L":" + settings.SecurePort + L":" + settings.HostHeader);
    site->Put(L"ConnectionTimeout", settings.ConnectionTimeout);
    site->Put(L"AllowKeepAlive", settings.KeepAlive);
    if (settings.Logging) {
      site->Put(L"LogType", int32_t{1});
      site->Put(L"DontLog", int32_t{0});
    } else {
      site->Put(L"LogType", int32_t{0});
    }
    // Either extension may be unknown to this IIS; the site is made all the same.
    if (settings.EnableAsp) Guarded([&] { return service->Call(L"EnableWebServiceExtension", {std::wstring(L"ASP")}), true; });
    if (settings.AllowExecutables) Guarded([&] { return service->Call(L"EnableExtensionFile", {std::wstring(L"*.exe")}), true; });
    // The extension settings belong to the service object, not to the site, so they need a SetInfo
    // of their own.
    if (settings.EnableAsp || settings.AllowExecutables) service->SetInfo();
    // -1 stands for no limit, and the MaxConnections setting is then ignored.
    site->Put(L"MaxConnections", settings.Unlimited ? int32_t{-1} : settings.MaxConnections);
    site->Put(L"ServerSize", settings.ServerSize);
    site->SetInfo();
    return true;
  });
}

// The pool's name when it exists or could be made; empty otherwise.
std::wstring EnsureAppPool(IIisObject& service, const std::wstring& pool) {
  try {
    // Reaching the container can fail as well, since application pools only exist from IIS 6 on.
    // The outer handler then returns an empty name and the caller leaves AppPoolId alone.
    auto pools = service.GetObject(L"IISApplicationPools", L"AppPools");
    try {
      pools->GetObject(L"IISApplicationPool", pool);
    } catch (...) {
      pools->Create(L"IISApplicationPool", pool)->SetInfo();
    }
    return pool;
  } catch (...) {
    return {};
  }
}

// Creates the folder or updates the one already there; the site itself must exist, otherwise the
// result is false. Most settings are gathered with Put and stored by one SetInfo, and the MIME
// maps follow one at a time.
bool AdsiCreateVirtualDirectory(const TVirtualFolderSettings& settings) {
  return Guarded([&] {
    auto service = WebService();
    auto site = Site(*service, settings.Site);
    const std::wstring path = FolderPath(settings.Name);
    std::unique_ptr<IIisObject> folder;
    try {
      folder = site->GetObject(kFolderClass, path);
    } catch (...) {
      folder = site->Create(kFolderClass, path);
    }
    folder->Put(L"Path", settings.Path);
    folder->Put(L"AccessSource", settings.ScriptSource);
    folder->Put(L"AccessRead", settings.Read);
    folder->Put(L"AccessWrite", settings.Write);
    folder->Put(L"EnableDirBrowsing", settings.Browse);
    // The setting says whether to log, the IIS property says whether not to, hence the negation.
    folder->Put(L"DontLog", !settings.LogVisits);
    folder->Put(L"ContentIndexed", settings.Index);
    if (!settings.AppPool.empty()) {
      const std::wstring pool = EnsureAppPool(*service, settings.AppPool);
      if (!pool.empty()) folder->Put(L"AppPoolId", pool);
    }
    // In process, pooled, out of process.
    constexpr int32_t kAppCreateModes[] = {0, 2, 1};
    // Protection counts from 1 and is mapped through the table: 1 passes 0, 2 passes 2 and 3
    // passes 1 to AppCreate2. Outside 1 to 3 no application is created, and the range check also
    // keeps the table index valid.
    if (settings.Protection >= 1 && settings.Protection <= 3) {
      folder->Call(L"AppCreate2", {kAppCreateModes[settings.Protection - 1]});
      folder->Put(L"AppFriendlyName", settings.AppPool);
    }
    // Execute is a level: 0 allows neither, 1 allows scripts, 2 or more allows scripts and
    // executables.
    folder->Put(L"AccessScript", settings.Execute > 0);
    folder->Put(L"AccessExecute", settings.Execute > 1);
    folder->Put(L"EnableDefaultDoc", settings.DefaultDocEnabled);
    folder->Put(L"DefaultDoc", settings.DefaultDocs);
    folder->Put(L"EnableDocFooter", !settings.Footer.empty());
    if (!settings.Footer.empty()) folder->Put(L"DefaultDocFooter", settings.Footer);
    folder->Put(L"AuthAnonymous", settings.Anonymous);
    folder->Put(L"AuthNTLM", settings.Integrated);
    folder->Put(L"AuthBasic", settings.Basic);
    // The folder is stored before the MIME maps are added, because AddMimeMap reads the list back
    // from the object, extends it and calls SetInfo itself. If a map fails, the result is false
    // but the folder stays.
    folder->SetInfo();
    for (const std::wstring& item : CommaTextToList(settings.MimeMaps)) {
      // Splits at the first equals sign: ".abc=text/plain" gives ".abc" and "text/plain". An item
      // without one is taken as an extension with an empty type.
      const size_t equals = item.find(L'=');
      folder->AddMimeMap(item.substr(0, equals), equals == std::wstring::npos ? L"" : item.substr(equals + 1));
    }
    return true;
  });
}

// Each IIsWebServer child in the container's order, as long as reading goes well.
template <typename Visit>
void VisitSites(Visit visit) {
  try {
    auto service = WebService();
    // The visitor returns false to stop early. The container also holds children of other classes,
    // which are passed over. An exception, including one from the visitor, ends the walk quietly
    // and what was gathered so far stands.
    for (auto& child : service->Children())
      if (SameText(child->Get(L"Class"), kSiteClass) && !visit(*child)) return;
  } catch (...) {
  }
}

// Picks the object a property belongs to. For a folder, the returned reference points into the
// caller's folder pointer, so that pointer must outlive every use of the reference. At site level
// the name is ignored.
IIisObject& Target(IIisObject& site, bool siteLevel, std::unique_ptr<IIisObject>& folder, const std::wstring& name) {
  if (siteLevel) return site;
  folder = site.GetObject(kFolderClass, FolderPath(name));
  return *folder;
}

// ---- the real automation objects --------------------------------------------

TVariant ToVariant(const TIisValue& value) {
  // The three alternatives are tested in turn, and std::get throws if the value holds none of
  // them, so a further value type needs its own branch here.
  if (const auto* text = std::get_if<std::wstring>(&value)) return TVariant::Text(*text);
  if (const auto* number = std::get_if<int32_t>(&value)) return TVariant::Integer(*number);
  return TVariant::Bool(std::get<bool>(value));
}

std::vector<TVariant> ToVariants(const std::vector<TIisValue>& values) {
  std::vector<TVariant> variants;
  variants.reserve(values.size());
  for (const TIisValue& value : values) variants.push_back(ToVariant(value));
  return variants;
}

void Check(HRESULT hr, const std::wstring& what) {
  if (FAILED(hr)) throw EEngineError(AutomationFailureText(what, hr));
}

// Wraps one automation object and raises EEngineError when a call on it fails. The try blocks and
// Guarded calls above depend on these exceptions: a silent failure here would make a missing site
// look present.
class TDispatchObject : public IIisObject {
public:
  explicit TDispatchObject(TAutomation object) : object_(std::move(object)) {}

  std::unique_ptr<IIisObject> GetObject(const std::wstring& className, const std::wstring& name) override {
    return ObjectOf(L"GetObject", {className, name});
  }
  std::unique_ptr<IIisObject> Create(const std::wstring& className, const std::wstring& name) override {
    return ObjectOf(L"Create", {className, name});
  }
  void Delete(const std::wstring& className, const std::wstring& name) override {
    Call(L"Delete", {className, name});
  }
  std::wstring Get(const std::wstring& property) override {
    TVariant result;
    Invoke(object_, L"Get", DISPATCH_METHOD, {TVariant::Text(property)}, &result);
    // Converts in place, whatever type IIS returned: the number 2 becomes "2" and a Boolean
    // becomes a word. A value with no text form, such as an array, raises an error that names the
    // property.
    Check(VariantChangeType(&result.Get(), &result.Get(), VARIANT_ALPHABOOL, VT_BSTR), property);
    return std::wstring(V_BSTR(&result.Get()), SysStringLen(V_BSTR(&result.Get())));
  }
  void Put(const std::wstring& property, const TIisValue& value) override { Call(L"Put", {property, value}); }
  void SetInfo() override { Call(L"SetInfo", {}); }
  void Call(const std::wstring& method, const std::vector<TIisValue>& arguments) override {
    Invoke(object_, method, DISPATCH_METHOD, ToVariants(arguments));
  }
  std::vector<std::unique_ptr<IIisObject>> Children() override {
    std::vector<std::unique_ptr<IIisObject>> children;
    TVariant enumerator;
    Invoke(object_, L"_NewEnum", DISPATCH_PROPERTYGET, {}, &enumerator);
    VARIANT& source = enumerator.Get();
    // An object that hands out no enumerator counts as having no children.
    if (V_VT(&source) != VT_UNKNOWN && V_VT(&source) != VT_DISPATCH) return children;
    TComPtr<IEnumVARIANT> items;
    Check(V_UNKNOWN(&source)->QueryInterface(IID_IEnumVARIANT, items.OutVoid()), L"_NewEnum");
    for (;;) {
      TVariant item;
      ULONG fetched = 0;
      // Next returns S_FALSE at the end of the list, so the test is for S_OK and not for
      // SUCCEEDED, which would accept both.
      if (items->Next(1, &item.Get(), &fetched) != S_OK || fetched == 0) break;
      IDispatch* child = V_VT(&item.Get()) == VT_DISPATCH ? V_DISPATCH(&item.Get()) : nullptr;
      if (!child) continue;
      // The wrapper keeps the child beyond this pass of the loop, so it needs a reference of its
      // own besides the one held by item.
      child->AddRef();
      children.push_back(std::make_unique<TDispatchObject>(TAutomation(child)));
    }
    return children;
  }
  // MimeMap is a list that can only be written back as a whole, so the present entries are copied,
  // the new one is appended and the complete array is put. An extension already listed is not
  // replaced; a second entry follows the first.
  void AddMimeMap(const std::wstring& extension, const std::wstring& type) override {
    TVariant list;
    Invoke(object_, L"Get", DISPATCH_METHOD, {TVariant::Text(L"MimeMap")}, &list);
    std::vector<TVariant> entries;
    // A folder without a list returns something other than an array; the new entry then becomes
    // the whole list.
    SAFEARRAY* present = (V_VT(&list.Get()) & VT_ARRAY) ? V_ARRAY(&list.Get()) : nullptr;
    if (present) {
      LONG low = 0, high = -1;
      SafeArrayGetLBound(present, 1, &low);
      SafeArrayGetUBound(present, 1, &high);
      for (LONG i = low; i <= high; ++i) {
        TVariant entry;
        if (SUCCEEDED(SafeArrayGetElement(present, &i, &entry.Get()))) entries.push_back(std::move(entry));
      }
    }
    TAutomation map = CreateAutomationObject(L"MimeMap");
    Invoke(map, L"Extension", DISPATCH_PROPERTYPUT, {TVariant::Text(extension)});
    Invoke(map, L"MimeType", DISPATCH_PROPERTYPUT, {TVariant::Text(type)});
    entries.push_back(TVariant::Dispatch(map.Get()));
    TVariant stored;
    V_VT(&stored.Get()) = VT_ARRAY | VT_VARIANT;
    // A vector of VARIANTs indexed from 0. SafeArrayPutElement copies each entry, so the array and
    // the entries vector each own and release their own values.
    V_ARRAY(&stored.Get()) = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(entries.size()));
    for (LONG i = 0; i < static_cast<LONG>(entries.size()); ++i)
      SafeArrayPutElement(V_ARRAY(&stored.Get()), &i, &entries[i].Get());
    std::vector<TVariant> arguments;
    arguments.push_back(TVariant::Text(L"MimeMap"));
    arguments.push_back(std::move(stored));
    Invoke(object_, L"Put", DISPATCH_METHOD, arguments);
    SetInfo();
  }

  static TAutomation CreateAutomationObject(const wchar_t* progId) {
    HRESULT hr = S_OK;
    TAutomation object = TAutomation::Create(progId, CLSCTX_ALL, &hr);
    Check(hr, progId);
    return object;
  }

private:
  // Raises what a failed call left.
  static void Invoke(TAutomation& object, const std::wstring& name, WORD flags, const std::vector<TVariant>& arguments,
                     TVariant* result = nullptr) {
    if (FAILED(object.Invoke(name, flags, arguments, result))) throw EEngineError(object.LastFailure());
  }

  // Shared by GetObject and Create, which both return another object. An empty result is treated
  // as a failure, so callers can use the returned pointer without testing it.
  std::unique_ptr<IIisObject> ObjectOf(const wchar_t* method, const std::vector<TIisValue>& arguments) {
    TAutomation child = object_.Object(method, ToVariants(arguments), DISPATCH_METHOD);
    if (!child) throw EEngineError(object_.LastFailure());
    return std::make_unique<TDispatchObject>(std::move(child));
  }

  TAutomation object_;
};

class TRealIisNamespace : public IIisNamespace {
public:
  std::unique_ptr<IIisObject> WebService(const std::wstring& host) override {
    TDispatchObject rootObject(TDispatchObject::CreateAutomationObject(L"IISNamespace"));
    // The host becomes the first part of the metabase path: "localhost" gives "localhost/w3svc".
    // The returned object has its own reference, so the namespace object may go at the end of this
    // function.
    return rootObject.GetObject(L"IIsWebService", host + L"/w3svc");
  }
};

TRealIisNamespace realIisNamespace;

// The exports are declared as returning one byte, where any value but 0 means success.
bool Byte(BYTE value) { return value != 0; }

} // namespace

std::wstring IisHost() {
  std::lock_guard<std::mutex> hold(IisState().Lock);
  return IisState().Host;
}

void SetIisHost(const std::wstring& host) {
  std::lock_guard<std::mutex> hold(IisState().Lock);
  IisState().Host = host;
}

IIisNamespace& RealIisNamespace() { return realIisNamespace; }

// This and the exit hook may both run; DeleteWrittenWrappers clears Written, so the second call
// does nothing.
TIisState::~TIisState() { DeleteWrittenWrappers(); }

// Deletes only the DLLs that IisWrapperAvailable recorded as written. Clearing the flag also lets
// a later IisWrapperAvailable write them anew.
void TIisState::DeleteWrittenWrappers() {
  std::lock_guard<std::mutex> hold(Lock);
  if (!Written) return;
  DeleteFileW(WrapperPath.c_str());
  DeleteFileW(WrapperExPath.c_str());
  Written = false;
}

// Writes both DLLs and raises an error if one is not carried or cannot be written. The paths
// change only after both files are in place. Written is not set here: IisWrapperAvailable does
// that, so DLLs written by a direct call are not removed by DeleteWrittenWrappers.
void WriteIisWrapperDlls(const std::wstring& folder) {
  const struct {
    const wchar_t* Resource;
    const wchar_t* File;
  } files[] = {{L"DLL", kWrapperFile}, {L"DLLEX", kWrapperExFile}};
  for (const auto& file : files) {
    const std::wstring target = AddTrailingBackslash(folder) + file.File;
    std::string bytes;
    if (!LoadCarriedFile(nullptr, file.Resource, bytes))
      throw EEngineError(L"This setup carries no IIS administration library for " + target);
    DWORD error = 0;
    if (!ReplaceFileContents(target, bytes, error)) {
      // ReplaceFileContents returns its error code through a parameter, so it is put back as the
      // thread's last error before raising.
      SetLastError(error);
      RaiseLastSystemError(target);
    }
  }
  std::lock_guard<std::mutex> hold(IisState().Lock);
  IisState().WrapperPath = AddTrailingBackslash(folder) + kWrapperFile;
  IisState().WrapperExPath = AddTrailingBackslash(folder) + kWrapperExFile;
}

void DeleteIisWrapperDlls() {
  std::lock_guard<std::mutex> hold(IisState().Lock);
  DeleteFileW(IisState().WrapperPath.c_str());
  DeleteFileW(IisState().WrapperExPath.c_str());
}

// Chooses the route for the site and folder operations, and on first success writes the DLLs to
// the support folder. A missing key, a value of the wrong type or an older IIS gives false. A
// failed write raises an error instead, and callers let it through because they ask outside their
// Guarded blocks.
bool IisWrapperAvailable() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInetStpKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  TUniqueKey owner(key);
  DWORD major = 0, minor = 0, size = sizeof(DWORD), type = 0;
  if (RegQueryValueExW(key, L"MajorVersion", nullptr, &type, reinterpret_cast<BYTE*>(&major), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  // RegQueryValueExW overwrites size with the length it found, so it is set again before the next
  // query.
  size = sizeof(DWORD);
  if (RegQueryValueExW(key, L"MinorVersion", nullptr, &type, reinterpret_cast<BYTE*>(&minor), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  // Version 6.0 gives 60 and stays with the metabase objects; 7.5 gives 75 and goes on to the
  // DLLs.
  if (major * 10 + minor <= kLastMetabaseIisVersion) return false;
  // An engine built without the wrappers leaves IIS to the metabase objects,
  // which IIS 7 offers with its compatibility feature.
  if (!HasCarriedFile(nullptr, L"DLL")) return false;
  bool written = false;
  {
    std::lock_guard<std::mutex> hold(IisState().Lock);
    written = IisState().Written;
  }
  // The lock is released before this point because WriteIisWrapperDlls takes it itself, and one
  // thread must not lock a std::mutex twice.
  if (!written) {
    WriteIisWrapperDlls(GetVariable(L"SUPPORTDIR"));
    std::lock_guard<std::mutex> hold(IisState().Lock);
    IisState().Written = true;
  }
  return true;
}

// Both routes return the site names in one text; the automation route joins them with the
// $NEWLINE$ mark. False means that the list is empty, whether there are no sites or they could not
// be read.
bool ListWebSites(std::wstring& names) {
  names.clear();
  if (IisWrapperAvailable()) {
    names = WrapperText("GetIISSiteListW");
    return !names.empty();
  }
  VisitSites([&](IIisObject& site) {
    if (!names.empty()) names += kNewline;
    names += site.Get(L"ServerComment");
    return true;
  });
  return !names.empty();
}

// The extended flag only selects the DLL and export, so it has no effect on the automation route;
// siteLevel in turn is used only there, since the export receives just the folder name. A failed
// automation read puts kIisReadError into value.
bool GetWebSiteProperty(int32_t site, bool siteLevel, const std::wstring& folder, const std::wstring& property,
                        std::wstring& value, bool extended) {
  value.clear();
  if (IisWrapperAvailable()) {
    using TFn = BYTE(WINAPI*)(int32_t, LPCWSTR, LPCWSTR, LPWSTR, int);
    TBuffer buffer(kWrapperBufferChars + 1, L'\0');
    const bool ok = WithWrapperExport<TFn>(extended, extended ? "GetIISPropertyExW" : "GetIISPropertyW", false, [&](TFn fn) {
      return Byte(fn(site, folder.c_str(), property.c_str(), buffer.data(), kWrapperBufferChars));
    });
    value = BufferText(buffer);
    return ok;
  }
  try {
    auto service = WebService();
    auto siteObject = Site(*service, site);
    std::unique_ptr<IIisObject> folderObject;
    value = Target(*siteObject, siteLevel, folderObject, folder).Get(property);
    return true;
  } catch (...) {
    value = kIisReadError;
    return false;
  }
}

bool SetWebSiteProperty(int32_t site, bool siteLevel, const std::wstring& folder, const std::wstring& property,
                        const std::wstring& value, bool extended) {
  if (IisWrapperAvailable()) {
    using TFn = BYTE(WINAPI*)(int32_t, LPCWSTR, LPCWSTR, LPCWSTR);
    return WithWrapperExport<TFn>(extended, extended ? "SetIISPropertyExW" : "SetIISPropertyW", false, [&](TFn fn) {
      return Byte(fn(site, folder.c_str(), property.c_str(), value.c_str()));
    });
  }
  return Guarded([&] {
    auto service = WebService();
    auto siteObject = Site(*service, site);
    std::unique_ptr<IIisObject> folderObject;
    IIisObject& target = Target(*siteObject, siteLevel, folderObject, folder);
    // The value goes in as text whatever the property's type, and takes effect with the SetInfo
    // that follows.
    target.Put(property, value);
    target.SetInfo();
    return true;
  });
}

bool CreateWebSite(const TWebSiteSettings& s) {
  if (IisWrapperAvailable()) {
    using TFn = BYTE(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, int32_t, BYTE, BYTE, BYTE, BYTE, BYTE,
                              BYTE, int32_t, int32_t);
    return WithWrapperExport<TFn>(false, "CreateIISSiteW", false, [&](TFn fn) {
      // The arguments must match the order and widths in TFn exactly, because nothing checks them
      // against the DLL. Flags travel as single bytes. WrapperFlag is used on this route only.
      return Byte(fn(s.Name.c_str(), s.Index.c_str(), s.Address.c_str(), s.HostHeader.c_str(), s.Port.c_str(),
                     s.SecurePort.c_str(), s.ConnectionTimeout, s.KeepAlive, s.Logging, s.EnableAsp, s.AllowExecutables,
                     s.Unlimited, s.WrapperFlag, s.MaxConnections, s.ServerSize));
    });
  }
  return AdsiCreateWebSite(s);
}

bool CreateVirtualDirectory(const TVirtualFolderSettings& s) {
  if (IisWrapperAvailable()) {
    using TFn = BYTE(WINAPI*)(LPCWSTR, int32_t, LPCWSTR, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE, int32_t, int32_t, BYTE, LPCWSTR,
                              LPCWSTR, BYTE, BYTE, BYTE, LPCWSTR, LPCWSTR, int32_t);
    return WithWrapperExport<TFn>(false, "CreateIISSiteFolderW", false, [&](TFn fn) {
      // Same rule for the argument order as in CreateWebSite. AspNetCode is passed to the DLL
      // only; the automation route does not read it.
      return Byte(fn(s.Name.c_str(), s.Site, s.Path.c_str(), s.ScriptSource, s.Read, s.Write, s.Browse, s.LogVisits, s.Index,
                     s.Protection, s.Execute, s.DefaultDocEnabled, s.DefaultDocs.c_str(), s.Footer.c_str(), s.Anonymous,
                     s.Integrated, s.Basic, s.MimeMaps.c_str(), s.AppPool.c_str(), s.AspNetCode));
    });
  }
  return AdsiCreateVirtualDirectory(s);
}

bool DeleteVirtualDirectory(int32_t site, const std::wstring& name) {
  if (IisWrapperAvailable()) {
    using TFn = BYTE(WINAPI*)(int32_t, LPCWSTR);
    return WithWrapperExport<TFn>(false, "DeleteIISSiteFolderW", false,
                                  [&](TFn fn) { return Byte(fn(site, name.c_str())); });
  }
  return Guarded([&] {
    auto service = WebService();
    // An empty name resolves to "Root", which is the root folder of the site.
    Site(*service, site)->Delete(kFolderClass, FolderPath(name));
    return true;
  });
}

bool DeleteWebSite(int32_t site) {
  if (IisWrapperAvailable()) {
    using TFn = BYTE(WINAPI*)(int32_t);
    // Exports that take or return text end in W, the others do not. GetProcAddress needs the exact
    // name, upper and lower case included.
    return WithWrapperExport<TFn>(false, "DeleteIISSite", false, [&](TFn fn) { return Byte(fn(site)); });
  }
  return Guarded([&] {
    WebService()->Delete(kSiteClass, std::to_wstring(site));
    return true;
  });
}

bool ControlWebSite(int32_t site, int32_t action) {
  if (IisWrapperAvailable()) {
    using TFn = BYTE(WINAPI*)(int32_t, int32_t);
    return WithWrapperExport<TFn>(false, "ControlIISSite", false, [&](TFn fn) { return Byte(fn(site, action)); });
  }
  // The range check protects the index into kMethods below, and a state of -1 means the site could
  // not be read. On the wrapper route the action is passed on unchecked.
  if (action < 0 || action > 3 || GetWebSiteState(site) == -1) return false;
  return Guarded([&] {
    auto service = WebService();
    auto siteObject = Site(*service, site);
    // Pausing and continuing act on a running site.
    if (action >= 2) siteObject->Call(L"Start", {});
    constexpr const wchar_t* kMethods[] = {L"Start", L"Stop", L"Pause", L"Continue"};
    siteObject->Call(kMethods[action], {});
    return true;
  });
}

int32_t GetWebSiteState(int32_t site) {
  if (IisWrapperAvailable()) {
    using TFn = void(WINAPI*)(int32_t, int32_t*);
    // The export answers through the pointer, so -1 remains as the result if the DLL or the export
    // is missing.
    int32_t state = -1;
    WithWrapperExport<TFn>(false, "GetIISSiteState", 0, [&](TFn fn) { return fn(site, &state), 0; });
    return state;
  }
  return AdsiState(site);
}

// Returns 0 when no site has the name. On the automation route the comparison is exact, upper and
// lower case included, and the first match ends the search.
int32_t FindWebSiteIndex(const std::wstring& name) {
  if (IisWrapperAvailable()) {
    using TFn = void(WINAPI*)(LPCWSTR, int32_t*);
    int32_t index = 0;
    WithWrapperExport<TFn>(false, "GetIISSiteIndexW", 0, [&](TFn fn) { return fn(name.c_str(), &index), 0; });
    return index;
  }
  int32_t index = 0;
  VisitSites([&](IIisObject& site) {
    if (site.Get(L"ServerComment") != name) return true;
    // In the metabase a site's Name is its number, such as "3", while the name people see is in
    // ServerComment.
    if (!TryStrToInt32(site.Get(L"Name"), index)) index = 0;
    return false;
  });
  return index;
}

// On both routes -1 means that no number could be found.
int32_t FindFreeWebSiteIndex() {
  if (IisWrapperAvailable()) {
    using TFn = void(WINAPI*)(int32_t*);
    int32_t index = -1;
    WithWrapperExport<TFn>(false, "GetIISUniqueAccountID", 0, [&](TFn fn) { return fn(&index), 0; });
    return index;
  }
  return AdsiFreeIndex();
}

bool GetAnonymousWebUser(std::wstring& user) {
  user.clear();
  if (IisWrapperAvailable()) {
    user = WrapperText("GetIISAnonUserW");
    return !user.empty();
  }
  // A new site shows the account IIS gives new sites; it goes again at once.
  const int32_t index = AdsiFreeIndex();
  // Without a free number there is nowhere to put the temporary site, so nothing is created.
  if (index < 0) return false;
  return Guarded([&] {
    auto service = WebService();
    auto site = service->Create(kSiteClass, std::to_wstring(index));
    // The site has to be stored before the account is read, so that it exists in IIS with its
    // inherited settings.
    site->SetInfo();
    try {
      user = site->Get(L"AnonymousUserName");
    } catch (...) {
      // The temporary site must go on this path too. The rethrow then lets Guarded turn the failed
      // read into false.
      service->Delete(kSiteClass, std::to_wstring(index));
      throw;
    }
    service->Delete(kSiteClass, std::to_wstring(index));
    return true;
  });
}
