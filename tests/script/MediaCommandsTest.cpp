// The archive, web media, download engine and signature commands in process.
#include <gtest/gtest.h>

#include "ScratchFiles.h"
#include "ScriptFixture.h"
#include "fakes/TestProcess.h"
#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/RunContext.h"
#include "foundation/Seam.h"
#include "foundation/UserDialogs.h"
#include "script/WebMedia.h"
#include "fakes/FolderSecurityFakes.h"
#include "foundation/PathUtils.h"
#include "foundation/Utf8Text.h"

namespace {

// The script numbers 0 to 6 each have a fixed counterpart in the library's numbering, whatever the
// previous kind was; the numbers outside that range, here 7 and -1, hand the previous kind back.
// In the rows for 0 to 6 the previous kind differs from the expected one, so a function that
// merely returned it would fail.
TEST(MediaCommands, CompressKindAndModeCarryOver) {
  struct KindCase {
    int32_t script;
    uint32_t previous, library;
  } kinds[] = {{0, 9, 0}, {1, 0, 5}, {2, 0, 4}, {3, 0, 6}, {4, 0, 8}, {5, 0, 9}, {6, 0, 1}, {7, 6, 6}, {-1, 4, 4}};
  for (const auto& c : kinds) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(CompressKindFor(c.script, c.previous), c.library);
  }
  // The flags are weighed in order and the last true one decides: first gives 2, second gives 0,
  // third gives 1. With first and second both true the result is therefore 0. The previous mode
  // survives when all three are false.
  struct ModeCase {
    const char* name;
    bool first, second, third;
    uint32_t previous, mode;
  } modes[] = {
      {"none keeps the previous", false, false, false, 1, 1},
      {"first", true, false, false, 0, 2},
      {"second", false, true, false, 2, 0},
      {"third", false, false, true, 0, 1},
      {"a later true one wins", true, true, false, 1, 0},
      {"all three", true, true, true, 0, 1},
  };
  for (const auto& c : modes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompressModeFor(c.first, c.second, c.third, c.previous), c.mode);
  }
}

// Both commands leave their result in the shared WebMedia() context, so the test reads that
// context after the run and needs no server.
TEST(MediaCommands, WebMediaBlockAndDownloadEngineDeclareTheNextFetch) {
  LoadTestScript({L"Web Media Block|WEB1|http://a/x.7zip", L"Use Download Engine|yes|p=1|dl.dll"});
  ASSERT_EQ(RunLoadedTestScript(), kExitNormal);
  const TWebMediaContext& media = WebMedia();
  EXPECT_EQ(media.Mirrors, (std::vector<std::wstring>{L"http://a/x.7zip"}));
  // The archive is named after the block, WEB1, and not after the file in the address, which is x.
  EXPECT_EQ(media.ArchivePath, RunContext().DataDir + L"WEB1.7zip");
  // Just the file name is looked for, which leaves open what folder the engine puts before it.
  EXPECT_NE(media.PluginDll.find(L"dl.dll"), std::wstring::npos);
  EXPECT_EQ(media.PluginParameters, L"p=1");

  // Both lines stand in one script so that the second, whose first parameter is empty, has a
  // declared engine to clear. It must drop the parameters along with the DLL, although it passes
  // "p" itself.
  ASSERT_EQ(RunTestScript({L"Use Download Engine|yes|p|dl.dll", L"Use Download Engine||p|dl.dll"}), kExitNormal);
  EXPECT_TRUE(WebMedia().PluginDll.empty());
  EXPECT_TRUE(WebMedia().PluginParameters.empty());
}

// RESULT depends on what was asked: "?" asks who signed and gets an empty text for an unsigned
// file, while a name or an empty signer asks for a verdict and gets FALSE. None of these outcomes
// ends the run with an error.
TEST(MediaCommands, VerifyCodeSignatureOfAnUnsignedFile) {
  std::wstring dir = MakeScratchFolder(L"vek-sig-");
  std::wstring file = dir + L"plain.bin";
  WriteFileBytes(file, "not signed");
  struct Case {
    const char* name;
    std::wstring signer, expected;
  } cases[] = {
      {"asking for the signer gives an empty text", L"?", L""},
      {"a named signer", L"Someone", L"FALSE"},
      {"no signer: the trust test alone", L"", L"FALSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunTestScript({L"Verify Code Signature|" + file + L"|" + c.signer + L"|RESULT"}), kExitNormal);
    EXPECT_EQ(VariableOrUndefined(L"RESULT"), c.expected);
  }
  // A missing file fails the same way.
  ASSERT_EQ(RunTestScript({L"Verify Code Signature|" + dir + L"gone.exe||RESULT"}), kExitNormal);
  EXPECT_EQ(VariableOrUndefined(L"RESULT"), L"FALSE");
  DeleteFileW(file.c_str());
  RemoveDirectoryW(dir.c_str());
}

} // namespace

