#include "system/SecureFolders.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/TestHooks.h"
#include "system/SetupLog.h"

namespace {

constexpr const wchar_t* kAdministratorsSid = L"S-1-5-32-544";
constexpr const wchar_t* kSystemSid = L"S-1-5-18";
constexpr const wchar_t* kCacheNotSecured = L"The engine cache cannot be secured: ";
constexpr const wchar_t* kMovedAsideLog = L"      Untrusted folder moved aside: ";
// Names tried for a moved-aside folder before giving up.
constexpr int kMaxAsideNames = 1000;
// Someone may make the folder again between the move aside and our create.
constexpr int kCreateAttempts = 3;
// Deeper than a MAX_PATH path can reach: nothing the engine made.
constexpr int kMaxDepth = 128;

class TLocalDescriptor {
public:
  explicit TLocalDescriptor(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, nullptr))
      descriptor_ = TLocalMemory<>(made);
    else
      error_ = GetLastError();
  }
  PSECURITY_DESCRIPTOR Get() const { return descriptor_.Get(); }
  DWORD Error() const { return error_ ? error_ : ERROR_INVALID_SECURITY_DESCR; }

private:
  TLocalMemory<> descriptor_;
  DWORD error_ = 0;
};

class TRealFolderSecurityApi final : public IFolderSecurityApi {
public:
  DWORD CreateFolder(const std::wstring& path, const std::wstring& sddl) override {
    TLocalDescriptor descriptor(sddl);
    if (!descriptor.Get()) return descriptor.Error();
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.Get(), FALSE};
    if (CreateDirectoryW(LongPathForm(path).c_str(), &attributes)) return 0;
    DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
  }
  DWORD ReadOwner(const std::wstring& path, std::wstring& ownerSid) override {
    // Wine keeps no owners: a test build may be told what Windows would answer.
    if (std::optional<std::wstring> answer = TestHookValue(kTestHookFolderOwner)) {
      ownerSid = *answer;
      return 0;
    }
    PSID owner = nullptr;
    TLocalMemory<> descriptor;
    DWORD error = GetNamedSecurityInfoW(LongPathForm(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                        nullptr, nullptr, nullptr, descriptor.Out());
    if (error != ERROR_SUCCESS) return error;
    TLocalMemory<wchar_t> text;
    if (!owner || !ConvertSidToStringSidW(owner, text.Out())) return ERROR_INVALID_SID;
    ownerSid = text.Get();
    return 0;
  }
  DWORD WriteSecurity(const std::wstring& path, const std::wstring& sddl) override {
    TLocalDescriptor descriptor(sddl);
    if (!descriptor.Get()) return descriptor.Error();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL ownerDefaulted = FALSE, daclPresent = FALSE, daclDefaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor.Get(), &owner, &ownerDefaulted) ||
        !GetSecurityDescriptorDacl(descriptor.Get(), &daclPresent, &dacl, &daclDefaulted) || !owner || !daclPresent)
      return ERROR_INVALID_SECURITY_DESCR;
    std::wstring writable = LongPathForm(path);
    return SetNamedSecurityInfoW(writable.data(), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                     PROTECTED_DACL_SECURITY_INFORMATION,
                                 owner, nullptr, dacl, nullptr);
  }
  bool Elevated() override { return IsAdminUser(); }
};

TRealFolderSecurityApi realApi;

