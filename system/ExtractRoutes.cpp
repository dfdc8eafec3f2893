/*
 * Extracts archives in another process, by two routes that exchange files in a folder made for
 * each extraction. On the child route a request file is written, a program is started on it, and
 * the same file is read back as the answer. On the helper route the helper programs and a library
 * are written out, one helper is started, and its progress, error and result files are polled and
 * passed on to the callbacks. Running helpers stand in a locked list shared by the run, so that an
 * abort from elsewhere can end them. On both routes the password enters the request only in
 * protected form.
 */
#include "system/ExtractRoutes.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "system/SecureFolders.h"
#include "archive/ArchiveText.h"
#include "archive/ExtractExchange.h"
#include "archive/PasswordExchange.h"
#include "foundation/CarriedFiles.h"
#include "foundation/Handles.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemLibrary.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"

namespace {
constexpr const wchar_t* kItemsSuffix = L"items";
constexpr const wchar_t* kTrue = L"TRUE";
constexpr const wchar_t* kFalse = L"FALSE";
constexpr const wchar_t* kResourceX86 = L"7ZX64EXE";
constexpr const wchar_t* kResourceX64 = L"7ZX64EXEEX";
constexpr const wchar_t* kResourceArm = L"7ZX64EXEEY";
constexpr const wchar_t* kLibraryX86 = L"vek.lib";
constexpr const wchar_t* kLibraryX64 = L"vekex.lib";
constexpr const wchar_t* kLibraryArm = L"vekey.lib";
constexpr DWORD kArmBuildMinimum = 21999;
// Progress above this no longer fits the callers' 32-bit arithmetic.
constexpr uint64_t kProgressLimit = 0x7FFFFFFE;
constexpr uint64_t kProgressScale = 1024;
// How long a killed helper may take to be gone before its files are removed.
constexpr DWORD kHelperEndWaitMs = 2000;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Keeps the trailing backslash. A path without a backslash gives an empty text, because npos + 1
// wraps to 0.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

std::wstring UserTemp() {
  const std::wstring& pinned = ExtractEnvironment().TempFolder;
  if (!pinned.empty())
    return pinned.back() == L'\\' ? pinned : pinned + L'\\';
  return EngineTempFolder();
}

std::wstring GuidOrUniqueText() {
  std::wstring guid = NewGuidText();
  return guid.empty() ? L"{" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"}"
                      : guid;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes, DWORD disposition = CREATE_ALWAYS) {
  bool ok;
  {
    TUniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
      return false;
    DWORD written = 0;
    ok = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
  }
  if (!ok)
    DeleteFileW(path.c_str());
  return ok;
}

// False when a line has no UTF-8 form (a lone surrogate).
bool Utf8Lines(const std::vector<std::wstring>& lines, std::string& out) {
  // When a later line fails, OUT still holds the lines before it, so it may be used only after a
  // true result.
  out.clear();
  std::string bytes;
  for (const auto& line : lines) {
    if (!TryWideToUtf8(line, bytes))
      return false;
    out += bytes + "\r\n";
  }
  return true;
}

// Exchange files are written by this engine or a helper of the same build;
// a broken byte in one reads as U+FFFD, as it always did.
std::vector<std::wstring> ExchangeLines(const std::string& bytes) {
  return ReadUtf8Lines(bytes, TBrokenUtf8::Replace);
}

// The item file is UTF-8 with a byte-order mark; one without a mark is read
// as UTF-8 when it is valid UTF-8, else in the ANSI code page.
std::vector<std::wstring> ReadItemFile(const std::wstring& path) {
  std::string bytes;
  std::vector<std::wstring> items;
  if (!ReadWholeFile(path, bytes))
    return items;
  bool bom = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  std::wstring text;
  std::vector<std::wstring> lines;
  // The converted text is not used; the conversion only tests whether the bytes are valid UTF-8.
  if (bom || TryUtf8ToWide(bytes, text))
    lines = ReadUtf8Lines(bytes, TBrokenUtf8::Replace);
  else
    lines = ReadUtf8Lines(WideToUtf8(CodePageToWide(CP_ACP, bytes)), TBrokenUtf8::Refuse);
  // Blank lines are dropped, so a file that holds nothing but the mark reads as no items.
  for (auto& line : lines)
    if (!line.empty())
      items.push_back(line);
  return items;
}

// crypt32 from the System folder, bound on first use: a module the process
// loads once and keeps, so its exports are the process's, not a run's.
const TCryptFunctions& Crypt32() {
  static const TCryptFunctions functions = [] {
    constexpr const wchar_t* kDll = L"crypt32.dll";
    TCryptFunctions f;
    f.ProtectData = SystemProc<decltype(f.ProtectData)>(kDll, "CryptProtectData");
    f.UnprotectData = SystemProc<decltype(f.UnprotectData)>(kDll, "CryptUnprotectData");
    f.BinaryToString = SystemProc<decltype(f.BinaryToString)>(kDll, "CryptBinaryToStringW");
    f.StringToBinary = SystemProc<decltype(f.StringToBinary)>(kDll, "CryptStringToBinaryW");
    return f;
  }();
  return functions;
}

// ---- Start-and-wait of the child ----

// Starts a program hidden ("open", else the default verb); its process handle or null.
HANDLE ShellStartHidden(const std::wstring& program, const std::wstring& parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOCLOSEPROCESS makes the shell hand out the process handle, which the caller then has to
  // close. NOASYNC finishes the start before the call returns, as the calling thread may have no
  // message loop.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    info.lpVerb = nullptr;
    if (!ShellExecuteExW(&info))
      return nullptr;
  }
  // The handle can be null even after a successful call, when no new process was started; callers
  // treat that as a failed start.
  return info.hProcess;
}

