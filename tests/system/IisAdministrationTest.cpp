/*
 * Checks the IIS administration along its two ways. With a fake metabase bound, operations become
 * property writes and method calls on its nodes, and the tests read them back from each node's
 * log. With an IIS version of 10 in the redirected registry, the same operations go to exports of
 * wrapper DLLs, which write their calls to a file. The last test binds nothing and pins down the
 * failure result of each operation. The host name and the support folder are settings outside the
 * fixtures, so they are set before and reset or cleaned up after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/IisFakes.h"
#include "fakes/PlatformFakes.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "system/IisAdministration.h"

namespace {

// Looks for the whole entry, exact to the letter. It says nothing about order or repeats; tests
// that care compare the whole log.
bool Logged(const TFakeMetabase::TNode& node, const std::wstring& entry) {
  return std::find(node.Log.begin(), node.Log.end(), entry) != node.Log.end();
}

// The metabase is declared before the binding that takes its address, so it is built first and
// destroyed last. The host is reset on both sides because it outlives a test.
struct IisAutomation : testing::Test {
  TFakeMetabase metabase;
  TIisBinding bind{&metabase};
  void SetUp() override { SetIisHost(L"localhost"); }
  void TearDown() override { SetIisHost(L"localhost"); }
};

TEST_F(IisAutomation, CreateWebSite) {
  struct Case {
    const char* Name;
    std::wstring Index, Port, SecurePort;
    bool Logging, Unlimited, Asp;
    std::wstring Site; // the index the site gets
    std::vector<std::wstring> Present, Absent;
    bool ServiceSetInfo;
  } cases[] = {
      {"ports give bindings", L"5", L"8080", L"8443", true, false, false, L"5",
       {L"Put ServerComment=Shop", L"Put ServerBindings=10.0.0.1:8080:shop", L"Put SecureBindings=10.0.0.1:8443:shop",
        L"Put LogType=1", L"Put DontLog=0", L"Put MaxConnections=50", L"Put ServerSize=1", L"SetInfo"},
       {}, false},
      {"no port, no bindings", L"5", L"", L"", false, true, false, L"5",
       {L"Put LogType=0", L"Put MaxConnections=-1"}, {L"Put ServerBindings=10.0.0.1::shop", L"Put DontLog=0"}, false},
      {"an index that is not a number takes the first free one", L"next", L"80", L"", false, false, true, L"3",
       {L"Put ServerComment=Shop"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts again with sites 1 and 2, which makes 3 the first free index for the case
    // that names none.
    metabase.services.clear();
    metabase.AddSite(1, L"Default Web Site");
    metabase.AddSite(2, L"Intranet");
    TWebSiteSettings settings;
    settings.Name = L"Shop";
    settings.Index = c.Index;
    settings.Address = L"10.0.0.1";
    settings.HostHeader = L"shop";
    settings.Port = c.Port;
    settings.SecurePort = c.SecurePort;
    settings.ConnectionTimeout = 120;
    settings.Logging = c.Logging;
    settings.Unlimited = c.Unlimited;
    settings.EnableAsp = c.Asp;
    // Set in all cases, yet with Unlimited the site must receive -1 instead of 50.
    settings.MaxConnections = 50;
    settings.ServerSize = 1;
    ASSERT_TRUE(CreateWebSite(settings));
    auto site = metabase.Service()->Child(L"IIsWebServer", c.Site);
    ASSERT_TRUE(site);
    for (const auto& entry : c.Present) EXPECT_TRUE(Logged(*site, entry)) << std::string(entry.begin(), entry.end());
    for (const auto& entry : c.Absent) EXPECT_FALSE(Logged(*site, entry)) << std::string(entry.begin(), entry.end());
    // Enabling ASP is a matter of the whole service, not of the site, so the call and its SetInfo
    // are looked for on the service node and must be missing otherwise.
    EXPECT_EQ(Logged(*metabase.Service(), L"Call EnableWebServiceExtension(ASP)"), c.Asp);
    EXPECT_EQ(Logged(*metabase.Service(), L"SetInfo"), c.ServiceSetInfo);
  }
}

TEST_F(IisAutomation, CreateVirtualDirectory) {
  metabase.AddSite(1, L"Default Web Site");
  // Only the container of the pools exists beforehand; VekPool itself has to be made by the call.
  auto pools = metabase.Service()->Add(L"IISApplicationPools", L"AppPools");
  TVirtualFolderSettings settings;
  settings.Name = L"app";
  settings.Site = 1;
  settings.Path = L"C:\\inetpub\\app";
  settings.Read = true;
  settings.Protection = 2;
  // Execute 1 allows scripts but not programs: AccessScript becomes True and AccessExecute False.
  settings.Execute = 1;
  settings.Footer = L"footer.htm";
  // The list is split at commas and each part at the equals sign. The part without one, .dat, is
  // still entered, with an empty type.
  settings.MimeMaps = L".log=text/plain,.dat";
  settings.AppPool = L"VekPool";
  settings.Basic = true;
  ASSERT_TRUE(CreateVirtualDirectory(settings));
  // A virtual directory hangs below the site's root folder, so the node is named Root/app rather
  // than app.
  auto folder = metabase.Service()->Child(L"IIsWebServer", L"1")->Child(L"IIsWebVirtualDir", L"Root/app");
  ASSERT_TRUE(folder);
  for (const wchar_t* entry :
       {L"Put Path=C:\\inetpub\\app", L"Put AccessRead=True", L"Put AccessWrite=False", L"Put DontLog=True",
        L"Put AppPoolId=VekPool", L"Call AppCreate2(2)", L"Put AppFriendlyName=VekPool", L"Put AccessScript=True",
        L"Put AccessExecute=False", L"Put EnableDocFooter=True", L"Put DefaultDocFooter=footer.htm",
        L"Put AuthBasic=True", L"Put AuthAnonymous=False", L"MimeMap .log=text/plain", L"MimeMap .dat="})
    EXPECT_TRUE(Logged(*folder, entry)) << std::string(entry, entry + wcslen(entry));
  // The pool was made where it was missing.
  EXPECT_TRUE(pools->Child(L"IISApplicationPool", L"VekPool"));
}

TEST_F(IisAutomation, ControlWebSite) {
  // Status and After are site states: 2 after a start, 4 after a stop, 6 after a pause. Action
  // runs from 0 to 3 for start, stop, pause and continue. Pause and continue call Start first, for
  // pause even when the site already runs.
  struct Case {
    const char* Name;
    std::wstring Status;
    int Action;
    std::vector<std::wstring> Calls;
    std::wstring After;
  } cases[] = {
      {"start", L"4", 0, {L"Call Start()"}, L"2"},
      {"stop", L"2", 1, {L"Call Stop()"}, L"4"},
      {"pause starts the site first", L"2", 2, {L"Call Start()", L"Call Pause()"}, L"6"},
      {"continue on a stopped site starts it, then continues", L"4", 3, {L"Call Start()", L"Call Continue()"}, L"2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    metabase.services.clear();
    auto site = metabase.AddSite(1, L"Default Web Site", c.Status);
    EXPECT_TRUE(ControlWebSite(1, c.Action));
    // The whole log is compared, so an additional call or a changed order fails as well.
    EXPECT_EQ(site->Log, c.Calls);
    EXPECT_EQ(GetWebSiteState(1), std::stoi(c.After));
  }
  // Site 9 does not exist, and action 4 is beyond the known ones.
  EXPECT_FALSE(ControlWebSite(9, 0));
  EXPECT_FALSE(ControlWebSite(1, 4));
}

TEST_F(IisAutomation, SitesByName) {
  metabase.AddSite(1, L"Default Web Site");
  // This node has a ServerComment too, so the listing must go by the node's class and not by the
  // property.
  metabase.Service()->Add(L"IIsFilters", L"Filters")->Properties[L"ServerComment"] = L"not a site";
  metabase.AddSite(4, L"Shop");
  std::wstring names;
  EXPECT_TRUE(ListWebSites(names));
  EXPECT_EQ(names, L"Default Web Site$NEWLINE$Shop");
  EXPECT_EQ(FindWebSiteIndex(L"Shop"), 4);
  EXPECT_EQ(FindWebSiteIndex(L"shop"), 0); // names compare exactly
  // Sites 1 and 4 are taken, so the lowest gap is 2, not the number after the highest.
  EXPECT_EQ(FindFreeWebSiteIndex(), 2);
}

TEST_F(IisAutomation, PropertiesAndTheAnonymousUser) {
  auto site = metabase.AddSite(1, L"Default Web Site");
  std::wstring value;
  EXPECT_TRUE(SetWebSiteProperty(1, false, L"", L"AccessRead", L"True", false));
  EXPECT_TRUE(GetWebSiteProperty(1, false, L"", L"AccessRead", value, false));
  EXPECT_EQ(value, L"True");
  // With the second argument true the property is read from the site itself, where ServerComment
  // is the name given to AddSite.
  EXPECT_TRUE(GetWebSiteProperty(1, true, L"", L"ServerComment", value, false));
  EXPECT_EQ(value, L"Default Web Site");
  EXPECT_FALSE(GetWebSiteProperty(1, false, L"missing", L"AccessRead", value, false));
  // The text is overwritten on failure too, so the earlier value does not linger.
  EXPECT_EQ(value, kIisReadError);
  // A throw-away site shows the account; it is gone again afterwards.
  metabase.failingMethods.clear();
  std::wstring user;
  auto service = metabase.Service();
  EXPECT_FALSE(GetAnonymousWebUser(user)); // the new site has no such property in the fake
  // One child means that the throw-away site was removed although the call failed.
  EXPECT_EQ(service->Children.size(), 1u);
  EXPECT_TRUE(DeleteVirtualDirectory(1, L""));
  EXPECT_FALSE(site->Child(L"IIsWebVirtualDir", L"Root"));
  EXPECT_TRUE(DeleteWebSite(1));
  EXPECT_TRUE(service->Children.empty());
}

TEST_F(IisAutomation, EveryOperationAimsAtTheHost) {
  // The site exists on web7 only, so finding it proves that the listing went there. The operation
  // takes no host; it uses the one set before.
  metabase.AddSite(1, L"Remote Shop", L"2", L"web7");
  SetIisHost(L"web7");
  std::wstring names;
  EXPECT_TRUE(ListWebSites(names));
  EXPECT_EQ(names, L"Remote Shop");
  EXPECT_EQ(metabase.hostsOpened.back(), L"web7");
}

// IIS 7 and later: the wrappers, carried by this test program as the engine
// carries them, are written into the support folder and their exports called.
struct IisWrappers : testing::Test {
  TRootKeyOverride machine;
  TFakeMetabase metabase; // must stay unused: the wrappers serve
  TIisBinding bind{&metabase};
  std::wstring folder, log;
  void SetUp() override {
    ASSERT_TRUE(machine.Ok());
    // This version sends the operations to the wrappers. It must be written after the registry is
    // redirected, which is why machine is checked first.
    ASSERT_TRUE(WriteIisVersion(10, 0));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder = std::wstring(temp) + L"vekiis-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    log = folder + L"calls.log";
    // The wrappers take the path of their call log from this environment variable, and Calls()
    // reads that file back.
    SetEnvironmentVariableW(L"VEK_IIS_LOG", log.c_str());
    SetVariable(L"SUPPORTDIR", folder, L"Test");
  }
  // The DLLs and the log have to be gone before the folder, since RemoveDirectoryW takes only an
  // empty one.
  void TearDown() override {
    SetEnvironmentVariableW(L"VEK_IIS_LOG", nullptr);
    DeleteIisWrapperDlls();
    DeleteFileW(log.c_str());
    RemoveDirectoryW(folder.c_str());
  }
  std::vector<std::wstring> Calls() {
    std::string bytes;
    ReadWholeFile(log, bytes);
    // The log holds wide characters, so the bytes are reinterpreted and their number halved on
    // Windows, where wchar_t has two bytes.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<std::wstring> lines;
    // A line counts only once its line feed is there; text after the last one is left out.
    for (size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
};

TEST_F(IisWrappers, OperationsGoToTheWrapperExports) {
  ASSERT_TRUE(IisWrapperAvailable());
  EXPECT_NE(GetFileAttributesW((folder + L"iisadmwrap.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW((folder + L"iisadmwrapex.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  std::wstring text;
  EXPECT_TRUE(ListWebSites(text));
  EXPECT_EQ(text, L"Default Web Site$NEWLINE$Shop");
  // The site-level flag is not passed: the wrapper decides from the folder name.
  EXPECT_TRUE(GetWebSiteProperty(3, true, L"app", L"Path", text, false));
  EXPECT_EQ(text, L"plain:3:app:Path");
  // The last argument chooses the Ex export, and the answer's prefix shows which one was called:
  // ex here, plain above.
  EXPECT_TRUE(GetWebSiteProperty(3, false, L"app", L"Path", text, true));
  EXPECT_EQ(text, L"ex:3:app:Path");
  EXPECT_TRUE(SetWebSiteProperty(3, false, L"app", L"AccessRead", L"TRUE", false));
  // The wrapper refuses the value fail, and that result must come through. The call is logged all
  // the same.
  EXPECT_FALSE(SetWebSiteProperty(3, false, L"app", L"AccessRead", L"fail", false));
  EXPECT_TRUE(SetWebSiteProperty(3, false, L"", L"AccessRead", L"FALSE", true));
  TWebSiteSettings site;
  site.Name = L"Shop";
  // The text goes to the wrapper as it stands, and the log shows next. On the metabase way the
  // index is worked out before the site is made.
  site.Index = L"next";
  site.Address = L"10.0.0.1";
  site.HostHeader = L"shop";
  site.Port = L"8080";
  site.ConnectionTimeout = 120;
  site.KeepAlive = true;
  site.Unlimited = true;
  site.WrapperFlag = true;
  site.MaxConnections = 50;
  site.ServerSize = 2;
  EXPECT_TRUE(CreateWebSite(site));
  TVirtualFolderSettings dir;
  dir.Name = L"app";
  dir.Site = 3;
  dir.Path = L"C:\\inetpub\\app";
  dir.Read = true;
  dir.Protection = 2;
  dir.Execute = 1;
  dir.DefaultDocs = L"index.htm";
  dir.MimeMaps = L".log=text/plain";
  dir.AppPool = L"VekPool";
  dir.AspNetCode = 4;
  EXPECT_TRUE(CreateVirtualDirectory(dir));
  EXPECT_TRUE(DeleteVirtualDirectory(3, L"app"));
  EXPECT_TRUE(ControlWebSite(3, 2));
  EXPECT_TRUE(DeleteWebSite(1));
  EXPECT_FALSE(DeleteWebSite(2));
  EXPECT_EQ(GetWebSiteState(1), 2);
  EXPECT_EQ(FindWebSiteIndex(L"Shop"), 4);
  EXPECT_EQ(FindWebSiteIndex(L"None"), 0);
  EXPECT_EQ(FindFreeWebSiteIndex(), 7);
  EXPECT_TRUE(GetAnonymousWebUser(text));
  EXPECT_EQ(text, L"IUSR");
  // Seven calls in the order they were made. Queries and DeleteWebSite do not appear in this list;
  // they are checked by their results above. Flags are passed as 1 or 0, and a text that was not
  // set leaves an empty field between two bars.
  EXPECT_EQ(Calls(), (std::vector<std::wstring>{
                         L"SetIISPropertyW|3|app|AccessRead|TRUE",
                         L"SetIISPropertyW|3|app|AccessRead|fail",
                         L"SetIISPropertyExW|3||AccessRead|FALSE",
                         L"CreateIISSiteW|Shop|next|10.0.0.1|shop|8080||120|1|0|0|0|1|1|50|2",
                         L"CreateIISSiteFolderW|app|3|C:\\inetpub\\app|0|1|0|0|0|0|2|1|0|index.htm||0|0|0|.log=text/plain|VekPool|4",
                         L"DeleteIISSiteFolderW|3|app",
                         L"ControlIISSite|3|2",
                     }));
  // No host was opened on the fake, so none of the operations fell back to the metabase.
  EXPECT_TRUE(metabase.hostsOpened.empty());
}

// No IIS under Wine: "IISNamespace" cannot be created and every operation
// gives its failure result.
TEST(IisAutomationReal, WithoutIisEveryOperationFails) {
  // Filled beforehand, so that the check below shows the failing call emptying it.
  std::wstring text = L"x";
  EXPECT_FALSE(ListWebSites(text));
  EXPECT_EQ(text, L"");
  EXPECT_FALSE(GetWebSiteProperty(1, true, L"", L"ServerComment", text, false));
  EXPECT_EQ(text, kIisReadError);
  EXPECT_FALSE(SetWebSiteProperty(1, true, L"", L"ServerComment", L"x", false));
  EXPECT_FALSE(CreateWebSite(TWebSiteSettings{}));
  EXPECT_FALSE(CreateVirtualDirectory(TVirtualFolderSettings{}));
  EXPECT_FALSE(DeleteVirtualDirectory(1, L"app"));
  EXPECT_FALSE(DeleteWebSite(1));
  EXPECT_FALSE(ControlWebSite(1, 0));
  // The failure values differ: -1 for the state and for the free index, but 0 for a search by
  // name, the same answer as for a name that is not found.
  EXPECT_EQ(GetWebSiteState(1), -1);
  EXPECT_EQ(FindWebSiteIndex(L"Default Web Site"), 0);
  EXPECT_EQ(FindFreeWebSiteIndex(), -1);
  EXPECT_FALSE(GetAnonymousWebUser(text));
  EXPECT_EQ(text, L"");
}

} // namespace