bool IdentityOf(const std::wstring& folder, TFolderIdentity& identity) {
  TUniqueHandle handle(CreateFileW(LongPathForm(folder).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle || !GetFileInformationByHandle(handle.Get(), &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

std::wstring FolderKey(const std::wstring& folder) {
  std::wstring bare = StripTrailingBackslash(folder);
  DWORD size = GetFullPathNameW(bare.c_str(), 0, nullptr, nullptr);
  if (size) {
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(bare.c_str(), size, full.data(), nullptr);
    if (length && length < size) {
      full.resize(length);
      bare = StripTrailingBackslash(full);
    }
  }
  return UpperCase(bare);
}

void Remember(const std::wstring& folder) {
  TSecuredFolder record{FolderKey(folder), {}};
  if (!IdentityOf(folder, record.Identity)) return;
  TSecuredFolders& secured = SecuredFolders();
  std::lock_guard<std::mutex> hold(secured.Lock);
  std::erase_if(secured.Folders, [&](const TSecuredFolder& s) { return s.Key == record.Key; });
  secured.Folders.push_back(record);
}

bool OwnedByTrusted(IFolderSecurityApi& api, const std::wstring& path) {
  std::wstring owner;
  return api.ReadOwner(path, owner) == 0 && IsTrustedOwner(owner);
}

// Secured by this process and still that folder. A file system may give a
// folder made again the number of the one removed: its owner tells them apart.
bool StillSecured(const TSecuredFolder& record, const std::wstring& folder) {
  TFolderIdentity now;
  return IdentityOf(folder, now) && now == record.Identity && OwnedByTrusted(FolderSecurityApi(), folder);
}

bool SecuredBefore(const std::wstring& folder) {
  std::wstring key = FolderKey(folder);
  TSecuredFolder record;
  {
    TSecuredFolders& secured = SecuredFolders();
    std::lock_guard<std::mutex> hold(secured.Lock);
    auto found = std::find_if(secured.Folders.begin(), secured.Folders.end(),
                              [&](const TSecuredFolder& s) { return s.Key == key; });
    if (found == secured.Folders.end()) return false;
    record = *found;
  }
  return StillSecured(record, folder);
}

// Everything below FOLDER is owned by trusted accounts and none of it is a
// link (a link would lead writes elsewhere). Links are never entered.
bool TrustedThroughout(IFolderSecurityApi& api, const std::wstring& folder, int depth) {
  if (depth > kMaxDepth) return false;
  for (const TFolderEntry& entry : FileSystem().List(folder + L"\\*.*")) {
    if (entry.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    std::wstring path = folder + L"\\" + entry.Name;
    if (!OwnedByTrusted(api, path)) return false;
    if ((entry.Attributes & FILE_ATTRIBUTE_DIRECTORY) && !TrustedThroughout(api, path, depth + 1)) return false;
  }
  return true;
}

bool SetAside(const std::wstring& bare, std::wstring& movedAside, DWORD& error) {
  if (!IsTreeFolderSafe(bare)) {
    error = ERROR_BAD_PATHNAME;
    return false;
  }
  for (int n = 0; n < kMaxAsideNames; ++n) {
    std::wstring aside = bare + kUntrustedFolderSuffix + std::to_wstring(n);
    if (GetFileAttributesW(LongPathForm(aside).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (!MoveFileW(LongPathForm(bare).c_str(), LongPathForm(aside).c_str())) {
      error = GetLastError();
      if (!error) error = ERROR_GEN_FAILURE;
      return false;
    }
    movedAside = aside;
    AppendInstallLogLine(kMovedAsideLog + bare + L" -> " + aside);
    return true;
  }
  error = ERROR_ALREADY_EXISTS;
  return false;
}

} // namespace

IFolderSecurityApi& RealFolderSecurityApi() { return realApi; }

bool IsTrustedOwner(const std::wstring& ownerSid) {
  return SameText(ownerSid, kAdministratorsSid) || SameText(ownerSid, kSystemSid);
}

TFolderSecuring SecureExistingMachineFolder(const std::wstring& folder, const wchar_t* sddl) {
  TFolderSecuring result;
  std::wstring bare = StripTrailingBackslash(folder);
  if (bare.empty() || GetFileAttributesW(LongPathForm(bare).c_str()) == INVALID_FILE_ATTRIBUTES) return result;
  if (SecuredBefore(bare)) {
    result.Trust = TFolderTrust::kSecured;
    return result;
  }
  IFolderSecurityApi& api = FolderSecurityApi();
  bool isFolder = IsExistingFolder(LongPathForm(bare));
  if (isFolder && OwnedByTrusted(api, bare)) {
    // Locked first, so that nothing can be added while the contents are checked.
    if (DWORD error = api.WriteSecurity(bare, sddl)) {
      result.Trust = TFolderTrust::kRefused;
      result.Error = error;
      return result;
    }
    if (TrustedThroughout(api, bare, 0)) {
      Remember(bare);
      result.Trust = TFolderTrust::kSecured;
      return result;
    }
  }
  if (!SetAside(bare, result.MovedAside, result.Error)) result.Trust = TFolderTrust::kRefused;
  return result;
}

TFolderSecuring SecureMachineFolder(const std::wstring& folder, const wchar_t* sddl) {
  TFolderSecuring result;
  std::wstring bare = StripTrailingBackslash(folder);
  if (bare.empty()) {
    result.Trust = TFolderTrust::kRefused;
    result.Error = ERROR_PATH_NOT_FOUND;
    return result;
  }
  IFolderSecurityApi& api = FolderSecurityApi();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    TFolderSecuring existing = SecureExistingMachineFolder(bare, sddl);
    if (!existing.MovedAside.empty()) result.MovedAside = existing.MovedAside;
    if (existing.Trust != TFolderTrust::kAbsent) {
      existing.MovedAside = result.MovedAside;
      return existing;
    }
    size_t slash = bare.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash > 2) ForceDirectoriesLong(bare.substr(0, slash));
    DWORD error = api.CreateFolder(bare, sddl);
    if (error == ERROR_ALREADY_EXISTS) continue;
    result.Trust = TFolderTrust::kRefused;
    if (error) {
      result.Error = error;
      return result;
    }
    // What the system made of the descriptor: a token that may not name
    // Administrators as owner leaves the folder its user's.
    if (!OwnedByTrusted(api, bare)) {
      result.Error = ERROR_INVALID_OWNER;
      return result;
    }
    Remember(bare);
    result.Trust = TFolderTrust::kSecured;
    return result;
  }
  result.Trust = TFolderTrust::kRefused;
  result.Error = ERROR_ALREADY_EXISTS;
  return result;
}

bool MakeEngineCacheFolder(const std::wstring& folder, bool machine, DWORD& error) {
  error = 0;
  if (machine) {
    TFolderSecuring made = SecureMachineFolder(folder);
    error = made.Error;
    return made.Trust == TFolderTrust::kSecured;
  }
  if (ForceDirectoriesLong(folder)) return true;
  error = GetLastError();
  if (!error) error = ERROR_PATH_NOT_FOUND;
  return false;
}

bool EngineCacheUsable(const std::wstring& folder, bool allUsers) {
  if (folder.empty() || !allUsers) return true;
  TFolderSecuring state = SecureExistingMachineFolder(folder);
  if (state.Trust != TFolderTrust::kRefused) return true;
  AppendInstallLogLine(L"      " + CacheNotSecuredText(folder, state.Error));
  return false;
}

bool CreateRunFolder(const std::wstring& folder, DWORD& error) {
  IFolderSecurityApi& api = FolderSecurityApi();
  std::wstring sddl = kElevatedRunFolderSddl;
  if (!api.Elevated()) {
    std::vector<BYTE> user = ProcessUserSid();
    TLocalMemory<wchar_t> text;
    if (user.empty() || !ConvertSidToStringSidW(user.data(), text.Out())) {
      error = ERROR_INVALID_SID;
      return false;
    }
    // Protected: nothing inherited from the shared parent.
    sddl = std::wstring(L"D:P(A;OICI;FA;;;") + text.Get() + L")(A;OICI;FA;;;SY)";
  }
  error = api.CreateFolder(StripTrailingBackslash(folder), sddl);
  return error == 0;
}

bool IsInsideSecuredFolder(const std::wstring& path) {
  std::wstring key = FolderKey(path);
  std::vector<TSecuredFolder> folders;
  {
    TSecuredFolders& secured = SecuredFolders();
    std::lock_guard<std::mutex> hold(secured.Lock);
    folders = secured.Folders;
  }
  for (const TSecuredFolder& folder : folders) {
    if (key.size() <= folder.Key.size() + 1 || key.compare(0, folder.Key.size(), folder.Key) != 0 ||
        key[folder.Key.size()] != L'\\')
      continue;
    // The folder may have gone and come back as someone else's since.
    if (StillSecured(folder, key.substr(0, folder.Key.size()))) return true;
  }
  return false;
}

std::wstring CacheNotSecuredText(const std::wstring& folder, DWORD error) {
  std::wstring text = kCacheNotSecured + folder;
  std::wstring system = SystemErrorMessage(error);
  if (!system.empty()) text += L" (" + system + L")";
  return text;
}
