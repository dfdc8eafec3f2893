// The IIS wrappers' work over a recording configuration system (Wine has no
// IIS), case by case as the engine's IIS commands use them; and the real
// wrapper DLLs, which find no configuration system here.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companions/iisadmin/IisWrapper.h"
#include "fakes/TestProcess.h"
#include "tests/companions/IisConfigFake.h"

namespace {

using iisfake::TNode;
using iiswrap::TIisWrapper;

// The configuration path of the whole server. Sites and folders are addressed by appending "/site
// name/folder" to it.
constexpr const wchar_t* kAppHost = L"MACHINE/WEBROOT/APPHOST";
constexpr const wchar_t* kSites = L"system.applicationHost/sites";

// Builds a node directly, past the interfaces, so it leaves no log line. HasMethods follows the
// same rule as in CreateNewElement.
std::shared_ptr<TNode> NewNode(const std::wstring& name, std::map<std::wstring, std::wstring> attributes) {
  auto node = std::make_shared<TNode>();
  node->Name = name;
  node->Attributes = std::move(attributes);
  node->HasMethods = name == L"site";
  return node;
}

// An application gets its folder through an item with the path "/"; further folders of the same
// application are more items beside it.
std::shared_ptr<TNode> NewApplication(const std::wstring& path, const std::wstring& folder) {
  auto application = NewNode(L"application", {{L"path", path}, {L"applicationPool", L"DefaultAppPool"}});
  application->Items.push_back(NewNode(L"virtualDirectory", {{L"path", L"/"}, {L"physicalPath", folder}}));
  return application;
}

// Starts each test with two sites: 1, started, with a binding, and 4, stopped, with a second
// folder and a second application. The gap between the ids is used by the tests of the first free
// index.
class IisWrapper : public ::testing::Test {
protected:
  void SetUp() override {
    // The tree is filled through the nodes, not through the interfaces, so Log and Commits are
    // still empty when the test begins.
    auto sites = state.Section(kSites, kAppHost);
    auto main = NewNode(L"site", {{L"name", L"Default Web Site"}, {L"id", L"1"}, {L"state", L"Started"}});
    // Binding information reads address:port:host; here any address, port 80 and no host name.
    main->Child(L"bindings")->Items.push_back(NewNode(L"binding", {{L"protocol", L"http"}, {L"bindingInformation", L"*:80:"}}));
    main->Child(L"limits")->Attributes[L"connectionTimeout"] = L"00:02:00";
    main->Items.push_back(NewApplication(L"/", L"C:\\inetpub\\wwwroot"));
    auto shop = NewNode(L"site", {{L"name", L"Shop"}, {L"id", L"4"}, {L"state", L"Stopped"}});
    auto root = NewApplication(L"/", L"C:\\shop");
    root->Items.push_back(NewNode(L"virtualDirectory", {{L"path", L"/images"}, {L"physicalPath", L"C:\\shop\\img"}}));
    shop->Items.push_back(root);
    shop->Items.push_back(NewApplication(L"/api", L"C:\\shop\\api"));
    sites->Items = {main, shop};
    state.Section(L"system.webServer/security/authentication/anonymousAuthentication", kAppHost)
        ->Attributes[L"userName"] = L"IUSR";
    // A folder's settings are kept under the site's name and the folder's path, not inside the
    // site element.
    state.Section(L"system.webServer/handlers", L"MACHINE/WEBROOT/APPHOST/Shop/images")->Attributes[L"accessPolicy"] =
        L"Read, Script";
    // The fixture owns this first reference. The manager points at state, a member that is still
    // alive when TearDown releases it.
    manager = new iisfake::TAdminManager(&state);
  }
  void TearDown() override { manager->Release(); }

  // Looks in the tree afresh on every call and gives null when no site has the id, so it can also
  // prove that a site is gone.
  std::shared_ptr<TNode> Site(const std::wstring& id) { return state.Section(kSites, kAppHost)->Item(L"id", id); }
  // Creates the section if the wrapper never wrote it. A missing write then shows as an empty
  // value in the comparison, not as a null pointer.
  std::shared_ptr<TNode> Located(const std::wstring& section, const std::wstring& location) {
    return state.Section(section, std::wstring(kAppHost) + L"/" + location);
  }

