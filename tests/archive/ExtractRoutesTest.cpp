// Archives made by 7-Zip itself, extracted in process, in a child copy of
// the engine and through the helper programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ArchiveTestSupport.h"
#include "bootstrap/ScriptData.h"
#include "bootstrap/SupportArchive.h"
#include "system/ExtractRoutes.h"
#include "archive/ExtractExchange.h"
#include "fakes/FolderSecurityFakes.h"
#include "fakes/TestProcess.h"
#include "foundation/Seam.h"

namespace {
const std::wstring kTree = L"a.txt|empty.dat|sub\\b.bin|sub\\deeper\\\u00FCn\u00EF\u20AC.txt";
const std::wstring kPassword = L"fixture pw";

std::wstring Fixture(const std::wstring& name) { return BuildFolder() + L"archive\\fixtures\\" + name; }

// The routes read their folders, programs and machine type from one global environment. The
// fixture points it at the scratch and build folders and puts the old one back afterwards, so a
// test may change it freely.
class ExtractRoutesTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(BindBuildLibrary());
    ASSERT_TRUE(FileExists(Fixture(L"headers.7z")));
    TExtractEnvironment& env = ExtractEnvironment();
    saved = env;
    // No trailing backslash here, unlike the scratch path; tests that build paths from it add
    // their own.
    env.TempFolder = scratch.Path() + L"temp";
    CreateDirectoryW(env.TempFolder.c_str(), nullptr);
    env.LibraryFolder = BuildFolder();
    env.ChildProgram = BuildFolder() + L"vekstub.exe";
    // Both answers are fixed, so the choice of helper does not depend on the machine that runs the
    // tests.
    env.Is64BitWindows = [](bool) { return false; };
    env.IsArm64Machine = [](bool) { return false; };
    // Reads the helper from the build folder instead of the engine's resources. A missing or empty
    // file counts as a failed load.
    env.LoadHelperProgram = [](const wchar_t* resource, std::string& bytes) {
      std::wstring name = std::wstring(resource) == L"7ZX64EXEEX" ? L"xtrhelp64.exe" : L"xtrhelp32.exe";
      bytes = ReadAll(BuildFolder() + L"archive\\" + name);
      return !bytes.empty();
    };
    env.WakeMs = 100;
  }
  void TearDown() override { ExtractEnvironment() = saved; }

  TExtractEnvironment saved;
  TScratch scratch;
};