bool StartAndWait(const std::wstring& program, const std::wstring& parameters, DWORD& exitCode) {
  TUniqueHandle process(ShellStartHidden(program, parameters));
  if (!process)
    return false;
  // There is no time limit. The wait ends each second to dispatch the messages queued for this
  // thread, so that its windows keep working while the child runs.
  while (WaitForSingleObject(process.Get(), 1000) == WAIT_TIMEOUT) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return GetExitCodeProcess(process.Get(), &exitCode) != 0;
}

// ---- Processor tests ----

bool RealIsWow64(bool flag);

bool RealIsArm64(bool flag) {
  typedef BOOL(WINAPI * TIsWow64Process2)(HANDLE, USHORT*, USHORT*);
  // Looked up by name because older Windows versions do not export the function; without it the
  // answer is false.
  auto fn = reinterpret_cast<TIsWow64Process2>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2"));
  USHORT process = 0, native = 0;
  if (!fn || !fn(GetCurrentProcess(), &process, &native) || native != IMAGE_FILE_MACHINE_ARM64)
    return false;
  if (!flag)
    return true;
  // With FLAG the build number counts as well: it must be above 21999, so 22000 is the first that
  // passes. RtlGetVersion is asked because GetVersionEx answers by the program's manifest.
  typedef LONG(WINAPI * TRtlGetVersion)(OSVERSIONINFOW*);
  auto version = reinterpret_cast<TRtlGetVersion>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  return version && version(&info) == 0 && info.dwBuildNumber > kArmBuildMinimum;
}

// Without FLAG an ARM64 machine counts as well, even when the process does not run under WOW64;
// with FLAG only WOW64 itself counts.
bool RealIsWow64(bool flag) {
  BOOL wow = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow) && wow)
    return true;
  return !flag && RealIsArm64(false);
}


using TSharedProcess = std::shared_ptr<TUniqueHandle>;

