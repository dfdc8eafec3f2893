/*
 * Saves and loads the setup's state file and checks both the exact lines on disk and the model,
 * variables and interpreter state they restore. The file holds six lists, each closed by a "$"
 * line, then four setting lines, then name and value pairs. A full read rebuilds the model from
 * the file, while a merge read only updates components the script has already defined. The
 * fixture's run owns the state that the helpers reach through Components(), Interpreter() and the
 * variable functions, so tests set that state before they save or load.
 */
#include "script/StateFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ScratchFiles.h"
#include "ScriptFixture.h"
#include "fakes/FreshRun.h"
#include "fakes/TestProcess.h"
#include "foundation/FileUtils.h"
#include "foundation/Registry.h"
#include "foundation/Utf8Text.h"
#include "script/ComponentModel.h"
#include "script/ScriptRun.h"
#include "system/SetupLog.h"

namespace {

// Ends each entry with CR LF, the last one too, so an empty entry still makes a line of its own.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Takes the log's bytes as UTF-16 code units and splits them at LF, dropping the CR before it. An
// unreadable or empty file gives no lines if its bytes come back empty.
std::vector<std::wstring> ReadLog(const std::wstring& path) {
  std::string bytes = ReadFileBytes(path);
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  std::vector<std::wstring> lines;
  std::wstringstream in(text);
  for (std::wstring line; std::getline(in, line, L'\n');) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Searches for a part of a line, so whatever else the log puts on that line does not matter.
bool LogMentions(const std::wstring& logPath, const std::wstring& text) {
  for (const auto& line : ReadLog(logPath))
    if (line.find(text) != std::wstring::npos) return true;
  return false;
}

// A scratch folder, a setup log in it, a script that persists KEEP, and an
// empty model and interpreter state.
class StateFile : public ::testing::Test {
protected:
  void SetUp() override {
    dir = MakeScratchFolder(L"vekstate-");
    logPath = dir + L"setup.log";
    // Only KEEP counts as a persisted name here: the tests below find PersistedNames to be just
    // KEEP after a load, so the second line, whose name is a variable reference, adds nothing.
    LoadTestScript({L"Set Variable|KEEP$QUIL$QUIL$TRUE|x", L"Set Variable|$OTHER$$QUIL$QUIL$TRUE|y"});
    SetLogPath(logPath);
  }
  void TearDown() override {
    // The log path is cleared before the folder that holds the log is removed. The run itself is a
    // member, so it outlives this step.
    SetLogPath(L"");
    RemoveTreePlain(dir);
  }
  TTestRun run_;
  std::wstring dir, logPath;
};

// A file as a first run writes it: App selected, Docs not, Tools deleted.
const std::string kWrittenFile = Lines({
    "App", "App\\Docs", "Tools", "$",
    "TRUE", "FALSE", "TRUE", "$",
    "Tools", "$",
    "App\\Docs", "$",
    "App", "$",
    "App", "100", "App\\Docs", "20", "Tools", "3", "$",
    "C:\\Target\\", "TRUE", "Start", "",
    "KEEP", "kept$NEWLINE$value",
    "NATIVE_ENGINE", "TRUE",
    "ABORTONERROR", "FALSE",
    "QUIL64WOW", "x64",
    "OVERRIDECACHE", "D:\\Elsewhere\\",
    "NATIVE_ENGINE", "TRUE",
    "ANAPPLYINSTALLWASCALLED", "TRUE",
});

} // namespace

TEST_F(StateFile, WriteThenFullReadGivesTheSameModel) {
  TComponentModel& model = Components();
  // The sizes are set before the components are defined. App finds its 100, while App\Docs has no
  // entry and is written with size 0.
  model.SetSizePairs({L"App", L"100"});
  model.Define(L"App", L"Application", true);
  model.Define(L"App\\Docs", L"", false);
  model.Deleted.Add(L"App\\Docs");
  model.Invisible.Add(L"App");
  model.FixedChoice.Add(L"App");
  SetVariable(L"TARGETDIR", L"C:\\Program Files\\App\\", L"Test");
  SetVariable(L"ALLUSERS", L"TRUE", L"Test");
  SetVariable(L"STARTMENU", L"App", L"Test");
  SetVariable(L"KEEP", L"two\r\nlines", L"Test");
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"Test");
  Interpreter().PersistedNames = {L"KEEP"};
  Interpreter().ApplyChangesDone = true;
  SetBitnessMode(L"x64");
  std::wstring path = dir + L"setup.dat";
  ASSERT_TRUE(SaveFeatureSelections(path, true));

