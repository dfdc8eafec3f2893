/*
 * Checks how folders for machine-wide files are created, taken over or refused, and which paths
 * then count as lying inside one. The files are real and sit in a scratch folder, while owners and
 * security calls go through a recording fake, so a case can plant a folder of another user without
 * needing that user. Tests that move folders aside or remove secured ones use the destructive
 * fixture. Further tests cover the engine's cache and the folder of a single run, which build on
 * the same rules.
 */
#include "system/SecureFolders.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "fakes/FileSystemFakes.h"
#include "fakes/FolderSecurityFakes.h"
#include "fakes/TestProcess.h"
#include "fakes/ThrowAwayPrefix.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Seam.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"

namespace {

// A scratch folder of its own per test, removed afterwards.
class SecureFolders : public testing::Test {
protected:
  void SetUp() override {
    // The new GUID gives each test a root of its own. It ends in a backslash because Path only
    // joins the two texts.
    root_ = GetTempFolder() + L"vek-secure-" + NewGuidText() + L"\\";
    ASSERT_TRUE(ForceDirectoriesLong(root_));
  }
  void TearDown() override {
    RemoveTreePlain(root_);
  }
  std::wstring Path(const std::wstring& relative) const { return root_ + relative; }
  // Creates the missing parent folders first, taking everything before the last backslash as the
  // folder. Errors are not reported here, so a failed write shows up only in the checks that
  // follow.
  void Put(const std::wstring& relative, const std::string& bytes = "x") const {
    std::wstring path = Path(relative);
    ForceDirectoriesLong(path.substr(0, path.rfind(L'\\')));
    DWORD error = 0;
    ReplaceFileContents(path, bytes, error);
  }

