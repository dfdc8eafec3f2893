#include "system/WebDownload.h"

#include <objbase.h>
#include <urlmon.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemLibrary.h"
#include "foundation/TestHooks.h"
#include "foundation/VariableManager.h"
#include "system/CodeSignature.h"

namespace {

constexpr const wchar_t* kWinInet = L"wininet.dll";
constexpr const wchar_t* kUrlMon = L"urlmon.dll";
constexpr const wchar_t* kInternetSettingsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kReceiveTimeoutValue = L"ReceiveTimeout";
constexpr const wchar_t* kSslCacheValue = L"DisableCachingOfSSLPages";
// What a missing ReceiveTimeout means to the download service.
constexpr DWORD kDefaultReceiveTimeout = 2147483647;
constexpr ULONG kLastBindStatus = 33;
// Not named by every SDK's wininet.h.
constexpr DWORD kStatusRangeNotSatisfiable = 416;
constexpr DWORD kStatusPermanentRedirect = 308;
constexpr ULONG kStatusTransferring = 5;
constexpr ULONG kStatusCacheFileName = 14;
// The body goes to the disk in blocks this big, several in flight, so that a
// fast transfer pays for few writes and never waits for the disk.
constexpr DWORD kBodyBlock = 1024 * 1024;
constexpr size_t kBodyBlocksInFlight = 4;
// One read waits for at most this much of the body: a slow server still
// lets the progress (and a cancel) through often.
constexpr DWORD kBodyRead = 64 * 1024;
// Progress goes out at most this often: the numbers change faster than anyone
// can read them, and each report takes the variable store's lock.
constexpr ULONGLONG kProgressIntervalMs = 100;
// Status codes that mean "this server does not do HEAD": the GET alone decides.
constexpr DWORD kHeadRefused[] = {HTTP_STATUS_BAD_REQUEST, HTTP_STATUS_BAD_METHOD, HTTP_STATUS_NOT_SUPPORTED};
constexpr const wchar_t* kPluginProgressMarker = L"$QUIL$";

std::wstring ThousandsSeparator() {
  wchar_t buffer[8] = {};
  int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buffer, static_cast<int>(std::size(buffer)));
  return n > 1 ? std::wstring(buffer, n - 1) : std::wstring(L",");
}

std::wstring Trim(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

bool ParseUInt64(const std::wstring& text, uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + uint64_t(c - L'0');
  }
  return true;
}

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool StartsWithText(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// ---- WinINet, bound at run time ----------------------------------------------
// WinINet reads a big body straight into the caller's buffer, where Wine's
// WinHTTP takes it from the socket in small pieces: a local transfer runs
// several times faster.

struct TWinInet {
  decltype(&InternetOpenW) Open = nullptr;
  decltype(&InternetConnectW) Connect = nullptr;
  decltype(&HttpOpenRequestW) OpenRequest = nullptr;
  decltype(&HttpSendRequestW) SendRequest = nullptr;
  decltype(&HttpQueryInfoW) QueryInfo = nullptr;
  decltype(&InternetReadFile) ReadFile = nullptr;
  decltype(&InternetCloseHandle) CloseHandle = nullptr;
  decltype(&InternetSetOptionW) SetOption = nullptr;
  decltype(&InternetCrackUrlW) CrackUrl = nullptr;
  decltype(&InternetCombineUrlW) CombineUrl = nullptr;

  bool Bind() {
    if (Open) return true;
#define VEK_BIND(member, name) member = SystemProc<decltype(member)>(kWinInet, name)
    VEK_BIND(Connect, "InternetConnectW");
    VEK_BIND(OpenRequest, "HttpOpenRequestW");
    VEK_BIND(SendRequest, "HttpSendRequestW");
    VEK_BIND(QueryInfo, "HttpQueryInfoW");
    VEK_BIND(ReadFile, "InternetReadFile");
    VEK_BIND(CloseHandle, "InternetCloseHandle");
    VEK_BIND(SetOption, "InternetSetOptionW");
    VEK_BIND(CrackUrl, "InternetCrackUrlW");
    VEK_BIND(CombineUrl, "InternetCombineUrlW");
#undef VEK_BIND
    bool all = Connect && OpenRequest && SendRequest && QueryInfo && ReadFile && CloseHandle && SetOption &&
               CrackUrl && CombineUrl;
    if (all) Open = SystemProc<decltype(Open)>(kWinInet, "InternetOpenW");
    return Open != nullptr;
  }
};

// The exports of wininet.dll, which the process loads once and keeps: the
// process's, not a run's.
TWinInet& WinInet() {
  static TWinInet api;
  return api;
}

class TInternetHandle {
public:
  TInternetHandle() = default;
  explicit TInternetHandle(HINTERNET handle) : handle_(handle) {}
  ~TInternetHandle() {
    if (handle_) WinInet().CloseHandle(handle_);
  }
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;
  TInternetHandle& operator=(TInternetHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  HINTERNET Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

private:
  HINTERNET handle_ = nullptr;
};

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinInet().QueryInfo(request, info, nullptr, &size, nullptr);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinInet().QueryInfo(request, info, value.data(), &size, nullptr)) return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

DWORD StatusCode(HINTERNET request) {
  DWORD status = 0, size = sizeof(status);
  if (!WinInet().QueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
    return 0;
  return status;
}

std::optional<uint64_t> ContentLength(HINTERNET request) {
  std::optional<std::wstring> text = QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH);
  if (!text) return std::nullopt;
  uint64_t value = 0;
  if (!ParseUInt64(Trim(*text), value)) return std::nullopt;
  return value;
}

bool IsRedirect(DWORD status) {
  return status == HTTP_STATUS_MOVED || status == HTTP_STATUS_REDIRECT || status == HTTP_STATUS_REDIRECT_METHOD ||
         status == HTTP_STATUS_REDIRECT_KEEP_VERB || status == kStatusPermanentRedirect;
}

struct TUrlParts {
  std::wstring Host, Path;
  INTERNET_PORT Port = 0;
  bool Secure = false;
};

bool CrackUrl(const std::wstring& url, TUrlParts& parts) {
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof(c);
  c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinInet().CrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &c) || !c.lpszHostName) return false;
  if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) return false;
  parts.Host.assign(c.lpszHostName, c.dwHostNameLength);
  parts.Path = c.lpszUrlPath ? std::wstring(c.lpszUrlPath, c.dwUrlPathLength) : std::wstring();
  if (c.lpszExtraInfo) parts.Path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (parts.Path.empty()) parts.Path = L"/";
  parts.Port = c.nPort;
  parts.Secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  return !parts.Host.empty();
}

