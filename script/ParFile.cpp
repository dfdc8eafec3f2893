/*
 * Turns operation records into ".par" text and back, keeping account passwords encrypted in the
 * file. Records are a flat list of name and value in turn, so names sit at even indexes and values
 * at odd ones. The caller passes the same list of secret names to writing and reading, and only
 * the values after those names go through the machine protection pair. The crypt32 functions are
 * looked up at run time, and a missing one counts as a failed protection.
 */
#include "script/ParFile.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>

#include "foundation/SystemLibrary.h"
#include "foundation/Utf8Text.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"

namespace {

constexpr const wchar_t* kInstallService = L"Install Service";

using TProtectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using TUnprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using TToStringFn = BOOL(WINAPI*)(const BYTE*, DWORD, DWORD, LPWSTR, DWORD*);
using TToBinaryFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, BYTE*, DWORD*, DWORD*, DWORD*);

bool IsSecret(const std::vector<std::wstring>& secrets, const std::wstring& name) {
  return std::find(secrets.begin(), secrets.end(), name) != secrets.end();
}

} // namespace

// CommandHeaders is a flat list of pairs, header id then line number, so the loop reads odd
// indexes and takes the id from the entry before.
std::vector<std::wstring> AccountPasswordRecords() {
  const TSetupScript& script = SetupScript();
  std::vector<std::wstring> names;
  for (int i = 1; i < script.CommandHeaders.Count(); i += 2) {
    int32_t line = 0;
    // A number that does not parse or lies outside the script is skipped, since the next line uses
    // it as an index.
    if (!TryStrToInt(script.CommandHeaders[i], line) || line < 0 || line >= script.LineCount()) continue;
    if (script.CommandNames.At(line) == kInstallService) names.push_back(L"P" + script.CommandHeaders[i - 1] + L"_7");
  }
  return names;
}

std::wstring ProtectForMachine(const std::wstring& text) {
  auto protect = SystemProc<TProtectFn>(L"crypt32.dll", "CryptProtectData");
  auto toString = SystemProc<TToStringFn>(L"crypt32.dll", "CryptBinaryToStringW");
  if (!protect || !toString) return {};
  std::string bytes = WideToUtf8Lenient(text);
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())}, out{};
  if (!protect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
    return {};
  std::wstring base64;
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The first call, without a buffer, yields the length with the closing null; the second sets the
  // length without it, so the second resize drops that null.
  if (toString(out.pbData, out.cbData, flags, nullptr, &size)) {
    base64.resize(size);
    if (toString(out.pbData, out.cbData, flags, base64.data(), &size))
      base64.resize(size);
    else
      base64.clear();
  }
  LocalFree(out.pbData);
  return base64;
}

bool UnprotectForMachine(const std::wstring& base64, std::wstring& text) {
  auto unprotect = SystemProc<TUnprotectFn>(L"crypt32.dll", "CryptUnprotectData");
  auto toBinary = SystemProc<TToBinaryFn>(L"crypt32.dll", "CryptStringToBinaryW");
  if (!unprotect || !toBinary || base64.empty()) return false;
  DWORD size = 0;
  if (!toBinary(base64.c_str(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
    return false;
  std::string bytes(size, '\0');
  if (!toBinary(base64.c_str(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64,
                reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr))
    return false;
  DATA_BLOB in{size, reinterpret_cast<BYTE*>(bytes.data())}, out{};
  if (!unprotect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
  bool ok = TryUtf8ToWide(std::string_view(reinterpret_cast<const char*>(out.pbData), out.cbData), text);
  LocalFree(out.pbData);
  return ok;
}

std::string ParFileText(const std::vector<std::wstring>& records, const std::vector<std::wstring>& secrets) {
  std::wstring text;
  for (size_t i = 0; i < records.size(); ++i) {
    // The parity test comes first, so index 0 never looks up the entry before it. With "P12_7"
    // listed as secret at index 4, only index 5 is protected.
    bool protectedValue = i % 2 == 1 && IsSecret(secrets, records[i - 1]);
    // A failed protection writes an empty line: the plain password stays out of the file and the
    // pairs keep their places.
    text += (protectedValue ? ProtectForMachine(records[i]) : records[i]) + L"\r\n";
  }
  return WideToUtf8Lenient(text);
}

std::vector<std::wstring> ReadParFile(const std::wstring& path, const std::vector<std::wstring>& secrets) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return {};
  std::vector<std::wstring> records = ReadUtf8Lines(bytes, TBrokenUtf8::Replace);
  for (size_t i = 1; i < records.size(); i += 2) {
    std::wstring clear;
    if (IsSecret(secrets, records[i - 1]) && UnprotectForMachine(records[i], clear)) records[i] = clear;
  }
  return records;
}