TEST_F(ExtractRoutesTest, SevenZipArchivesExtractInProcess) {
  // Covers no password, encrypted data, encrypted headers, a second compression method and an
  // archive that yields nothing but empty.dat.
  struct Case {
    const wchar_t* name;
    std::wstring password;
    std::wstring tree;
  } cases[] = {{L"plain.7z", L"", kTree},
               {L"password.7z", kPassword, kTree},
               {L"headers.7z", kPassword, kTree},
               {L"lzma-bcj.7z", L"", kTree},
               {L"empty.7z", L"", L"empty.dat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring target = scratch / c.name, error;
    ASSERT_TRUE(ExtractArchiveItems(Fixture(c.name), c.password, target, true, true, error));
    EXPECT_EQ(ListTree(target), c.tree);
  }
  std::wstring target = scratch / L"s";
  ASSERT_TRUE(ExtractSupportArchive(Fixture(L"plain.7z"), target));
  EXPECT_EQ(ReadAll(target + L"\\a.txt"), "alpha\r\n");
  // ExtractSupportArchive takes no password, so an archive with encrypted headers must fail.
  EXPECT_FALSE(ExtractSupportArchive(Fixture(L"headers.7z"), scratch / L"t"));
}

namespace {
// Entries the library reported through the error callback, each with its code.
std::vector<std::wstring> refusedEntries;
// Returning 1 lets the extraction go on, so a single run collects all refusals. With code 7, the
// entry NUL would be noted as "NUL=7".
int32_t VEKAPI NoteRefusal(const wchar_t* path, uint32_t code) {
  refusedEntries.push_back(std::wstring(path) + L"=" + std::to_wstring(code));
  return 1;
}
} // namespace

// A refused entry makes the whole call fail, yet the other entries are still written. So both the
// files on disk and the reported names are checked.
TEST_F(ExtractRoutesTest, EntriesNamedLikeDevicesAreRefusedAndReported) {
  // Refused are device names in mixed case, with an extension (prn.tar.gz), with a trailing dot
  // (nul.) or with a space before the dot (Con .txt). COM10, console.txt, nul_ and auxiliary.dat
  // only resemble them and must arrive.
  struct Case {
    const char* name;
    bool keepPaths;
    std::wstring tree;    // what lands on disk
    std::wstring refused; // entries reported, sorted, each with the code
  } cases[] = {
      {"with folders", true, L"COM10|console.txt|nul_|readme.txt|sub\\auxiliary.dat",
       L"CON|CON\\inside.txt|Con .txt|NUL|aux.txt|conout$|nul.|prn.tar.gz|sub\\CoM1|sub\\lpt9.log"},
      // Flat, a device folder no longer matters; the file inside it arrives.
      {"flat", false, L"COM10|auxiliary.dat|console.txt|inside.txt|nul_|readme.txt",
       L"Con .txt|NUL|aux.txt|conout$|nul.|prn.tar.gz|sub\\CoM1|sub\\lpt9.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is global, so entries from the case before would otherwise count again.
    refusedEntries.clear();
    std::wstring target = scratch / (c.keepPaths ? L"kept" : L"flat"), error;
    EXPECT_FALSE(ExtractArchiveItems(Fixture(L"devices.7z"), L"", target, c.keepPaths, true, error, nullptr,
                                     nullptr, NoteRefusal));
    EXPECT_EQ(error, L"#" + std::to_wstring(kArchiveErrReservedName));
    EXPECT_EQ(ListTree(target), c.tree);
    std::wstring refused;
    // The order in which the library reports entries is not part of the test; sorting makes the
    // text comparable.
    std::sort(refusedEntries.begin(), refusedEntries.end());
    for (const auto& entry : refusedEntries) {
      // Splits each entry at "=": the code behind it is checked here, the name before it goes into
      // the joined text.
      EXPECT_EQ(entry.substr(entry.find(L'=') + 1), std::to_wstring(kArchiveErrReservedName));
      refused += (refused.empty() ? L"" : L"|") + entry.substr(0, entry.find(L'='));
    }
    EXPECT_EQ(refused, c.refused);
  }
  // The support archive gets no leniency: one refused entry fails it, although the rest could be
  // extracted.
  EXPECT_FALSE(ExtractSupportArchive(Fixture(L"devices.7z"), scratch / L"support"));
}

TEST_F(ExtractRoutesTest, EntriesNestedTooDeepAreRefusedAndReported) {
  refusedEntries.clear();
  std::wstring target = scratch / L"deep", error;
  EXPECT_FALSE(ExtractArchiveItems(Fixture(L"deep.7z"), L"", target, true, true, error, nullptr, nullptr,
                                   NoteRefusal));
  EXPECT_EQ(error, L"#" + std::to_wstring(kArchiveErrPathTooDeep));
  EXPECT_EQ(ListTree(target), L"top.txt");
  std::wstring deep;
  // Builds "d\" 129 times, a path of 258 characters before the file name.
  for (int i = 0; i < 129; ++i) deep += L"d\\";
  // Comparing the whole list proves that this entry was reported once and nothing else was.
  EXPECT_EQ(refusedEntries, std::vector<std::wstring>{deep + L"deep.txt=" + std::to_wstring(kArchiveErrPathTooDeep)});
}

TEST_F(ExtractRoutesTest, ChildSideReadsItsRequestAndAnswersInIt) {
  // The same file carries the request to the child and the answer back, so each round must write
  // it anew before it runs the child.
  std::wstring request = scratch / L"req", error;
  // A name outside any ANSI code page survives the item file.
  std::vector<std::wstring> items{L"sub\\deeper\\\u00FCn\u00EF\u20AC.txt"};
  ASSERT_TRUE(WriteChildRequest(request, Fixture(L"headers.7z"), kPassword, scratch / L"c\\", true, true, &items));
  // Runs the child's code inside the test process, which lets the exit code and the answer be
  // checked directly.
  EXPECT_EQ(RunExtractionChild(request), kChildDone);
  // An empty first line means success; a failure puts its code there, as "#1004" below.
  EXPECT_EQ(ReadAll(request), "\r\n");
  EXPECT_EQ(ListTree(scratch / L"c"), L"sub\\deeper\\\u00FCn\u00EF\u20AC.txt");

  ASSERT_TRUE(WriteChildRequest(request, Fixture(L"password.7z"), L"wrong", scratch / L"d\\", true, true, nullptr));
  // kChildDone says only that the child ran to its end. The wrong password shows in the answer,
  // not in the exit code.
  EXPECT_EQ(RunExtractionChild(request), kChildDone);
  EXPECT_EQ(ReadAll(request), "#1004\r\n");

  // A missing request and a missing archive have exit codes of their own; without a request file
  // there is no place for an answer.
  EXPECT_EQ(RunExtractionChild(scratch / L"missing"), kChildRequestMissing);
  ASSERT_TRUE(WriteChildRequest(request, scratch / L"none.7z", L"", scratch / L"e\\", true, true, nullptr));
  EXPECT_EQ(RunExtractionChild(request), kChildArchiveMissing);
}

TEST_F(ExtractRoutesTest, ChildProcessExtractsAndReportsWrongPassword) {
  std::wstring error;
  ASSERT_TRUE(ExtractInChildProcess(Fixture(L"headers.7z"), kPassword, scratch / L"c\\", true, true, nullptr, error))
      << std::string(error.begin(), error.end());
  EXPECT_EQ(ListTree(scratch / L"c"), kTree);
  // The error text has to come back across the process border and match what in-process extraction
  // reports.
  EXPECT_FALSE(ExtractInChildProcess(Fixture(L"headers.7z"), L"wrong", scratch / L"d\\", true, true, nullptr, error));
  EXPECT_EQ(error, kCannotOpenArchiveText);
  // Request and item files are gone.
  EXPECT_EQ(ListTree(ExtractEnvironment().TempFolder), L"");
}

int g_helperProgress = 0;
int32_t VEKAPI CountHelperProgress(const wchar_t*, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++g_helperProgress;
  return 1;
}

TEST_F(ExtractRoutesTest, HelperRouteExtractsAndLeavesNothingBehind) {
  std::wstring error;
  ASSERT_TRUE(ExtractThroughHelper(Fixture(L"headers.7z"), kPassword, scratch / L"h\\", nullptr, CountHelperProgress,
                                   nullptr, error))
      << std::string(error.begin(), error.end());
  EXPECT_EQ(ListTree(scratch / L"h"), kTree);
  EXPECT_EQ(ListTree(ExtractEnvironment().TempFolder), L"");

  std::vector<std::wstring> items{L"a.txt"};
  ASSERT_TRUE(ExtractThroughHelper(Fixture(L"plain.7z"), L"", scratch / L"i\\", &items, nullptr, nullptr, error));
  EXPECT_EQ(ListTree(scratch / L"i"), L"a.txt");

  // The helper must keep the two kinds of wrong password apart, as the other routes do: #1004 when
  // only the data is encrypted, the cannot-open text when the headers are.
  EXPECT_FALSE(ExtractThroughHelper(Fixture(L"password.7z"), L"wrong", scratch / L"j\\", nullptr, nullptr, nullptr, error));
  EXPECT_EQ(error, L"#1004");
  EXPECT_FALSE(ExtractThroughHelper(Fixture(L"headers.7z"), L"wrong", scratch / L"k\\", nullptr, nullptr, nullptr, error));
  EXPECT_EQ(error, kCannotOpenArchiveText);
  EXPECT_EQ(ListTree(ExtractEnvironment().TempFolder), L"");
  WIN32_FIND_DATAW fd;
  // ListTree shows files only and would miss an empty folder left behind, so the entries are
  // counted directly here.
  HANDLE h = FindFirstFileW((ExtractEnvironment().TempFolder + L"\\*").c_str(), &fd);
  int entries = 0;
  if (h != INVALID_HANDLE_VALUE) {
    do
      ++entries;
    while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  EXPECT_EQ(entries, 2) << "only . and .. remain"; // no helper folder
}

TEST_F(ExtractRoutesTest, AnElevatedEnginesHelperFolderIsClosedToTheUsersOtherPrograms) {
  struct Case {
    const char* name;
    bool elevated;
    std::wstring sddlStart;
  } cases[] = {
      // The unelevated programs of the same user share the temporary folder.
      {"elevated: Administrators and SYSTEM only", true, kElevatedRunFolderSddl},
      {"not elevated: the user and SYSTEM", false, L"D:P(A;OICI;FA;;;S-1-5-21-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records each folder creation with its access rule, and lets the test choose whether the
    // engine counts as elevated.
    TRecordingFolderSecurity security;
    security.IsElevated = c.elevated;
    TSeamScope<BindFolderSecurityApi> bind(&security);
    std::wstring error;
    ASSERT_TRUE(ExtractThroughHelper(Fixture(L"plain.7z"), L"", scratch / L"e\\", nullptr, nullptr, nullptr, error));
    // Exactly one folder is created for the extraction, so there is no second one with other
    // rights.
    ASSERT_EQ(1u, security.Calls.size());
    const std::wstring& call = security.Calls[0];
    // A recorded call reads "create", the folder, whose name is in braces, and then the access
    // rule. The part in braces changes, so the comparison stops at the opening one.
    std::wstring folder = L"create " + ExtractEnvironment().TempFolder + L"\\{";
    EXPECT_EQ(folder, call.substr(0, folder.size()));
    // Skips past "} " to the access rule and compares only its start: without elevation the rest
    // holds the user's own SID, which differs from machine to machine.
    EXPECT_EQ(c.sddlStart, call.substr(call.find(L"} ") + 2, c.sddlStart.size()));
  }
}

// The child's request names the archive and the target folder: like the
// helper's folder it is closed to the user's unelevated programs.
TEST_F(ExtractRoutesTest, AnElevatedEnginesChildRequestIsClosedToTheUsersOtherPrograms) {
  TRecordingFolderSecurity security;
  security.IsElevated = true;
  TSeamScope<BindFolderSecurityApi> bind(&security);
  std::wstring error;
  ASSERT_TRUE(ExtractInChildProcess(Fixture(L"plain.7z"), L"", scratch / L"e\\", true, true, nullptr, error));
  ASSERT_EQ(1u, security.Calls.size());
  const std::wstring& call = security.Calls[0];
  std::wstring folder = L"create " + ExtractEnvironment().TempFolder + L"\\{";
  EXPECT_EQ(folder, call.substr(0, folder.size()));
  // Compares as many characters as the constant has, so the whole rule for elevated engines must
  // be there.
  EXPECT_EQ(kElevatedRunFolderSddl, call.substr(call.find(L"} ") + 2, std::wstring(kElevatedRunFolderSddl).size()));
  EXPECT_EQ(ListTree(ExtractEnvironment().TempFolder), L"");
}

TEST_F(ExtractRoutesTest, CancelBeforeTheStartRunsNoHelperAndRemovesItsFolder) {
  int asked = 0;
  // Refers to the local count, so it may be called only while this test body runs; TearDown puts
  // the saved environment back.
  ExtractEnvironment().CancelRequested = [&asked] {
    ++asked;
    return true;
  };
  std::wstring error;
  EXPECT_FALSE(ExtractThroughHelper(Fixture(L"headers.7z"), kPassword, scratch / L"h\\", nullptr, nullptr, nullptr, error));
  EXPECT_EQ(error, L"#1008");
  // One question is enough: the first yes ends the route before a helper starts, and the target
  // folder is not even created.
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(FileExists(scratch / L"h"));
  EXPECT_EQ(ListTree(ExtractEnvironment().TempFolder), L"");
}

int g_abortQuestions = 0;
// The helper waits for the answer to its question: a certain moment to stop it from outside.
int32_t VEKAPI AbortOnQuestion(const wchar_t*, uint32_t) {
  ++g_abortQuestions;
  // Called from inside the callback, while the extraction is still in progress and the helper
  // waits for its answer.
  AbortHelperExtractions();
  return 1;
}

TEST_F(ExtractRoutesTest, AbortEndsAWaitingHelperAndRemovesItsFolder) {
  // A folder where a file is to go: the helper asks what to do and waits.
  std::wstring target = scratch / L"blocked\\";
  CreateDirectoryW(target.c_str(), nullptr);
  // plain.7z holds a file a.txt, and a folder of that name stands in its way, which forces the
  // question.
  CreateDirectoryW((target + L"a.txt").c_str(), nullptr);
  g_abortQuestions = 0;
  std::wstring error;
  EXPECT_FALSE(ExtractThroughHelper(Fixture(L"plain.7z"), L"", target, nullptr, nullptr, AbortOnQuestion, error));
  EXPECT_EQ(g_abortQuestions, 1);
  // An abort from outside shows as a broken connection to the helper, not as the #1008 of a
  // cancelled extraction.
  EXPECT_EQ(error, kHelperIpcFailure);
  EXPECT_EQ(ListTree(ExtractEnvironment().TempFolder), L"");
}

std::wstring g_currentFolder, g_currentEntriesAtQuestion;
// The helper waits for this answer: its folder exists now.
int32_t VEKAPI NoteCurrentFolderOnQuestion(const wchar_t*, uint32_t) {
  // Looks while the helper is still waiting. After the call its folder may be gone, and a wrong
  // place would no longer show.
  g_currentEntriesAtQuestion = FolderEntries(g_currentFolder);
  return kErrorAnswerStop;
}

// Without a temporary folder the helper's folder goes where the start-up puts
// the support folder, never into the current folder.
TEST_F(ExtractRoutesTest, HelperFolderWithoutATemporaryFolder) {
  // Takes away the configured folder; noTemp below does the same for the one Windows would name.
  ExtractEnvironment().TempFolder.clear();
  std::wstring target = scratch / L"blocked\\";
  CreateDirectoryW(target.c_str(), nullptr);
  CreateDirectoryW((target + L"a.txt").c_str(), nullptr);
  g_currentFolder = scratch / L"current";
  CreateDirectoryW(g_currentFolder.c_str(), nullptr);
  // Ends with the test body, before the fixture deletes the scratch folder: Windows does not
  // remove a folder that is a process's current one.
  TScopedCurrentFolder inCurrent(g_currentFolder);
  ASSERT_TRUE(inCurrent.Changed());
  TScopedTmp noTemp(UnusableTmp());
  // If the helper never asks, this text stays and the comparison with "" fails, so the test cannot
  // pass without having looked.
  g_currentEntriesAtQuestion = L"not asked";
  std::wstring error;
  EXPECT_FALSE(ExtractThroughHelper(Fixture(L"plain.7z"), L"", target, nullptr, nullptr,
                                    NoteCurrentFolderOnQuestion, error));
  EXPECT_EQ(g_currentEntriesAtQuestion, L"") << "the current folder while the helper waited for its answer";
  EXPECT_EQ(FolderEntries(g_currentFolder), L"");
}

TEST_F(ExtractRoutesTest, HelperProgramsAreWrittenFreshOnly) {
  std::wstring folder = scratch / L"planted\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  // A file already there under the helper's name must make the call fail and must keep its
  // content: it is neither overwritten nor used.
  WriteAll(folder + kHelperX64Name, "planted");
  EXPECT_FALSE(WriteHelperPrograms(folder));
  EXPECT_EQ(ReadAll(folder + kHelperX64Name), "planted");

  // 64-bit Windows without the x64 library: the x86 helper with the x86 library.
  std::wstring fresh = scratch / L"fresh\\";
  CreateDirectoryW(fresh.c_str(), nullptr);
  ExtractEnvironment().Is64BitWindows = [](bool) { return true; };
  ASSERT_TRUE(WriteHelperPrograms(fresh));
  // The file keeps the name kHelperX64Name although its content is the x86 program, since program
  // and library must have the same bitness.
  EXPECT_EQ(ReadAll(fresh + kHelperX64Name), ReadAll(BuildFolder() + L"archive\\xtrhelp32.exe"));
  EXPECT_EQ(ReadAll(fresh + kHelperLibraryName), ReadAll(BuildFolder() + L"vek.lib"));
}

TEST_F(ExtractRoutesTest, LanguageDataAfterTheLibraryImageIsCopied) {
  std::wstring library = scratch / L"vek.lib";
  // Works on a copy, because the test appends to the file and the build's library must stay as it
  // is.
  CopyFileW((BuildFolder() + L"vek.lib").c_str(), library.c_str(), FALSE);
  // Maps the image without running its start code or loading the libraries it needs.
  HMODULE plain = LoadLibraryExW(library.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(plain, nullptr);
  // A library with nothing behind its image gives false, and no output file is created.
  EXPECT_FALSE(CopyAppendedData(library, scratch / L"lang.loc", plain));
  EXPECT_FALSE(FileExists(scratch / L"lang.loc"));
  // Released before the file is rewritten, because Windows refuses write access to a file that is
  // mapped as an image.
  FreeLibrary(plain);

  std::string withLanguage = ReadAll(library) + "English block\r\n";
  WriteAll(library, withLanguage);
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(CopyAppendedData(library, scratch / L"lang.loc", module));
  // Exactly the 15 appended bytes come out, with nothing of the image before them.
  EXPECT_EQ(ReadAll(scratch / L"lang.loc"), "English block\r\n");
  FreeLibrary(module);
  // Without a module the call fails, although the file does carry language data by now.
  EXPECT_FALSE(CopyAppendedData(library, scratch / L"x.loc", nullptr));
}
} // namespace
