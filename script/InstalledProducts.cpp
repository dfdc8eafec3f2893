#include "script/InstalledProducts.h"

#include <optional>

#include "foundation/Seam.h"
#include "foundation/StringUtils.h"
#include "foundation/TestHooks.h"
#include "native/InstalledState.h"
#include "native/UndoLog.h"
#include "script/InterpreterState.h"
#include "script/EngineCache.h"
#include "system/MsiDatabase.h"

namespace {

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
constinit TSeam<IInstalledProducts> installedProductsSeam{realInstalledProducts};

} // namespace

IInstalledProducts& InstalledProducts() { return installedProductsSeam.Get(); }
IInstalledProducts* BindInstalledProducts(IInstalledProducts* replacement) {
  return installedProductsSeam.Bind(replacement);
}
