/*
 * Tests the engine's numbered message texts, the language file that replaces them, and the choice
 * of language. A language file holds a first block without a name, then further blocks that each
 * follow a line with their language's name. Loading picks one block, and lines it lacks keep the
 * built-in English. The fixture's fake supplies the system's language answers, while the tests set
 * the own language, the precedence and the caption parts in MessageContext before the call that
 * reads them.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "archive/ModulePath.h"
#include "fakes/FreshRun.h"
#include "foundation/EngineMessages.h"
#include "foundation/EngineMessagesRes.h"
#include "foundation/FoundationRun.h"
#include "foundation/Seam.h"

namespace {

// A language block whose lines read PREFIX1 ... PREFIX126, cut after LINES lines.
std::string Block(const std::string& prefix, int lines = kLanguageBlockLines) {
  std::string out;
  // Numbers start at 1 like the message lines, so a text such as "E5" names both the block and the
  // line it came from.
  for (int i = 1; i <= lines; ++i) out.append(prefix).append(std::to_string(i)).append("\r\n");
  return out;
}

// Answers with whatever the test sets. The preferred language is written out even when the call
// reports failure, so code that ignored the result would pick up a wrong value and be noticed.
class FakeLanguageSystem : public ILanguageSystem {
public:
  uint32_t systemDefault = 1033, user = 1033, preferred = 1033;
  bool preferredWorks = true;
  std::wstring localeName;
  uint32_t SystemDefaultUILanguage() override { return systemDefault; }
  bool SystemPreferredUILanguage(uint32_t& lcid) override {
    lcid = preferred;
    return preferredWorks;
  }
  uint32_t UserDefaultUILanguage() override { return user; }
  std::wstring LocaleEnglishLanguage(uint32_t) override { return localeName; }
};

class EngineMessages : public ::testing::Test {
protected:
  // The order of the members matters: the fake is declared before the binding that points to it
  // and is therefore destroyed after it.
  TFreshRun<TFoundationRun, BindFoundationRun> run_;
  FakeLanguageSystem fake_;
  TSeamScope<BindLanguageSystem> bindLanguage_{&fake_};
};

TEST_F(EngineMessages, EnglishDefaults) {
  EXPECT_EQ(EngineMessage(emSetupResourceNotFound), L"Setup resource not found");
  EXPECT_EQ(EngineMessage(emRuntimeErrorInInstall), L"Runtime error in install: ");
  EXPECT_EQ(EngineMessage(emWizardName), L"Kestrune Wizard");
  EXPECT_EQ(EngineMessage(emDownloadStatusFirst), L"");
  EXPECT_EQ(EngineMessage(emDownloadStatusLast), L"Accept ranges");
  EXPECT_EQ(EngineMessage(emSelectLanguagePrompt), L"Please select the language to use during the installation:");
  EXPECT_EQ(EngineMessage(emFlashFailed), L"Unable to play Flash movie");
  EXPECT_EQ(EngineMessage(emSetupCancelled), L"Setup cancelled");
  EXPECT_EQ(EngineMessage(emNoVersionInformation), L"<no version information>");
  // Every message line has a text except the empty status 0; ignored lines have none.
  for (int line = 1; line <= kLanguageBlockLines; ++line) {
    // Ignored lines and the empty status are the only ones allowed to be empty; comparing both
    // ways also catches a text where none belongs.
    bool ignored = line >= kFirstIgnoredLine && line <= kLastIgnoredLine;
    EXPECT_EQ(EngineMessage(line).empty(), ignored || line == emDownloadStatusFirst) << line;
  }
  EXPECT_EQ(EngineMessage(0), L"");
  // One past the last of the 126 lines. Numbers outside the block give an empty text and raise
  // nothing.
  EXPECT_EQ(EngineMessage(127), L"");
}

TEST_F(EngineMessages, LanguageBlocks) {
  const std::string file = Block("E") + "German\r\n" + Block("D") + "French\r\n" + Block("F");
  struct Case {
    const char* what;
    std::string data;
    const wchar_t* target;
    const wchar_t* expected5;
  } cases[] = {
      {"only the first block", "\xEF\xBB\xBF" + Block("E"), L"French", L"E5"},
      {"the target's block", file, L"French", L"F5"},
      {"names match in any case", Block("E") + "GERMAN\r\n" + Block("D"), L"German", L"D5"},
      {"earlier block named", file, L"German", L"D5"},
      // The target is absent: the first block stays rather than the last one read.
      {"target absent", file, L"Italian", L"E5"},
      {"without byte-order mark", Block("X"), L"English", L"X5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // There is no reset between the rows, so a load must also replace what the row before it left:
    // "target absent" has to give E5 right after D5.
    LoadLanguageText(c.data, c.target);
    EXPECT_EQ(EngineMessage(emRuntimeErrorInInstall), c.expected5);
    // The block does carry a text on this line, yet it must not show up.
    EXPECT_EQ(EngineMessage(kFirstIgnoredLine), L"");
  }
}

TEST_F(EngineMessages, BlockCutShortKeepsEnglishForMissingLines) {
  LoadLanguageText(Block("D", 10), L"English");
  EXPECT_EQ(EngineMessage(emRuntimeErrorInInstall), L"D5");
  EXPECT_EQ(EngineMessage(emUnableToCopyData), L"Unable to copy installation data to local folders");
  EXPECT_EQ(EngineMessage(emSetupCancelled), L"Setup cancelled");
  // The same for a named block cut short, and nothing of the first block leaks into it.
  LoadLanguageText(Block("E") + "German\r\n" + Block("D", 3), L"German");
  EXPECT_EQ(EngineMessage(emSetupResourceDecompressionFailure), L"D3");
  EXPECT_EQ(EngineMessage(emRuntimeErrorInInstall), L"Runtime error in install: ");
}

TEST_F(EngineMessages, LoadLanguageFileFollowsThePrecedence) {
  // The process id in the name keeps test programs that run at the same time from sharing the
  // file.
  auto path = std::filesystem::temp_directory_path() / ("vek-lang-" + std::to_string(GetCurrentProcessId()));
  {
    // The braces end the stream's life here, so the text is written out and the file closed before
    // it is loaded.
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF" << Block("E") << "German\r\n" << Block("D") << "French\r\n" << Block("F");
  }
  MessageContext().OwnLanguage = L"German";
  LoadLanguageFile(path.wstring());
  EXPECT_EQ(EngineMessage(emRuntimeErrorInInstall), L"D5");
  MessageContext().LocalizationPrecedence = L"user";
  // 1036 is French, so the user's language now wins over the own language German, which is still
  // set.
  fake_.user = 1036;
  LoadLanguageFile(path.wstring());
  EXPECT_EQ(EngineMessage(emRuntimeErrorInInstall), L"F5");
  std::filesystem::remove(path);
  EXPECT_THROW(LoadLanguageFile(path.wstring()), ELanguageFileError);
}

TEST_F(EngineMessages, LanguageNamesAndLcids) {
  // The lookup ignores case and takes both spellings of Portuguese. An unknown or empty name gives
  // English, 1033.
  struct {
    const wchar_t* name;
    const wchar_t* lcid;
  } names[] = {{L"German", L"1031"},           {L"chinese (prc)", L"2052"},        {L"Spanish", L"3082"},
               {L"portugese (brazil)", L"1046"}, {L"PORTUGESE (PORTUGAL)", L"2070"}, {L"Portuguese (Brazil)", L"1046"},
               {L"Basque", L"1069"},           {L"Klingon", L"1033"},             {L"", L"1033"}};
  for (const auto& n : names) EXPECT_EQ(LanguageNameToLcidText(n.name), n.lcid) << n.name;
  EXPECT_EQ(LcidToLanguageName(1031), L"German");
  EXPECT_EQ(LcidToLanguageName(2070), L"Portuguese (Portugal)");
  // Not in the table: through the locale's English language name.
  fake_.localeName = L"German";
  EXPECT_EQ(LcidToLanguageName(2055), L"German");
  fake_.localeName = L"Klingon";
  EXPECT_EQ(LcidToLanguageName(9999), L"English");
  fake_.localeName = L"English";
  EXPECT_EQ(LcidToLanguageName(2057), L"English");
}

TEST(LanguageSystem, RealLocaleNameOfSwissGerman) {
  // No fake is bound in this test, so the system's own locale data supplies the name.
  EXPECT_EQ(LcidToLanguageName(2055), L"German");
}

TEST_F(EngineMessages, ResolveLanguageId) {
  // Every source gets a different number, so the result shows which one was asked.
  fake_.systemDefault = 1031;
  fake_.preferred = 1036;
  fake_.user = 1040;
  MessageContext().OwnLanguage = L"Dutch";
  EXPECT_EQ(ResolveLanguageId(L"INSTALL"), 1031u);
  EXPECT_EQ(ResolveLanguageId(L"System"), 1036u);
  fake_.preferredWorks = false;
  // When the preferred language cannot be had, the system default takes its place, as for
  // "install".
  EXPECT_EQ(ResolveLanguageId(L"SYSTEM"), 1031u);
  EXPECT_EQ(ResolveLanguageId(L"user"), 1040u);
  EXPECT_EQ(ResolveLanguageId(L""), 1043u);
  // An unrecognised precedence is treated like an empty one: the own language counts, here Dutch,
  // 1043. If that name is unknown too, the result is English.
  EXPECT_EQ(ResolveLanguageId(L"whatever"), 1043u);
  MessageContext().OwnLanguage = L"Unknown";
  EXPECT_EQ(ResolveLanguageId(L""), 1033u);
}

TEST_F(EngineMessages, WizardCaption) {
  // The logo flag leaves the title alone, even if that is empty. Without the flag the wizard's
  // name is added, and the dash only when there is a title before it.
  struct {
    const wchar_t* title;
    bool logo;
    const wchar_t* caption;
  } cases[] = {{L"My App", false, L"My App - Kestrune Wizard"},
               {L"", false, L"Kestrune Wizard"},
               {L"My App", true, L"My App"},
               {L"", true, L""}};
  for (const auto& c : cases) {
    MessageContext().CaptionTitle = c.title;
    MessageContext().LogoFlag = c.logo;
    EXPECT_EQ(GetWizardCaption(), c.caption) << c.title << " " << c.logo;
  }
  EXPECT_EQ(GetWizardCaptionSuffix(), L" - Kestrune Wizard");
}

TEST(WizardSuffix, ComesFromTheEngineStringResources) {
  std::wstring engine = ModuleFilePath(nullptr);
  // Goes from this program's folder to its parent, where the engine is expected.
  engine = engine.substr(0, engine.find_last_of(L'\\') + 1) + L"..\\vekstub.exe";
  // Loaded as data: its resources can be read, but none of its code runs.
  HMODULE module = LoadLibraryExW(engine.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) GTEST_SKIP() << "engine not built";
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource itself and returns its
  // length, here the 7 characters of " Wizard". That text need not end in a NUL and is gone once
  // the module is freed.
  EXPECT_EQ(LoadStringW(module, IDS_WIZARD_SUFFIX, reinterpret_cast<LPWSTR>(&text), 0), 7);
  EXPECT_EQ(WizardSuffixText(module), L" Wizard");
  FreeLibrary(module);
  // A module without the resource (this test program) falls back to the built-in text.
  EXPECT_EQ(WizardSuffixText(), L" Wizard");
}

} // namespace