namespace {

// Answers every retry window as its timer would when nobody is there.
class TUnattendedDialogs : public IUserDialogs {
public:
  int Windows = 0;
  std::vector<std::wstring> Boxes;
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override {
    Boxes.push_back(text);
    return IDOK;
  }
  // Hands back the layout's default button and radio with TimedOut set, and returns true, so the
  // caller sees a window that was shown and closed itself. Windows counts these calls, which is
  // how the test measures the number of retries.
  bool TaskDialog(HWND, const TTaskDialogLayout& layout, TTaskDialogAnswer& answer) override {
    ++Windows;
    EXPECT_EQ(layout.TimeoutMs, kRetryWindowTimeoutMs);
    answer.Button = layout.DefaultButton;
    answer.Radio = layout.DefaultRadio;
    answer.TimedOut = true;
    return true;
  }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFolder(const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};

TEST(WebMediaFetch, UnattendedRunWithoutNetworkEndsAfterBoundedRetries) {
  TTestRun run;
  // The retry windows are what this test counts, so the run must not be silent; the flag and the
  // script variable are set alike.
  RunContext().Silent = false;
  SetVariable(L"SILENT", L"FALSE", L"Test");
  std::wstring dir = MakeScratchFolder(L"vek-fetch-");
  RunContext().DataDir = dir;
  TWebMediaContext& media = WebMedia();
  // Nothing listens on port 1: every attempt fails at once.
  media.Mirrors = {L"http://127.0.0.1:1/WEB1.7zip"};
  media.ArchivePath = dir + L"WEB1.7zip";
  TUnattendedDialogs dialogs;
  // The binding is declared after the dialogs, so it ends before the object it points to is
  // destroyed.
  TSeamScope<BindUserDialogs> bind(&dialogs);
  try {
    FetchWebMedia(L"WEB1\\");
    // Reached only if the fetch returns normally; giving up has to arrive as EWebMediaError.
    ADD_FAILURE() << "the fetch did not give up";
  } catch (const EWebMediaError& e) {
    EXPECT_EQ(e.Message(), EngineMessage(emUnableToDownloadData));
  }
  // Each window is answered by its timeout, and the count must stop at one more than
  // kUnattendedRetries: a limit of 3 would mean 4 windows.
  EXPECT_EQ(dialogs.Windows, kUnattendedRetries + 1);
  // A failed fetch must not leave the block's marker behind.
  EXPECT_FALSE(IsExistingFile(BlockMarkerPath(dir, L"WEB1\\", SetupScript().RevisionCode)));
  RunContext().Silent = true;
  RemoveTreePlain(dir);
}

} // namespace

namespace {

// An untrusted root is moved aside: a throw-away prefix.
TEST(DestructiveWebMediaWorkFolder, AnElevatedRunUsesOnlyARootThatAdministratorsOwn) {
  struct Case {
    const char* name;
    bool elevated;
    const wchar_t* rootOwner; // the root made beforehand by; nullptr: no root yet
    // The security calls in order, "create " or "write " and how the descriptor begins.
    std::vector<std::wstring> calls;
    bool movedAside;
  } cases[] = {
      {"elevated, no root yet", true, nullptr,
       {std::wstring(L"create ") + kSharedRootSddl, std::wstring(L"create ") + kElevatedRunFolderSddl}, false},
      {"elevated, another user's root: moved aside", true, kOtherUserSidText,
       {std::wstring(L"create ") + kSharedRootSddl, std::wstring(L"create ") + kElevatedRunFolderSddl}, true},
      {"elevated, Administrators' root: kept", true, kAdministratorsSidText,
       {std::wstring(L"write ") + kSharedRootSddl, std::wstring(L"create ") + kElevatedRunFolderSddl}, false},
      // A run that is not elevated has nothing to lose to the user: its folder is the user's.
      {"not elevated, another user's root", false, kOtherUserSidText, {L"create D:P(A;OICI;FA;;;S-1-5-21-"}, false},
  };
  std::wstring scratch = MakeScratchFolder(L"vwork");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingFolderSecurity security;
    security.IsElevated = c.elevated;
    TSeamScope<BindFolderSecurityApi> bind(&security);
    std::wstring root = scratch + L"case" + std::to_wstring(n++) + L"\\quil\\";
    if (c.rootOwner) {
      // Creating the subfolder also creates the root above it. "planted" later shows where the old
      // root's content ended up.
      ASSERT_TRUE(ForceDirectoriesLong(root + L"planted"));
      security.SetOwner(root, c.rootOwner);
    }
    std::wstring work = CreatePrivateWorkFolder(root);
    ASSERT_FALSE(work.empty());
    EXPECT_TRUE(IsExistingFolder(work));
    EXPECT_EQ(root, work.substr(0, root.size()));
    ASSERT_EQ(c.calls.size(), security.Calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const std::wstring& call = security.Calls[i];
      // Keeps the word before the first space and the text after the last one, dropping what lies
      // between. "create", a path and "D:P(A" thus become "create D:P(A", and the scratch path
      // need not be known.
      std::wstring shown = call.substr(0, call.find(L' ') + 1) + call.substr(call.rfind(L' ') + 1);
      // Only the beginning is compared, because the expected text for the run that is not elevated
      // stops inside the user's SID, which differs between machines.
      EXPECT_EQ(c.calls[i], shown.substr(0, c.calls[i].size())) << WideToUtf8(call);
    }
    // A root that was moved aside is found under its old name plus the suffix and 0, with
    // "planted" still in it. In the other cases that folder must not exist.
    EXPECT_EQ(c.movedAside, IsExistingFolder(StripTrailingBackslash(root) + kUntrustedFolderSuffix + L"0\\planted"));
  }
  RemoveTreePlain(scratch);
}

} // namespace