// An empty BASE means that no exchange files were written yet. Each program file gets up to 20
// tries 50 ms apart, about a second in all. The folder is left alone when it is the engine's own,
// and RemoveDirectoryW takes only an empty one, so a file that could not be deleted keeps it in
// place.
void RemoveHelperFolder(const std::wstring& folder, const std::wstring& base) {
  if (!base.empty())
    RemoveHelperExchangeFiles(base);
  for (const wchar_t* name : {kHelperX86Name, kHelperX64Name, kHelperArmName, kHelperLibraryName}) {
    std::wstring path = folder + name;
    // A helper that just ended may hold its image a moment longer.
    for (int tries = 0; tries < 20 && Exists(path) && !DeleteFileW(path.c_str()); ++tries)
      Sleep(50);
  }
  std::wstring own = FolderOf(OwnModulePath());
  if (CompareStringOrdinal(folder.c_str(), -1, own.c_str(), -1, TRUE) != CSTR_EQUAL)
    RemoveDirectoryW(folder.c_str());
}

// The engine leaves its run bound when it ends: the process's end stops what
// that run still has running. An exit hook, so it cannot live in the run.
struct TLiveHelperSweeper {
  ~TLiveHelperSweeper() { AbortHelperExtractions(); }
} g_sweeper;

// A missing callback answers 1, which means go on. Each 64-bit count is passed as its low and then
// its high half: 0x100000005 goes out as 5 and 1.
int32_t CallProgress(TArchiveProgressProc progress, const std::wstring& path, uint64_t done, uint64_t total) {
  if (!progress)
    return 1;
  return progress(path.c_str(), static_cast<uint32_t>(done), static_cast<uint32_t>(done >> 32),
                  static_cast<uint32_t>(total), static_cast<uint32_t>(total >> 32));
}

// An answer file appears complete: written under ".t", then renamed.
bool WriteAnswer(const std::wstring& final, const std::string& bytes) {
  std::wstring temp = final + kExchangeTemp;
  return WriteBytes(temp, bytes) && MoveFileExW(temp.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING);
}
} // namespace

TExtractEnvironment DefaultExtractEnvironment() {
  TExtractEnvironment e;
  e.Is64BitWindows = RealIsWow64;
  e.IsArm64Machine = RealIsArm64;
  e.LoadHelperProgram = [](const wchar_t* name, std::string& bytes) { return LoadCarriedFile(nullptr, name, bytes); };
  // The workers' cancel variable, which the dialogs' timers keep current.
  e.CancelRequested = [] { return TextToBool(GetVariable(L"QUIL_thCancelled")); };
  return e;
}

// Throws instead of handing back the plain text, so an unprotected password cannot get into a
// request. WriteChildRequest lets the exception pass; ExtractThroughHelper catches it to clear its
// folder.
std::wstring ProtectPassword(const std::wstring& password) {
  std::wstring line;
  if (!ProtectRequestPassword(Crypt32(), password, line))
    throw EEngineError(L"The password cannot be protected");
  return line;
}

bool UnprotectPassword(const std::wstring& protectedText, std::wstring& password) {
  return UnprotectRequestPassword(Crypt32(), protectedText, password);
}

// The five lines must keep the order in which ReadChildRequest takes them. The items go into a
// second file named after the first, so "request" is joined by "requestitems". That file is
// written without a list too and then holds only the mark.
bool WriteChildRequest(const std::wstring& requestFile, const std::wstring& archive, const std::wstring& password,
                       const std::wstring& target, bool pathFlag, bool overwriteFlag,
                       const std::vector<std::wstring>* items) {
  std::vector<std::wstring> lines{archive, ProtectPassword(password), target, pathFlag ? kTrue : kFalse,
                                  overwriteFlag ? kTrue : kFalse};
  std::string requestText, itemText;
  if (!Utf8Lines(lines, requestText) || !WriteBytes(requestFile, requestText))
    return false;
  if (items && !Utf8Lines(*items, itemText))
    return false;
  return WriteBytes(requestFile + kItemsSuffix, "\xEF\xBB\xBF" + itemText);
}

