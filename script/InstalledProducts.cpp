#include "script/InstalledProducts.h"

#include <optional>

#include "foundation/Seam.h"
#include "foundation/StringUtils.h"
#include "foundation/TestHooks.h"

namespace {

bool HookNames(const wchar_t* hook, const std::wstring& code) {
  std::optional<std::wstring> value = TestHookValue(hook);
  return value && !code.empty() && SameText(*value, code);
}

class TInstalledProducts : public IInstalledProducts {
public:
  int NativeProductState(const std::wstring&) override { return kProductStateUnknown; }
  int MsiProductState(const std::wstring& productCode) override {
    return HookNames(kTestHookInstalledProduct, productCode) ? kProductStateInstalled : kProductStateUnknown;
  }
  bool InstalledPackageCodeMatches(const std::wstring& productCode, const std::wstring& packageCode) override {
    return MsiProductState(productCode) == kProductStateInstalled && HookNames(kTestHookInstalledPackage, packageCode);
  }
  bool NativeLogSetComplete(const std::wstring&) override { return false; }
};

TInstalledProducts realInstalledProducts;
constinit TSeam<IInstalledProducts> installedProductsSeam{realInstalledProducts};

} // namespace

IInstalledProducts& InstalledProducts() { return installedProductsSeam.Get(); }
IInstalledProducts* BindInstalledProducts(IInstalledProducts* replacement) {
  return installedProductsSeam.Bind(replacement);
}