  // Reading with Refuse makes the comparison cover the encoding as well. The lists come in the
  // order names, states, deleted, invisible, fixed choice, sizes. KEEP is the only persisted
  // variable, and the four pairs after it are written whether or not the script persists them.
  std::vector<std::wstring> lines = ReadUtf8Lines(ReadFileBytes(path), TBrokenUtf8::Refuse);
  EXPECT_EQ(lines, (std::vector<std::wstring>{
                       L"App", L"App\\Docs", L"$", L"TRUE", L"FALSE", L"$", L"App\\Docs", L"$", L"App", L"$", L"App",
                       L"$", L"App", L"100", L"App\\Docs", L"0", L"$", L"C:\\Program Files\\App\\", L"TRUE", L"App",
                       L"", L"KEEP", L"two$NEWLINE$lines", L"QUIL64WOW", L"x64", L"OVERRIDECACHE", L"",
                       L"NATIVE_ENGINE", L"TRUE", L"ANAPPLYINSTALLWASCALLED", L"TRUE"}));
  EXPECT_NE(ReadFileBytes(path).substr(0, 3), "\xEF\xBB\xBF") << "the writer writes no byte-order mark";
  EXPECT_FALSE(IsExistingFile(path + L".new"));

  // Read back by the same run, its state cleared.
  model = TComponentModel();
  // Variables, interpreter and bitness are reset along with the model, so that every value checked
  // below must come from the file. Win32 is chosen because the file says x64.
  ClearVariables();
  Interpreter() = TInterpreter();
  SetBitnessMode(kBitnessWin32);
  ASSERT_TRUE(LoadFeatureSelections(path, false, false));
  EXPECT_EQ(model.Names.Items(), (std::vector<std::wstring>{L"App", L"App\\Docs"}));
  EXPECT_EQ(model.States, (std::vector<std::wstring>{L"TRUE", L"FALSE"}));
  EXPECT_EQ(model.SizePairs(), (std::vector<std::wstring>{L"App", L"100", L"App\\Docs", L"0"}));
  EXPECT_TRUE(model.IsDeleted(L"App\\Docs"));
  EXPECT_TRUE(model.IsInvisible(L"App"));
  EXPECT_TRUE(model.HasFixedChoice(L"App"));
  EXPECT_EQ(GetVariable(L"TARGETDIR"), L"C:\\Program Files\\App\\");
  EXPECT_EQ(GetVariable(L"KEEP"), L"two$NEWLINE$lines") << "a persisted value comes back as written";
  EXPECT_EQ(Interpreter().PersistedNames, (std::vector<std::wstring>{L"KEEP"}));
  EXPECT_EQ(GetBitnessMode(), L"x64");
  EXPECT_TRUE(Interpreter().ApplyChangesDone);
}