std::wstring CombinedUrl(const std::wstring& base, const std::wstring& relative) {
  DWORD size = 0;
  WinInet().CombineUrl(base.c_str(), relative.c_str(), nullptr, &size, ICU_NO_ENCODE);
  if (size == 0) return std::wstring();
  std::wstring combined(size + 1, L'\0');
  if (!WinInet().CombineUrl(base.c_str(), relative.c_str(), combined.data(), &size, ICU_NO_ENCODE))
    return std::wstring();
  combined.resize(size);
  return combined;
}

// WinINet hands a connection's time-outs to its requests, but not always
// the session's to its connections: each level gets them.
void SetTimeouts(HINTERNET handle) {
  DWORD timeout = HttpTimeoutMs();
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
    WinInet().SetOption(handle, option, &timeout, sizeof(timeout));
}

// One HTTP session for one URL: the request shape, the proxy and the
// credentials, which belong to this session's handles and nowhere else.
class THttpSession {
public:
  THttpSession(const TDownloadRequest& request) : proxy_(request.Proxy) {
    url_ = request.Url;
    ParseUrlCredentials(url_, user_, password_);
  }

  bool Open() {
    std::wstring proxy;
    if (!proxy_.Server.empty()) proxy = proxy_.Server + L":" + (proxy_.Port.empty() ? L"80" : proxy_.Port);
    // An empty bypass list: every host goes through the proxy given, local ones too.
    session_ = TInternetHandle(WinInet().Open(kHttpAgent,
                                              proxy.empty() ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY,
                                              proxy.empty() ? nullptr : proxy.c_str(), proxy.empty() ? nullptr : L"",
                                              0));
    if (!session_) return false;
    SetTimeouts(session_.Get());
    return true;
  }

