// Extraction helper program: extracts one archive with the library copy
// beside it and talks to the engine through exchange files (see
// archive/ExtractExchange.h). Arguments: the agreed token and the request.
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "archive/VekLibApi.h"
#include "archive/ArchiveText.h"
#include "archive/ExtractExchange.h"
#include "archive/ModulePath.h"
#include "archive/OwnedHandle.h"
#include "archive/PasswordExchange.h"

namespace {
constexpr DWORD kProgressIntervalMs = 200; // the engine reads once a second
constexpr DWORD kAnswerPollMs = 50;
constexpr DWORD kAnswerTimeoutMs = 5 * 60 * 1000; // the engine is gone

std::wstring g_base;
DWORD g_lastProgress = 0;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ReadFileBytes(const std::wstring& path, std::string& out) {
  TOwnedKernel file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (!file)
    return false;
  out.clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.Get(), buffer, sizeof(buffer), &got, nullptr) && got)
    out.append(buffer, got);
  return true;
}

// A file of UTF-8 lines; false when it cannot be read or is not UTF-8.
bool ReadFileLines(const std::wstring& path, std::vector<std::wstring>& lines) {
  std::string bytes;
  return ReadFileBytes(path, bytes) && SplitUtf8Lines(bytes, lines);
}

// Complete when it first exists: written under a temporary name, then renamed.
bool WriteExchange(const std::wstring& suffix, const std::wstring& text) {
  std::wstring final = g_base + suffix, temp = final + kExchangeTemp;
  std::string bytes;
  if (!ArchiveUtf8(text, bytes))
    return false;
  bool ok;
  {
    TOwnedKernel file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file)
      return false;
    DWORD written = 0;
    ok = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
  }
  return ok && MoveFileExW(temp.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int32_t VEKAPI OnProgress(const wchar_t* path, uint32_t doneLow, uint32_t doneHigh, uint32_t totalLow,
                          uint32_t totalHigh) {
  if (Exists(g_base + kExchangeStop))
    return 0;
  DWORD now = GetTickCount();
  if (now - g_lastProgress < kProgressIntervalMs)
    return 1;
  g_lastProgress = now;
  uint64_t done = (uint64_t(doneHigh) << 32) | doneLow, total = (uint64_t(totalHigh) << 32) | totalLow;
  WriteExchange(kExchangeProgress, std::wstring(path ? path : L"") + L"\r\n" + ArchiveDecimal(done) +
                                       L"\r\n" + ArchiveDecimal(total) + L"\r\n");
  return 1;
}

int32_t VEKAPI OnError(const wchar_t* path, uint32_t code) {
  std::wstring answerFile = g_base + kExchangeErrorAnswer;
  DeleteFileW(answerFile.c_str());
  if (!WriteExchange(kExchangeError, std::wstring(path ? path : L"") + L"\r\n" + ArchiveDecimal(code) + L"\r\n"))
    return kErrorAnswerStop;
  for (DWORD waited = 0; waited < kAnswerTimeoutMs; waited += kAnswerPollMs) {
    std::string bytes;
    std::vector<std::wstring> lines;
    if (Exists(answerFile) && ReadFileBytes(answerFile, bytes)) {
      DeleteFileW(answerFile.c_str());
      if (!SplitUtf8Lines(bytes, lines) || lines.empty())
        return kErrorAnswerStop;
      return static_cast<int32_t>(wcstol(lines[0].c_str(), nullptr, 10));
    }
    if (Exists(g_base + kExchangeStop))
      break;
    Sleep(kAnswerPollMs);
  }
  return kErrorAnswerStop;
}

// crypt32 is no known DLL: imported statically it would be looked for first
// beside this program, in a folder under the user's temporary folder. It is
// bound from the System folder only, and its own imports come from there too.
TCryptFunctions SystemCrypt32() {
  constexpr DWORD kSearchSystem32 = 0x00000800; // LOAD_LIBRARY_SEARCH_SYSTEM32
  constexpr const wchar_t* kDll = L"crypt32.dll";
  HMODULE dll = LoadLibraryExW(kDll, nullptr, kSearchSystem32);
  if (!dll) {
    // Windows without the search flags: the full path, its imports from its own folder.
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n && n < MAX_PATH)
      dll = LoadLibraryExW((std::wstring(system, n) + L"\\" + kDll).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  TCryptFunctions f;
  if (!dll)
    return f;
  f.ProtectData = reinterpret_cast<decltype(f.ProtectData)>(GetProcAddress(dll, "CryptProtectData"));
  f.UnprotectData = reinterpret_cast<decltype(f.UnprotectData)>(GetProcAddress(dll, "CryptUnprotectData"));
  f.BinaryToString = reinterpret_cast<decltype(f.BinaryToString)>(GetProcAddress(dll, "CryptBinaryToStringW"));
  f.StringToBinary = reinterpret_cast<decltype(f.StringToBinary)>(GetProcAddress(dll, "CryptStringToBinaryW"));
  return f;
}

int Finish(bool ok, const std::wstring& failure) {
  if (ok)
    WriteExchange(kExchangeSuccess, L"OK\r\n");
  else
    WriteExchange(kExchangeFailure, failure + L"\r\n");
  return ok ? 0 : 1;
}

// The arguments after the program's own name.
std::vector<std::wstring> Arguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words)
    return arguments;
  for (int i = 1; i < count; ++i)
    arguments.emplace_back(words[i]);
  LocalFree(words);
  return arguments;
}