// The file is read by line position, so a raw line break inside a setting would push all later
// lines out of place. CR LF, a lone CR and a lone LF each become one $NEWLINE$.
TEST_F(StateFile, SettingsWithLineBreaksStayOnTheirLines) {
  struct Case {
    const char* name;
    std::wstring value, written;
  } cases[] = {
      {"CR LF", L"C:\\a\r\nb\\", L"C:\\a$NEWLINE$b\\"},
      {"lone LF", L"a\nb", L"a$NEWLINE$b"},
      {"lone CR", L"a\rb", L"a$NEWLINE$b"},
      {"break at the end", L"a\r\n", L"a$NEWLINE$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const wchar_t* name : {L"TARGETDIR", L"ALLUSERS", L"STARTMENU"}) SetVariable(name, c.value, L"Test");
    std::wstring path = dir + L"breaks.dat";
    ASSERT_TRUE(SaveFeatureSelections(path, true));
    std::vector<std::wstring> lines = ReadUtf8Lines(ReadFileBytes(path), TBrokenUtf8::Refuse);
    // No name is persisted in this test, so the count is 6 + 3 + 1 + 4 * 2 = 18. A break left in a
    // setting would raise it. Index 6 is TARGETDIR, 8 is STARTMENU and 10 is the first pair's
    // name.
    ASSERT_EQ(lines.size(), 18u) << "six list ends, three settings, the reserved line, four pairs";
    EXPECT_EQ(lines[6], c.written);
    EXPECT_EQ(lines[8], c.written);
    EXPECT_EQ(lines[10], L"QUIL64WOW");
  }
}

// The variables start with values opposite to the file's, so a pair taken by mistake shows. The
// settings, the bitness and the apply flag are restored without being persisted names.
TEST_F(StateFile, VariablesComeOnlyForPersistedNames) {
  SetVariable(L"NATIVE_ENGINE", L"FALSE", L"Test");
  SetVariable(L"ABORTONERROR", L"TRUE", L"Test");
  SetVariable(L"OVERRIDECACHE", L"", L"Test");
  std::wstring path = dir + L"setup.dat";
  WriteFileBytes(path, kWrittenFile);
  ASSERT_TRUE(LoadFeatureSelections(path, true, false));
  EXPECT_EQ(GetVariable(L"KEEP"), L"kept$NEWLINE$value");
  EXPECT_EQ(GetVariable(L"NATIVE_ENGINE"), L"FALSE") << "an engine setting the script does not persist";
  EXPECT_EQ(GetVariable(L"ABORTONERROR"), L"TRUE");
  EXPECT_EQ(GetVariable(L"OVERRIDECACHE"), L"");
  EXPECT_EQ(GetVariable(L"TARGETDIR"), L"C:\\Target\\");
  EXPECT_EQ(GetBitnessMode(), L"x64");
  EXPECT_TRUE(Interpreter().ApplyChangesDone);
  EXPECT_EQ(Interpreter().PersistedNames, (std::vector<std::wstring>{L"KEEP"}));

  // Once the script persists them, they are taken.
  LoadTestScript({L"Set Variable|NATIVE_ENGINE$QUIL$QUIL$TRUE|x", L"Set Variable|OVERRIDECACHE$QUIL$QUIL$TRUE|x"});
  // The same file is read again and only the script has changed, which shows that the loaded
  // script decides which pairs are taken.
  ASSERT_TRUE(LoadFeatureSelections(path, true, false));
  EXPECT_EQ(GetVariable(L"NATIVE_ENGINE"), L"TRUE");
  EXPECT_EQ(GetVariable(L"OVERRIDECACHE"), L"D:\\Elsewhere\\");
}

// The model starts with states opposite to the file's: App goes from FALSE to TRUE and App\Docs
// from TRUE to FALSE. Names and their order stay those of the script, so Tools is not added as a
// component.
TEST_F(StateFile, MergeReadTakesStatesOfNamedComponentsAndTheLists) {
  TComponentModel& model = Components();
  model.SetSizePairs({L"App", L"1"});
  model.Define(L"App", L"", false);
  model.Define(L"New", L"", true);
  model.Define(L"App\\Docs", L"", true);
  model.Invisible.Add(L"New");
  std::wstring path = dir + L"setup.dat";
  // The leading bytes are a UTF-8 byte-order mark. A read has to skip it, or the first name would
  // not equal "App".
  WriteFileBytes(path, "\xEF\xBB\xBF" + kWrittenFile);
  ASSERT_TRUE(LoadFeatureSelections(path, true, false));
  EXPECT_EQ(model.Names.Items(), (std::vector<std::wstring>{L"App", L"New", L"App\\Docs"}));
  EXPECT_EQ(model.States, (std::vector<std::wstring>{L"TRUE", L"TRUE", L"FALSE"}))
      << "a component the file does not name keeps its state";
  // The three lists are replaced, not joined: New loses its invisible mark because the file does
  // not list it. Tools enters the deleted list although the model has no such component.
  EXPECT_EQ(model.Deleted.Items(), (std::vector<std::wstring>{L"Tools"}));
  EXPECT_EQ(model.Invisible.Items(), (std::vector<std::wstring>{L"App\\Docs"}));
  EXPECT_EQ(model.FixedChoice.Items(), (std::vector<std::wstring>{L"App"}));
  EXPECT_EQ(model.SizePairs(), (std::vector<std::wstring>{L"App", L"1", L"New", L"0", L"App\\Docs", L"0"}))
      << "a merge read takes no sizes";
}

// A damaged file must be rejected before anything from it is applied. The model state and
// TARGETDIR are checked for this, since a reader that applied lines as it went would already have
// changed them when it met a late fault such as KEEP without a value.
TEST_F(StateFile, DamagedFilesAreRefusedByAMergeRead) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"lists cut short", Lines({"App", "$", "TRUE", "$", "$"})},
      {"fewer states than names", Lines({"App", "Docs", "$", "TRUE", "$", "$", "$", "$", "$", "T", "TRUE", "S", ""})},
      {"settings cut short", Lines({"App", "$", "TRUE", "$", "$", "$", "$", "$", "C:\\T\\"})},
      {"a name without its value", Lines({"App", "$", "TRUE", "$", "$", "$", "$", "$", "T", "TRUE", "S", "", "KEEP"})},
      {"not UTF-8", Lines({"App", "$", "\xFF\xFE", "$", "$", "$", "$", "$", "T", "TRUE", "S", ""})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComponentModel& model = Components();
    // Assigning through the reference resets the run's own model, so that each case starts with
    // App alone and its state FALSE.
    model = TComponentModel();
    model.Define(L"App", L"", false);
    SetVariable(L"TARGETDIR", L"unchanged", L"Test");
    std::wstring path = dir + L"damaged.dat";
    WriteFileBytes(path, c.bytes);
    EXPECT_FALSE(LoadFeatureSelections(path, true, false));
    EXPECT_EQ(model.States, (std::vector<std::wstring>{L"FALSE"}));
    EXPECT_EQ(GetVariable(L"TARGETDIR"), L"unchanged");
    EXPECT_TRUE(LogMentions(logPath, L"State file refused: " + path));
  }
}

