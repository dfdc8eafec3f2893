/*
 * Runs the IIS script commands and checks what they leave in script variables, in the log of a
 * fake metabase and in the list of framework tools started. The fixture binds the fakes before a
 * script runs, so the commands work on sites the test has added. With IIS version 7.5 written
 * beforehand the commands go through wrapper DLLs instead, and the fakes must stay untouched. The
 * last test binds nothing and meets the real system. A failing command must not end the script:
 * the run still exits normally, and LASTERROR or the result variable tells of the failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "fakes/DotNetFakes.h"
#include "fakes/IisFakes.h"
#include "fakes/PlatformFakes.h"
#include "foundation/PathUtils.h"
#include "system/DotNet.h"
#include "system/IisAdministration.h"

namespace {

// The preamble predefines IISHOST; the test runs start from an empty store.
const std::wstring kLocalHost = L"Set Variable|IISHOST|localhost";

bool Logged(const TFakeMetabase::TNode& node, const std::wstring& entry) {
  return std::find(node.Log.begin(), node.Log.end(), entry) != node.Log.end();
}

// Each fake is declared before its binding, so it is destroyed after it. TearDown puts the host
// back because a script that sets IISHOST, such as the one ending on web7, would otherwise leave
// later tests aimed there.
struct IisCommands : testing::Test {
  TFakeMetabase metabase;
  TIisBinding bind{&metabase};
  TRecordingFrameworkTools tools;
  TFrameworkToolsBinding bindTools{&tools};
  void TearDown() override { SetIisHost(L"localhost"); }
};

// Site number 1 exists on both hosts, so only the host can decide which name comes back. A list is
// the names joined by the text $NEWLINE$, left unexpanded, and a site that is not found has the
// index 0.
TEST_F(IisCommands, QueriesAimAtIisHost) {
  metabase.AddSite(1, L"Default Web Site");
  metabase.AddSite(3, L"Shop");
  metabase.AddSite(1, L"Remote Shop", L"2", L"web7");
  ASSERT_EQ(RunTestScript({L"Set Variable|IISHOST|localhost", L"Get IIS Site List|$LOCAL$",
                           L"Get IIS Site Index|Shop|index", L"Get IIS Site Index|None|missing",
                           L"Set Variable|IISHOST|web7", L"Get IIS Site List|REMOTE"}),
            kExitNormal);
  EXPECT_EQ(VariableOrUndefined(L"LOCAL"), L"Default Web Site$NEWLINE$Shop");
  EXPECT_EQ(VariableOrUndefined(L"INDEX"), L"3");
  EXPECT_EQ(VariableOrUndefined(L"MISSING"), L"0");
  EXPECT_EQ(VariableOrUndefined(L"REMOTE"), L"Remote Shop");
}

TEST_F(IisCommands, PropertiesOfSitesAndFolders) {
  auto site = metabase.AddSite(1, L"Default Web Site");
  site->Add(L"IIsWebVirtualDir", L"Root/app")->Properties[L"Path"] = L"C:\\inetpub\\app";
  // The first field picks the target: TRUE reads from the site itself, FALSE from a folder below
  // its Root, here app taken from $DIR$. Reading the unknown folder nothing yields kIisReadError
  // as the value, and the Set after it still runs.
  ASSERT_EQ(RunTestScriptWithBars({L"Set Variable|IISHOST|localhost", L"Set Variable|DIR|app", L"Get IIS Property|TRUE||1^FALSE||ServerComment|$SITE$",
                                   L"Get IIS Property|FALSE||1|$DIR$|Path|folder",
                                   L"Get IIS Property|FALSE||1|nothing|Path|broken",
                                   L"Set IIS Property|FALSE||1|app|AccessRead|TRUE"}),
            kExitNormal);
  EXPECT_EQ(VariableOrUndefined(L"SITE"), L"Default Web Site");
  EXPECT_EQ(VariableOrUndefined(L"FOLDER"), L"C:\\inetpub\\app");
  EXPECT_EQ(VariableOrUndefined(L"BROKEN"), kIisReadError);
  EXPECT_EQ(site->Child(L"IIsWebVirtualDir", L"Root/app")->Properties[L"AccessRead"], L"TRUE");
}

// A number parameter that is not a number fails that command only: it is
// logged and left in LASTERROR, and the script goes on.
TEST_F(IisCommands, ParametersThatAreNoNumbers) {
  struct Case {
    const char* Name;
    std::wstring Line;
  } cases[] = {
      {"site to delete", L"Delete IIS Site|first"},
      {"site to control", L"Control IIS Site|1|pause"},
      {"virtual folder's site", L"Delete Virtual Folder|x|app"},
      {"property's site", L"Get IIS Property|TRUE||one||ServerComment|R"},
      {"time-out of a new site", L"Create IIS Site|Shop|5||||80||soon|TRUE|TRUE|FALSE|FALSE|FALSE|FALSE|10|1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared for each row, since the log and the child count below must reflect this row's
    // command alone.
    metabase.services.clear();
    auto site = metabase.AddSite(1, L"Default Web Site");
    // LASTERROR starts empty, so the message found later comes from the command under test.
    ASSERT_EQ(RunTestScript({kLocalHost, L"Set Variable|LASTERROR|", c.Line, L"Set Variable|AFTER|reached"}),
              kExitNormal);
    EXPECT_EQ(VariableOrUndefined(L"AFTER"), L"reached");
    EXPECT_NE(GetVariable(L"LASTERROR").find(L"is not a number"), std::wstring::npos);
    // The bad number must be noticed before anything is changed: no entry on site 1 and no second
    // site.
    EXPECT_TRUE(site->Log.empty());
    EXPECT_EQ(metabase.Service()->Children.size(), 1u);
  }
}

TEST_F(IisCommands, CreateSiteAndControlIt) {
  metabase.AddSite(1, L"Default Web Site");
  ASSERT_EQ(RunTestScript({kLocalHost, L"Create IIS Site|Shop|next|10.0.0.1|shop|8080||120|TRUE|FALSE|FALSE|FALSE|TRUE|FALSE|0|2",
                           L"Control IIS Site|2|2", L"Delete IIS Site|1"}),
            kExitNormal);
  auto shop = metabase.Service()->Child(L"IIsWebServer", L"2");
  ASSERT_TRUE(shop);
  for (const wchar_t* entry : {L"Put ServerComment=Shop", L"Put ServerBindings=10.0.0.1:8080:shop",
                               L"Put ConnectionTimeout=120", L"Put MaxConnections=-1", L"Put ServerSize=2",
                               L"Call Start()", L"Call Pause()"})
    EXPECT_TRUE(Logged(*shop, entry)) << std::string(entry, entry + wcslen(entry));
  EXPECT_FALSE(metabase.Service()->Child(L"IIsWebServer", L"1"));
}

TEST_F(IisCommands, VirtualFolderRegistersAspNetWithoutTheWrappers) {
  // The second part of Execute picks the ASP.NET version: 3 leads to the v4.0.30319 tool, 2 to
  // v2.0.50727, and without it no tool runs. A run is recorded as program, arguments and folder
  // joined by bars. Reported tells whether LASTERROR must be filled, as when the tool exits with
  // 1.
  struct Case {
    const char* Name;
    std::wstring Execute;
    long ToolExit;
    std::vector<std::wstring> Runs;
    bool Reported;
  } cases[] = {
      {"ASP.NET 4", L"1^3", 0,
       {WindowsFolder() + L"Microsoft.NET\\Framework\\v4.0.30319\\aspnet_regiis.exe|-s \"w3svc/1/Root/app\"|" +
        WindowsFolder() + L"Microsoft.NET\\Framework\\v4.0.30319\\"},
       false},
      {"ASP.NET 2.0 failing is told", L"2^2", 1,
       {WindowsFolder() + L"Microsoft.NET\\Framework\\v2.0.50727\\aspnet_regiis.exe|-s \"w3svc/1/Root/app\"|" +
        WindowsFolder() + L"Microsoft.NET\\Framework\\v2.0.50727\\"},
       true},
      {"no ASP.NET", L"1", 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    metabase.services.clear();
    metabase.AddSite(1, L"Default Web Site");
    tools.runs.clear();
    tools.exitCode = c.ToolExit;
    ASSERT_EQ(RunTestScriptWithBars({kLocalHost, L"Set Variable|LASTERROR|",
                                     L"Create Virtual Folder|app|C:\\inetpub\\app|FALSE|TRUE|FALSE|FALSE|TRUE|FALSE|0|" +
                                         c.Execute + L"|TRUE|default.htm||TRUE|FALSE|FALSE|.log=text/plain|1"}),
              kExitNormal);
    auto folder = metabase.Service()->Child(L"IIsWebServer", L"1")->Child(L"IIsWebVirtualDir", L"Root/app");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(Logged(*folder, L"Put AccessScript=True"));
    EXPECT_TRUE(Logged(*folder, L"MimeMap .log=text/plain"));
    EXPECT_EQ(tools.runs, c.Runs);
    EXPECT_EQ(!GetVariable(L"LASTERROR").empty(), c.Reported);
  }
}

TEST_F(IisCommands, AnonymousUser) {
  // The command without a variable name must not stop the script, as the second one still has to
  // run.
  ASSERT_EQ(RunTestScript({kLocalHost, L"IIS Anonymous User|", L"IIS Anonymous User|anon"}), kExitNormal);
  // The fake has no IIS on this host: the variable is made and left empty.
  EXPECT_EQ(VariableOrUndefined(L"ANON"), L"");
}

// IIS 7.5: the engine writes its own wrapper DLLs (this test program
// carries them as the engine does) and they serve, the extended flag picking
// the second one; ASP.NET is theirs to register, so no framework tool runs.
// Wine has no IIS configuration system: the wrappers answer with failures.
TEST_F(IisCommands, WrappersServeFromIisSeven) {
  TRootKeyOverride machine;
  ASSERT_TRUE(machine.Ok());
  ASSERT_TRUE(WriteIisVersion(7, 5));
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process number keeps runs at the same time from sharing the folder.
  const std::wstring support = std::wstring(temp) + L"vekiiscmd-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(support.c_str(), nullptr);
  // PLAIN and EXTENDED start as stale, so an empty value later proves that the failed reads did
  // write them.
  ASSERT_EQ(RunTestScriptWithBars(
                {kLocalHost, L"Set Variable|SUPPORTDIR|" + support, L"Set Variable|PLAIN|stale",
                 L"Set Variable|EXTENDED|stale", L"Get IIS Property|FALSE||2||Path|PLAIN",
                 L"Get IIS Property|FALSE||2^TRUE||system.webServer/asp@enableParentPaths|EXTENDED",
                 L"Create Virtual Folder|app|C:\\inetpub\\app|FALSE|TRUE|FALSE|FALSE|TRUE|FALSE|0|1^3|TRUE|||TRUE|FALSE|"
                 L"FALSE||2",
                 L"Get IIS Site Index|Default Web Site|INDEX"}),
            kExitNormal);
  // Noted before the clean-up and judged after it. The DLLs must be deleted first, since
  // RemoveDirectoryW removes only an empty folder.
  const bool written = GetFileAttributesW((support + L"\\iisadmwrap.dll").c_str()) != INVALID_FILE_ATTRIBUTES &&
                       GetFileAttributesW((support + L"\\iisadmwrapex.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
  DeleteIisWrapperDlls();
  RemoveDirectoryW(support.c_str());
  EXPECT_TRUE(written) << "the wrappers are written into the support folder";
  // Through the wrappers a failed read leaves an empty text, where the metabase route gives
  // kIisReadError.
  EXPECT_EQ(VariableOrUndefined(L"PLAIN"), L"");
  EXPECT_EQ(VariableOrUndefined(L"EXTENDED"), L"");
  EXPECT_EQ(VariableOrUndefined(L"INDEX"), L"0");
  // Both fakes are still bound here; the empty lists prove that neither was used.
  EXPECT_TRUE(tools.runs.empty());
  EXPECT_TRUE(metabase.hostsOpened.empty());
}

// No IIS under Wine: every command fails cleanly, tells so and the script goes on.
TEST(IisCommandsReal, WithoutIisTheCommandsFailCleanly) {
  // Being a plain TEST, it has no fakes bound. AFTER is set last, so it proves that no command
  // before it stopped the script.
  ASSERT_EQ(RunTestScriptWithBars(
                {kLocalHost, L"Get IIS Site List|LIST", L"Get IIS Site Index|Default Web Site|INDEX",
                 L"Get IIS Property|TRUE||1||ServerComment|PROP", L"Set IIS Property|TRUE||1||ServerComment|x",
                 L"Create IIS Site|Shop|5||||80||120|TRUE|TRUE|FALSE|FALSE|FALSE|FALSE|10|1",
                 L"Create Virtual Folder|app|C:\\inetpub\\app|FALSE|TRUE|FALSE|FALSE|TRUE|FALSE|0|1||FALSE|||TRUE|FALSE|FALSE||1",
                 L"Delete Virtual Folder|1|app", L"Control IIS Site|1|0", L"Delete IIS Site|5", L"IIS Anonymous User|ANON",
                 L"Set Variable|AFTER|reached"}),
            kExitNormal);
  EXPECT_EQ(VariableOrUndefined(L"LIST"), L"");
  EXPECT_EQ(VariableOrUndefined(L"INDEX"), L"0");
  EXPECT_EQ(VariableOrUndefined(L"PROP"), kIisReadError);
  EXPECT_EQ(VariableOrUndefined(L"ANON"), L"");
  EXPECT_EQ(VariableOrUndefined(L"AFTER"), L"reached");
  EXPECT_NE(GetVariable(L"LASTERROR").find(L"failed"), std::wstring::npos);
}

} // namespace
