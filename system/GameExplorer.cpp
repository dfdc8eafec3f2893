/*
 * Unpacks a helper DLL and calls its exports to install or uninstall a game given by its GDF
 * binary. ExtractGameUxHelper has to come first: it records the DLL's path in GameExplorerState,
 * and both Run functions pass that path to the bound helper. The real helper loads the DLL anew
 * for each call. Texts are converted to the ANSI code page because the exports take narrow
 * strings.
 */
#include "system/GameExplorer.h"

#include <functional>
#include <thread>

#include "foundation/CarriedFiles.h"
#include "foundation/Handles.h"
#include "foundation/Utf8Text.h"

namespace {

constexpr wchar_t kHelperResource[] = L"GAMEUX";
constexpr wchar_t kHelperFileName[] = L"gameux.dll";

class TRealGameExplorerHelper : public IGameExplorerHelper {
public:
  int32_t Install(const std::wstring& helper, const std::string& gdfBinary, const std::string& installFolder,
                  int32_t scope) override {
    using Fn = int32_t(WINAPI*)(const char*, const char*, int32_t);
    return Call<Fn>(helper, "GameExplorerInstallA",
                    [&](Fn fn) { return fn(gdfBinary.c_str(), installFolder.c_str(), scope); });
  }
  int32_t Uninstall(const std::wstring& helper, const std::string& gdfBinary) override {
    using Fn = int32_t(WINAPI*)(const char*);
    return Call<Fn>(helper, "GameExplorerUninstallA", [&](Fn fn) { return fn(gdfBinary.c_str()); });
  }

private:
  // Loads the helper, calls the export and frees the helper again, all on a thread of its own.
  template <typename Fn>
  static int32_t Call(const std::wstring& helper, const char* exportName, const std::function<int32_t(Fn)>& call) {
    // Remains the result when the path is empty, the DLL does not load or the export is missing;
    // otherwise the export's own value replaces it.
    int32_t result = kGameExplorerUnavailable;
    std::thread worker([&] {
      if (helper.empty()) return;
      TUniqueModule module(LoadLibraryW(helper.c_str()));
      auto fn = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module.Get(), exportName))) : nullptr;
      if (fn) result = call(fn);
    });
    // The thread works on this function's locals by reference, so it has to end before they go and
    // before the result is read.
    worker.join();
    return result;
  }
};

TRealGameExplorerHelper realHelper;

std::string Ansi(const std::wstring& text) { return WideToCodePage(CP_ACP, text, 0); }

} // namespace

IGameExplorerHelper& RealGameExplorerHelper() { return realHelper; }



bool ExtractGameUxHelper(const std::wstring& folder, HMODULE module) {
  TGameExplorerState& state = GameExplorerState();
  // A path already recorded means the helper was handled before: the call returns false and writes
  // nothing.
  if (!state.HelperPath.empty()) return false;
  // The backslash is added only where needed: "C:\T" and "C:\T\" both give "C:\T\gameux.dll".
  state.HelperPath = folder + (folder.empty() || folder.back() == L'\\' ? L"" : L"\\") + kHelperFileName;
  std::string helper;
  if (!LoadCarriedFile(module, kHelperResource, helper)) return false;
  TUniqueHandle file(CreateFileW(state.HelperPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD size = static_cast<DWORD>(helper.size());
  DWORD written = 0;
  // A short write counts as failure, so true means the whole DLL was written.
  return file && WriteFile(file.Get(), helper.data(), size, &written, nullptr) && written == size;
}

int32_t RunGameExplorerInstall(const std::wstring& gdfBinary, const std::wstring& installFolder, int32_t scope) {
  return GameExplorerHelper().Install(GameExplorerState().HelperPath, Ansi(gdfBinary), Ansi(installFolder), scope);
}

int32_t RunGameExplorerUninstall(const std::wstring& gdfBinary) {
  return GameExplorerHelper().Uninstall(GameExplorerState().HelperPath, Ansi(gdfBinary));
}
