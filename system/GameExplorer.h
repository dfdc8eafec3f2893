#pragma once
// Games registered with the Windows Game Explorer through the helper DLL the
// engine carries in its resources ("GAMEUX"), written to the support folder
// as gameux.dll. The helper call goes through a seam: Wine has no Game Explorer.
#include <windows.h>

#include <cstdint>
#include <string>

// The result when there is no helper, it cannot be loaded or lacks the export.
inline constexpr int32_t kGameExplorerUnavailable = 2147483647;
// The scope numbers the commands pass.
inline constexpr int32_t kGameScopeAllUsers = 2;
inline constexpr int32_t kGameScopeCurrentUser = 3;

class IGameExplorerHelper {
public:
  virtual ~IGameExplorerHelper() = default;
  // The helper's "GameExplorerInstallA" (texts in the system code page).
  virtual int32_t Install(const std::wstring& helper, const std::string& gdfBinary, const std::string& installFolder,
                          int32_t scope) = 0;
  // The helper's "GameExplorerUninstallA".
  virtual int32_t Uninstall(const std::wstring& helper, const std::string& gdfBinary) = 0;
};
IGameExplorerHelper& GameExplorerHelper();
// Binds a replacement (nullptr: the real one again); returns the previous binding.
IGameExplorerHelper* BindGameExplorerHelper(IGameExplorerHelper* replacement);
// The production implementation, which a run binds at its start.
IGameExplorerHelper& RealGameExplorerHelper();

// The path of the helper written in this run (empty until written).
struct TGameExplorerState {
  std::wstring HelperPath;
};
TGameExplorerState& GameExplorerState();

// Writes the helper to FOLDER\gameux.dll from the resources of MODULE (the
// engine when null). Once per run: a second call writes nothing and returns
// false; a failed write also returns false and the path stays set.
bool ExtractGameUxHelper(const std::wstring& folder, HMODULE module = nullptr);
// Registers or removes a game through the written helper, on a thread of its
// own that is waited for without handling messages; the helper's result.
int32_t RunGameExplorerInstall(const std::wstring& gdfBinary, const std::wstring& installFolder, int32_t scope);
int32_t RunGameExplorerUninstall(const std::wstring& gdfBinary);