  std::wstring root_;
  TRecordingFolderSecurity security_;
  // Has to come after security_: members are built in this order and destroyed in reverse, so the
  // fake exists for as long as it is bound.
  TSeamScope<BindFolderSecurityApi> bind_{&security_};
};

// Untrusted folders are moved aside and secured ones removed: a throw-away prefix.
class DestructiveSecureFolders : public vektest::TDestructive<SecureFolders> {};

// The order of the calls shows the order of the checks. A folder of another user goes aside
// without a DACL being written to it. One that Administrators own gets its DACL written first and
// its contents checked afterwards, so a foreign file or a link inside gives "write" and then
// "create".
TEST_F(DestructiveSecureFolders, AMachineFolderIsOursBeforeAnythingGoesIntoIt) {
  struct Case {
    const char* name;
    // Planted beforehand: the folder (with a file in it) and its owners.
    bool planted;
    const wchar_t* folderOwner;
    const wchar_t* fileOwner;
    bool fileIsLink;
    // Expected: the security calls, and whether the planted folder went aside.
    std::vector<std::wstring> calls;
    // The planted file tells the outcomes apart: it either travels with the moved folder or stays
    // where it was.
    bool movedAside;
  } cases[] = {
      {"missing: created with its protected DACL", false, nullptr, nullptr, false, {L"create"}, false},
      {"made by another user: moved aside, made anew", true, kOtherUserSidText, kOtherUserSidText, false,
       {L"create"}, true},
      {"Administrators' but filled by another user: moved aside", true, kAdministratorsSidText, kOtherUserSidText,
       false, {L"write", L"create"}, true},
      {"Administrators' with a link inside: moved aside", true, kAdministratorsSidText, kAdministratorsSidText, true,
       {L"write", L"create"}, true},
      {"Administrators' throughout: kept, its DACL written again", true, kAdministratorsSidText,
       kAdministratorsSidText, false, {L"write"}, false},
      {"SYSTEM's throughout: kept", true, L"S-1-5-18", L"S-1-5-18", false, {L"write"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own parent, such as case0\{REV}, so a folder moved aside by one case
    // cannot affect the number in the next one's name.
    std::wstring folder = Path(L"case" + std::to_wstring(n++) + L"\\{REV}");
    security_.Calls.clear();
    // Passes on to the real file system but reports the paths in links as links, so no real link
    // has to be created.
    TSteeredFileSystem files(FileSystem());
    TSeamScope<BindFileSystem> bindFiles(&files);
    if (c.planted) {
      // Put adds the root itself, so it is cut off the full path here.
      Put(folder.substr(root_.size()) + L"\\vek.lib", "planted");
      security_.SetOwner(folder, c.folderOwner);
      security_.SetOwner(folder + L"\\vek.lib", c.fileOwner);
      if (c.fileIsLink) files.links.insert(folder + L"\\vek.lib");
    }
    // The trailing backslash is deliberate: the recorded calls below must name the folder without
    // it.
    TFolderSecuring result = SecureMachineFolder(folder + L"\\");
    EXPECT_EQ(TFolderTrust::kSecured, result.Trust);
    std::vector<std::wstring> kinds;
    for (const std::wstring& call : security_.Calls) {
      // A recorded call reads "create <folder> <SDDL>". The text before the first space is the
      // kind, and the rest must match the folder and its DACL exactly.
      kinds.push_back(call.substr(0, call.find(L' ')));
      EXPECT_EQ(call.substr(call.find(L' ') + 1), folder + L" " + kMachineFolderSddl);
    }
    EXPECT_EQ(c.calls, kinds);
    EXPECT_TRUE(IsExistingFolder(folder));
    if (c.movedAside) {
      EXPECT_EQ(folder + kUntrustedFolderSuffix + L"0", result.MovedAside);
      std::string kept;
      EXPECT_TRUE(ReadWholeFile(result.MovedAside + L"\\vek.lib", kept));
      EXPECT_EQ("planted", kept);
      EXPECT_FALSE(IsExistingFile(folder + L"\\vek.lib"));
    } else {
      EXPECT_EQ(L"", result.MovedAside);
      // Without a move the file is there exactly if it was planted: a kept folder keeps its
      // contents and a new one starts empty.
      EXPECT_EQ(c.planted, IsExistingFile(folder + L"\\vek.lib"));
    }
  }
}

TEST_F(SecureFolders, AFolderThatCannotBeMadeOursIsRefused) {
  struct Case {
    const char* name;
    DWORD createError;
    // The owner the fake gives to a folder it creates. In the second case creation itself
    // succeeds, so the error can only come from looking at the owner afterwards.
    const wchar_t* createdOwner;
    DWORD error;
  } cases[] = {
      {"the token may not name Administrators as owner", ERROR_INVALID_OWNER, kAdministratorsSidText,
       ERROR_INVALID_OWNER},
      {"made, but left its user's", 0, kOtherUserSidText, ERROR_INVALID_OWNER},
      {"no right to make it", ERROR_ACCESS_DENIED, kAdministratorsSidText, ERROR_ACCESS_DENIED},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    security_.CreateError = c.createError;
    security_.CreatedOwner = c.createdOwner;
    std::wstring folder = Path(L"refused" + std::to_wstring(n++));
    TFolderSecuring result = SecureMachineFolder(folder);
    EXPECT_EQ(TFolderTrust::kRefused, result.Trust);
    EXPECT_EQ(c.error, result.Error);
    EXPECT_FALSE(IsInsideSecuredFolder(folder + L"\\file.txt"));
    DWORD error = 0;
    // n has already moved on, so refused0 goes with cache1. The cache must fail with the same
    // error as the folder, not with one of its own.
    EXPECT_FALSE(MakeEngineCacheFolder(Path(L"cache" + std::to_wstring(n)), true, error));
    EXPECT_EQ(c.error, error);
  }
}

TEST_F(DestructiveSecureFolders, AnUntrustedCacheIsNotReadAndAnAbsentOneIsNotMade) {
  std::wstring cache = Path(L"cache\\{REV}");
  // A missing cache is usable because there is nothing in it to distrust. The question alone must
  // neither create the folder nor make a security call.
  EXPECT_TRUE(EngineCacheUsable(cache, true));
  EXPECT_FALSE(IsExistingFolder(cache));
  EXPECT_TRUE(security_.Calls.empty());

  Put(L"cache\\{REV}\\{PRODUCT}.native.elements.log", "planted");
  security_.SetOwner(cache, kOtherUserSidText);
  // A per-user cache is the user's own: nothing to secure.
  EXPECT_TRUE(EngineCacheUsable(cache, false));
  EXPECT_TRUE(IsExistingFile(cache + L"\\{PRODUCT}.native.elements.log"));
  // An all-users one goes aside before a log of it is read.
  EXPECT_TRUE(EngineCacheUsable(cache, true));
  // Usable here means that the old path is now empty, not that the planted log was accepted.
  EXPECT_FALSE(IsExistingFolder(cache));
  EXPECT_TRUE(IsExistingFile(cache + kUntrustedFolderSuffix + L"0\\{PRODUCT}.native.elements.log"));
}

TEST_F(DestructiveSecureFolders, OnlyFilesInAFolderWeSecuredCountAsInside) {
  std::wstring secured = Path(L"secured");
  // This call has to come first: the other two folders hold the same file and differ only in never
  // having been secured.
  ASSERT_EQ(TFolderTrust::kSecured, SecureMachineFolder(secured).Trust);
  Put(L"secured\\data\\a.dll");
  // Begins with the same seven letters as "secured", so a comparison that ignored the backslash
  // after the name would take it for inside.
  Put(L"securedtwin\\a.dll");
  Put(L"plain\\a.dll");
  struct Case {
    const char* name;
    std::wstring path;
    bool inside;
  } cases[] = {
      {"a file below it", Path(L"secured\\data\\a.dll"), true},
      {"any case", UpperCase(Path(L"secured\\data\\a.dll")), true},
      {"climbing out again", Path(L"secured\\..\\plain\\a.dll"), false},
      {"a folder whose name only begins alike", Path(L"securedtwin\\a.dll"), false},
      {"an ordinary folder", Path(L"plain\\a.dll"), false},
      {"the folder itself", secured, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.inside, IsInsideSecuredFolder(c.path));
  }
  // Made again under the same name by someone else, it is no longer ours.
  RemoveTreePlain(secured);
  // If the old folder were still there, the steps below would test a changed owner and not a
  // folder made anew.
  ASSERT_FALSE(IsExistingFolder(secured));
  Put(L"secured\\data\\a.dll");
  security_.SetOwner(secured, kOtherUserSidText);
  // The same path counted as inside a moment ago, so the earlier success must not be remembered by
  // name alone.
  EXPECT_FALSE(IsInsideSecuredFolder(Path(L"secured\\data\\a.dll")));
}

TEST_F(SecureFolders, ARunFolderIsWritableOnlyByWhoRunsIt) {
  struct Case {
    const char* name;
    bool elevated;
    // Only the start is compared, because the user's SID differs from one account to the next. D:P
    // is a DACL that takes nothing from the parent folder, and OICI passes the entry on to files
    // and folders below.
    std::wstring sddlStart;
  } cases[] = {
      {"elevated: Administrators and SYSTEM only", true, kElevatedRunFolderSddl},
      {"not elevated: the user and SYSTEM", false, L"D:P(A;OICI;FA;;;S-1-5-21-"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    security_.Calls.clear();
    security_.IsElevated = c.elevated;
    std::wstring folder = Path(L"run" + std::to_wstring(n++) + L"\\");
    DWORD error = 0;
    ASSERT_TRUE(CreateRunFolder(folder, error));
    ASSERT_EQ(1u, security_.Calls.size());
    std::wstring expected = L"create " + StripTrailingBackslash(folder) + L" " + c.sddlStart;
    EXPECT_EQ(expected, security_.Calls[0].substr(0, expected.size()));
    // A name that is taken is never used.
    EXPECT_FALSE(CreateRunFolder(folder, error));
    // The second call meets the folder that the first one made. Even one created by the same user
    // a moment ago is refused, so a run always starts in a folder of its own making.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), error);
  }
}

} // namespace
