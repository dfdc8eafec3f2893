#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/IisFakes.h"
#include "system/IisAdministration.h"

namespace {

bool Logged(const TFakeMetabase::TNode& node, const std::wstring& entry) {
  return std::find(node.Log.begin(), node.Log.end(), entry) != node.Log.end();
}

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
    metabase.services.clear();
    metabase.AddSite(1, L"Default Web Site");
    metabase.AddSite(2, L"Intranet");
    TWebSiteSpec spec;
    spec.Name = L"Shop";
    spec.Index = c.Index;
    spec.Address = L"10.0.0.1";
    spec.HostHeader = L"shop";
    spec.Port = c.Port;
    spec.SecurePort = c.SecurePort;
    spec.ConnectionTimeout = 120;
    spec.Logging = c.Logging;
    spec.Unlimited = c.Unlimited;
    spec.EnableAsp = c.Asp;
    spec.MaxConnections = 50;
    spec.ServerSize = 1;
    ASSERT_TRUE(CreateWebSite(spec));
    auto site = metabase.Service()->Child(L"IIsWebServer", c.Site);
    ASSERT_TRUE(site);
    for (const auto& entry : c.Present) EXPECT_TRUE(Logged(*site, entry)) << std::string(entry.begin(), entry.end());
    for (const auto& entry : c.Absent) EXPECT_FALSE(Logged(*site, entry)) << std::string(entry.begin(), entry.end());
    EXPECT_EQ(Logged(*metabase.Service(), L"Call EnableWebServiceExtension(ASP)"), c.Asp);
    EXPECT_EQ(Logged(*metabase.Service(), L"SetInfo"), c.ServiceSetInfo);
  }
}

TEST_F(IisAutomation, CreateVirtualDirectory) {
  metabase.AddSite(1, L"Default Web Site");
  auto pools = metabase.Service()->Add(L"IISApplicationPools", L"AppPools");
  TVirtualFolderSpec spec;
  spec.Name = L"app";
  spec.Site = 1;
  spec.Path = L"C:\\inetpub\\app";
  spec.Read = true;
  spec.Protection = 2;
  spec.Execute = 1;
  spec.Footer = L"footer.htm";
  spec.MimeMaps = L".log=text/plain,.dat";
  spec.AppPool = L"VekPool";
  spec.Basic = true;
  ASSERT_TRUE(CreateVirtualDirectory(spec));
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
    EXPECT_EQ(site->Log, c.Calls);
    EXPECT_EQ(GetWebSiteState(1), std::stoi(c.After));
  }
  EXPECT_FALSE(ControlWebSite(9, 0));
  EXPECT_FALSE(ControlWebSite(1, 4));
}

TEST_F(IisAutomation, SitesByName) {
  metabase.AddSite(1, L"Default Web Site");
  metabase.Service()->Add(L"IIsFilters", L"Filters")->Properties[L"ServerComment"] = L"not a site";
  metabase.AddSite(4, L"Shop");
  std::wstring names;
  EXPECT_TRUE(ListWebSites(names));
  EXPECT_EQ(names, L"Default Web Site$NEWLINE$Shop");
  EXPECT_EQ(FindWebSiteIndex(L"Shop"), 4);
  EXPECT_EQ(FindWebSiteIndex(L"shop"), 0); // names compare exactly
  EXPECT_EQ(FindFreeWebSiteIndex(), 2);
}

TEST_F(IisAutomation, PropertiesAndTheAnonymousUser) {
  auto site = metabase.AddSite(1, L"Default Web Site");
  std::wstring value;
  EXPECT_TRUE(SetWebSiteProperty(1, false, L"", L"AccessRead", L"True", false));
  EXPECT_TRUE(GetWebSiteProperty(1, false, L"", L"AccessRead", value, false));
  EXPECT_EQ(value, L"True");
  EXPECT_TRUE(GetWebSiteProperty(1, true, L"", L"ServerComment", value, false));
  EXPECT_EQ(value, L"Default Web Site");
  EXPECT_FALSE(GetWebSiteProperty(1, false, L"missing", L"AccessRead", value, false));
  EXPECT_EQ(value, kIisReadError);
  // A throw-away site shows the account; it is gone again afterwards.
  metabase.failingMethods.clear();
  std::wstring user;
  auto service = metabase.Service();
  EXPECT_FALSE(GetAnonymousWebUser(user)); // the new site has no such property in the fake
  EXPECT_EQ(service->Children.size(), 1u);
  EXPECT_TRUE(DeleteVirtualDirectory(1, L""));
  EXPECT_FALSE(site->Child(L"IIsWebVirtualDir", L"Root"));
  EXPECT_TRUE(DeleteWebSite(1));
  EXPECT_TRUE(service->Children.empty());
}

TEST_F(IisAutomation, EveryOperationAimsAtTheHost) {
  metabase.AddSite(1, L"Remote Shop", L"2", L"web7");
  SetIisHost(L"web7");
  std::wstring names;
  EXPECT_TRUE(ListWebSites(names));
  EXPECT_EQ(names, L"Remote Shop");
  EXPECT_EQ(metabase.hostsOpened.back(), L"web7");
}

// No IIS under Wine: "IISNamespace" cannot be created and every operation
// gives its failure result.
TEST(IisAutomationReal, WithoutIisEveryOperationFails) {
  std::wstring text = L"x";
  EXPECT_FALSE(ListWebSites(text));
  EXPECT_EQ(text, L"");
  EXPECT_FALSE(GetWebSiteProperty(1, true, L"", L"ServerComment", text, false));
  EXPECT_EQ(text, kIisReadError);
  EXPECT_FALSE(SetWebSiteProperty(1, true, L"", L"ServerComment", L"x", false));
  EXPECT_FALSE(CreateWebSite(TWebSiteSpec{}));
  EXPECT_FALSE(CreateVirtualDirectory(TVirtualFolderSpec{}));
  EXPECT_FALSE(DeleteVirtualDirectory(1, L"app"));
  EXPECT_FALSE(DeleteWebSite(1));
  EXPECT_FALSE(ControlWebSite(1, 0));
  EXPECT_EQ(GetWebSiteState(1), -1);
  EXPECT_EQ(FindWebSiteIndex(L"Default Web Site"), 0);
  EXPECT_EQ(FindFreeWebSiteIndex(), -1);
  EXPECT_FALSE(GetAnonymousWebUser(text));
  EXPECT_EQ(text, L"");
}

} // namespace
