#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/DotNetFakes.h"
#include "fakes/FreshRun.h"
#include "fakes/PlatformFakes.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "system/DotNet.h"
#include "system/MsiApi.h"
#include "system/SystemRun.h"

namespace {

// Writes under HKEY_LOCAL_MACHINE, so a TRootKeyOverride must be in force in the caller. Without a
// value name it makes just the key. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void CreateMachineKey(const std::wstring& path, const wchar_t* value = nullptr, const std::wstring& data = L"") {
  HKEY key = nullptr;
  // Missing parent keys are created too and an existing key is simply opened, so the InstallRoot
  // and Policy calls need no order among themselves.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The registry wants the size in bytes with the closing null included: the 34 characters of
  // C:\Windows\Microsoft.NET\Framework give (34 + 1) * 2 = 70.
  if (value)
    RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

TEST(DotNetFolders, NewestPresentAndByVersion) {
  const std::wstring root = L"C:\\Windows\\Microsoft.NET\\Framework\\";
  struct Case {
    const char* Name;
    std::vector<const wchar_t*> Policies;
    bool InstallRoot;
    std::wstring V11, V20, V40, Newest;
  } cases[] = {
      {"2.0 and 4", {L"v2.0", L"v4.0"}, true, L"", root + L"v2.0.50727\\", root + L"v4.0.30319\\", root + L"v4.0.30319\\"},
      {"only 2.0: no 4 folder", {L"v2.0"}, true, L"", root + L"v2.0.50727\\", L"", root + L"v2.0.50727\\"},
      {"only 1.1", {L"v1.1"}, true, root + L"v1.1.4322\\", L"", L"", root + L"v1.1.4322\\"},
      {"no framework", {}, true, L"", L"", L"", L""},
      {"no install root", {L"v4.0"}, false, L"", L"", L"v4.0.30319\\", L"v4.0.30319\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Made anew in each round, before any key is written, so that the policies of one case cannot
    // show up in the next.
    TRootKeyOverride machine;
    ASSERT_TRUE(machine.Ok()) << "HKEY_LOCAL_MACHINE could not be redirected";
    // Each case is a run of its own: no folder looked up yet.
    TFreshRun<TSystemRun, BindSystemRun> run;
    // Stored without the closing backslash, while the expected root has one: the lookup has to add
    // it.
    if (c.InstallRoot)
      CreateMachineKey(L"SOFTWARE\\Microsoft\\.NETFramework", L"InstallRoot", root.substr(0, root.size() - 1));
    // The policy key is left without values, because its presence alone marks the version as
    // installed.
    for (const wchar_t* policy : c.Policies)
      CreateMachineKey(std::wstring(L"SOFTWARE\\Microsoft\\.NETFramework\\Policy\\") + policy);
    EXPECT_EQ(GetDotNetInstallRoot(), c.InstallRoot ? root : L"");
    EXPECT_EQ(GetDotNetFrameworkFolder(TFramework::kV11), c.V11);
    EXPECT_EQ(GetDotNetFrameworkFolder(TFramework::kV20), c.V20);
    EXPECT_EQ(GetDotNetFrameworkFolder(TFramework::kV40), c.V40);
    EXPECT_EQ(GetDotNetFrameworkFolder(TFramework::kNewest), c.Newest);
  }
}

TEST(StrongNames, PartsAfterTheTokenStillMatch) {
  // The name is the text before the first comma. The other parts are found by their keyword, so
  // blanks, a culture or an architecture around them must not end up in the version or token.
  struct Case {
    const char* Name;
    std::wstring Text;
    std::wstring Assembly, Version, Token;
  } cases[] = {
      {"name, version and token", L"Vek.Lib, Version=1.2.3.4, PublicKeyToken=0123456789abcdef", L"Vek.Lib", L"1.2.3.4",
       L"0123456789abcdef"},
      {"culture before the token", L"Vek.Lib, Version=1.2.3.4, Culture=neutral, PublicKeyToken=0123456789abcdef",
       L"Vek.Lib", L"1.2.3.4", L"0123456789abcdef"},
      {"processor architecture after the token",
       L"Vek.Lib, Version=1.2.3.4, Culture=neutral, PublicKeyToken=0123456789abcdef, processorArchitecture=MSIL",
       L"Vek.Lib", L"1.2.3.4", L"0123456789abcdef"},
      {"culture after the token, no blanks", L"Vek.Lib,Version=2.0.0.0,PublicKeyToken=fedcba9876543210,Culture=de",
       L"Vek.Lib", L"2.0.0.0", L"fedcba9876543210"},
      {"no version", L"Vek.Lib, PublicKeyToken=0123456789abcdef", L"Vek.Lib", L"", L"0123456789abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TStrongName name = ParseStrongName(c.Text);
    EXPECT_EQ(name.Name, c.Assembly);
    EXPECT_EQ(name.Version, c.Version);
    EXPECT_EQ(name.Token, c.Token);
  }
  // The order of the candidates is part of the contract. Indexes 0 and 3 lie below assembly, 4 and
  // 6 below Microsoft.NET\assembly, where the version folder also carries the prefix v4.0_.
  const std::vector<std::wstring> candidates =
      StrongNameCandidates({L"Vek.Lib", L"1.2.3.4", L"0123456789abcdef"}, L"C:\\Windows");
  ASSERT_EQ(candidates.size(), 8u);
  EXPECT_EQ(candidates[0], L"C:\\Windows\\assembly\\GAC_MSIL\\Vek.Lib\\1.2.3.4__0123456789abcdef\\Vek.Lib.dll");
  EXPECT_EQ(candidates[3], L"C:\\Windows\\assembly\\GAC\\Vek.Lib\\1.2.3.4__0123456789abcdef\\Vek.Lib.dll");
  EXPECT_EQ(candidates[4],
            L"C:\\Windows\\Microsoft.NET\\assembly\\GAC_MSIL\\Vek.Lib\\v4.0_1.2.3.4__0123456789abcdef\\Vek.Lib.dll");
  EXPECT_EQ(candidates[6],
            L"C:\\Windows\\Microsoft.NET\\assembly\\GAC_64\\Vek.Lib\\v4.0_1.2.3.4__0123456789abcdef\\Vek.Lib.dll");
}

TEST(FrameworkTools, ToolPaths) {
  // The Windows folder is given once with and once without its closing backslash, and both must
  // yield a single separator. The last argument chooses Framework64 over Framework.
  EXPECT_EQ(FrameworkToolPath(L"C:\\Windows\\", kFrameworkV40, L"ngen.exe", false),
            L"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe");
  EXPECT_EQ(FrameworkToolPath(L"C:\\Windows", kFrameworkV20, L"regasm.exe", true),
            L"C:\\Windows\\Microsoft.NET\\Framework64\\v2.0.50727\\regasm.exe");
}

// A copy of the test package with the assembly tables filled as each case says.
class TAssemblyPackage {
public:
  // Process id and counter together keep the file names apart, both between test programs running
  // side by side and between packages of one program. EXPECT is used because ASSERT returns from
  // the function, which a constructor does not allow. With no rows the copy stays without assembly
  // tables, which is a case of its own.
  TAssemblyPackage(const std::vector<std::vector<std::wstring>>& names) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path = std::wstring(temp) + L"vek-gac-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++) + L".msi";
    EXPECT_TRUE(CopyFileW((ExeFolder() + L"msi\\edit.msi").c_str(), path.c_str(), FALSE));
    if (!names.empty()) Fill(names);
  }
  ~TAssemblyPackage() { DeleteFileW(path.c_str()); }
  std::wstring path;

private:
  void Fill(const std::vector<std::vector<std::wstring>>& names) {
    const TMsiApi& api = MsiApi();
    TMsiHandle database;
    // In transact mode the changes reach the file only through the DatabaseCommit at the end.
    // Without it the package would still have no assembly tables.
    ASSERT_EQ(api.OpenDatabase(path.c_str(), MSIDBOPEN_TRANSACT, database.Put()), ERROR_SUCCESS);
    Run(database.Get(), L"CREATE TABLE `MsiAssembly` (`Component_` CHAR(72) NOT NULL, `Feature_` CHAR(38) NOT NULL, "
                        L"`File_Manifest` CHAR(72), `File_Application` CHAR(72), `Attributes` SHORT "
                        L"PRIMARY KEY `Component_`)");
    // The key is the pair of component and name, so one component can hold a Name row and a
    // Version row.
    Run(database.Get(), L"CREATE TABLE `MsiAssemblyName` (`Component_` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, "
                        L"`Value` CHAR(255) NOT NULL PRIMARY KEY `Component_`, `Name`)");
    // A row is component, name, value, and must have all three. The texts go into the query
    // between single quotes, so they must not contain one.
    for (const auto& row : names) {
      // MsiAssembly takes one row per component, and its Name row is the one that triggers it.
      // CompA with Name and Version gives one row here and two in MsiAssemblyName; inserting on
      // both would repeat the primary key.
      if (row[1] == L"Name")
        Run(database.Get(), L"INSERT INTO `MsiAssembly` (`Component_`, `Feature_`) VALUES ('" + row[0] + L"', 'Main')");
      Run(database.Get(), L"INSERT INTO `MsiAssemblyName` (`Component_`, `Name`, `Value`) VALUES ('" + row[0] + L"', '" +
                              row[1] + L"', '" + row[2] + L"')");
    }
    ASSERT_EQ(api.DatabaseCommit(database.Get()), ERROR_SUCCESS);
  }
  // Serves statements that return no rows. The query is narrowed character by character for the
  // failure message, which suits the ASCII texts used here.
  static void Run(MSIHANDLE database, const std::wstring& query) {
    const TMsiApi& api = MsiApi();
    TMsiHandle view;
    ASSERT_EQ(api.DatabaseOpenView(database, query.c_str(), view.Put()), ERROR_SUCCESS) << std::string(query.begin(), query.end());
    // The 0 stands for no parameter record, as the values are already part of the query text.
    ASSERT_EQ(api.ViewExecute(view.Get(), 0), ERROR_SUCCESS);
    api.ViewClose(view.Get());
  }
  // Shared by all packages of the process and never reset, so a name is not used twice.
  static inline int counter = 0;
};

TEST(PackageAssemblies, OneToolRunPerAssembly) {
  // ExitCode is what the recorder answers to a tool run. Each text in Runs joins the tool, its
  // arguments and the tool's folder with bars. Names and versions are paired, so two names with
  // one version must start nothing and give 0.
  struct Case {
    const char* Name;
    std::vector<std::vector<std::wstring>> Rows; // component, name, value
    long ExitCode;
    std::vector<std::wstring> Runs;
    DWORD Result;
  } cases[] = {
      {"two assemblies", {{L"CompA", L"Name", L"Vek.A"}, {L"CompA", L"Version", L"1.0.0.0"},
                          {L"CompB", L"Name", L"Vek.B"}, {L"CompB", L"Version", L"2.0.0.0"}},
       0, {L"C:\\s\\gac.exe|/u Vek.A,Version=1.0.0.0|C:\\s\\", L"C:\\s\\gac.exe|/u Vek.B,Version=2.0.0.0|C:\\s\\"}, 0},
      {"the last run's exit code", {{L"CompA", L"Name", L"Vek.A"}, {L"CompA", L"Version", L"1.0.0.0"}}, 3,
       {L"C:\\s\\gac.exe|/u Vek.A,Version=1.0.0.0|C:\\s\\"}, 3},
      {"two names but one version run nothing", {{L"CompA", L"Name", L"Vek.A"}, {L"CompA", L"Version", L"1.0.0.0"},
                                                  {L"CompB", L"Name", L"Vek.B"}},
       0, {}, 0},
      {"no assembly tables", {}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TAssemblyPackage package(c.Rows);
    TRecordingFrameworkTools tools;
    tools.exitCode = c.ExitCode;
    TFrameworkToolsBinding bind(&tools);
    EXPECT_EQ(RemovePackageAssemblies(package.path, L"C:\\s\\gac.exe"), c.Result);
    EXPECT_EQ(tools.runs, c.Runs);
  }
  // A new recorder, so that the empty list speaks for this call alone: a package that cannot be
  // opened gives 0 and no run.
  TRecordingFrameworkTools tools;
  TFrameworkToolsBinding bind(&tools);
  EXPECT_EQ(RemovePackageAssemblies(L"C:\\no\\such.msi", L"C:\\s\\gac.exe"), 0u);
  EXPECT_TRUE(tools.runs.empty());
}

// No .NET under Wine: the cache answers FALSE and raises nothing.
TEST(AssemblyCacheReal, WithoutFrameworkEveryOperationFails) {
  // The empty registry has to be in place before the run state is made, since lookups are
  // remembered for the length of a run.
  TRootKeyOverride machine;
  ASSERT_TRUE(machine.Ok());
  TFreshRun<TSystemRun, BindSystemRun> run;
  auto cache = OpenAssemblyCache();
  ASSERT_TRUE(cache);
  EXPECT_FALSE(cache->InstallAssembly(L"C:\\no\\Vek.Lib.dll", L"{PRODUCT}", true));
  EXPECT_FALSE(cache->UninstallAssembly(L"Vek.Lib, Version=1.0.0.0", L"{PRODUCT}", false));
}

// The carried tools are written into the support folder with their
// configuration files; run for real without a .NET framework (Wine has
// none), each ends with its "no run time" code.
TEST(AssemblyCacheTools, CarriedToolsAreWrittenAndRun) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The closing backslash matters, because the expected tool path is the folder with the file name
  // simply appended.
  const std::wstring folder = std::wstring(temp) + L"vekgactools-" + std::to_wstring(GetTickCount64()) + L"\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  // The variable outlives this test, so its value is kept and put back at the end.
  const std::wstring previous = GetVariable(L"SUPPORTDIR");
  SetVariable(L"SUPPORTDIR", folder, L"Test");
  struct Case {
    const char* Name;
    std::wstring (*Extract)();
    const wchar_t* Tool;
    const char* Runtime;
  } cases[] = {{"CLR 4", ExtractGacToolClr4, L"gactool4.exe", "v4.0"}, {"CLR 2", ExtractGacToolClr2, L"gactool2.exe", "v2.0.50727"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::wstring tool = c.Extract();
    EXPECT_EQ(tool, folder + c.Tool);
    std::string config;
    // The .NET loader looks for the settings of a program in a file with the full program name
    // plus .config, hence gactool4.exe.config.
    ASSERT_TRUE(ReadWholeFile(tool + L".config", config));
    EXPECT_NE(config.find(std::string("supportedRuntime version=\"") + c.Runtime), std::string::npos) << config;
    // "Remove Assemblies" over a package with an assembly: the tool runs and
    // its "no run time" code is the step's result, so the command goes on
    // to the next edition.
    TAssemblyPackage package({{L"CompA", L"Name", L"Vek.A"}, {L"CompA", L"Version", L"1.0.0.0"}});
    // The 2 comes from the tool itself, which really runs here, and is passed on as the result of
    // the step.
    EXPECT_EQ(RemovePackageAssemblies(package.path, tool), 2u);
    EXPECT_EQ(c.Extract(), tool) << "a second extraction replaces the files";
    // Both files must go, because RemoveDirectoryW below removes only an empty folder.
    DeleteFileW(tool.c_str());
    DeleteFileW((tool + L".config").c_str());
  }
  SetVariable(L"SUPPORTDIR", previous, L"Test");
  RemoveDirectoryW(folder.c_str());
}

} // namespace