bool ExtractInChildProcess(const std::wstring& archive, const std::wstring& password, const std::wstring& target,
                           bool pathFlag, bool overwriteFlag, const std::vector<std::wstring>* items,
                           std::wstring& errorText) {
  errorText.clear();
  // The request names the archive and the target: an elevated engine keeps it
  // where the user's unelevated programs cannot rewrite it before the child reads it.
  std::wstring folder = UserTemp() + GuidOrUniqueText() + L"\\";
  DWORD folderError = 0;
  if (!CreateRunFolder(folder, folderError)) {
    errorText = ArchiveErrorText(kChildFailedCode);
    return false;
  }
  std::wstring request = folder + L"request";
  // Clears up on each way out, also when protecting the password throws. The files go first, since
  // a folder can be removed only when it is empty.
  struct TRemover {
    std::wstring folder, path;
    ~TRemover() {
      DeleteFileW(path.c_str());
      DeleteFileW((path + kItemsSuffix).c_str());
      RemoveDirectoryW(folder.c_str());
    }
  } remover{folder, request};
  if (!WriteChildRequest(request, archive, password, target, pathFlag, overwriteFlag, items)) {
    errorText = ArchiveErrorText(kChildFailedCode);
    return false;
  }
  std::wstring program = ExtractEnvironment().ChildProgram;
  if (program.empty())
    program = OwnModulePath();
  DWORD exitCode = 0;
  // Only the exit code kChildDone lets the file be read as an answer. Until WriteChildAnswer has
  // replaced it, the file still holds the request, and its first line, the archive path, would
  // pass for an error text.
  if (!StartAndWait(program, L"OutOfProcessExtract \"" + request + L"\"", exitCode) || exitCode != kChildDone) {
    errorText = ArchiveErrorText(kChildFailedCode);
    return false;
  }
  std::string answer;
  if (ReadWholeFile(request, answer)) {
    auto lines = ExchangeLines(answer);
    if (!lines.empty())
      errorText = lines[0];
  }
  // An empty text is the sign of success: WriteChildAnswer then writes a bare line end, which
  // leaves errorText empty here.
  return errorText.empty();
}

