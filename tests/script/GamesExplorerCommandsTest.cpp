// "Create Games Explorer" and "Delete Games Explorer" against a recording
// helper: Wine has no Game Explorer, so what the engine passes is checked here.
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "foundation/Seam.h"
#include "system/GameExplorer.h"

namespace {

// Writes each call down as one text and then fails it with E_FAIL, so the runs also show how the
// commands treat a failing helper.
class TRecordingHelper : public IGameExplorerHelper {
public:
  std::vector<std::wstring> calls;
  int32_t Install(const std::wstring& helper, const std::string& gdf, const std::string& folder, int32_t scope) override {
    calls.push_back(L"install " + Name(helper) + L" " + Wide(gdf) + L" " + Wide(folder) + L" " + std::to_wstring(scope));
    return E_FAIL;
  }
  int32_t Uninstall(const std::wstring& helper, const std::string& gdf) override {
    calls.push_back(L"uninstall " + Name(helper) + L" " + Wide(gdf));
    return E_FAIL;
  }

private:
  // Keeps only the file name, so the cases need not know the helper's folder. Without a backslash
  // npos + 1 wraps to 0 and the whole text stays.
  static std::wstring Name(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }
  // Widens character by character, which fits the plain ASCII paths used here.
  static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
};

// The last number of an install call is the scope: 2 when ALLUSERS is true in any case, 3 when it
// is FALSE or not defined.
TEST(GamesExplorerCommands, ScopeFromAllUsersAndTheLinesPaths) {
  struct Case {
    const char* Name;
    std::vector<std::wstring> Lines;
    std::vector<std::wstring> Calls;
  } cases[] = {
      {"all users (any case)",
       {L"Set Variable|ALLUSERS|true", L"Create Games Explorer|C:\\Games\\Tool\\gdf.dll|C:\\Games\\Tool"},
       {L"install gameux.dll C:\\Games\\Tool\\gdf.dll C:\\Games\\Tool 2"}},
      {"current user",
       {L"Set Variable|ALLUSERS|FALSE", L"Create Games Explorer|C:\\Games\\Tool\\gdf.dll|C:\\Games\\Tool"},
       {L"install gameux.dll C:\\Games\\Tool\\gdf.dll C:\\Games\\Tool 3"}},
      {"ALLUSERS not set", {L"Create Games Explorer|D:\\g.dll|D:\\"}, {L"install gameux.dll D:\\g.dll D:\\ 3"}},
      {"removal", {L"Delete Games Explorer|C:\\Games\\Tool\\gdf.dll"}, {L"uninstall gameux.dll C:\\Games\\Tool\\gdf.dll"}},
      {"both in one run use the one helper",
       {L"Create Games Explorer|C:\\g.dll|C:\\", L"Delete Games Explorer|C:\\g.dll"},
       {L"install gameux.dll C:\\g.dll C:\\ 3", L"uninstall gameux.dll C:\\g.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestRun fresh;
    // Declared before its binding and so destroyed after it: the binding never refers to a helper
    // that is gone.
    TRecordingHelper helper;
    TSeamScope<BindGameExplorerHelper> bind(&helper);
    // A helper that cannot be registered is no reason to stop the script.
    EXPECT_EQ(RunTestScript(c.Lines), kExitNormal);
    EXPECT_EQ(helper.calls, c.Calls);
  }
}

} // namespace
