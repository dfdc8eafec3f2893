/*
 * Runs short setup scripts through the interpreter and checks what the Windows Installer and .NET
 * commands leave behind: script variables, the exit code, queued MSI properties and the calls made
 * to the system. Fakes, bound before the script starts, stand in for installed products, the
 * Restart Manager, the Windows version, the bitness and the framework tools, and they record what
 * they are asked. Tests that need a package path on the interpreter, or a look inside a run, load
 * the script, prepare the interpreter and start the main loop step by step. The suites ending in
 * Real start actual processes or call the real Windows Installer instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScratchFiles.h"
#include "ScriptFixture.h"
#include "fakes/DotNetFakes.h"
#include "fakes/PlatformFakes.h"
#include "fakes/RestartManagerFakes.h"
#include "fakes/TestProcess.h"
#include "foundation/FileUtils.h"
#include "foundation/OperationRecordQueue.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "script/InstalledProducts.h"
#include "system/DotNet.h"
#include "system/MsiApi.h"

namespace {

class TQueriedProducts : public IInstalledProducts {
public:
  int msiState = kProductStateUnknown, nativeState = kProductStateUnknown;
  // Both queries write to this one list, so comparing it with a single entry also proves that a
  // command did not ask the other source as well.
  std::vector<std::wstring> asked;
  int NativeProductState(const std::wstring& code) override {
    asked.push_back(code);
    return nativeState;
  }
  int MsiProductState(const std::wstring& code) override {
    asked.push_back(code);
    return msiState;
  }
  bool InstalledPackageCodeMatches(const std::wstring&, const std::wstring&) override { return false; }
  bool NativeLogSetComplete(const std::wstring&) override { return false; }
};

TEST(WindowsInstallerCommands, InstalledStateQueries) {
  struct Case {
    const char* Name;
    std::wstring Command;
    // Some rows give the source that must not be asked a misleading value. With -1 for MSI and 5
    // for native, "Is MSI Setup Installed" has to say FALSE; reading the native state by mistake
    // would give TRUE. State 5 alone counts as installed here: 1 and 2 give FALSE.
    int MsiState, NativeState;
    std::wstring Expected;
  } cases[] = {
      {"installed package", L"Is MSI Setup Installed", 5, -1, L"TRUE"},
      {"advertised package", L"Is MSI Setup Installed", 1, -1, L"FALSE"},
      {"unknown package", L"Is MSI Setup Installed", -1, 5, L"FALSE"},
      {"installed natively", L"Is Native Setup Installed", -1, 5, L"TRUE"},
      {"native: not installed", L"Is Native Setup Installed", 5, 2, L"FALSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQueriedProducts products;
    products.msiState = c.MsiState;
    products.nativeState = c.NativeState;
    // Locals are destroyed in reverse order, so declaring the binding after the fake makes it end
    // before the object it points to.
    TSeamScope<BindInstalledProducts> bind(&products);
    ASSERT_EQ(RunTestScript({L"Set Variable|PC|{ABC}", c.Command + L"|$PC$|result"}), kExitNormal);
    EXPECT_EQ(VariableOrUndefined(L"RESULT"), c.Expected);
    // The code arrives as {ABC}, so $PC$ was resolved before the query was made.
    EXPECT_EQ(products.asked, std::vector<std::wstring>{L"{ABC}"});
  }
}

// The three flags are added up into one number: the first gives 1, the other two together give 6,
// so all three make 7. With no flag set the property is still queued, with the value 0.
TEST(WindowsInstallerCommands, AccelerateQueuesTheFastInstallBits) {
  struct Case {
    std::wstring Line, Value;
  } cases[] = {
      {L"Accelerate Windows Installer|TRUE|FALSE|FALSE", L"1"},
      {L"Accelerate Windows Installer|FALSE|TRUE|TRUE", L"6"},
      {L"Accelerate Windows Installer|TRUE|TRUE|TRUE", L"7"},
      {L"Accelerate Windows Installer|FALSE|FALSE|FALSE", L"0"},
      // Read as written: a reference is no truth value.
      {L"Accelerate Windows Installer|$T$|FALSE|FALSE", L"0"},
  };
  for (const Case& c : cases) {
    // Copying wide characters into a narrow string one by one works here because the script lines
    // are plain ASCII.
    SCOPED_TRACE(std::string(c.Line.begin(), c.Line.end()));
    TTestRun fresh;
    // The run's end clears the records: they are taken before the last line.
    LoadTestScript({L"Set Variable|T|TRUE", c.Line, L"Comment"});
    TInterpreter& state = Interpreter();
    PrepareInterpreter(state);
    std::vector<std::wstring> records;
    // The callback counts lines from 1, so 3 is the closing Comment line. That line is in the
    // script to give a moment when Accelerate has run and its records still exist.
    state.LineCallback = [&records](int line) {
      if (line == 3) records = OpRecords();
      return true;
    };
    RunMainLoop(state);
    // The lambda holds a reference to records, a local of this loop pass, while the interpreter
    // lives on. It is taken off before the ASSERT below, which can leave the function early.
    state.LineCallback = nullptr;
    ASSERT_EQ(RunContext().ExitCode.load(), kExitNormal);
    // This has to be an ASSERT: back() on an empty container is undefined, so the checks below
    // must not run without an entry.
    ASSERT_FALSE(QueuedMsiProperties().empty());
    EXPECT_EQ(QueuedMsiProperties().back().first, L"MSIFASTINSTALL");
    EXPECT_EQ(QueuedMsiProperties().back().second, c.Value);
    EXPECT_EQ(records, (std::vector<std::wstring>{L"MSIFASTINSTALL", c.Value}));
  }
}

TEST(WindowsInstallerCommands, RestartApplications) {
  struct Case {
    const char* Name;
    std::wstring Line;
    // What the fake's shutdown call returns. 0 lets the command store the session number;
    // ERROR_ACCESS_DENIED makes it restart the applications, end the session and store ERROR.
    DWORD ShutdownResult;
    std::wstring Variable, Expected;
    // The whole list is compared, so order counts and so does a missing call. A successful
    // shutdown has no "end": the session stays open, and its number in the variable lets a later
    // line restart through it, as the 42 row does with OLD. 3735928559 is above 2147483647, so a
    // signed 32-bit conversion on the way would show up as a negative number.
    std::vector<std::wstring> Calls;
  } cases[] = {
      {"shutdown into a variable reference", L"Restart Applications|TRUE|C:\\a.dll|FALSE||$RM$", 0, L"RM",
       L"3735928559", {L"load", L"start", L"register 3735928559", L"shutdown 3735928559"}},
      {"the same name written plainly", L"Restart Applications|TRUE|C:\\a.dll|TRUE||rm", 0, L"RM", L"3735928559",
       {L"load", L"start", L"register 3735928559", L"shutdown 3735928559"}},
      {"a failed shutdown", L"Restart Applications|TRUE|C:\\a.dll|FALSE||RM", ERROR_ACCESS_DENIED, L"RM", L"ERROR",
       {L"load", L"start", L"register 3735928559", L"shutdown 3735928559", L"restart 3735928559",
        L"end 3735928559"}},
      {"restart leaves the variable as it is", L"Restart Applications|FALSE||FALSE||$OLD$", 0, L"OLD", L"42",
       {L"load", L"restart 42", L"end 42"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeRestartManager fake;
    fake.shutdownResult = c.ShutdownResult;
    TRestartManagerBinding bind(&fake);
    ASSERT_EQ(RunTestScript({L"Set Variable|OLD|42", c.Line}), kExitNormal);
    EXPECT_EQ(VariableOrUndefined(c.Variable), c.Expected);
    EXPECT_EQ(fake.calls, c.Calls);
  }
}

TEST(WindowsInstallerCommands, RestartApplicationsBeforeVista) {
  TFakeRestartManager fake;
  TRestartManagerBinding bind(&fake);
  // With version 5.1 reported, the command stores NONVISTA and stops before the load call that
  // begins each sequence in the test above.
  TFakeVersionSource xp(5, 1, 2600);
  TVersionBinding bindVersion(&xp);
  ASSERT_EQ(RunTestScript({L"Restart Applications|TRUE|C:\\a.dll|FALSE||$RM$"}), kExitNormal);
  EXPECT_EQ(VariableOrUndefined(L"RM"), L"NONVISTA");
  EXPECT_TRUE(fake.calls.empty());
}

TEST(WindowsInstallerCommands, TransformInstance) {
  const std::wstring folder = MakeScratchFolder(L"vektransform-");
  const std::wstring package = folder + L"setup.msi";
  WriteFileBytes(package, "package");
  const std::wstring original = NewGuidText();
  struct Case {
    const char* Name;
    std::wstring NewInstance;
    // A setup.msp in the package's folder keeps the product code as it is, even when NEWINSTANCE
    // is TRUE.
    bool PatchBeside;
    bool Changes;
  } cases[] = {
      {"a new instance", L"TRUE", false, true},
      {"no new instance", L"FALSE", false, false},
      {"a patch beside the package", L"TRUE", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.PatchBeside) WriteFileBytes(folder + L"setup.msp", "patch");
    TTestRun fresh;
    // A new cache root runs the bootstrap, which sets NEWINSTANCE afresh: it comes first.
    LoadTestScript({L"Set Variable|OVERRIDECACHE|" + folder + L"cache", L"Set Variable|NEWINSTANCE|" + c.NewInstance,
                    L"Transform Instance"});
    SetupScript().ProductCode = original;
    SetupScript().RevisionCode = NewGuidText();
    Interpreter().MsiPath = package;
    // The run keeps MsiPath: the main loop alone does not reset it.
    TInterpreter& state = Interpreter();
    // The path is set again after this call, so that it is in place when the loop starts whatever
    // the preparation does to it.
    PrepareInterpreter(state);
    state.MsiPath = package;
    RunMainLoop(state);
    ASSERT_EQ(RunContext().ExitCode.load(), kExitNormal);
    const std::wstring product = SetupScript().ProductCode;
    EXPECT_EQ(product != original, c.Changes);
    EXPECT_EQ(MsiInstanceState().NewInstance, c.Changes);
    if (c.Changes) {
      // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, which makes 38 characters.
      // Windows Installer wants the letters of a product code in upper case, hence the next check.
      EXPECT_EQ(product.size(), 38u);
      EXPECT_EQ(product, UpperCase(product));
      // The new codes must agree in three places: the script, the instance state and the
      // PRODUCTCODE variable. A change to one of them alone would leave later lines working with
      // the old product.
      EXPECT_EQ(MsiInstanceState().ProductCode, product);
      EXPECT_EQ(MsiInstanceState().RevisionCode, SetupScript().RevisionCode);
      EXPECT_FALSE(MsiInstanceState().ComponentIdsReplaced);
      EXPECT_EQ(GetVariable(L"PRODUCTCODE"), product);
    }
    // Takes the patch away again so that it cannot block a case added after this one. Where no
    // patch was written the call just fails, and its result is ignored.
    DeleteFileW((folder + L"setup.msp").c_str());
  }
}

// Parameter 1's flags follow "|" inside the parameter, written "^" here.
TEST(DotNetCommands, ToolChainArguments) {
  const std::wstring w = WindowsFolder() + L"Microsoft.NET\\";
  const std::wstring f4 = w + L"Framework\\v4.0.30319\\", f2 = w + L"Framework\\v2.0.50727\\",
                     f1 = w + L"Framework\\v1.1.4322\\";
  struct Case {
    const char* Name;
    std::wstring Line;
    // One exit code for each tool start, in order. The folders are tried from .NET 4 down to 1.1
    // and the first 0 ends the search: {1, 1, 0} means three runs with success on 1.1, while {0}
    // means one run.
    std::vector<long> Exits;
    // Each entry is the tool path, its parameters and its working folder, joined by "|". The
    // working folder is that of the assembly with its closing backslash, and it is empty for a
    // strong name that led to no file. The 1.1 ngen.exe has a different syntax: no "install" word,
    // and /delete in place of uninstall.
    std::vector<std::wstring> Runs;
    // True when LASTERROR must be filled, which happens once the last tool has failed too, as with
    // {-1, -1, 3}. Failures before a success stay silent. The script empties LASTERROR first, so a
    // text found there comes from this case.
    bool Reported;
  } cases[] = {
      {"native images: the .NET 4 tool succeeds", L"Generate Native Images|C:\\App\\Vek.dll", {0},
       {f4 + L"ngen.exe|install \"C:\\App\\Vek.dll\"|C:\\App\\"}, false},
      {"native images on 1.1 begin with the blank", L"Generate Native Images|C:\\App\\Vek.dll^TRUE", {1, 1, 0},
       {f4 + L"ngen.exe|install \"C:\\App\\Vek.dll\"|C:\\App\\", f2 + L"ngen.exe|install \"C:\\App\\Vek.dll\"|C:\\App\\",
        f1 + L"ngen.exe| \"C:\\App\\Vek.dll\"|C:\\App\\"},
       false},
      {"native images removed", L"Generate Native Images|$APP$\\Vek.dll^FALSE", {-1, -1, 3},
       {f4 + L"ngen.exe|uninstall \"C:\\App\\Vek.dll\"|C:\\App\\",
        f2 + L"ngen.exe|uninstall \"C:\\App\\Vek.dll\"|C:\\App\\", f1 + L"ngen.exe|/delete \"C:\\App\\Vek.dll\"|C:\\App\\"},
       true},
      {"installer class uninstall", L"Run .NET Installer Class|C:\\App\\Svc.exe|FALSE", {0},
       {f4 + L"installutil.exe|/u \"C:\\App\\Svc.exe\"|C:\\App\\"}, false},
      {"installer class install", L"Run .NET Installer Class|C:\\App\\Svc.exe|TRUE", {0},
       {f4 + L"installutil.exe| \"C:\\App\\Svc.exe\"|C:\\App\\"}, false},
      {"register a file", L"Register Assembly|C:\\App\\Com.dll", {0},
       {f4 + L"regasm.exe|/tlb \"C:\\App\\Com.dll\" /silent|C:\\App\\"}, false},
      {"unregister with the code base", L"Register Assembly|C:\\App\\Com.dll^FALSE^TRUE", {0},
       {f4 + L"regasm.exe|/tlb /unregister /codebase \"C:\\App\\Com.dll\" /silent|C:\\App\\"}, false},
      {"a strong name not in the cache goes as it is",
       L"Register Assembly|Vek.None, Version=1.0.0.0, PublicKeyToken=0123456789abcdef", {0},
       {f4 + L"regasm.exe|/tlb \"Vek.None, Version=1.0.0.0, PublicKeyToken=0123456789abcdef\" /silent|"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingFrameworkTools tools;
    tools.exitCodes = c.Exits;
    TFrameworkToolsBinding bind(&tools);
    ASSERT_EQ(RunTestScriptWithBars({L"Set Variable|APP|C:\\App", L"Set Variable|LASTERROR|", c.Line}), kExitNormal);
    EXPECT_EQ(tools.runs, c.Runs);
    EXPECT_EQ(!GetVariable(L"LASTERROR").empty(), c.Reported) << std::string(c.Line.begin(), c.Line.end());
  }
}

// A 32-bit engine acting natively on 64-bit Windows runs the 64-bit tools;
// .NET 1.1 has none.
TEST(DotNetCommands, SixtyFourBitFrameworks) {
  const std::wstring w = WindowsFolder() + L"Microsoft.NET\\";
  TRecordingFrameworkTools tools;
  // Three failures force the command through all the framework folders, so one run shows the path
  // chosen for each version.
  tools.exitCodes = {1, 1, 1};
  TFrameworkToolsBinding bind(&tools);
  TFakeBitness bitness;
  bitness.wow64 = true;
  TBitnessBinding bindBitness(&bitness);
  // The mode is kept outside the script run, so the old value is remembered here and put back once
  // the run is over.
  const std::wstring mode = GetBitnessMode();
  SetBitnessMode(L"x64");
  ASSERT_EQ(RunTestScript({L"Run .NET Installer Class|C:\\App\\Svc.exe|TRUE"}), kExitNormal);
  SetBitnessMode(mode);
  ASSERT_EQ(tools.runs.size(), 3u);
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "begins with".
  EXPECT_EQ(tools.runs[0].rfind(w + L"Framework64\\v4.0.30319\\installutil.exe|", 0), 0u);
  EXPECT_EQ(tools.runs[1].rfind(w + L"Framework64\\v2.0.50727\\installutil.exe|", 0), 0u);
  EXPECT_EQ(tools.runs[2].rfind(w + L"Framework\\v1.1.4322\\installutil.exe|", 0), 0u);
}

// A strong name with a culture after its token still finds its cache file.
TEST(DotNetCommands, StrongNameFindsTheCacheFile) {
  // The process id keeps test processes that run side by side from sharing a folder in the real
  // assembly cache.
  const std::wstring name = L"Vek.Strong" + std::to_wstring(GetCurrentProcessId());
  // A cache folder is named after runtime, version, culture and token, with underscores between
  // them. A neutral culture is left empty there, which gives the double underscore after 1.0.0.0.
  const std::wstring folder =
      WindowsFolder() + L"Microsoft.NET\\assembly\\GAC_MSIL\\" + name + L"\\v4.0_1.0.0.0__0123456789abcdef\\";
  ASSERT_TRUE(ForceDirectoriesLong(folder));
  WriteFileBytes(folder + name + L".dll", "MZ");
  TRecordingFrameworkTools tools;
  TFrameworkToolsBinding bind(&tools);
  ASSERT_EQ(RunTestScript({L"Register Assembly|" + name +
                           L", Version=1.0.0.0, PublicKeyToken=0123456789abcdef, Culture=neutral"}),
            kExitNormal);
  // Cleaning up comes before the checks, because a failing ASSERT would return and leave the files
  // in the Windows folder. RemoveDirectoryW takes empty folders only, so the order is file,
  // version folder, name folder.
  DeleteFileW((folder + name + L".dll").c_str());
  RemoveDirectoryW(folder.c_str());
  RemoveDirectoryW((WindowsFolder() + L"Microsoft.NET\\assembly\\GAC_MSIL\\" + name).c_str());
  ASSERT_EQ(tools.runs.size(), 1u);
  // The tool gets the full path of the cached file in place of the strong name, and that file's
  // folder to work in.
  EXPECT_NE(tools.runs[0].find(L"\"" + folder + name + L".dll\" /silent|" + folder), std::wstring::npos);
}

TEST(DotNetCommands, RemoveAssembliesOfAPackageWithoutAssemblies) {
  const std::wstring folder = MakeScratchFolder(L"vekgac-");
  const std::wstring package = folder + L"setup.msi";
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"msi\\edit.msi").c_str(), package.c_str(), FALSE));
  TTestRun run;
  TRecordingFrameworkTools tools;
  TFrameworkToolsBinding bind(&tools);
  LoadTestScript({L"Set Variable|LASTERROR|", L"Remove Assemblies"});
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  // Set after PrepareInterpreter, as in the transform test, so that the command finds the package
  // when the loop runs.
  state.MsiPath = package;
  RunMainLoop(state);
  EXPECT_EQ(RunContext().ExitCode.load(), kExitNormal);
  EXPECT_TRUE(tools.runs.empty());
  EXPECT_EQ(GetVariable(L"LASTERROR"), L"");
  // The interpreter outlives this test, so the path is cleared before the package it names is
  // deleted.
  state.MsiPath.clear();
  DeleteFileW(package.c_str());
}

// The real tool runner, with the framework folders moved to a folder of the
// test's own: the prefix's are every test process's, and a setup running
// beside this test would find the stand-ins there.
class TMovedFrameworkTools : public IFrameworkTools {
public:
  TMovedFrameworkTools(std::wstring from, std::wstring to) : from_(std::move(from)), to_(std::move(to)) {}
  long Run(const std::wstring& tool, const std::wstring& parameters, const std::wstring& folder) override {
    // Swaps the front of the path and keeps the rest: <from>Framework\v4.0.30319\ngen.exe becomes
    // <to>Framework\v4.0.30319\ngen.exe. A path that begins otherwise goes through unchanged.
    const bool moved = tool.size() >= from_.size() && SameText(tool.substr(0, from_.size()), from_);
    return real_.Run(moved ? to_ + tool.substr(from_.size()) : tool, parameters, folder);
  }

private:
  std::wstring from_, to_;
  // Fetched while the object is built, which the test does before binding it. Looking the tools up
  // inside Run could lead back to this same object and never end.
  IFrameworkTools& real_ = FrameworkTools();
};

// Wine has no .NET: stand-in tools in the framework folders play ngen.exe.
// They log their command line and exit as VEK_TOOL_EXIT_<folder> says.
TEST(DotNetCommandsReal, StandInToolsInTheFrameworkFolders) {
  const std::wstring folder = MakeScratchFolder(L"vektools-");
  TMovedFrameworkTools moved(WindowsFolder() + L"Microsoft.NET\\", folder + L"net\\");
  TFrameworkToolsBinding bind(&moved);
  const std::wstring net = folder + L"net\\Framework\\";
  const std::vector<std::wstring> versions = {L"v4.0.30319", L"v2.0.50727"};
  for (const auto& version : versions) {
    ASSERT_TRUE(ForceDirectoriesLong(net + version));
    ASSERT_TRUE(CopyFileW((ExeFolder() + L"vek_framework_tool.exe").c_str(), (net + version + L"\\ngen.exe").c_str(), FALSE));
  }
  const std::wstring log = folder + L"tools.log";
  SetEnvironmentVariableW(L"VEK_TOOL_LOG", log.c_str());
  struct Case {
    const char* Name;
    const wchar_t* V4Exit;
    const wchar_t* V2Exit;
    std::vector<std::wstring> Folders;
    bool Reported;
  } cases[] = {
      {"the .NET 4 tool succeeds", L"0", L"0", {L"v4.0.30319"}, false},
      {"the .NET 2.0 tool takes over", L"5", L"0", {L"v4.0.30319", L"v2.0.50727"}, false},
      // No .NET 1.1 tool here: it does not start, and the failure is told.
      {"every tool fails", L"5", L"6", {L"v4.0.30319", L"v2.0.50727"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The tools of one run share this log, so it is removed first to keep the lines of the
    // previous case out of the count.
    DeleteFileW(log.c_str());
    SetEnvironmentVariableW(L"VEK_TOOL_EXIT_v4.0.30319", c.V4Exit);
    SetEnvironmentVariableW(L"VEK_TOOL_EXIT_v2.0.50727", c.V2Exit);
    ASSERT_EQ(RunTestScript({L"Set Variable|LASTERROR|", L"Generate Native Images|" + folder + L"Vek.dll"}), kExitNormal);
    std::string bytes = ReadFileBytes(log);
    // The log holds wide characters, so the byte count is divided by the size of one to get the
    // text length.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<std::wstring> folders;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find(L'\n', start);
      std::wstring line = text.substr(start, end - start);
      // A log line reads version folder, command line, working folder, with "|" between them. The
      // first part is cut at the first bar and the last part at the last bar, so the middle needs
      // no parsing.
      folders.push_back(line.substr(0, line.find(L'|')));
      EXPECT_NE(line.find(L"install \"" + folder + L"Vek.dll\""), std::wstring::npos);
      // The tool logs its working folder without a closing backslash, while folder has one, so it
      // is added before comparing.
      EXPECT_EQ(line.substr(line.rfind(L'|') + 1) + L"\\", folder);
      start = end + 1;
    }
    EXPECT_EQ(folders, c.Folders);
    EXPECT_EQ(!GetVariable(L"LASTERROR").empty(), c.Reported);
  }
  SetEnvironmentVariableW(L"VEK_TOOL_LOG", nullptr);
  RemoveTreePlain(folder);
}

// Windows Installer's own state of a package the test installs and removes.
TEST(WindowsInstallerCommandsReal, StateOfAnInstalledPackage) {
  // Must be the product code inside state.msi, since the queries look for this code after that
  // package is installed.
  const std::wstring product = L"{3C1A7E55-0B7D-4E0C-8E43-6B2C2C1F5A21}";
  const TMsiApi& api = RealMsiApi();
  // Without this, the installer could open windows and wait for somebody to answer.
  api.SetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  const std::wstring package = ExeFolder() + L"msi\\state.msi";
  // The starting point: FALSE here shows that the TRUE further down comes from this test's own
  // installation and not from one left on the machine.
  ASSERT_EQ(RunTestScript({L"Is MSI Setup Installed|" + product + L"|BEFORE"}), kExitNormal);
  EXPECT_EQ(VariableOrUndefined(L"BEFORE"), L"FALSE");
  // ALLUSERS=1 installs for the whole machine, which needs administrator rights.
  ASSERT_EQ(api.InstallProduct(package.c_str(), L"ALLUSERS=1"), static_cast<UINT>(ERROR_SUCCESS));
  ASSERT_EQ(RunTestScript({L"Set Variable|PC|" + product, L"Is MSI Setup Installed|$PC$|AFTER",
                           L"Is Native Setup Installed|$PC$|NATIVE"}),
            kExitNormal);
  EXPECT_EQ(VariableOrUndefined(L"AFTER"), L"TRUE");
  // The two commands look in different places: a product known to Windows Installer does not count
  // as a native setup.
  EXPECT_EQ(VariableOrUndefined(L"NATIVE"), L"FALSE");
  ASSERT_EQ(api.InstallProduct(package.c_str(), L"REMOVE=ALL"), static_cast<UINT>(ERROR_SUCCESS));
  ASSERT_EQ(RunTestScript({L"Is MSI Setup Installed|" + product + L"|GONE"}), kExitNormal);
  EXPECT_EQ(VariableOrUndefined(L"GONE"), L"FALSE");
}

} // namespace
