/*
 * Closes the programs that use a list of files and later restarts them, through functions looked
 * up in Rstrtmgr.dll at run time. TRestartThread runs one half per call: shutdown mode opens a
 * session, registers the files, closes their users and leaves the session open with its number in
 * Result; restart mode reads that number from a variable, restarts the programs and ends the
 * session. The library is shared by the whole process and counted by Load and Release.
 */
#include "system/RestartManager.h"

#include <mutex>

#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemLibrary.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"

namespace {

// RmShutdown's flags: force the applications closed, or close only those
// registered for a restart.
constexpr ULONG kForceShutdown = 0x1;
constexpr ULONG kShutdownOnlyRegistered = 0x10;
constexpr const wchar_t* kProgressKeepText = L"$IGNORE$";

using TRmStartSession = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using TRmRegisterResources = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
using TRmShutdown = DWORD(WINAPI*)(DWORD, ULONG, RM_WRITE_STATUS_CALLBACK);
using TRmRestart = DWORD(WINAPI*)(DWORD, DWORD, RM_WRITE_STATUS_CALLBACK);
using TRmEndSession = DWORD(WINAPI*)(DWORD);

class TRealRestartManager : public IRestartManagerApi {
public:
  // A use is counted even when the library does not load, so each Load needs its Release. Only the
  // first use tries to load; after a failure, later calls return false until the count has dropped
  // to zero.
  bool Load() override {
    std::lock_guard<std::mutex> hold(lock_);
    ++uses_;
    if (uses_ == 1 && OsVersionAtLeast(6, 0)) {
      // The full path keeps a file of the same name in another folder from being loaded.
      library_.Reset(LoadLibraryExW((SystemFolder() + L"Rstrtmgr.dll").c_str(), nullptr, 0));
      if (library_) {
        start_ = Proc<TRmStartSession>("RmStartSession");
        register_ = Proc<TRmRegisterResources>("RmRegisterResources");
        shutdown_ = Proc<TRmShutdown>("RmShutdown");
        restart_ = Proc<TRmRestart>("RmRestart");
        end_ = Proc<TRmEndSession>("RmEndSession");
      }
    }
    return static_cast<bool>(library_);
  }
  void Release() override {
    std::lock_guard<std::mutex> hold(lock_);
    // An extra Release at zero is ignored; otherwise the count would go below zero and the next
    // Load would not see 1.
    if (uses_ == 0 || --uses_ > 0) return;
    // The pointers lead into the library and must not outlast it. The call methods read them
    // without the lock, so a caller has to hold a use while calling.
    start_ = nullptr;
    register_ = nullptr;
    shutdown_ = nullptr;
    restart_ = nullptr;
    end_ = nullptr;
    library_.Reset();
  }
  DWORD StartSession(DWORD& session) override {
    // The code is not ERROR_SUCCESS, so callers treat a missing function like a failed call.
    if (!start_) return ERROR_PROC_NOT_FOUND;
    // RmStartSession writes a session key here and requires room for CCH_RM_SESSION_KEY characters
    // and the closing zero. The key is dropped, as the later calls go by the session number.
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    return start_(&session, 0, key);
  }
  DWORD RegisterFiles(DWORD session, const std::vector<std::wstring>& files) override {
    if (!register_) return ERROR_PROC_NOT_FOUND;
    // Holds only pointers into the strings of files, which must stay unchanged until the call
    // returns.
    std::vector<LPCWSTR> names;
    for (const auto& file : files) names.push_back(file.c_str());
    return register_(session, static_cast<UINT>(names.size()), names.empty() ? nullptr : names.data(), 0, nullptr, 0,
                     nullptr);
  }
  DWORD Shutdown(DWORD session, ULONG flags, RM_WRITE_STATUS_CALLBACK progress) override {
    return shutdown_ ? shutdown_(session, flags, progress) : ERROR_PROC_NOT_FOUND;
  }
  DWORD Restart(DWORD session, RM_WRITE_STATUS_CALLBACK progress) override {
    return restart_ ? restart_(session, 0, progress) : ERROR_PROC_NOT_FOUND;
  }
  DWORD EndSession(DWORD session) override { return end_ ? end_(session) : ERROR_PROC_NOT_FOUND; }

private:
  template <typename Fn>
  Fn Proc(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library_.Get(), name)));
  }

  std::mutex lock_;
  int uses_ = 0;
  TUniqueModule library_;
  TRmStartSession start_ = nullptr;
  TRmRegisterResources register_ = nullptr;
  TRmShutdown shutdown_ = nullptr;
  TRmRestart restart_ = nullptr;
  TRmEndSession end_ = nullptr;
};

