#include "script/InstalledProducts.h"

#include <optional>

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/StringUtils.h"
#include "foundation/TestHooks.h"
#include "native/InstalledState.h"
#include "native/UndoLog.h"
#include "script/EngineCache.h"
#include "script/InterpreterState.h"
#include "script/ScriptRoutines.h"
#include "system/Accounts.h"
#include "system/MsiApi.h"
#include "system/MsiDatabase.h"

namespace {

constexpr size_t kPackedGuidLength = 32;

// Where the installer registers a product it knows (advertised or installed),
// under its packed code: per user managed, per user, per machine. Its own
// keys live in the native view.
std::vector<std::pair<HKEY, std::wstring>> InstallerProductKeys(const std::wstring& userSid,
                                                                 const std::wstring& packed) {
  return {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Managed\\" + userSid +
                                   L"\\Installer\\Products\\" + packed},
          {HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Installer\\Products\\" + packed},
          {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Installer\\Products\\" + packed}};
}

bool HookNames(const wchar_t* hook, const std::wstring& code) {
  std::optional<std::wstring> value = TestHookValue(hook);
  return value && !code.empty() && SameText(*value, code);
}

class TInstalledProducts : public IInstalledProducts {
public:
  int NativeProductState(const std::wstring& productCode) override { return NativeQueryProductState(productCode); }
  bool HasNativeInstallation(const std::wstring& productCode, const std::wstring& revisionCode) override {
    TNativeInstallFacts facts;
    facts.ProductCode = productCode;
    facts.RevisionCode = revisionCode;
    facts.LogBase = GetNativeLogBase();
    facts.AllUsers = UseAllUsersCacheRoot(Interpreter().MsiPath);
    return ::HasNativeInstallation(facts);
  }
  // A test build may name an installed product in its environment; otherwise
  // the Windows Installer answers.
  int MsiProductState(const std::wstring& productCode) override {
    if (TestHookValue(kTestHookInstalledProduct))
      return HookNames(kTestHookInstalledProduct, productCode) ? kProductStateInstalled : kProductStateUnknown;
    // Nothing registered: the installer's answer is known without loading it.
    if (!MsiApiReplaced() && !InstallerMayKnowProduct(productCode)) return kProductStateUnknown;
    return ::MsiProductState(productCode);
  }
  bool InstalledPackageCodeMatches(const std::wstring& productCode, const std::wstring& packageCode) override {
    if (TestHookValue(kTestHookInstalledProduct))
      return MsiProductState(productCode) == kProductStateInstalled && HookNames(kTestHookInstalledPackage, packageCode);
    return ::InstalledPackageCodeMatches(productCode, packageCode);
  }
  bool NativeLogSetComplete(const std::wstring& basePath) override { return CheckNativeLogFiles(basePath, false); }
};

TInstalledProducts realInstalledProducts;

} // namespace

bool InstallerMayKnowProduct(const std::wstring& productCode) {
  if (productCode.empty()) return false;
  std::wstring packed = PackGuid(productCode);
  // A code that does not pack is the installer's to judge.
  if (packed.size() != kPackedGuidLength) return true;
  std::wstring user = SidToText(ProcessUserSid());
  if (user.empty()) return true;
  for (const auto& [root, path] : InstallerProductKeys(user, packed)) {
    TUniqueKey key;
    LONG result = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Out());
    if (result != ERROR_FILE_NOT_FOUND) return true;
  }
  return false;
}

IInstalledProducts& RealInstalledProducts() { return realInstalledProducts; }