  // Sends VERB with the extra HEADERS and waits for the answer's headers,
  // following at most kHttpMaxRedirects redirects. Credentials are answered
  // by the session when a server or proxy asks for them, and only to the
  // origin the URL named them for.
  bool Send(const wchar_t* verb, const std::wstring& headers, TInternetHandle& request) {
    static const wchar_t* accept[] = {L"image/gif", L"image/x-xbitmap", L"image/jpeg", L"image/pjpeg", L"*/*",
                                      nullptr};
    std::wstring url = url_, user = user_, password = password_;
    for (int redirects = 0;; ++redirects) {
      TUrlParts parts;
      if (!CrackUrl(url, parts)) return false;
      // A connection takes its requests with it when closed: the old request goes first.
      request = TInternetHandle();
      connection_ = TInternetHandle(WinInet().Connect(session_.Get(), parts.Host.c_str(), parts.Port,
                                                      user.empty() ? nullptr : user.c_str(),
                                                      user.empty() ? nullptr : password.c_str(),
                                                      INTERNET_SERVICE_HTTP, 0, 0));
      if (!connection_) return false;
      SetTimeouts(connection_.Get());
      DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT |
                    INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | (parts.Secure ? INTERNET_FLAG_SECURE : 0);
      request = TInternetHandle(WinInet().OpenRequest(connection_.Get(), verb, parts.Path.c_str(), kHttpVersion,
                                                      nullptr, accept, flags, 0));
      if (!request) return false;
      SetTimeouts(request.Get());
      if (!proxy_.User.empty()) {
        SetText(request.Get(), INTERNET_OPTION_PROXY_USERNAME, proxy_.User);
        SetText(request.Get(), INTERNET_OPTION_PROXY_PASSWORD, proxy_.Password);
      }
      if (!WinInet().SendRequest(request.Get(), headers.empty() ? nullptr : headers.c_str(),
                                 headers.empty() ? 0 : static_cast<DWORD>(-1), nullptr, 0))
        return false;
      if (!IsRedirect(StatusCode(request.Get()))) return true;
      std::optional<std::wstring> location = QueryHeader(request.Get(), HTTP_QUERY_LOCATION);
      if (!location || redirects >= kHttpMaxRedirects) return false;
      std::wstring next = CombinedUrl(url, *location);
      if (next.empty()) return false;
      switch (RedirectCredentials(url, next)) {
      case TRedirectCredentials::kRefuse: return false;
      case TRedirectCredentials::kDrop:
        // Once dropped they stay dropped, also on a way back.
        user.clear();
        password.clear();
        break;
      case TRedirectCredentials::kKeep: break;
      }
      url = next;
    }
  }

private:
  static void SetText(HINTERNET handle, DWORD option, const std::wstring& text) {
    WinInet().SetOption(handle, option, const_cast<wchar_t*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  }

  std::wstring url_, user_, password_;
  TProxySettings proxy_;
  TInternetHandle session_, connection_;
};

// A target file written from OFFSET on, everything behind it cut off.
class TTargetWriter {
public:
  bool Open(const std::wstring& path, uint64_t offset) {
    file_.Reset(CreateFileW(LongPathForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file_.Get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(file_.Get());
  }
  bool Write(const char* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file_.Get(), data, size, &written, nullptr) && written == size;
  }

private:
  TUniqueHandle file_;
};

uint64_t ExistingFileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(LongPathForm(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A temporary target for a download that names none, gone when the call ends.
class TTemporaryTarget {
public:
  explicit TTemporaryTarget(const std::wstring& target) : path_(target) {
    if (path_.empty()) {
      path_ = EngineTempFolder() + NewGuidText();
      owned_ = true;
    }
  }
  ~TTemporaryTarget() {
    if (owned_) DeleteFileW(path_.c_str());
  }
  const std::wstring& Path() const { return path_; }

private:
  std::wstring path_;
  bool owned_ = false;
};

// Writes the body on a thread of its own: the network is read while the last
// block goes to the disk. Blocks are filled by one thread, written by the
// other, in order.
class TBodyWriter : public TThread {
public:
  explicit TBodyWriter(TTargetWriter& target) : target_(target), blocks_(kBodyBlocksInFlight) {
    for (TBlock& block : blocks_) block.Data.reset(new char[kBodyBlock]);
  }
  ~TBodyWriter() override {
    try {
      Close();
    } catch (...) {
      // Only a failed wait on our own thread raises here: nothing is left to do.
    }
  }

  // The block to fill next, waiting while every block is queued for the
  // disk; nullptr once a write failed.
  char* Next() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return failed_ || queued_ < blocks_.size(); });
    return failed_ ? nullptr : blocks_[filling_].Data.get();
  }
  // Queues the first SIZE bytes of the block Next gave.
  void Queue(DWORD size) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      blocks_[filling_].Size = size;
      filling_ = (filling_ + 1) % blocks_.size();
      ++queued_;
    }
    changed_.notify_all();
  }
  // Waits until every queued block is written; FALSE when a write failed.
  bool Close() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      closing_ = true;
    }
    changed_.notify_all();
    WaitFor();
    return !failed_;
  }

protected:
  void Execute() override {
    size_t writing = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return queued_ > 0 || closing_; });
        if (queued_ == 0) return;
      }
      // The filling side never touches a queued block: it is written unlocked.
      const TBlock& block = blocks_[writing];
      bool written = target_.Write(block.Data.get(), block.Size);
      {
        std::lock_guard<std::mutex> lock(lock_);
        --queued_;
        if (!written) failed_ = true;
      }
      changed_.notify_all();
      if (!written) return;
      writing = (writing + 1) % blocks_.size();
    }
  }

private:
  struct TBlock {
    std::unique_ptr<char[]> Data;
    DWORD Size = 0;
  };
  TTargetWriter& target_;
  std::vector<TBlock> blocks_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t filling_ = 0, queued_ = 0;
  bool closing_ = false, failed_ = false;
};

// Reads the body of REQUEST into TARGET; RECEIVED counts on from its start.
bool ReceiveBody(HINTERNET request, TTargetWriter& target, uint64_t& received, uint64_t total,
                 const TDownloadProgress& progress, const std::wstring& separator) {
  TBodyWriter writer(target);
  if (!writer.Start()) return false;
  ULONGLONG lastReport = 0;
  auto report = [&](bool last) {
    if (!progress) return true;
    ULONGLONG now = GetTickCount64();
    if (!last && now - lastReport < kProgressIntervalMs) return true;
    lastReport = now;
    return progress(DownloadPercentage(received, total), BytesReceivedText(received, total, separator));
  };
  for (;;) {
    char* block = writer.Next();
    if (!block) return false;
    DWORD filled = 0;
    enum { kMore, kComplete, kFailed } state = kMore;
    while (state == kMore && filled < kBodyBlock) {
      DWORD read = 0;
      if (!WinInet().ReadFile(request, block + filled, std::min(kBodyRead, kBodyBlock - filled), &read)) {
        state = kFailed;
      } else if (read == 0) {
        state = kComplete;
      } else {
        filled += read;
        received += read;
        if (!report(false)) state = kFailed;
      }
    }
    // What arrived is kept before a failure too: a resume starts behind it.
    writer.Queue(filled);
    if (state == kFailed) {
      writer.Close();
      return false;
    }
    if (state == kComplete) return writer.Close() && report(true);
  }
}

