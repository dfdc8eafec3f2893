// The Game Explorer helper the engine carries in its resources and writes to
// the support folder as gameux.dll: registers a game's definition binary with
// the Windows Game Explorer, or removes it. Scope 2 registers the game for
// all users, any other scope for the current user. Each call returns the
// Game Explorer's HRESULT.
#include <windows.h>
#include <objbase.h>

#include <cstdint>

#include "companions/LiteText.h"

// The Game Explorer's interface, declared outside the unnamed namespace: there
// the compiler would see no implementation of it and drop the calls.
struct IGameExplorer2Api : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InstallGame(LPCWSTR binaryGdfPath, LPCWSTR installDirectory, int scope) = 0;
  virtual HRESULT STDMETHODCALLTYPE UninstallGame(LPCWSTR binaryGdfPath) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckAccess(LPCWSTR binaryGdfPath, BOOL* hasAccess) = 0;
};

namespace {

// The Game Explorer's class and its Windows 7 interface, which the toolchain's headers lack.
constexpr CLSID kGameExplorerClass = {0x9A5EA990, 0x3034, 0x4D6F, {0x91, 0x28, 0x01, 0xF3, 0xC6, 0x10, 0x22, 0xBC}};
constexpr IID kGameExplorer2 = {0x86874AA7, 0xA1ED, 0x450D, {0xA7, 0xEB, 0xB8, 0x9E, 0x20, 0xB2, 0xFF, 0xF3}};
enum TGameInstallScope : int { kCurrentUser = 2, kAllUsers = 3 };
// The engine asks for all users with 2.
constexpr int kEngineAllUsers = 2;

// Empty when TEXT is, or when it cannot be converted.
lite::TText Wide(const char* text) {
  lite::TText wide;
  if (!text || !*text) return wide;
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0 || !wide.Resize(static_cast<size_t>(n))) return wide;
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.Data(), n) != n) wide.Clear();
  else wide.Resize(static_cast<size_t>(n) - 1);
  return wide;
}

template <typename Fn>
HRESULT WithGameExplorer(Fn&& fn) {
  HRESULT entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IGameExplorer2Api* explorer = nullptr;
  HRESULT result = CoCreateInstance(kGameExplorerClass, nullptr, CLSCTX_INPROC_SERVER, kGameExplorer2,
                                    reinterpret_cast<void**>(&explorer));
  if (SUCCEEDED(result) && explorer) {
    result = fn(*explorer);
    explorer->Release();
  }
  if (SUCCEEDED(entered)) CoUninitialize();
  return result;
}

} // namespace

extern "C" __declspec(dllexport) int32_t WINAPI GameExplorerInstallA(const char* gdfBinaryPath, const char* installFolder,
                                                                   int32_t scope) {
  const lite::TText gdf = Wide(gdfBinaryPath), folder = Wide(installFolder);
  if (gdf.Empty()) return E_INVALIDARG;
  return WithGameExplorer([&](IGameExplorer2Api& explorer) {
    return explorer.InstallGame(gdf.c_str(), folder.Empty() ? nullptr : folder.c_str(),
                                scope == kEngineAllUsers ? kAllUsers : kCurrentUser);
  });
}

extern "C" __declspec(dllexport) int32_t WINAPI GameExplorerUninstallA(const char* gdfBinaryPath) {
  const lite::TText gdf = Wide(gdfBinaryPath);
  if (gdf.Empty()) return E_INVALIDARG;
  return WithGameExplorer([&](IGameExplorer2Api& explorer) { return explorer.UninstallGame(gdf.c_str()); });
}