bool ReadChildRequest(const std::wstring& requestFile, TChildRequest& request) {
  DWORD attr = requestFile.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(requestFile.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  std::string bytes;
  if (!ReadWholeFile(requestFile, bytes))
    return false;
  auto lines = ExchangeLines(bytes);
  // A short request is filled up with empty lines, so the fixed indexes below stay in range and
  // missing flags read as false.
  lines.resize(std::max<size_t>(lines.size(), 5));
  request.Archive = lines[0];
  request.ProtectedPassword = lines[1];
  request.Target = lines[2];
  // Case does not matter, and any text other than TRUE means false.
  request.PathFlag = CompareStringOrdinal(lines[3].c_str(), -1, kTrue, -1, TRUE) == CSTR_EQUAL;
  request.OverwriteFlag = CompareStringOrdinal(lines[4].c_str(), -1, kTrue, -1, TRUE) == CSTR_EQUAL;
  request.Items = ReadItemFile(requestFile + kItemsSuffix);
  return true;
}

// Overwrites the request, so the answer comes back under the path the child was given and the line
// with the protected password is gone.
bool WriteChildAnswer(const std::wstring& requestFile, const std::wstring& errorText) {
  return WriteBytes(requestFile, WideToUtf8Lenient(errorText) + "\r\n");
}

// ---- Helper route ----

bool WriteHelperPrograms(const std::wstring& helperFolder) {
  try {
    TExtractEnvironment& env = ExtractEnvironment();
    std::wstring folder = helperFolder.back() == L'\\' ? helperFolder : helperFolder + L'\\';
    // Always fresh files in a fresh folder: a file that is already there is never run.
    for (auto [resource, name] : {std::pair{kResourceX86, kHelperX86Name}, std::pair{kResourceX64, kHelperX64Name},
                                  std::pair{kResourceArm, kHelperArmName}}) {
      std::string bytes;
      if (!env.LoadHelperProgram(resource, bytes) || !WriteBytes(folder + name, bytes, CREATE_NEW))
        return false;
    }
    std::wstring libraries = env.LibraryFolder.empty() ? FolderOf(OwnModulePath()) : env.LibraryFolder;
    if (libraries.back() != L'\\')
      libraries += L'\\';
    std::wstring wrap = folder + kHelperLibraryName;
    // Puts one helper under another's file name. ExtractThroughHelper picks the program by name,
    // so when only the x86 library can be copied, the x86 helper has to stand under the name that
    // will be started.
    auto copyOver = [&](const wchar_t* from, const wchar_t* to) {
      return CopyFileW((folder + from).c_str(), (folder + to).c_str(), FALSE) != 0;
    };
    bool wow = env.Is64BitWindows(false), arm = env.IsArm64Machine(false);
    // ARM64 has to be tested first, because RealIsWow64 without its flag is true on such a machine
    // too and would lead to the x64 library.
    if (arm) {
      if (!CopyFileW((libraries + kLibraryArm).c_str(), wrap.c_str(), FALSE))
        return CopyFileW((libraries + kLibraryX86).c_str(), wrap.c_str(), FALSE) &&
               copyOver(kHelperX86Name, kHelperArmName);
    } else if (wow) {
      if (!CopyFileW((libraries + kLibraryX64).c_str(), wrap.c_str(), FALSE))
        return CopyFileW((libraries + kLibraryX86).c_str(), wrap.c_str(), FALSE) &&
               copyOver(kHelperX86Name, kHelperX64Name);
    } else {
      if (!CopyFileW((libraries + kLibraryX86).c_str(), wrap.c_str(), FALSE))
        return false;
#ifndef _WIN64
      // On 32-bit Windows only the x86 helper can run with the x86 library.
      return copyOver(kHelperX86Name, kHelperX64Name);
#endif
    }
    return true;
  } catch (...) {
    return false;
  }
}

// RAWFLAG wins over TOKENFLAG and passes the request text as it is; otherwise the path is quoted,
// because it may contain blanks. The caller owns the handle, which is null when the start failed.
HANDLE StartHelperProgram(const std::wstring& program, const std::wstring& request, bool tokenFlag, bool rawFlag) {
  std::wstring parameters;
  if (rawFlag)
    parameters = request;
  else if (tokenFlag)
    parameters = std::wstring(kHelperToken) + L" \"" + request + L"\"";
  else
    parameters = L"\"" + request + L"\"";
  return ShellStartHidden(program, parameters);
}

void RemoveHelperExchangeFiles(const std::wstring& requestBase) {
  // The empty suffix is the request itself, and the names ending in ".t" are answers that were
  // written but not yet renamed. A file that is not there is simply passed over, so the call also
  // fits before the first request.
  for (const wchar_t* suffix : {L"", kExchangeProgress, L".p.t", kExchangeStop, L".p.b.t", kExchangeError, L".e.t",
                                kExchangeErrorAnswer, L".e.r.t", kExchangeSuccess, L".s.t", kExchangeFailure, L".f.t"})
    DeleteFileW((requestBase + suffix).c_str());
  RemoveDirectoryW((requestBase + kExchangeDir).c_str());
}

void AbortHelperExtractions() { LiveHelpers().Abort(); }

TLiveHelpers::~TLiveHelpers() { Abort(); }

void TLiveHelpers::Abort() {
  std::vector<TLiveHelper> live;
  {
    std::lock_guard<std::mutex> hold(Lock);
    // The list is emptied under the lock, but the killing is done without it: each helper may take
    // up to two seconds to end, and an extraction needs the same lock to take its own entry out.
    live.swap(Helpers);
  }
  for (auto& helper : live) {
    // The entry shares the process handle, so it stays open here even when the extraction has
    // dropped its own share. The extraction's wait then sees the process end and leaves its loop.
    TerminateProcess(helper.Process->Get(), 1);
    WaitForSingleObject(helper.Process->Get(), kHelperEndWaitMs);
    RemoveHelperFolder(helper.Folder, helper.Base);
  }
}

bool ExtractThroughHelper(const std::wstring& archive, const std::wstring& password, const std::wstring& target,
                          const std::vector<std::wstring>* items, TArchiveProgressProc progress,
                          TArchiveErrorProc error, std::wstring& errorText) {
  errorText.clear();
  TExtractEnvironment& env = ExtractEnvironment();
  std::wstring folder = UserTemp() + GuidOrUniqueText() + L"\\";
  // An elevated engine shares the temporary folder with the user's
  // unelevated programs: none of them may plant a library beside the helper.
  DWORD folderError = 0;
  if (!CreateRunFolder(folder, folderError)) {
    errorText = kHelperWriteFailed;
    return false;
  }
  if (!WriteHelperPrograms(folder)) {
    RemoveHelperFolder(folder, std::wstring());
    errorText = kHelperWriteFailed;
    return false;
  }
  // Takes the first free number, which is "ipc0" in a new folder. The names of the exchange files
  // are this base plus a suffix.
  unsigned n = 0;
  while (Exists(folder + L"ipc" + std::to_wstring(n)))
    ++n;
  std::wstring base = folder + L"ipc" + std::to_wstring(n);
  RemoveHelperExchangeFiles(base);

  // The order is archive, password, target, items, end mark. The target gets a trailing backslash
  // unless it is empty, and the password line is filled in below, where a failure can still clear
  // the folder.
  std::vector<std::wstring> lines{archive, L"", target.empty() || target.back() == L'\\' ? target : target + L"\\"};
  try {
    lines[1] = ProtectPassword(password);
  } catch (const std::exception&) {
    RemoveHelperFolder(folder, base);
    errorText = kHelperIpcFailure;
    return false;
  }
  if (items)
    lines.insert(lines.end(), items->begin(), items->end());
  // The number of items varies, so a mark closes the list.
  lines.push_back(kHelperRequestEnd);
  std::string requestText;
  if (!Utf8Lines(lines, requestText) || !WriteBytes(base, requestText)) {
    RemoveHelperFolder(folder, base);
    errorText = kHelperIpcFailure;
    return false;
  }

  auto cancelled = [&] { return env.CancelRequested && env.CancelRequested(); };
  // A cancel that came while the files were written: a quick helper could
  // finish before the first wake would see it.
  if (cancelled()) {
    RemoveHelperFolder(folder, base);
    errorText = ArchiveErrorText(kArchiveErrCancelled);
    return false;
  }
  // Outside ARM64 the x64 name is started in each case; WriteHelperPrograms has put the x86
  // program under it where that is the one that fits.
  std::wstring program = folder + (env.IsArm64Machine(false) ? kHelperArmName : kHelperX64Name);
  HANDLE started = StartHelperProgram(program, base, true, false);
  if (!started) {
    RemoveHelperFolder(folder, base);
    errorText = kHelperIpcFailure;
    return false;
  }
  TSharedProcess process = std::make_shared<TUniqueHandle>(started);
  TLiveHelpers& live = LiveHelpers();
  {
    std::lock_guard<std::mutex> hold(live.Lock);
    // Entered right after the start, so that an abort can reach the helper while the loop below
    // waits for it.
    live.Helpers.push_back(TLiveHelper{process, folder, base});
  }

  // lastSign is the time of the last progress or error file, and stopAt counts only once stopSent
  // is set. The tick differences are unsigned, so they stay right when the counter wraps after
  // about 49.7 days.
  DWORD lastSign = GetTickCount(), stopAt = 0;
  bool stopSent = false, killed = false;
  // Asks the helper to end by a file instead of killing it. Only the first call counts, so
  // repeated reasons to stop do not lengthen the grace time.
  auto requestStop = [&]() {
    if (!stopSent) {
      WriteAnswer(base + kExchangeStop, std::string());
      stopSent = true;
      stopAt = GetTickCount();
    }
  };
  for (;;) {
    if (cancelled())
      requestStop();
    // The wait is also the pause between two polls. A result other than a timeout ends the loop,
    // whether the process has ended or the wait failed.
    if (WaitForSingleObject(process->Get(), env.WakeMs) != WAIT_TIMEOUT)
      break;
    std::string bytes;
    if (Exists(base + kExchangeProgress) && ReadWholeFile(base + kExchangeProgress, bytes)) {
      // Deleted after reading so that the same report is not passed on twice. A file that could
      // not be read stays and is tried again at the next wake.
      DeleteFileW((base + kExchangeProgress).c_str());
      lastSign = GetTickCount();
      auto p = ExchangeLines(bytes);
      // The lines are path, bytes done and total; missing ones become empty and count as 0.
      p.resize(std::max<size_t>(p.size(), 3));
      uint64_t done = wcstoull(p[1].c_str(), nullptr, 10), total = wcstoull(p[2].c_str(), nullptr, 10);
      // Both counts are scaled alike, so their ratio stays: 2147483648 of 4294967296 becomes
      // 2097152 of 4194304. A done count above the total is cut to the total.
      if (total > kProgressLimit) {
        done /= kProgressScale;
        total /= kProgressScale;
        if (done > total)
          done = total;
      }
      if (progress && CallProgress(progress, p[0], done, total) != 1)
        requestStop();
    }
    if (Exists(base + kExchangeError) && ReadWholeFile(base + kExchangeError, bytes)) {
      DeleteFileW((base + kExchangeError).c_str());
      lastSign = GetTickCount();
      auto e = ExchangeLines(bytes);
      e.resize(std::max<size_t>(e.size(), 2));
      // The helper gets an answer in any case; without a callback it is 0.
      int32_t answer = error ? error(e[0].c_str(), static_cast<uint32_t>(wcstoul(e[1].c_str(), nullptr, 10))) : 0;
      WriteAnswer(base + kExchangeErrorAnswer, std::to_string(answer) + "\r\n");
    }
    if (!stopSent && GetTickCount() - lastSign > env.IdleTimeoutMs)
      requestStop();
    // The helper had its grace time after the stop request and still runs, so it is ended by
    // force.
    if (stopSent && GetTickCount() - stopAt > env.StopGraceMs) {
      TerminateProcess(process->Get(), 1);
      WaitForSingleObject(process->Get(), kHelperEndWaitMs);
      killed = true;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> hold(live.Lock);
    // The entry is found by its shared handle, not by position, since other extractions may have
    // changed the list. After an abort it is already gone and nothing is erased.
    std::erase_if(live.Helpers, [&](const TLiveHelper& h) { return h.Process == process; });
  }
  process.reset();

  bool ok = false;
  std::string bytes;
  // A killed helper counts as failed even if it left a result file, and so does one that ended
  // without any.
  if (killed || (!Exists(base + kExchangeSuccess) && !Exists(base + kExchangeFailure))) {
    errorText = kHelperIpcFailure;
  } else {
    if (Exists(base + kExchangeSuccess))
      ok = true;
    // Looked at after the success file, so the failure wins when both are there.
    if (Exists(base + kExchangeFailure)) {
      ok = false;
      errorText.clear();
      if (ReadWholeFile(base + kExchangeFailure, bytes)) {
        auto f = ExchangeLines(bytes);
        if (!f.empty())
          errorText = f[0];
      }
    }
  }
  RemoveHelperFolder(folder, base);
  return ok;
}