// ---- Internet Settings of the moniker route ------------------------------------

bool ReadDword(HKEY key, const wchar_t* name, DWORD& value) {
  DWORD size = sizeof(value), type = 0;
  return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD;
}

void WriteDword(HKEY key, const wchar_t* name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

void ChangeInternetSettings(int receiveTimeoutSeconds) {
  TInternetSettingsBackup& backup = InternetSettingsBackup();
  std::lock_guard<std::mutex> lock(backup.Lock);
  TUniqueKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      nullptr, key.Out(), nullptr) != ERROR_SUCCESS)
    return;
  if (receiveTimeoutSeconds != 0 && !backup.Timeout.Changed) {
    DWORD old = kDefaultReceiveTimeout;
    backup.Timeout.Existed = ReadDword(key.Get(), kReceiveTimeoutValue, old);
    backup.Timeout.Value = old;
    backup.Timeout.Changed = true;
    WriteDword(key.Get(), kReceiveTimeoutValue, static_cast<DWORD>(receiveTimeoutSeconds) * 1000);
  }
  DWORD ssl = 0;
  if (!backup.SslCache.Changed && ReadDword(key.Get(), kSslCacheValue, ssl) && ssl != 0) {
    backup.SslCache = {true, true, ssl};
    WriteDword(key.Get(), kSslCacheValue, 0);
  }
}

// ---- the moniker route ---------------------------------------------------------

using TUrlDownloadToCacheFileW = HRESULT(WINAPI*)(LPUNKNOWN, LPCWSTR, LPWSTR, DWORD, DWORD, LPBINDSTATUSCALLBACK);

// Forgets the service's copy of URL, so that no later download of it is
// answered from the cache with the same broken body.
void DropCachedCopy(const std::wstring& url, const std::wstring& cacheFile) {
  if (auto drop = SystemProc<decltype(&DeleteUrlCacheEntryW)>(kWinInet, "DeleteUrlCacheEntryW")) drop(url.c_str());
  DeleteFileW(cacheFile.c_str());
  if (SameText(DownloadState().LastCacheFile, cacheFile)) DownloadState().LastCacheFile.clear();
}
using TUrlDownloadToFileW = HRESULT(WINAPI*)(LPUNKNOWN, LPCWSTR, LPCWSTR, DWORD, LPBINDSTATUSCALLBACK);