// Counts the uses of Rstrtmgr.dll, a module the process loads and frees: the
// process's, not a run's.
TRealRestartManager realRestartManager;

// The Restart Manager's progress, as a percentage with the text kept (a cdecl callback).
void ReportRestartProgress(UINT percent) { ReportProgress(kProgressKeepText, percent, 100, 0); }

std::wstring ReplaceIgnoringCase(const std::wstring& text, const std::wstring& from, const std::wstring& to) {
  // An empty search text would match at every position without moving start, and the loop would
  // not end.
  if (from.empty()) return text;
  // Matches are found in the upper-case copy but cut from the original, so the rest keeps its
  // case. This relies on UpperCase leaving each character at its position.
  const std::wstring upperText = UpperCase(text), upperFrom = UpperCase(from);
  std::wstring out;
  size_t start = 0;
  for (size_t at = upperText.find(upperFrom); at != std::wstring::npos; at = upperText.find(upperFrom, start)) {
    out += text.substr(start, at - start) + to;
    // Continues behind the match, so inserted text is not searched again.
    start = at + from.size();
  }
  return out + text.substr(start);
}

// A session number as the shutdown wrote it: decimal digits that fit 32 bits.
bool ParseSession(const std::wstring& text, DWORD& session) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; 4294967296 passes
  // here and is refused below. The text "ERROR" fails at its first letter.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (value > 0xFFFFFFFFull) return false;
  session = static_cast<DWORD>(value);
  return true;
}

} // namespace

IRestartManagerApi& RealRestartManagerApi() { return realRestartManager; }

bool LoadRestartManager() { return RestartManagerApi().Load(); }
void ReleaseRestartManager() { RestartManagerApi().Release(); }

std::vector<std::wstring> RestartFileList(const std::wstring& fileList) {
  std::vector<std::wstring> files;
  const bool nativeView = IsWow64(false) && GetBitnessMode() != kBitnessWin32;
  const std::wstring windows = WindowsFolder();
  size_t start = 0;
  while (start <= fileList.size()) {
    size_t end = fileList.find_first_of(L"\r\n", start);
    std::wstring line = fileList.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!line.empty()) {
      // Variables are expanded first, because the Windows folder may only appear in the path
      // through one of them.
      line = ExpandPathVariables(line);
      if (nativeView) line = ReplaceIgnoringCase(line, windows + L"system32\\", windows + L"sysnative\\");
      files.push_back(line);
    }
    if (end == std::wstring::npos) break;
    // CR LF counts as one break, a lone CR or LF as well: in a, CR LF, b the break is at 1 and the
    // next line starts at 3.
    start = end + (fileList.compare(end, 2, L"\r\n") == 0 ? 2 : 1);
  }
  return files;
}

void TRestartThread::Execute() {
  IRestartManagerApi& api = RestartManagerApi();
  // The library stays for the process: the session may outlive this worker.
  api.Load();
  if (ShutdownMode) {
    // Set in advance, so that each early return below reports the failure.
    Result = kRestartError;
    DWORD session = 0;
    if (api.StartSession(session) != ERROR_SUCCESS) return;
    if (api.RegisterFiles(session, RestartFileList(FileList)) != ERROR_SUCCESS) {
      api.EndSession(session);
      return;
    }
    if (api.Shutdown(session, ForceShutdown ? kForceShutdown : kShutdownOnlyRegistered, ReportRestartProgress) ==
        ERROR_SUCCESS) {
      // The session stays open on purpose: it remembers which programs were closed, and restart
      // mode needs it to bring them back.
      Result = std::to_wstring(session);
      return;
    }
    // Whatever was closed already comes back.
    api.Restart(session, ReportRestartProgress);
    api.EndSession(session);
    return;
  }
  DWORD session = 0;
  // After a failed shutdown the variable may hold "ERROR"; then there is no session to restart or
  // end.
  if (!ParseSession(GetVariable(ResultName), session)) return;
  api.Restart(session, ReportRestartProgress);
  // Ends the session whether or not the restart succeeded, so it does not stay open.
  api.EndSession(session);
}
