#pragma once
// Fakes for the platform seams. The x64 test build never runs under WOW64
// and Wine reports only the version its prefix is set to, so bitness and
// version answers are driven from here.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "foundation/Bitness.h"
#include "foundation/Seam.h"
#include "foundation/VersionSource.h"

class TFakeBitness : public IBitness {
public:
  bool wow64 = false;
  bool arm64 = false;
  bool hasRedirectionApi = true;
  bool disableSucceeds = true;
  std::wstring wow64Folder;
  int disables = 0;
  int reverts = 0;
  std::vector<void*> revertedWith;
  void* nextOldValue = reinterpret_cast<void*>(0x1234);

  bool IsWow64Process() override { return wow64; }
  bool IsArm64Native() override { return arm64; }
  bool HasFsRedirectionApi() override { return hasRedirectionApi; }
  bool DisableFsRedirection(void** oldValue) override {
    ++disables;
    if (!disableSucceeds) return false;
    *oldValue = nextOldValue;
    return true;
  }
  bool RevertFsRedirection(void* oldValue) override {
    ++reverts;
    revertedWith.push_back(oldValue);
    return true;
  }
  std::wstring SystemWow64Folder() override { return wow64Folder; }
};

class TFakeVersionSource : public IVersionSource {
public:
  bool ok = true;
  TOsVersionRecord record;
  TFakeVersionSource() = default;
  TFakeVersionSource(uint32_t major, uint32_t minor, uint32_t build) {
    record.Major = major;
    record.Minor = minor;
    record.Build = build;
  }
  bool Read(TOsVersionRecord& out) override {
    if (ok) out = record;
    return ok;
  }
};

using TBitnessBinding = TSeamScope<BindBitness>;
using TVersionBinding = TSeamScope<BindVersionSource>;

// A fresh throw-away key under HKCU\Software\VekTest, removed with its tree.
class TScratchKey {
public:
  TScratchKey() {
    GUID guid{};
    CoCreateGuid(&guid);
    wchar_t text[64] = {};
    StringFromGUID2(guid, text, 64);
    path_ = std::wstring(L"Software\\VekTest\\") + text;
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (key) RegCloseKey(key);
  }
  ~TScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }
  const std::wstring& Path() const { return path_; }
  std::wstring Sub(const std::wstring& rest) const { return path_ + L"\\" + rest; }

private:
  std::wstring path_;
};

// A root key (HKEY_LOCAL_MACHINE unless told) of this process points into a
// scratch key while the object lives, so keys that every process of the prefix
// shares can be written freely.
class TRootKeyOverride {
public:
  explicit TRootKeyOverride(HKEY root = HKEY_LOCAL_MACHINE) : root_(root) {
    RegCreateKeyExW(HKEY_CURRENT_USER, scratch_.Path().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    ok_ = key_ && RegOverridePredefKey(root_, key_) == ERROR_SUCCESS;
  }
  ~TRootKeyOverride() {
    RegOverridePredefKey(root_, nullptr);
    if (key_) RegCloseKey(key_);
  }
  TRootKeyOverride(const TRootKeyOverride&) = delete;
  TRootKeyOverride& operator=(const TRootKeyOverride&) = delete;
  bool Ok() const { return ok_; }

private:
  HKEY root_;
  TScratchKey scratch_;
  HKEY key_ = nullptr;
  bool ok_ = false;
};

#include <map>

#include "foundation/Registry.h"

// Answers fixed registry probes from a table keyed by view: "32" for reads
// with KEY_WOW64_32KEY, "64" for the rest. Records every access mask asked.
class TFakeRegistryProbe : public IRegistryProbe {
public:
  std::map<std::wstring, std::wstring> texts;  // view + "|" + key + "|" + value
  std::map<std::wstring, DWORD> numbers;
  std::vector<REGSAM> accesses;

  static std::wstring Slot(const std::wstring& view, const std::wstring& key, const std::wstring& value) {
    return view + L"|" + key + L"|" + value;
  }
  void SetText(const std::wstring& view, const std::wstring& key, const std::wstring& value, const std::wstring& text) {
    texts[Slot(view, key, value)] = text;
  }
  bool ReadText(HKEY, const std::wstring& key, const std::wstring& value, REGSAM access, std::wstring& text) override {
    accesses.push_back(access);
    auto it = texts.find(Slot(ViewOf(access), key, value));
    if (it == texts.end()) return false;
    text = it->second;
    return true;
  }
  bool ReadNumber(HKEY, const std::wstring& key, const std::wstring& value, REGSAM access, DWORD& number) override {
    accesses.push_back(access);
    auto it = numbers.find(Slot(ViewOf(access), key, value));
    if (it == numbers.end()) return false;
    number = it->second;
    return true;
  }

private:
  static std::wstring ViewOf(REGSAM access) { return (access & KEY_WOW64_32KEY) ? L"32" : L"64"; }
};
using TRegistryProbeBinding = TSeamScope<BindRegistryProbe>;

#include "foundation/SystemInfo.h"

// Wine always runs elevated as an administrator: tokens are faked.
class TFakeToken : public ITokenInfo {
public:
  bool readable = true, elevated = true;
  std::vector<DWORD> rids; // builtin groups the token holds
  bool ReadElevation(bool& e) override {
    e = elevated;
    return readable;
  }
  bool ReadGroups(std::vector<std::vector<BYTE>>& groups) override {
    groups.clear();
    for (DWORD rid : rids) groups.push_back(BuiltinGroupSid(rid));
    return readable;
  }
};
using TTokenBinding = TSeamScope<BindTokenInfo>;
