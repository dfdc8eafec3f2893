#pragma once
// What the system knows of an installed product: its install state under the
// native engine and the Windows Installer, its installed package code and its
// native undo logs. Run control asks these to tell a first install from a
// maintenance run or an upgrade.
#include <string>

// The install state that means "installed".
inline constexpr int kProductStateInstalled = 5;
inline constexpr int kProductStateUnknown = -1;

class IInstalledProducts {
public:
  virtual ~IInstalledProducts() = default;
  virtual int NativeProductState(const std::wstring& productCode) = 0;
  virtual int MsiProductState(const std::wstring& productCode) = 0;
  virtual bool InstalledPackageCodeMatches(const std::wstring& productCode, const std::wstring& packageCode) = 0;
  // All four native undo logs lie at BASEPATH.
  virtual bool NativeLogSetComplete(const std::wstring& basePath) = 0;
  // This revision of the product is installed natively (the run control's
  // question); by default the product's native state.
  virtual bool HasNativeInstallation(const std::wstring& productCode, const std::wstring& revisionCode) {
    (void)revisionCode;
    return NativeProductState(productCode) == kProductStateInstalled;
  }
};

// The Windows Installer answers for its products; a test build that sets
// VEK_TEST_INSTALLED_PRODUCT takes the installed product and package code
// from it and VEK_TEST_INSTALLED_PACKAGE instead.
IInstalledProducts& RealInstalledProducts();
// The bound run's answers: the real ones unless a test bound its own.
IInstalledProducts& InstalledProducts();
IInstalledProducts* BindInstalledProducts(IInstalledProducts* replacement);

// False when the Windows Installer certainly does not know PRODUCTCODE for
// this user or the machine: none of its registration keys is there. Its
// answer is then "unknown", and msi.dll with the libraries it loads is not
// needed to give it. True when a key is there or cannot be read.
bool InstallerMayKnowProduct(const std::wstring& productCode);

inline constexpr const wchar_t* kTestHookInstalledProduct = L"VEK_TEST_INSTALLED_PRODUCT";
inline constexpr const wchar_t* kTestHookInstalledPackage = L"VEK_TEST_INSTALLED_PACKAGE";