int RunHelper() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const std::vector<std::wstring> arguments = Arguments();
  if (arguments.size() < 2 || arguments[0] != kHelperToken)
    return 2;
  g_base = arguments[1];

  std::vector<std::wstring> lines;
  if (!ReadFileLines(g_base, lines) || lines.size() < 4 || lines.back() != kHelperRequestEnd)
    return Finish(false, L"#" + ArchiveDecimal(kArchiveErrBadArgument));
  std::wstring archive = lines[0], target = lines[2], password;
  if (!UnprotectRequestPassword(SystemCrypt32(), lines[1], password))
    return Finish(false, L"#" + ArchiveDecimal(kArchiveErrWrongPassword));
  std::vector<std::wstring> items(lines.begin() + 3, lines.end() - 1);
  std::vector<wchar_t*> itemPointers;
  for (auto& item : items)
    itemPointers.push_back(item.data());
  TSZW_TARGETFILES list{itemPointers.empty() ? nullptr : itemPointers.data(),
                        static_cast<uint32_t>(itemPointers.size())};
  if (items.empty()) {
    static wchar_t all[] = L"*";
    static wchar_t* allList[] = {all};
    list = TSZW_TARGETFILES{allList, 1};
  }

  // The library copy lies beside this program; nothing else is searched.
  std::wstring folder = ModuleFilePath(nullptr);
  size_t slash = folder.find_last_of(L'\\');
  if (slash == std::wstring::npos)
    return Finish(false, L"#" + ArchiveDecimal(kArchiveErrGeneral));
  folder.erase(slash + 1);
  HMODULE library = LoadLibraryExW((folder + kHelperLibraryName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library)
    return Finish(false, L"#" + ArchiveDecimal(kArchiveErrGeneral));
  auto extract = reinterpret_cast<TExtractArchiveFn>(GetProcAddress(library, "ExtractArchive"));
  auto lastError = reinterpret_cast<TGetLastArchiveErrorFn>(GetProcAddress(library, "GetLastArchiveError"));
  if (!extract || !lastError)
    return Finish(false, L"#" + ArchiveDecimal(kArchiveErrGeneral));
  int32_t ok = extract(archive.c_str(), 1, target.c_str(), &list, kExtractPathsKept, password.c_str(),
                       nullptr, OnProgress, OnError, nullptr);
  SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  return Finish(ok != 0, ok ? std::wstring() : ExtractionErrorText(lastError()));
}
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunHelper(); }
// The ARM64 compiler's MinGW start-up calls the ANSI entry.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return RunHelper(); }