  iisfake::TState state;
  iisfake::TAdminManager* manager = nullptr;
};

TEST_F(IisWrapper, Queries) {
  TIisWrapper wrapper(manager);
  lite::TText text;
  ASSERT_TRUE(wrapper.SiteList(text));
  // The names come in configuration order, joined by the literal text $NEWLINE$, with none after
  // the last.
  EXPECT_STREQ(text.c_str(), L"Default Web Site$NEWLINE$Shop");
  struct Case {
    const char* Name;
    const wchar_t* Site;
    int Index;
  } names[] = {{"by name", L"Shop", 4}, {"exact case only", L"shop", 0}, {"no such site", L"None", 0}};
  for (const Case& c : names) {
    SCOPED_TRACE(c.Name);
    // No row expects -5, so the check below also proves that the index was written.
    int index = -5;
    // An unknown name is no failure: the call succeeds and gives index 0.
    EXPECT_TRUE(wrapper.SiteIndex(c.Site, index));
    EXPECT_EQ(index, c.Index);
  }
  int free = 0;
  ASSERT_TRUE(wrapper.FreeSiteIndex(free));
  // Ids 1 and 4 are taken, so the lowest free one is 2, not 5.
  EXPECT_EQ(free, 2);
  struct StateCase {
    const char* Name;
    int Site;
    bool Ok;
    int State;
  } states[] = {{"started", 1, true, iiswrap::kStarted}, {"stopped", 4, true, iiswrap::kStopped}, {"no such site", 9, false, -1}};
  for (const StateCase& c : states) {
    SCOPED_TRACE(c.Name);
    // An unknown site must both fail and set the state to -1, hence a start value that differs
    // from it.
    int value = 0;
    EXPECT_EQ(wrapper.SiteState(c.Site, value), c.Ok);
    EXPECT_EQ(value, c.State);
  }
  ASSERT_TRUE(wrapper.AnonymousUser(text));
  EXPECT_STREQ(text.c_str(), L"IUSR");
  EXPECT_EQ(state.Commits, 0) << "queries change nothing";
}

// The rows share one pair of sites, so "pause stops" meets a site that is already stopped and
// "continue starts" one that is already running. The method is expected to run all the same.
TEST_F(IisWrapper, StartAndStop) {
  struct Case {
    const char* Name;
    int Site, Action;
    bool Ok;
    const wchar_t* Logged; // null: nothing runs
  } cases[] = {
      {"start", 4, iiswrap::kStart, true, L"execute Start on site 4"},
      {"stop", 1, iiswrap::kStop, true, L"execute Stop on site 1"},
      {"pause stops", 1, iiswrap::kPause, true, L"execute Stop on site 1"},
      {"continue starts", 4, iiswrap::kContinue, true, L"execute Start on site 4"},
      {"no such site", 9, iiswrap::kStart, false, nullptr},
      {"no such action", 1, 7, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    state.Log.clear();
    EXPECT_EQ(TIisWrapper(manager).ControlSite(c.Site, c.Action), c.Ok);
    // The whole log is compared: one method ran, and no commit followed, as starting and stopping
    // a site are not configuration changes.
    if (c.Logged) EXPECT_EQ(state.Log, std::vector<std::wstring>{c.Logged});
    else EXPECT_TRUE(state.Log.empty());
  }
}

// The values are positional and have to follow the order of the struct's fields. 120 is the
// time-out in seconds; 50 is the connection limit, which counts only once Unlimited is false.
iiswrap::TSiteArguments SiteArguments(const wchar_t* name, const wchar_t* index) {
  return {name, index, L"", L"shop.example", L"8080", L"", 120, true, false, false, false, true, true, 50, 2};
}

// Creates a site from nothing, then one without a usable index, then changes an existing one, and
// last creates one with the optional parts switched on. The steps build on each other, so the site
// counts depend on their order.
TEST_F(IisWrapper, CreateSite) {
  TIisWrapper wrapper(manager);
  ASSERT_TRUE(wrapper.CreateSite(SiteArguments(L"Outlet", L"7")));
  auto site = Site(L"7");
  ASSERT_TRUE(site);
  EXPECT_EQ(site->Get(L"name"), L"Outlet");
  EXPECT_EQ(site->Get(L"serverAutoStart"), L"true");
  ASSERT_EQ(site->Child(L"bindings")->Items.size(), 1u);
  EXPECT_EQ(site->Child(L"bindings")->Items[0]->Get(L"protocol"), L"http");
  // An empty address is written as "*", followed by the port and the host name.
  EXPECT_EQ(site->Child(L"bindings")->Items[0]->Get(L"bindingInformation"), L"*:8080:shop.example");
  // 120 seconds are stored as hours, minutes and seconds.
  EXPECT_EQ(site->Child(L"limits")->Get(L"connectionTimeout"), L"00:02:00");
  // Unlimited is written as the largest 32-bit number, so the 50 in the arguments must not appear
  // here.
  EXPECT_EQ(site->Child(L"limits")->Get(L"maxConnections"), L"4294967295");
  EXPECT_EQ(site->Child(L"logFile")->Get(L"enabled"), L"false");
  auto root = site->Item(L"path", L"/");
  ASSERT_TRUE(root) << "a new site has its root application";
  ASSERT_TRUE(root->Item(L"path", L"/"));
  // The variable is stored unexpanded, so the configuration does not depend on the drive of the
  // machine that wrote it.
  EXPECT_EQ(root->Item(L"path", L"/")->Get(L"physicalPath"), L"%SystemDrive%\\inetpub\\wwwroot");
  // Keep-alive belongs to a section at the site's own location, while the time-out and the limits
  // sit in the site element.
  EXPECT_EQ(Located(L"system.webServer/httpProtocol", L"Outlet")->Get(L"allowKeepAlive"), L"true");
  // The site, its bindings and its located sections are saved together by one commit.
  EXPECT_EQ(state.Commits, 1);

  struct Case {
    const char* Name;
    iiswrap::TSiteArguments Arguments;
    const wchar_t* Id;
    // The number of sites after the row. Sites 1, 4 and 7 exist by now, so "next" takes 2 and
    // makes four; changing site 4 leaves it at four.
    size_t Sites;
  } cases[] = {
      {"an index that is no number takes the first free one", SiteArguments(L"Next", L"next"), L"2", 4},
      {"an existing index changes that site", SiteArguments(L"Shop Renamed", L"4"), L"4", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(wrapper.CreateSite(c.Arguments));
    ASSERT_TRUE(Site(c.Id));
    EXPECT_EQ(Site(c.Id)->Get(L"name"), c.Arguments.Name);
    EXPECT_EQ(state.Section(kSites, kAppHost)->Items.size(), c.Sites);
  }
  EXPECT_EQ(Site(L"4")->Item(L"path", L"/api")->Get(L"path"), L"/api") << "a changed site keeps its applications";

  // The opposite choice for the switches above, so that each one is seen in both positions.
  auto limited = SiteArguments(L"Limited", L"8");
  limited.Address = L"10.0.0.1";
  limited.SecurePort = L"8443";
  limited.Unlimited = false;
  limited.Logging = true;
  limited.EnableAsp = true;
  limited.AllowExecutables = true;
  ASSERT_TRUE(wrapper.CreateSite(limited));
  auto bindings = Site(L"8")->Child(L"bindings");
  // With a secure port there are two bindings, http and https, both with the same address and host
  // name.
  ASSERT_EQ(bindings->Items.size(), 2u);
  EXPECT_EQ(bindings->Item(L"protocol", L"https")->Get(L"bindingInformation"), L"10.0.0.1:8443:shop.example");
  EXPECT_EQ(Site(L"8")->Child(L"limits")->Get(L"maxConnections"), L"50");
  EXPECT_EQ(Site(L"8")->Child(L"logFile")->Get(L"enabled"), L"true");
  // These restrictions are read at the server's path: allowing ASP or executables for one site
  // opens them in the server-wide list.
  auto restrictions = state.Section(L"system.webServer/security/isapiCgiRestriction", kAppHost);
  EXPECT_EQ(restrictions->Get(L"notListedCgisAllowed"), L"true");
  ASSERT_TRUE(restrictions->Item(L"path", L"%windir%\\system32\\inetsrv\\asp.dll"));
  EXPECT_EQ(restrictions->Item(L"path", L"%windir%\\system32\\inetsrv\\asp.dll")->Get(L"allowed"), L"true");
}

// Positional like SiteArguments. By default the folder has no protection (0), may run scripts
// (Execute 1), and names two default documents and two file types. The tests change single fields
// afterwards.
iiswrap::TFolderArguments FolderArguments(const wchar_t* name, int site) {
  return {name,  site,  L"C:\\web\\docs", false, true,  false, false, true, true, 0,   1,
          true,  L"index.htm, default.asp", L"footer.htm", true, false, false, L".log=text/plain,.dat", L"", 0};
}

// First a plain folder with all its located settings, then three rows that create and change an
// application, then the root folder and an unknown site.
TEST_F(IisWrapper, CreateVirtualFolder) {
  TIisWrapper wrapper(manager);
  ASSERT_TRUE(wrapper.CreateFolder(FolderArguments(L"docs", 1)));
  auto root = Site(L"1")->Item(L"path", L"/");
  ASSERT_TRUE(root->Item(L"path", L"/docs")) << "a folder without protection is a folder of the root application";
  EXPECT_EQ(root->Item(L"path", L"/docs")->Get(L"physicalPath"), L"C:\\web\\docs");
  // The location is built from the site's name although the folder was asked for by the site's
  // number.
  const std::wstring at = L"Default Web Site/docs";
  // Execute 1 adds Script to Read. The rows below show the other steps: 0 leaves Read alone and 2
  // adds Execute as well.
  EXPECT_EQ(Located(L"system.webServer/handlers", at)->Get(L"accessPolicy"), L"Read, Script");
  EXPECT_EQ(Located(L"system.webServer/directoryBrowse", at)->Get(L"enabled"), L"false");
  EXPECT_EQ(Located(L"system.webServer/httpLogging", at)->Get(L"dontLog"), L"false");
  EXPECT_EQ(Located(L"system.webServer/defaultDocument", at)->Get(L"enabled"), L"true");
  auto files = Located(L"system.webServer/defaultDocument", at)->Child(L"files");
  ASSERT_EQ(files->Items.size(), 2u);
  EXPECT_EQ(files->Items[0]->Get(L"value"), L"index.htm");
  // The list was "index.htm, default.asp": it is split at the comma and the blank after it is
  // dropped.
  EXPECT_EQ(files->Items[1]->Get(L"value"), L"default.asp");
  EXPECT_EQ(Located(L"system.webServer/security/authentication/anonymousAuthentication", at)->Get(L"enabled"), L"true");
  EXPECT_EQ(Located(L"system.webServer/security/authentication/windowsAuthentication", at)->Get(L"enabled"), L"false");
  auto mime = Located(L"system.webServer/staticContent", at);
  ASSERT_EQ(mime->Items.size(), 2u);
  EXPECT_EQ(mime->Item(L"fileExtension", L".log")->Get(L"mimeType"), L"text/plain");
  // An entry without "=" still registers its extension, with an empty type.
  EXPECT_EQ(mime->Item(L"fileExtension", L".dat")->Get(L"mimeType"), L"");
  EXPECT_EQ(state.Commits, 1);

  struct Case {
    const char* Name;
    int Protection, Execute;
    const wchar_t* Pool;
    int AspNet;
    const wchar_t* Policy;
    // Each row works on the same folder, /app in site 4: the first creates it and the next two
    // change it.
    const wchar_t* Runtime; // of the pool; null: no pool changed
  } cases[] = {
      {"pooled application with ASP.NET 4", 2, 2, L"VekPool", 4, L"Read, Script, Execute", L"v4.0"},
      {"in-process application with ASP.NET 2.0", 1, 0, L"VekPool2", 2, L"Read", L"v2.0"},
      {"application in the site's pool", 3, 1, L"", 0, L"Read, Script", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto arguments = FolderArguments(L"app", 4);
    arguments.Protection = c.Protection;
    arguments.Execute = c.Execute;
    arguments.AppPool = c.Pool;
    arguments.AspNetCode = c.AspNet;
    ASSERT_TRUE(wrapper.CreateFolder(arguments));
    auto application = Site(L"4")->Item(L"path", L"/app");
    // Any protection other than 0 makes the folder an application beside "/" in the site, not a
    // folder inside the root application.
    ASSERT_TRUE(application) << "a protected folder is an application of its own";
    EXPECT_EQ(application->Item(L"path", L"/")->Get(L"physicalPath"), L"C:\\web\\docs");
    // Tests the first character: a row with an empty pool name says nothing about which pool the
    // application ends up in.
    if (*c.Pool) EXPECT_EQ(application->Get(L"applicationPool"), c.Pool);
    EXPECT_EQ(Located(L"system.webServer/handlers", L"Shop/app")->Get(L"accessPolicy"), c.Policy);
    // For the empty pool name this finds nothing unless a pool without a name was added, which is
    // just what the last row rules out.
    auto pool = state.Section(L"system.applicationHost/applicationPools", kAppHost)->Item(L"name", c.Pool);
    if (c.Runtime) {
      ASSERT_TRUE(pool);
      EXPECT_EQ(pool->Get(L"managedRuntimeVersion"), c.Runtime);
    } else {
      EXPECT_FALSE(pool);
    }
  }
  // The applications are "/", "/api" and one "/app", although three rows wrote it.
  EXPECT_EQ(Site(L"4")->Items.size(), 3u) << "the same folder again changes it";

  ASSERT_TRUE(wrapper.CreateFolder(FolderArguments(L"", 4)));
  EXPECT_EQ(Site(L"4")->Item(L"path", L"/")->Item(L"path", L"/")->Get(L"physicalPath"), L"C:\\web\\docs")
      << "an empty name is the site's root folder";
  // Taken just before the call, so the comparison does not depend on how many commits the rows
  // above made.
  const int commits = state.Commits;
  EXPECT_FALSE(wrapper.CreateFolder(FolderArguments(L"docs", 9)));
  EXPECT_EQ(state.Commits, commits) << "no site, no change";
}

// The rows run in order on one tree. "images" is found inside the root application and "api" among
// the site's applications, so the name alone tells the wrapper which of the two to delete.
TEST_F(IisWrapper, DeleteFoldersAndSites) {
  struct Case {
    const char* Name;
    int Site;
    const wchar_t* Folder;
    bool Ok;
    const wchar_t* Logged;
  } folders[] = {
      {"a folder of the root application", 4, L"images", true, L"delete virtualDirectory from application"},
      {"an application", 4, L"api", true, L"delete application from site"},
      {"no such folder", 4, L"none", false, nullptr},
      {"the root is no folder to delete", 4, L"", false, nullptr},
      {"no such site", 9, L"images", false, nullptr},
  };
  for (const Case& c : folders) {
    SCOPED_TRACE(c.Name);
    state.Log.clear();
    EXPECT_EQ(TIisWrapper(manager).DeleteFolder(c.Site, c.Folder), c.Ok);
    // The log must hold the deletion and then the commit and nothing else; a refused deletion must
    // not even commit.
    if (c.Logged) EXPECT_EQ(state.Log, (std::vector<std::wstring>{c.Logged, L"commit"}));
    else EXPECT_TRUE(state.Log.empty());
  }
  EXPECT_FALSE(TIisWrapper(manager).DeleteSite(9));
  ASSERT_TRUE(TIisWrapper(manager).DeleteSite(4));
  EXPECT_FALSE(Site(L"4"));
  EXPECT_TRUE(Site(L"1"));
}

// Reads and writes under the older flat property names, which the wrapper turns into sections,
// attributes and units of the newer configuration.
TEST_F(IisWrapper, MetabasePropertyNames) {
  // Only for the site's own location, so AuthAnonymous has a value to find there.
  Located(L"system.webServer/security/authentication/anonymousAuthentication", L"Shop")->Attributes[L"enabled"] = L"true";
  struct Case {
    const char* Name;
    int Site;
    const wchar_t* Folder;
    const wchar_t* Property;
    // The old forms differ from the stored ones: "00:02:00" reads as "120", "*:80:" as ":80:", and
    // one word of accessPolicy as True or False.
    const wchar_t* Value; // null: the read fails
  } reads[] = {
      {"site name", 1, L"", L"ServerComment", L"Default Web Site"},
      {"time-out in seconds", 1, L"", L"ConnectionTimeout", L"120"},
      {"bindings with an empty address", 1, L"", L"ServerBindings", L":80:"},
      {"folder's path", 4, L"images", L"Path", L"C:\\shop\\img"},
      {"root folder's path", 4, L"", L"Path", L"C:\\shop"},
      {"application's pool", 4, L"api", L"AppPoolId", L"DefaultAppPool"},
      {"access flag set", 4, L"images", L"AccessRead", L"True"},
      {"access flag clear", 4, L"images", L"AccessWrite", L"False"},
      {"authentication", 4, L"", L"AuthAnonymous", L"True"},
      {"unknown name", 4, L"", L"NoSuchProperty", nullptr},
      {"no such site", 9, L"", L"ServerComment", nullptr},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.Name);
    // A failed read must empty the text; the start value would show one that was left alone.
    lite::TText value(L"stale");
    // The last argument chooses the naming: false for these flat names, true for the
    // section@attribute names tested further below.
    EXPECT_EQ(TIisWrapper(manager).GetProperty(c.Site, c.Folder, c.Property, value, false), c.Value != nullptr);
    EXPECT_STREQ(value.c_str(), c.Value ? c.Value : L"");
  }
  // All rows write to site 4. Their results are checked together after the loop, each in a
  // different place of the tree.
  struct Write {
    const char* Name;
    const wchar_t* Folder;
    const wchar_t* Property;
    const wchar_t* Value;
  } writes[] = {
      {"access flag", L"images", L"AccessWrite", L"TRUE"},
      {"time-out", L"", L"ConnectionTimeout", L"90"},
      {"bindings", L"", L"ServerBindings", L":8080:,10.0.0.2:80:shop"},
      {"default documents", L"images", L"DefaultDoc", L"a.htm,b.htm"},
      {"folder's path", L"images", L"Path", L"D:\\img"},
  };
  for (const Write& c : writes) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(TIisWrapper(manager).SetProperty(4, c.Folder, c.Property, c.Value, false));
  }
  // Setting one flag adds its word and keeps the others already in the list.
  EXPECT_EQ(Located(L"system.webServer/handlers", L"Shop/images")->Get(L"accessPolicy"), L"Read, Script, Write");
  // 90 seconds are one minute and thirty seconds.
  EXPECT_EQ(Site(L"4")->Child(L"limits")->Get(L"connectionTimeout"), L"00:01:30");
  auto bindings = Site(L"4")->Child(L"bindings");
  // The value holds two bindings parted by a comma. In the first, ":8080:", the empty address
  // becomes "*".
  ASSERT_EQ(bindings->Items.size(), 2u);
  EXPECT_EQ(bindings->Items[0]->Get(L"bindingInformation"), L"*:8080:");
  EXPECT_EQ(bindings->Items[1]->Get(L"bindingInformation"), L"10.0.0.2:80:shop");
  EXPECT_EQ(Located(L"system.webServer/defaultDocument", L"Shop/images")->Child(L"files")->Items.size(), 2u);
  EXPECT_EQ(Site(L"4")->Item(L"path", L"/")->Item(L"path", L"/images")->Get(L"physicalPath"), L"D:\\img");
  // One commit for each of the five writes.
  EXPECT_EQ(state.Commits, 5);
  // A time-out that is no number is refused, just like an unknown name, and neither may commit.
  EXPECT_FALSE(TIisWrapper(manager).SetProperty(4, L"", L"ConnectionTimeout", L"soon", false));
  EXPECT_FALSE(TIisWrapper(manager).SetProperty(4, L"", L"NoSuchProperty", L"1", false));
  EXPECT_EQ(state.Commits, 5);
}

TEST_F(IisWrapper, ConfigurationNamesOfTheSecondWrapper) {
  TIisWrapper wrapper(manager);
  // What stands before "@" is the section. After it, "limits/scriptTimeout" goes through the child
  // element limits to the attribute scriptTimeout; without a slash the attribute is the section's
  // own, as with accessPolicy below.
  ASSERT_TRUE(wrapper.SetProperty(4, L"images", L"system.webServer/asp@limits/scriptTimeout", L"00:03:00", true));
  EXPECT_EQ(Located(L"system.webServer/asp", L"Shop/images")->Child(L"limits")->Get(L"scriptTimeout"), L"00:03:00");
  lite::TText value;
  ASSERT_TRUE(wrapper.GetProperty(4, L"images", L"system.webServer/asp@limits/scriptTimeout", value, true));
  EXPECT_STREQ(value.c_str(), L"00:03:00");
  ASSERT_TRUE(wrapper.GetProperty(4, L"images", L"system.webServer/handlers@accessPolicy", value, true));
  EXPECT_STREQ(value.c_str(), L"Read, Script");
  // One name without "@", one without a section and one without an attribute; reading and writing
  // must both refuse them.
  const wchar_t* malformed[] = {L"system.webServer/asp", L"@enabled", L"system.webServer/asp@"};
  for (const wchar_t* name : malformed) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    EXPECT_FALSE(wrapper.GetProperty(4, L"", name, value, true));
    EXPECT_FALSE(wrapper.SetProperty(4, L"", name, L"x", true));
  }
}

// The fake keeps uncommitted changes in its nodes, so the tree would look finished here; only the
// returned values tell of the failure.
TEST_F(IisWrapper, AFailedCommitIsAFailure) {
  state.FailCommit = true;
  TIisWrapper wrapper(manager);
  EXPECT_FALSE(wrapper.CreateSite(SiteArguments(L"Outlet", L"7")));
  EXPECT_FALSE(wrapper.DeleteSite(1));
  EXPECT_FALSE(wrapper.SetProperty(1, L"", L"ServerComment", L"x", false));
}

// A null manager stands for a machine without a configuration system. Each call must fail without
// using it and still set its output.
TEST(IisWrapperWithoutIis, EveryOperationFails) {
  TIisWrapper wrapper(nullptr);
  lite::TText text(L"stale");
  int number = 5;
  EXPECT_FALSE(wrapper.SiteList(text));
  EXPECT_STREQ(text.c_str(), L"");
  EXPECT_FALSE(wrapper.SiteIndex(L"Shop", number));
  // Failure values differ by call: an unknown site's index is 0, while a missing free index and a
  // missing state are -1.
  EXPECT_EQ(number, 0);
  EXPECT_FALSE(wrapper.FreeSiteIndex(number));
  EXPECT_EQ(number, -1);
  EXPECT_FALSE(wrapper.SiteState(1, number));
  EXPECT_EQ(number, -1);
  EXPECT_FALSE(wrapper.ControlSite(1, 0));
  EXPECT_FALSE(wrapper.DeleteSite(1));
  EXPECT_FALSE(wrapper.CreateSite(SiteArguments(L"Outlet", L"7")));
  EXPECT_FALSE(wrapper.CreateFolder(FolderArguments(L"docs", 1)));
  EXPECT_FALSE(wrapper.DeleteFolder(1, L"docs"));
  EXPECT_FALSE(wrapper.AnonymousUser(text));
  EXPECT_FALSE(wrapper.GetProperty(1, L"", L"ServerComment", text, false));
  EXPECT_FALSE(wrapper.SetProperty(1, L"", L"ServerComment", L"x", true));
}

// The built DLLs under Wine, which has no configuration system: every export
// is there, takes the engine's arguments and answers with its failure value.
TEST(IisWrapperDlls, ExportsAnswerFailureWithoutIis) {
  const std::wstring folder = FolderOf(ThisExePath()) + L"..\\";
  HMODULE plain = LoadLibraryW((folder + L"iisadmwrap.dll").c_str());
  HMODULE extended = LoadLibraryW((folder + L"iisadmwrapex.dll").c_str());
  ASSERT_TRUE(plain && extended);
  // Goes by way of void* so that each caller can cast to its own signature. A missing export gives
  // null, which has to be checked before the call.
  auto find = [](HMODULE module, const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
  wchar_t buffer[64] = L"stale";
  int number = 5;
  // The signature is written out by hand, since an export carries no types. It has to match the
  // DLL in calling convention, order and width of its parameters.
  auto list = reinterpret_cast<void(WINAPI*)(LPWSTR, int)>(find(plain, "GetIISSiteListW"));
  ASSERT_TRUE(list);
  // The size is given in characters, not bytes.
  list(buffer, 64);
  EXPECT_STREQ(buffer, L"");
  for (const char* name : {"GetIISPropertyW"}) {
    auto get = reinterpret_cast<BYTE(WINAPI*)(int, LPCWSTR, LPCWSTR, LPWSTR, int)>(find(plain, name));
    ASSERT_TRUE(get);
    // A BYTE of 0 is the failure answer; the flags the engine passes in are single bytes too.
    EXPECT_EQ(get(1, L"", L"Path", buffer, 64), 0);
  }
  // The section@attribute names have exports of their own, looked up here in the second DLL.
  auto getEx = reinterpret_cast<BYTE(WINAPI*)(int, LPCWSTR, LPCWSTR, LPWSTR, int)>(find(extended, "GetIISPropertyExW"));
  auto setEx = reinterpret_cast<BYTE(WINAPI*)(int, LPCWSTR, LPCWSTR, LPCWSTR)>(find(extended, "SetIISPropertyExW"));
  ASSERT_TRUE(getEx && setEx);
  EXPECT_EQ(getEx(1, L"", L"system.webServer/asp@enableParentPaths", buffer, 64), 0);
  EXPECT_EQ(setEx(1, L"", L"system.webServer/asp@enableParentPaths", L"true"), 0);
  auto set = reinterpret_cast<BYTE(WINAPI*)(int, LPCWSTR, LPCWSTR, LPCWSTR)>(find(plain, "SetIISPropertyW"));
  auto create = reinterpret_cast<BYTE(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, int, BYTE, BYTE, BYTE,
                                               BYTE, BYTE, BYTE, int, int)>(find(plain, "CreateIISSiteW"));
  auto createFolder =
      reinterpret_cast<BYTE(WINAPI*)(LPCWSTR, int, LPCWSTR, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE, int, int, BYTE, LPCWSTR,
                                     LPCWSTR, BYTE, BYTE, BYTE, LPCWSTR, LPCWSTR, int)>(find(plain, "CreateIISSiteFolderW"));
  auto deleteFolder = reinterpret_cast<BYTE(WINAPI*)(int, LPCWSTR)>(find(plain, "DeleteIISSiteFolderW"));
  auto anonymous = reinterpret_cast<void(WINAPI*)(LPWSTR, int)>(find(plain, "GetIISAnonUserW"));
  auto index = reinterpret_cast<void(WINAPI*)(LPCWSTR, int*)>(find(plain, "GetIISSiteIndexW"));
  // The exports that take no text carry no W at the end of their names.
  auto deleteSite = reinterpret_cast<BYTE(WINAPI*)(int)>(find(plain, "DeleteIISSite"));
  auto control = reinterpret_cast<BYTE(WINAPI*)(int, int)>(find(plain, "ControlIISSite"));
  auto unique = reinterpret_cast<void(WINAPI*)(int*)>(find(plain, "GetIISUniqueAccountID"));
  auto siteState = reinterpret_cast<void(WINAPI*)(int, int*)>(find(plain, "GetIISSiteState"));
  // One check for all the remaining exports, made before the first of them is called.
  ASSERT_TRUE(set && create && createFolder && deleteFolder && anonymous && index && deleteSite && control && unique &&
              siteState);
  EXPECT_EQ(set(1, L"", L"ServerComment", L"x"), 0);
  EXPECT_EQ(create(L"Shop", L"5", L"", L"", L"80", L"", 120, 1, 1, 0, 0, 0, 1, 10, 1), 0);
  EXPECT_EQ(createFolder(L"app", 1, L"C:\\app", 0, 1, 0, 0, 1, 0, 0, 1, 1, L"", L"", 1, 0, 0, L"", L"", 0), 0);
  EXPECT_EQ(deleteFolder(1, L"app"), 0);
  // Filled again because the site list has already emptied it, and the next check has to see this
  // call clear it.
  wcscpy(buffer, L"stale");
  anonymous(buffer, 64);
  EXPECT_STREQ(buffer, L"");
  // These exports return nothing, so their failure shows only in the number: 0 for the index, -1
  // for the free id and for the state.
  index(L"Default Web Site", &number);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(deleteSite(1), 0);
  EXPECT_EQ(control(1, 0), 0);
  unique(&number);
  EXPECT_EQ(number, -1);
  siteState(1, &number);
  EXPECT_EQ(number, -1);
  // Comes last, as the function pointers above are invalid once the DLLs are unloaded.
  FreeLibrary(extended);
  FreeLibrary(plain);
}

} // namespace