// The content length an answer's header lines announce; none when they name
// none or one that is not a number.
std::optional<uint64_t> AnnouncedLength(const std::wstring& headers) {
  static const std::wstring kName = L"content-length:";
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = headers.size();
    std::wstring line = headers.substr(start, end - start);
    if (StartsWithText(line, kName)) {
      uint64_t value = 0;
      if (ParseUInt64(Trim(line.substr(kName.size())), value)) return value;
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The bind callback of one moniker download. It hands the URL's credentials
// to this one binding through IAuthenticate, and only while the binding
// stays on the URL's own origin.
// It also hears the HTTP status and the announced length: a service that
// hands over an error page or a cut body as a finished download must not
// pass it off as the block. It counts redirects and requests, which the
// service itself does not bound, and keeps what the stall watchdog needs.
class TUrlCallback : public IBindStatusCallback, public IAuthenticate, public IHttpNegotiate {
public:
  TUrlCallback(const TDownloadRequest& request, std::wstring url, std::wstring user, std::wstring password)
      : request_(request), url_(std::move(url)), user_(std::move(user)), password_(std::move(password)),
        separator_(ThousandsSeparator()) {}
  ~TUrlCallback() { Finish(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBindStatusCallback)) {
      *out = static_cast<IBindStatusCallback*>(this);
    } else if (IsEqualIID(riid, IID_IAuthenticate) && !user_.empty()) {
      *out = static_cast<IAuthenticate*>(this);
    } else if (IsEqualIID(riid, IID_IHttpNegotiate)) {
      *out = static_cast<IHttpNegotiate*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; } // lives on the caller's stack

  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding* binding) override {
    Touch();
    std::lock_guard<std::mutex> lock(lock_);
    if (binding && !binding_ && !finished_) {
      binding->AddRef();
      binding_ = binding;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG maximum, ULONG status, LPCWSTR text) override {
    Touch();
    std::wstring extra = text ? text : L"";
    if (status == kStatusCacheFileName) {
      DownloadState().LastCacheFile = extra;
      std::lock_guard<std::mutex> lock(lock_);
      cacheFile_ = extra;
    }
    if (status == BINDSTATUS_REDIRECTING && !FollowRedirect(extra)) return E_ABORT;
    if (status == BINDSTATUS_SENDINGREQUEST && ++requests_ > kMonikerMaxRequests) {
      refused_ = true;
      return E_ABORT;
    }
    if ((status == BINDSTATUS_DOWNLOADINGDATA || status == BINDSTATUS_ENDDOWNLOADDATA) && maximum != 0)
      progressMaximum_ = maximum;
    if (!request_.Progress) return S_OK;
    std::wstring shown = MonikerProgressText(status, extra, progress, maximum, separator_);
    return request_.Progress(DownloadPercentage(progress, maximum), shown) ? S_OK : E_ABORT;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override {
    Touch();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) override {
    *window = nullptr;
    *user = nullptr;
    *password = nullptr;
    if (!credentialsAllowed_) return E_ACCESSDENIED;
    *user = CoTaskCopy(user_);
    *password = CoTaskCopy(password_);
    return (*user && *password) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) override {
    if (additional) *additional = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD status, LPCWSTR headers, LPCWSTR, LPWSTR* additional) override {
    Touch();
    if (additional) *additional = nullptr;
    status_ = status;
    announced_ = headers ? AnnouncedLength(headers) : std::nullopt;
    return status >= HTTP_STATUS_BAD_REQUEST ? E_ABORT : S_OK;
  }

  // The last HTTP status the service reported (0: none).
  DWORD Status() const { return status_; }
  // The body's length as announced (0: unknown).
  uint64_t Announced() const { return announced_.value_or(progressMaximum_); }
  // A redirect or request over the limits, or a refused redirect, ended the binding.
  bool Refused() const { return refused_; }

  // Grows while the binding shows any sign of life: a report or a growing
  // cache file (the service reports nothing while it reads a body).
  uint64_t Activity() const {
    std::wstring cacheFile;
    {
      std::lock_guard<std::mutex> lock(lock_);
      cacheFile = cacheFile_;
    }
    return activity_.load() + (cacheFile.empty() ? 0 : ExistingFileSize(cacheFile));
  }
  // Ends the binding from the watchdog's thread.
  void Abort() {
    std::lock_guard<std::mutex> lock(lock_);
    if (binding_ && !finished_) binding_->Abort();
  }
  // The binding is over: the watchdog has nothing more to abort.
  void Finish() {
    std::lock_guard<std::mutex> lock(lock_);
    finished_ = true;
    if (binding_) binding_->Release();
    binding_ = nullptr;
  }

private:
  static LPWSTR CoTaskCopy(const std::wstring& text) {
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
  }

  void Touch() { activity_.fetch_add(1); }

  bool FollowRedirect(const std::wstring& target) {
    std::wstring next = CombinedUrl(url_, target);
    TRedirectCredentials rule = next.empty() ? TRedirectCredentials::kRefuse : RedirectCredentials(url_, next);
    if (++redirects_ > kHttpMaxRedirects || rule == TRedirectCredentials::kRefuse) {
      refused_ = true;
      return false;
    }
    if (rule == TRedirectCredentials::kDrop) credentialsAllowed_ = false;
    url_ = next;
    return true;
  }

  const TDownloadRequest& request_;
  std::wstring url_;
  std::wstring user_, password_;
  bool credentialsAllowed_ = true;
  std::wstring separator_;
  ULONG refs_ = 1;
  DWORD status_ = 0;
  std::optional<uint64_t> announced_;
  uint64_t progressMaximum_ = 0;
  int redirects_ = 0, requests_ = 0;
  bool refused_ = false;
  std::atomic<uint64_t> activity_{0};
  mutable std::mutex lock_;
  IBinding* binding_ = nullptr;
  bool finished_ = false;
  std::wstring cacheFile_;
};

// Aborts a moniker binding that shows no sign of life for a while. The
// download service blocks its caller for the whole transfer and does not
// honour its receive time-out everywhere: without this a stalled mirror
// would hold the run until the server hangs up.
class TBindingWatchdog : public TThread {
public:
  TBindingWatchdog(TUrlCallback& callback, DWORD stallMs)
      : callback_(callback), stallMs_(stallMs), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~TBindingWatchdog() override { Stop(); }

  void Stop() {
    if (stop_) SetEvent(stop_.Get());
    if (Handle()) WaitFor();
  }

protected:
  void Execute() override {
    uint64_t seen = callback_.Activity(), changed = GetTickCount64();
    while (WaitForSingleObject(stop_.Get(), kLookIntervalMs) == WAIT_TIMEOUT) {
      uint64_t now = GetTickCount64(), activity = callback_.Activity();
      if (activity != seen) {
        seen = activity;
        changed = now;
      } else if (now - changed >= stallMs_) {
        callback_.Abort();
        return;
      }
    }
  }

private:
  // How often the watchdog looks: small against any time-out.
  static constexpr DWORD kLookIntervalMs = 250;
  TUrlCallback& callback_;
  DWORD stallMs_;
  TUniqueHandle stop_;
};

// ---- plug-ins --------------------------------------------------------------------

using TPluginProgress = int(WINAPI*)(int percentage, const wchar_t* text);
using TRunTimeDownloadW = int(WINAPI*)(HWND owner, const wchar_t* url, const wchar_t* target,
                                       const wchar_t* proxyServer, const wchar_t* proxyPort,
                                       const wchar_t* proxyUser, const wchar_t* proxyPassword,
                                       const wchar_t* parameters, BOOL resume, TPluginProgress progress);

// The plug-in calls back without context: the one running download is kept here.
thread_local const TDownloadProgress* tPluginProgress = nullptr;

int WINAPI PluginProgressThunk(int percentage, const wchar_t* text) {
  if (!tPluginProgress || !*tPluginProgress) return 1;
  return (*tPluginProgress)(percentage, text ? text : L"") ? 1 : 0;
}

} // namespace

// ---- texts --------------------------------------------------------------------------

bool ParseUrlCredentials(std::wstring& url, std::wstring& user, std::wstring& password) {
  user.clear();
  password.clear();
  size_t schemeEnd;
  if (StartsWithText(url, L"http://"))
    schemeEnd = 7;
  else if (StartsWithText(url, L"https://"))
    schemeEnd = 8;
  else
    return false;
  std::wstring rest = url.substr(schemeEnd);
  size_t colon = rest.find(L':'), at = rest.find(L'@'), slash = rest.find(L'/');
  if (colon == std::wstring::npos || at == std::wstring::npos || slash == std::wstring::npos) return false;
  if (!(colon < at && at < slash)) return false;
  user = rest.substr(0, colon);
  password = rest.substr(colon + 1, at - colon - 1);
  url = url.substr(0, schemeEnd) + rest.substr(at + 1);
  return true;
}

std::wstring GroupThousands(uint64_t value, const std::wstring& separator) {
  std::wstring digits = std::to_wstring(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::wstring GroupThousands(uint64_t value) { return GroupThousands(value, ThousandsSeparator()); }

int DownloadPercentage(uint64_t received, uint64_t total) {
  if (total == 0) return 1;
  // In floating point: RECEIVED * 100 would overflow for the largest sizes.
  uint64_t percentage = received >= total ? 101 : static_cast<uint64_t>(static_cast<long double>(received) * 100 / total) + 1;
  return static_cast<int>(std::min<uint64_t>(percentage, 100));
}

std::wstring BytesReceivedText(uint64_t received, uint64_t total, const std::wstring& separator) {
  std::wstring text = GroupThousands(received, separator) + L" " + EngineMessage(emBytesReceived);
  if (total != 0)
    text += L", " + std::to_wstring(DownloadPercentage(received, total)) + EngineMessage(emPercentComplete);
  return text;
}

std::wstring MonikerProgressText(ULONG status, const std::wstring& extra, uint64_t position, uint64_t maximum,
                                 const std::wstring& separator) {
  if (status > kLastBindStatus) status = 0;
  std::wstring statusText = status == 0 ? std::wstring() : EngineMessage(emDownloadStatusFirst + int(status));
  if (status == kStatusTransferring) return BytesReceivedText(position, maximum, separator);
  if (statusText.empty()) return extra;
  return extra.empty() ? statusText : statusText + L" " + extra;
}

uint64_t ResumeOffset(bool resume, uint64_t existingSize) {
  return resume && existingSize > kResumeOverlap ? existingSize - kResumeOverlap : 0;
}

bool ParseContentRange(const std::wstring& value, uint64_t& first, uint64_t& total) {
  std::wstring text = Trim(value);
  if (!StartsWithText(text, L"bytes ")) return false;
  text = Trim(text.substr(6));
  size_t dash = text.find(L'-'), slash = text.find(L'/');
  if (dash == std::wstring::npos || slash == std::wstring::npos || dash > slash) return false;
  uint64_t last = 0;
  if (!ParseUInt64(text.substr(0, dash), first) || !ParseUInt64(text.substr(dash + 1, slash - dash - 1), last) ||
      last < first)
    return false;
  std::wstring totalText = text.substr(slash + 1);
  if (totalText == L"*") {
    total = 0;
    return true;
  }
  return ParseUInt64(totalText, total) && total > last;
}


DWORD HttpTimeoutMs() {
  uint64_t value = 0;
  std::optional<std::wstring> hook = TestHookValue(kTestHookHttpTimeout);
  if (hook && ParseUInt64(*hook, value) && value > 0 && value < kHttpTimeoutMs) return static_cast<DWORD>(value);
  return kHttpTimeoutMs;
}

DWORD MonikerStallMs(int receiveTimeoutSeconds) {
  constexpr int kLongest = static_cast<int>((MAXDWORD - kMonikerStallGraceMs) / 1000);
  if (receiveTimeoutSeconds <= 0) return HttpTimeoutMs();
  return static_cast<DWORD>(std::min(receiveTimeoutSeconds, kLongest)) * 1000 + kMonikerStallGraceMs;
}

TRedirectCredentials RedirectCredentials(const std::wstring& from, const std::wstring& to) {
  TUrlParts before, after;
  if (!WinInet().Bind() || !CrackUrl(from, before) || !CrackUrl(to, after)) return TRedirectCredentials::kRefuse;
  if (before.Secure && !after.Secure) return TRedirectCredentials::kRefuse;
  bool sameOrigin = before.Secure == after.Secure && before.Port == after.Port && SameText(before.Host, after.Host);
  return sameOrigin ? TRedirectCredentials::kKeep : TRedirectCredentials::kDrop;
}

// ---- HTTP -----------------------------------------------------------------------------

bool HttpDownloadWithResume(const TDownloadRequest& request) {
  if (!WinInet().Bind()) return false;
  TTemporaryTarget target(request.TargetFile);
  THttpSession session(request);
  if (!session.Open()) return false;
  const std::wstring separator = ThousandsSeparator();

  TInternetHandle head;
  if (session.Send(L"HEAD", L"", head)) {
    DWORD status = StatusCode(head.Get());
    bool refused = std::find(std::begin(kHeadRefused), std::end(kHeadRefused), status) != std::end(kHeadRefused);
    if (status >= HTTP_STATUS_BAD_REQUEST && !refused) return false;
  }
  head = TInternetHandle();

  uint64_t offset = ResumeOffset(request.Resume, ExistingFileSize(target.Path()));
  for (;;) {
    std::wstring headers;
    if (offset > 0) headers = L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
    TInternetHandle get;
    if (!session.Send(L"GET", headers, get)) return false;
    DWORD status = StatusCode(get.Get());
    std::optional<uint64_t> length = ContentLength(get.Get());
    uint64_t start = 0, total = 0;
    if (offset > 0 && status == HTTP_STATUS_PARTIAL_CONTENT) {
      uint64_t first = 0, rangeTotal = 0;
      std::optional<std::wstring> range = QueryHeader(get.Get(), HTTP_QUERY_CONTENT_RANGE);
      if (!range || !ParseContentRange(*range, first, rangeTotal) || first != offset) {
        // A range we did not ask for: appending it would splice two files.
        offset = 0;
        continue;
      }
      start = offset;
      total = rangeTotal ? rangeTotal : (length ? offset + *length : 0);
    } else if (offset > 0 && status == kStatusRangeNotSatisfiable) {
      offset = 0; // the file on the server changed: start over
      continue;
    } else if (status == HTTP_STATUS_OK) {
      total = length.value_or(0); // a server that ignored the range sends the whole file
    } else {
      return false;
    }
    TTargetWriter writer;
    if (!writer.Open(target.Path(), start)) return false;
    uint64_t received = start;
    if (!ReceiveBody(get.Get(), writer, received, total, request.Progress, separator)) return false;
    return total == 0 || received == total;
  }
}

// ---- the moniker route --------------------------------------------------------------------

void RestoreInternetSettings() {
  TInternetSettingsBackup& backup = InternetSettingsBackup();
  std::lock_guard<std::mutex> lock(backup.Lock);
  if (!backup.Timeout.Changed && !backup.SslCache.Changed) return;
  TUniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_SET_VALUE, key.Out()) != ERROR_SUCCESS) return;
  if (backup.Timeout.Changed) {
    if (backup.Timeout.Existed)
      WriteDword(key.Get(), kReceiveTimeoutValue, backup.Timeout.Value);
    else
      RegDeleteValueW(key.Get(), kReceiveTimeoutValue);
  }
  if (backup.SslCache.Changed) WriteDword(key.Get(), kSslCacheValue, backup.SslCache.Value);
  backup.Timeout = {};
  backup.SslCache = {};
}

bool MonikerDownload(const TDownloadRequest& request, int receiveTimeoutSeconds, bool& available) {
  struct TRestore {
    ~TRestore() { RestoreInternetSettings(); }
  } restore;
  ChangeInternetSettings(receiveTimeoutSeconds);
  available = true;
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct TLeave {
    HRESULT Com;
    ~TLeave() {
      if (SUCCEEDED(Com)) CoUninitialize();
    }
  } leave{com};
  UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  auto toCache = SystemProc<TUrlDownloadToCacheFileW>(kUrlMon, "URLDownloadToCacheFileW");
  auto toFile = SystemProc<TUrlDownloadToFileW>(kUrlMon, "URLDownloadToFileW");
  SetErrorMode(oldMode);
  if (!toCache || !toFile) {
    available = false;
    return false;
  }
  std::wstring url = request.Url, user, password;
  ParseUrlCredentials(url, user, password);
  TUrlCallback callback(request, url, user, password);
  wchar_t cacheName[MAX_PATH] = {};
  HRESULT result;
  {
    TBindingWatchdog watchdog(callback, MonikerStallMs(receiveTimeoutSeconds));
    watchdog.Start();
    result = toCache(nullptr, url.c_str(), cacheName, MAX_PATH, 0, &callback);
  }
  callback.Finish();
  if (result == E_OUTOFMEMORY) throw EEngineError(SystemErrorMessage(static_cast<DWORD>(result)));
  if (result != S_OK || callback.Refused() || callback.Status() >= HTTP_STATUS_BAD_REQUEST) return false;
  // The name the service reported while it ran may not be the file it kept: the returned one is.
  std::wstring cacheFile = cacheName;
  DownloadState().LastCacheFile = cacheFile;
  // The service takes a connection that ended early for the end of the body.
  uint64_t announced = callback.Announced();
  if (announced != 0 && ExistingFileSize(cacheFile) != announced) {
    DropCachedCopy(url, cacheFile);
    return false;
  }
  if (request.TargetFile.empty() || SameText(cacheFile, request.TargetFile)) return true;
  DeleteFileW(LongPathForm(request.TargetFile).c_str());
  ForceDirectoriesLong(FolderOf(request.TargetFile));
  return CopyFileW(cacheFile.c_str(), LongPathForm(request.TargetFile).c_str(), FALSE) != FALSE;
}

bool DownloadWithResume(const TDownloadRequest& request) {
  TDownloadState& state = DownloadState();
  if (TestHookValue(kTestHookDownloadRoute).value_or(L"") == L"http") state.MonikerSwitch = false;
  if (state.MonikerSwitch) {
    if (!request.Resume && !state.LastCacheFile.empty()) DeleteFileW(state.LastCacheFile.c_str());
    bool available = true;
    if (MonikerDownload(request, state.ReceiveTimeoutSeconds, available)) return true;
    if (available) return false;
    state.MonikerSwitch = false;
  }
  return HttpDownloadWithResume(request);
}

// ---- mirrors and the worker ------------------------------------------------------------------

std::vector<TMirrorAttempt> MirrorAttempts(const std::vector<std::wstring>& mirrors, bool plugin) {
  std::vector<TMirrorAttempt> attempts;
  if (plugin)
    for (const std::wstring& url : mirrors) attempts.push_back({url, true});
  for (const std::wstring& url : mirrors) attempts.push_back({url, false});
  return attempts;
}

std::vector<std::wstring> SplitMirrorList(const std::wstring& text) {
  std::vector<std::wstring> mirrors;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = Trim(text.substr(start, end - start));
    if (!line.empty()) mirrors.push_back(line);
    start = end + 1;
  }
  return mirrors;
}

TGrabMedia::TGrabMedia(TGrabMediaInputs inputs) : inputs_(std::move(inputs)) {
  transports_.BuiltIn = [](const TDownloadRequest& request) { return DownloadWithResume(request); };
  transports_.SignerAccepts = [](const std::wstring& file, const std::wstring& signer) {
    return IsFileSignatureTrusted(file) && IsFileSignedBy(file, signer);
  };
}

TGrabMedia::~TGrabMedia() {
  CancelAndJoin();
}

bool TGrabMedia::Progress(int percentage, const std::wstring& text, bool fromPlugin) {
  if (fromPlugin && text == kPluginProgressMarker) {
    int64_t maximum = 100, minimum = 0;
    uint64_t value = 0;
    if (ParseUInt64(GetVariable(L"QUIL_thMax"), value)) maximum = int64_t(value);
    if (ParseUInt64(GetVariable(L"QUIL_thMin"), value)) minimum = int64_t(value);
    return !Report(GetVariable(L"QUIL_thProgressText"), percentage, maximum, minimum);
  }
  bool stop = Report(inputs_.Title + L"\r" + text, percentage, 100, 0);
  if (inputs_.OwnerWindow) PostMessageW(inputs_.OwnerWindow, WM_NULL, 0, 0);
  return !stop;
}

void TGrabMedia::Execute() {
  success_ = false;
  if (inputs_.TargetFile.empty()) return;
  ForceDirectoriesLong(FolderOf(inputs_.TargetFile));

  TUniqueModule plugin;
  TRunTimeDownloadW pluginEntry = nullptr;
  if (!transports_.Plugin && !inputs_.PluginDll.empty()) {
    plugin.Reset(LoadLibraryExW(inputs_.PluginDll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (plugin)
      pluginEntry = reinterpret_cast<TRunTimeDownloadW>(
          reinterpret_cast<void*>(GetProcAddress(plugin.Get(), "RunTimeDownloadW")));
    if (!pluginEntry) plugin.Reset();
    else
      transports_.Plugin = [this, pluginEntry](const std::wstring& url, const TDownloadRequest& request) {
        tPluginProgress = &request.Progress;
        int result = pluginEntry(inputs_.OwnerWindow, url.c_str(), request.TargetFile.c_str(),
                                 request.Proxy.Server.c_str(), request.Proxy.Port.c_str(), request.Proxy.User.c_str(),
                                 request.Proxy.Password.c_str(), inputs_.PluginParameters.c_str(),
                                 request.Resume ? TRUE : FALSE, PluginProgressThunk);
        tPluginProgress = nullptr;
        return result == 0;
      };
  }

  for (const TMirrorAttempt& attempt : MirrorAttempts(inputs_.Mirrors, static_cast<bool>(transports_.Plugin))) {
    if (CancelRequested()) break;
    tried_.push_back(attempt);
    TDownloadRequest request;
    request.Url = attempt.Url;
    request.TargetFile = inputs_.TargetFile;
    request.Proxy = inputs_.Proxy;
    request.Resume = inputs_.Resume;
    const bool fromPlugin = attempt.Plugin;
    request.Progress = [this, fromPlugin](int percentage, const std::wstring& text) {
      return Progress(percentage, text, fromPlugin);
    };
    success_ = attempt.Plugin ? transports_.Plugin(attempt.Url, request) : transports_.BuiltIn(request);
    if (success_ && !inputs_.SignerName.empty()) {
      success_ = transports_.SignerAccepts(inputs_.TargetFile, inputs_.SignerName);
      if (!success_) DeleteFileW(LongPathForm(inputs_.TargetFile).c_str());
    }
    if (success_) break;
  }
  if (pluginEntry) transports_.Plugin = nullptr;
}
