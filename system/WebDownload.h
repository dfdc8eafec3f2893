#pragma once
// Downloads of web media blocks: mirrors tried in turn, a plug-in DLL or the
// built-in transports (the URL-moniker service, then HTTP with a byte-range
// resume), the signer test on the result, and the worker that runs it all.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Workers.h"

// Takes "user:password@" out of an http(s) URL; FALSE (URL unchanged) when
// the URL carries none.
bool ParseUrlCredentials(std::wstring& url, std::wstring& user, std::wstring& password);

// Decimal digits in groups of three with SEPARATOR between them.
std::wstring GroupThousands(uint64_t value, const std::wstring& separator);
// The same with the user's thousands separator.
std::wstring GroupThousands(uint64_t value);

// Percentage shown for RECEIVED of TOTAL bytes: 1 while the total is unknown,
// never above 100.
int DownloadPercentage(uint64_t received, uint64_t total);
// "1,234 bytes received" and, with a known total, ", 12% complete".
std::wstring BytesReceivedText(uint64_t received, uint64_t total, const std::wstring& separator);

// The text of a moniker progress report: the status text and the service's
// extra text; "Transferring data" becomes the byte count (STATUS above the
// known codes counts as 0).
std::wstring MonikerProgressText(ULONG status, const std::wstring& extra, uint64_t position, uint64_t maximum,
                                 const std::wstring& separator);

// Answers TRUE to go on; FALSE stops the transfer.
using TDownloadProgress = std::function<bool(int percentage, const std::wstring& text)>;

struct TProxySettings {
  std::wstring Server, Port, User, Password;
};

struct TDownloadRequest {
  std::wstring Url;
  std::wstring TargetFile; // empty: a temporary file, deleted at the end
  TProxySettings Proxy;
  bool Resume = false;
  TDownloadProgress Progress;
};

// HTTP request shape of the built-in client.
inline constexpr const wchar_t* kHttpAgent = L"Mozilla/3.0 (compatible)";
inline constexpr const wchar_t* kHttpVersion = L"HTTP/1.0";
inline constexpr int kHttpMaxRedirects = 5;
// The connect, the send and every receive of the HTTP client end after this
// long without an answer; the mirror then counts as failed.
inline constexpr DWORD kHttpTimeoutMs = 30000;
// The time-out in force: kHttpTimeoutMs, or in a test build the value of
// VEK_TEST_HTTP_TIMEOUT_MS (tests stall a server without waiting 30 s).
DWORD HttpTimeoutMs();

// A moniker download that shows no sign of life for this long past the
// receive time-out it was given is aborted: the service's own time-out goes
// first where it works. With no receive time-out, HttpTimeoutMs bounds it.
inline constexpr DWORD kMonikerStallGraceMs = 5000;
DWORD MonikerStallMs(int receiveTimeoutSeconds);
// Requests one moniker download may send: each hop of the redirect limit may
// be asked once more with credentials.
inline constexpr int kMonikerMaxRequests = 2 * (kHttpMaxRedirects + 1);

// What a redirect does with the user name and password a URL carried.
enum class TRedirectCredentials { kKeep, kDrop, kRefuse };
// A redirect from FROM to TO keeps the credentials while scheme, host and
// port stay the same and drops them for any other target; a redirect away
// from https to anything but https is refused, as is one whose target is not
// an http(s) URL.
TRedirectCredentials RedirectCredentials(const std::wstring& from, const std::wstring& to);
// A resume fetches this much of the broken copy again: its end may be damaged.
inline constexpr uint64_t kResumeOverlap = 2048;

// The byte offset a resumed download asks for; 0 asks for the whole file.
uint64_t ResumeOffset(bool resume, uint64_t existingSize);
// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"); FALSE for anything else.
bool ParseContentRange(const std::wstring& value, uint64_t& first, uint64_t& total);

// The HTTP transport: HEAD (refused: GET alone), then GET, from the resume
// offset when asked. Only a 206 answer whose range starts at that offset is
// appended; a 200 answer rewrites the file from its start. A body shorter
// than announced fails.
bool HttpDownloadWithResume(const TDownloadRequest& request);

// The URL-moniker transport. AVAILABLE turns FALSE when the system's
// download service lacks what it needs. A body shorter than its announced
// length, more redirects than the client allows and a transfer stalled past
// MonikerStallMs fail the download; the service's cached copy of a failed
// download is dropped, so that no later attempt takes it for whole.
bool MonikerDownload(const TDownloadRequest& request, int receiveTimeoutSeconds, bool& available);

// The Internet Settings values a moniker download changed, put back; safe to
// call from any thread and more than once (a waiter calls it after a worker
// that could not finish).
void RestoreInternetSettings();

// Both built-in transports: the moniker route while it works, else HTTP.
bool DownloadWithResume(const TDownloadRequest& request);

// The run's download state (system/SystemRun.h holds it).
struct TDownloadState {
  bool MonikerSwitch = true;
  int ReceiveTimeoutSeconds = 10;
  std::wstring LastCacheFile;
};
TDownloadState& DownloadState();

// The Internet Settings values this run changed, to be put back.
struct TSavedSetting {
  bool Changed = false;
  bool Existed = false;
  DWORD Value = 0;
};
struct TInternetSettingsBackup {
  std::mutex Lock;
  TSavedSetting Timeout, SslCache;
};
TInternetSettingsBackup& InternetSettingsBackup();

// One attempt of the mirror loop.
struct TMirrorAttempt {
  std::wstring Url;
  bool Plugin = false;
};
// The attempts in order: each mirror through the plug-in when one is in use,
// then (a plug-in failed them all) each mirror through the built-in transports.
std::vector<TMirrorAttempt> MirrorAttempts(const std::vector<std::wstring>& mirrors, bool plugin);

// Splits a mirror list text into its non-empty lines.
std::vector<std::wstring> SplitMirrorList(const std::wstring& text);

// What one download of a web media block needs.
struct TGrabMediaInputs {
  std::vector<std::wstring> Mirrors;
  std::wstring TargetFile;
  TProxySettings Proxy;
  std::wstring SignerName; // empty: no signer test
  bool Resume = true;
  HWND OwnerWindow = nullptr;
  std::wstring Title;
  std::wstring PluginDll, PluginParameters;
};

// The transports as the worker calls them; tests replace them.
struct TDownloadTransports {
  std::function<bool(const TDownloadRequest&)> BuiltIn;
  // The plug-in's result for one URL: 0 is success. Empty: no plug-in could be loaded.
  std::function<bool(const std::wstring& url, const TDownloadRequest&)> Plugin;
  std::function<bool(const std::wstring& file, const std::wstring& signer)> SignerAccepts;
};

// The download worker: mirrors in turn until one gives a file that passes
// the signer test. A file the signer test refused is deleted before the next
// mirror: resuming on top of it would only give it back.
class TGrabMedia : public TWorker {
public:
  explicit TGrabMedia(TGrabMediaInputs inputs);
  ~TGrabMedia() override;
  // Replaces the transports (tests); call before Start.
  void SetTransports(TDownloadTransports transports) { transports_ = std::move(transports); }
  bool Success() const { return success_; }
  // The URLs tried, in order (tests read it).
  const std::vector<TMirrorAttempt>& Tried() const { return tried_; }

protected:
  void Execute() override;

private:
  bool Progress(int percentage, const std::wstring& text, bool fromPlugin);
  TGrabMediaInputs inputs_;
  TDownloadTransports transports_;
  std::vector<TMirrorAttempt> tried_;
  bool success_ = false;
};