// With no file, both kinds of read fail and leave the defined component in place. A rewrite fails
// without creating anything, and a full write fails when its folder does not exist.
TEST_F(StateFile, MissingFiles) {
  TComponentModel& model = Components();
  model.Define(L"App", L"", false);
  EXPECT_FALSE(LoadFeatureSelections(dir + L"missing.dat", true, false));
  EXPECT_FALSE(LoadFeatureSelections(dir + L"missing.dat", false, false));
  EXPECT_EQ(model.Names.Count(), 1);
  EXPECT_FALSE(SaveFeatureSelections(dir + L"missing.dat", false)) << "a rewrite needs an earlier file";
  EXPECT_FALSE(IsExistingFile(dir + L"missing.dat"));
  EXPECT_FALSE(SaveFeatureSelections(dir + L"no folder\\setup.dat", true));

  // A full read of a missing file takes a complete cached setup's state file in that folder.
  for (const wchar_t* part : {L"cached.exe", L"cached.res", L"cached.par", L"vek.lib"}) WriteFileBytes(dir + part, "x");
  // The state file shares its base name with the cached .exe, .res and .par. The full read above
  // found none of these and failed; now the same call succeeds with the three names from this
  // file.
  WriteFileBytes(dir + L"cached.dat", kWrittenFile);
  model = TComponentModel();
  ASSERT_TRUE(LoadFeatureSelections(dir + L"missing.dat", false, false));
  EXPECT_EQ(model.Names.Items(), (std::vector<std::wstring>{L"App", L"App\\Docs", L"Tools"}));
}

// A rewrite takes the lists and settings from the old file and the pairs from the current run. The
// component and TARGETDIR changed here must therefore not reach the file, while the new KEEP and
// NATIVE_ENGINE values must.
TEST_F(StateFile, RewriteKeepsListsAndSettingsAndUpdatesThePairs) {
  std::wstring path = dir + L"setup.dat";
  WriteFileBytes(path, "\xEF\xBB\xBF" + kWrittenFile);
  Components().Define(L"Changed", L"", true);
  SetVariable(L"TARGETDIR", L"C:\\Changed\\", L"Test");
  SetVariable(L"KEEP", L"new", L"Test");
  SetVariable(L"NATIVE_ENGINE", L"FALSE", L"Test");
  Interpreter().PersistedNames = {L"KEEP"};
  ASSERT_TRUE(SaveFeatureSelections(path, false));
  std::vector<std::wstring> lines = ReadUtf8Lines(ReadFileBytes(path), TBrokenUtf8::Refuse);
  std::vector<std::wstring> old = ReadUtf8Lines(kWrittenFile, TBrokenUtf8::Refuse);
  // The kept part is 25 lines: 21 for the six lists with their end marks and 4 for the settings.
  // This must stop the test on a shorter file, because the iterators below would run past the end.
  ASSERT_GE(lines.size(), 25u);
  EXPECT_EQ(std::vector<std::wstring>(lines.begin(), lines.begin() + 25),
            std::vector<std::wstring>(old.begin(), old.begin() + 25));
  // The pairs are built anew, not patched: ABORTONERROR stood in the old file but is not a
  // persisted name, so it is gone. NATIVE_ENGINE appears once, with the current value.
  EXPECT_EQ(std::vector<std::wstring>(lines.begin() + 25, lines.end()),
            (std::vector<std::wstring>{L"KEEP", L"new", L"QUIL64WOW", L"Win32", L"OVERRIDECACHE", L"",
                                       L"NATIVE_ENGINE", L"FALSE", L"ANAPPLYINSTALLWASCALLED", L"FALSE"}));
}

// A save writes to a ".new" file first, so a failure at that point leaves the old file byte for
// byte as it was. A directory of that name blocks the file for both kinds of write.
TEST_F(StateFile, AFailedWriteKeepsTheOldFile) {
  std::wstring path = dir + L"setup.dat";
  WriteFileBytes(path, kWrittenFile);
  // The new file cannot be made beside the old one.
  ASSERT_TRUE(CreateDirectoryW((path + L".new").c_str(), nullptr));
  Interpreter().PersistedNames = {L"KEEP"};
  struct Case {
    const char* name;
    bool full;
  } cases[] = {{"rewrite", false}, {"full write", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(SaveFeatureSelections(path, c.full));
    EXPECT_EQ(ReadFileBytes(path), kWrittenFile);
    EXPECT_TRUE(LogMentions(logPath, L"State file not written: " + path));
  }
}
