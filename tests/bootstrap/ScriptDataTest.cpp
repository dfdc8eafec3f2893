/*
 * Tests how script data is found behind a program's image, copied out and parsed into a
 * TSetupScript. Most parsing tests start from one full fixture, change a single thing and compare
 * either the whole result or the error message. Later tests build small PE headers in memory, and
 * those that need real files work in a scratch folder that is emptied afterwards. Attaching the
 * store is a step of its own after reading, and parameter lookups depend on it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive/ModulePath.h"
#include "bootstrap/BootstrapRun.h"
#include "bootstrap/ScriptData.h"
#include "fakes/FreshRun.h"
#include "foundation/EngineMessages.h"
#include "foundation/Utf8Text.h"
#include "tests/bootstrap/ScriptDataFixture.h"

namespace {

std::wstring W(const std::string& utf8) { return Utf8ToWide(utf8); }

template <typename TList> std::vector<std::wstring> Items(const TList& list) { return list.Items(); }
std::vector<std::wstring> Ws(std::initializer_list<const char*> items) {
  std::vector<std::wstring> out;
  for (const char* i : items) out.push_back(W(i));
  return out;
}

// A script that touches every field, with non-ASCII text and shared keys.
TScriptFixture FullFixture() {
  TScriptFixture f;
  f.Add("Comment");
  f.Add("Set Variable", {"NAME", "v\xC3\xA4lue", "", "$WILD_DOLLAR$"}).Header = "0000001A";
  // A copy, not a reference: the next Add may move the lines in memory.
  std::string sharedKey = f.Lines[1].Key;
  // Added without parameters, so the store keeps a single entry for the shared key.
  f.Add("Set Variable").Key = sharedKey; // shares the parameters of line 1
  // The reference may be held here because no further line is added after it.
  auto& off = f.Add("Install Files", {"$dollar$", "a$DOLLAR$b"});
  off.Flag = "C";
  off.Media = "OFFLINE\\";
  off.Header = "0000002B";
  off.Source = "inc\\part.vsc*17";
  off.Include = "RESULT*1";
  f.Title = "Titel \xE2\x80\x93 \xE6\xB5\x8B\xE8\xAF\x95";
  f.PluginCommands = {"My Plugin Command"};
  f.ProtectedValues = {"offline", "33363735373334303D3F3E3C"};
  f.BuildMode = "2";
  f.ComponentSizes = {"QUIL-PREDEF-COMPONENT", "0", "Main", "123456"};
  f.WebMediaFiles = {"WEB1\\", "files\\a.txt", "data\\"};
  f.OfferLanguageDialog = "TRUE";
  f.DefaultLanguage = "German";
  // Six pairs of name and value. DUP occurs twice in different case, and two of the names also set
  // script fields of their own.
  f.CompilerVariables = {"LOCMODE", "NEWONLY", "DUP", "first", "dup", "second", "LOCALIZATION_PRECEDENCE", "USER",
                         "CLOAK_DIALOG_LOADER", "true", "MARK", "$DOLLAR$"};
  f.CodePage = "1252";
  f.TotalSize = "9876543210123";
  f.FileGroups = {"0000002B", "NEWHEADER", "C:\\src\\a.txt", "sub\\"};
  f.LastLine = "anything at all";
  return f;
}

// Shared by the tests that read the full fixture in different ways. It expects a script whose
// store has not been attached yet.
void ExpectFullFixture(const TSetupScript& s) {
  EXPECT_EQ(Items(s.CommandNames), Ws({"Comment", "Set Variable", "Set Variable", "Install Files"}));
  EXPECT_EQ(s.LineKeys.Count(), 4);
  EXPECT_EQ(s.LineKeys[1], s.LineKeys[2]);
  EXPECT_EQ(Items(s.LineFlags), Ws({"", "", "", "C"}));
  EXPECT_EQ(Items(s.MediaFolders), Ws({"", "", "", "OFFLINE\\"}));
  EXPECT_EQ(Items(s.SourceRefs), Ws({"main.vsc*0", "main.vsc*1", "main.vsc*2", "inc\\part.vsc*17"}));
  EXPECT_EQ(Items(s.IncludeMarkers), Ws({"0*0", "0*0", "0*0", "RESULT*1"}));
  // Reading leaves the store in ScriptStore; it moves into the search list only through
  // AttachScriptStore.
  ASSERT_TRUE(s.ScriptStore);
  EXPECT_TRUE(s.ParameterStores.empty());
  EXPECT_EQ(s.ProductCode, L"{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(s.Title, W("Titel \xE2\x80\x93 \xE6\xB5\x8B\xE8\xAF\x95"));
  EXPECT_EQ(Items(s.PluginCommands), Ws({"My Plugin Command"}));
  EXPECT_EQ(s.Publisher, L"Publisher");
  EXPECT_EQ(s.Contact, L"Contact");
  EXPECT_EQ(s.HelpLink, L"http://help");
  EXPECT_EQ(s.UpdateInfoUrl, L"http://update");
  EXPECT_EQ(s.Comments, L"Comments");
  EXPECT_EQ(s.Version, L"1.2.3");
  EXPECT_EQ(s.ProtectedValues, Ws({"offline", "33363735373334303D3F3E3C"}));
  EXPECT_EQ(s.BuildMode, 2);
  EXPECT_EQ(s.ComponentSizes, Ws({"QUIL-PREDEF-COMPONENT", "0", "Main", "123456"}));
  EXPECT_EQ(s.RevisionCode, L"{66666666-7777-8888-9999-AAAAAAAAAAAA}");
  EXPECT_EQ(Items(s.WebMediaFiles), Ws({"WEB1\\", "files\\a.txt", "data\\"}));
  EXPECT_TRUE(s.OfferLanguageDialog);
  EXPECT_EQ(s.DefaultLanguage, L"German");
  EXPECT_EQ(Items(s.CommandHeaders), Ws({"0000001A", "1", "0000002B", "3"}));
  EXPECT_EQ(s.CompilerVariables.Count(), 12);
  EXPECT_EQ(s.CodePage, 1252);
  EXPECT_EQ(s.TotalSize, 9876543210123LL);
  EXPECT_EQ(Items(s.FileGroups), Ws({"0000002B", "NEWHEADER", "C:\\src\\a.txt", "sub\\"}));
  // These two have no line of their own in the data: they come from the compiler variables
  // LOCALIZATION_PRECEDENCE and CLOAK_DIALOG_LOADER.
  EXPECT_EQ(s.LocalizationPrecedence, L"USER");
  EXPECT_TRUE(s.CloakDialogLoader);
}

TEST(ScriptData, ReadsEveryFieldWithAndWithoutByteOrderMark) {
  for (bool bom : {true, false}) {
    SCOPED_TRACE(bom ? "with BOM" : "without BOM");
    TScriptFixture f = FullFixture();
    f.Bom = bom;
    TSetupScript s;
    ReadScriptData(f.Bytes(), s);
    ExpectFullFixture(s);
  }
}

// An item in the store that is exactly the marker, in any case, reads back as "$". A script needs
// this because a bare "$" line would close the list.
TEST(ScriptData, ParametersAndDollarMarkers) {
  TSetupScript s;
  ReadScriptData(FullFixture().Bytes(), s);
  AttachScriptStore(s);
  ASSERT_EQ(s.ParameterStores.size(), 1u);
  const std::wstring key1(s.LineKeys[1]), key3(s.LineKeys[3]);
  // Number 0 answers with the key itself, so parameters start at 1.
  EXPECT_EQ(ScriptLineParam(s.ParameterStores, key1, 0), key1);
  EXPECT_EQ(ScriptLineParam(s.ParameterStores, key1, 1), L"NAME");
  EXPECT_EQ(ScriptLineParam(s.ParameterStores, key1, 2), W("v\xC3\xA4lue"));
  // An empty parameter keeps its place; if it were dropped, number 4 would move to 3.
  EXPECT_EQ(ScriptLineParam(s.ParameterStores, key1, 3), L"");
  EXPECT_EQ(ScriptLineParam(s.ParameterStores, key1, 4), L"$");
  // The line that shares the key reads the same parameters.
  EXPECT_EQ(ScriptLineParam(s.ParameterStores, s.LineKeys[2], 1), L"NAME");
  EXPECT_EQ(ScriptLineParam(s.ParameterStores, key3, 1), L"$");            // any case of the marker
  EXPECT_EQ(ScriptLineParam(s.ParameterStores, key3, 2), L"a$DOLLAR$b");   // only whole items change
  // A line without parameters is in no store.
  EXPECT_EQ(ScriptLineParam(s.ParameterStores, s.LineKeys[0], 1), L"");
  // Markers outside the store stay as written.
  EXPECT_EQ(GetCompilerVariable(L"MARK", s.CompilerVariables), L"$DOLLAR$");
}

// Names are compared without regard to case, and the first match wins whichever spelling is asked
// for.
TEST(ScriptData, DuplicateCompilerVariableYieldsFirstValue) {
  TSetupScript s;
  ReadScriptData(FullFixture().Bytes(), s);
  EXPECT_EQ(GetCompilerVariable(L"DUP", s.CompilerVariables), L"first");
  EXPECT_EQ(GetCompilerVariable(L"dup", s.CompilerVariables), L"first");
  EXPECT_EQ(GetCompilerVariable(L"MISSING", s.CompilerVariables), L"");
  // A value that equals a name is not a name.
  EXPECT_EQ(GetCompilerVariable(L"NEWONLY", s.CompilerVariables), L"");
}

// The last line is dropped first, then the final line end too, so the data stops right after the
// "$" of the include list.
TEST(ScriptData, LastLineIsOptionalAndIgnored) {
  TScriptFixture f = FullFixture();
  auto lines = f.FieldLines();
  lines.pop_back();
  TSetupScript s;
  ReadScriptData(TScriptFixture::Join(lines, true), s);
  ExpectFullFixture(s);
  // The last list may also end the data without a line end.
  std::string data = TScriptFixture::Join(lines, false);
  data.resize(data.size() - 2);
  // Reads into the script that was filled just before. The counts checked next hold only if
  // reading replaces the old lists and does not add to them.
  ReadScriptData(data, s);
  ExpectFullFixture(s);
}

// Line ends are looked for four UTF-16 units at a time: an end must be found
// at any place in such a group, next to units that only look like one.
TEST(ScriptData, LineEndsFoundAtAnyPlaceBesideLookAlikeUnits) {
  // The units are close to a line end in value or in part of their bits: U+800D and U+080D share
  // the low byte 0D with CR. A search that tests several units at once must not take them for one.
  struct Case {
    const char* name;
    const char* unit; // UTF-8 of the unit the parameters are made of
  } cases[] = {
      {"tab", "\t"},           {"vertical tab", "\x0B"},         {"form feed", "\x0C"},
      {"one above CR", "\x0E"}, {"U+8000", "\xE8\x80\x80"},       {"U+FFFD", "\xEF\xBF\xBD"},
      {"U+800D", "\xE8\x80\x8D"}, {"U+080D", "\xE0\xA0\x8D"},
  };
  const char* lineEnds[] = {"\r\n", "\n", "\r"};
  for (const Case& c : cases) {
    for (const char* lineEnd : lineEnds) {
      // For "\r" the second character is the terminating zero, which tells it from "\r\n".
      SCOPED_TRACE(std::string(c.name) + (lineEnd[0] == '\n' ? " LF" : lineEnd[1] ? " CR LF" : " CR"));
      TScriptFixture f;
      std::vector<std::string> params;
      // Lengths 0 to 9 move the following line ends through all places in a group of four.
      for (size_t length = 0; length <= 9; ++length) {
        std::string param;
        for (size_t i = 0; i < length; ++i) param += c.unit;
        params.push_back(param);
      }
      f.Add("Set Variable", params);
      std::string data;
      // Joined by hand because Join writes CR LF only.
      for (const std::string& line : f.FieldLines()) data += line + lineEnd;
      TSetupScript s;
      ReadScriptData(data, s);
      AttachScriptStore(s);
      ASSERT_EQ(s.LineCount(), 1);
      // Parameter n + 1 holds n units. A false or missed line end would shift the parameters after
      // it, so the number in the message shows where the search went wrong.
      for (size_t n = 0; n < params.size(); ++n)
        EXPECT_EQ(ScriptLineParam(s.ParameterStores, s.LineKeys[0], static_cast<int>(n) + 1), W(params[n]))
            << "parameter " << n + 1;
    }
  }
}

// Leading blanks are skipped and a blank ends the number, so words may follow it. Letters directly
// after the digits are refused, as "12x" shows in the next test. The code page is held in 64 bits,
// which the largest case needs.
TEST(ScriptData, NumbersAcceptedAsWritten) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"0", 0}, {"1252", 1252}, {"  65001", 65001}, {"-1", -1}, {"932 trailing words", 932},
               {"9223372036854775807", INT64_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TScriptFixture f;
    f.CodePage = c.text;
    TSetupScript s;
    ReadScriptData(f.Bytes(), s);
    EXPECT_EQ(s.CodePage, c.value);
  }
}

TEST(ScriptData, DamagedDataRaises) {
  // Each damage is a plain function applied to a fresh full fixture, so one fault is tested at a
  // time. The limits are chosen where a narrower read would go unnoticed: 4294967296 cut to 32
  // bits is 0, which would pass for a valid build mode.
  struct Case {
    const char* what;
    void (*damage)(TScriptFixture&);
  } cases[] = {
      {"letters for the build mode", [](TScriptFixture& f) { f.BuildMode = "web"; }},
      {"empty code page", [](TScriptFixture& f) { f.CodePage = ""; }},
      {"digits run into letters", [](TScriptFixture& f) { f.TotalSize = "12x"; }},
      {"build mode beyond 32 bits", [](TScriptFixture& f) { f.BuildMode = "4294967296"; }},
      {"total size beyond 64 bits", [](TScriptFixture& f) { f.TotalSize = "9223372036854775808"; }},
      // The include list's "$" comes one line early, so it is one item short.
      {"a per-line list one short", [](TScriptFixture& f) { f.Lines.back().Include = "$"; }},
      {"a title in an ANSI code page", [](TScriptFixture& f) { f.Title = "Caf\xE9"; }},
      {"a parameter cut inside a character", [](TScriptFixture& f) { f.Lines[1].Params[1] = "v\xC3"; }},
      // Include markers and source references are "text*number".
      {"an include depth that jumps between main-script lines",
       [](TScriptFixture& f) { f.Lines[1].Include = "R*2147483647"; }},
      {"an include depth two levels deeper", [](TScriptFixture& f) { f.Lines[1].Include = "R*2"; }},
      {"a first line two levels deep", [](TScriptFixture& f) { f.Lines[0].Include = "R*2"; }},
      {"a negative include depth", [](TScriptFixture& f) { f.Lines[1].Include = "0*-1"; }},
      {"an include marker without depth", [](TScriptFixture& f) { f.Lines[1].Include = "0*"; }},
      {"an include marker without star", [](TScriptFixture& f) { f.Lines[1].Include = "0"; }},
      {"letters in the include depth", [](TScriptFixture& f) { f.Lines[1].Include = "0*1a"; }},
      {"a source line at the 32-bit maximum", [](TScriptFixture& f) { f.Lines[1].Source = "*2147483647"; }},
      {"a source line beyond 32 bits", [](TScriptFixture& f) { f.Lines[1].Source = "main.vsc*4294967296"; }},
      {"a negative source line", [](TScriptFixture& f) { f.Lines[1].Source = "main.vsc*-1"; }},
      {"a source reference without star", [](TScriptFixture& f) { f.Lines[1].Source = "main.vsc"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew in each round, so that no damage carries over to the next case.
    TScriptFixture f = FullFixture();
    c.damage(f);
    TSetupScript s;
    EXPECT_THROW(ReadScriptData(f.Bytes(), s), EScriptDataError);
  }
}

TEST(ScriptData, IncludeDepthsThatFitAreRead) {
  TScriptFixture f = FullFixture();
  // In by one level at a time, out by any number at once.
  f.Lines[0].Include = "A*1";
  // The depths run 1, 2, 0, 1. Each may exceed the one before by at most one, and the first is
  // measured against 0, which is why a first line at depth 2 is refused above.
  f.Lines[1].Include = "B*2";
  f.Lines[2].Include = "0*0";
  f.Lines[3].Include = "C*1";
  // The largest source line accepted, since 2147483647 is refused. The text before the star may be
  // empty.
  f.Lines[3].Source = "*2147483646";
  TSetupScript s;
  ASSERT_NO_THROW(ReadScriptData(f.Bytes(), s));
  EXPECT_EQ(s.IncludeMarkers.At(1), L"B*2");
}

TEST(ScriptData, DataCutShortRaisesWherever) {
  // Every cut before the include markers are closed must end the reading.
  TScriptFixture f = FullFixture();
  auto lines = f.FieldLines();
  // With this many lines the data is readable, so the loop stops one short of it. Its last round
  // lacks just the "$" that closes the include markers, and its first has nothing but the byte
  // order mark.
  const size_t complete = lines.size() - 1; // the last line is optional
  for (size_t keep = 0; keep < complete; ++keep) {
    SCOPED_TRACE("lines kept: " + std::to_string(keep));
    std::vector<std::string> cut(lines.begin(), lines.begin() + static_cast<long>(keep));
    TSetupScript s;
    EXPECT_THROW(ReadScriptData(TScriptFixture::Join(cut, true), s), EScriptDataError);
  }
}

// A list ends at its first "$" line; a single field may still read "$".
TEST(ScriptData, SingleFieldsMayReadAsAListEnd) {
  // Single fields are taken by position, so a "$" in one must not be counted as the end of a list.
  // The lists checked at the end lie behind such fields and would be shifted if it were.
  TScriptFixture f = FullFixture();
  f.ProductCode = "$";
  f.Title = "$";
  f.Version = "$";
  f.DefaultLanguage = "$";
  TSetupScript s;
  ReadScriptData(f.Bytes(), s);
  EXPECT_EQ(s.ProductCode, L"$");
  EXPECT_EQ(s.Title, L"$");
  EXPECT_EQ(s.Version, L"$");
  EXPECT_EQ(s.DefaultLanguage, L"$");
  EXPECT_EQ(Items(s.PluginCommands), Ws({"My Plugin Command"}));
  EXPECT_EQ(s.ProtectedValues, Ws({"offline", "33363735373334303D3F3E3C"}));
  EXPECT_EQ(Items(s.CommandHeaders), Ws({"0000001A", "1", "0000002B", "3"}));
  EXPECT_EQ(Items(s.IncludeMarkers), Ws({"0*0", "0*0", "0*0", "RESULT*1"}));
}

// The lists are not walked line by line on the way to a number: the line a
// message names is counted apart, and must be the number's own.
TEST(ScriptData, NumberMessageNamesItsLine) {
  // The three line ends are tried because a count that saw CR LF as two ends would name a line too
  // far down.
  const char* lineEnds[] = {"\r\n", "\n", "\r"};
  for (const char* lineEnd : lineEnds) {
    SCOPED_TRACE(lineEnd[0] == '\n' ? "LF" : lineEnd[1] ? "CR LF" : "CR");
    TScriptFixture f = FullFixture();
    f.TotalSize = "many";
    auto lines = f.FieldLines();
    // The search gives an index from 0 and messages count from 1. It works because "many" occurs
    // nowhere else in the fixture.
    size_t at = std::find(lines.begin(), lines.end(), f.TotalSize) - lines.begin() + 1;
    std::string data;
    for (const std::string& line : lines) data += line + lineEnd;
    TSetupScript s;
    try {
      ReadScriptData(data, s);
      // FAIL leaves the whole test, so a read that wrongly succeeds does not go on to the next
      // line end.
      FAIL();
    } catch (const EScriptDataError& e) {
      EXPECT_NE(e.Message().find(L"line " + std::to_wstring(at) + L":"), std::wstring::npos) << e.what();
    }
  }
}

// Source references of a long script are checked beside the other lists:
// the first damaged one is named, wherever it lies.
TEST(ScriptData, FirstDamagedSourceReferenceOfALongScriptIsNamed) {
  // Long enough that the references are checked in several places; the damage is put near the
  // start, just past the middle and on the last line.
  constexpr int kLines = 120000;
  for (int damaged : {1, kLines / 2 + 7, kLines - 1}) {
    SCOPED_TRACE(damaged);
    TScriptFixture f;
    for (int i = 0; i < kLines; ++i) {
      f.Add("Comment", {"c"}).Source = "sources\\a rather long folder name\\setup script.vsc*" + std::to_string(i);
    }
    f.Lines[static_cast<size_t>(damaged)].Source = "damaged";
    // A second damaged reference with a different text sits on the last line, unless that is the
    // one under test. Reporting whichever is found first in time, not in order, would name the
    // wrong one.
    f.Lines[kLines - 1].Source = damaged == kLines - 1 ? "damaged" : "also damaged, later";
    TSetupScript s;
    try {
      ReadScriptData(f.Bytes(), s);
      FAIL();
    } catch (const EScriptDataError& e) {
      EXPECT_NE(e.Message().find(L"\"damaged\" of line " + std::to_wstring(damaged + 1)), std::wstring::npos)
          << e.what();
    }
  }
}

TEST(ScriptData, MessagesNameTheFault) {
  TScriptFixture f;
  f.CodePage = "abc";
  TSetupScript s;
  try {
    ReadScriptData(f.Bytes(), s);
    FAIL();
  } catch (const EScriptDataError& e) {
    EXPECT_NE(e.Message().find(L"Invalid numeric format"), std::wstring::npos) << e.what();
    EXPECT_NE(e.Message().find(L"abc"), std::wstring::npos);
  }
  auto lines = FullFixture().FieldLines();
  // Four commands and four keys with their "$" lines make ten; the two left over are the first key
  // in the store and its first parameter.
  lines.resize(12); // names and keys complete, the store open
  try {
    ReadScriptData(TScriptFixture::Join(lines, true), s);
    FAIL();
  } catch (const EScriptDataError& e) {
    EXPECT_NE(e.Message().find(L"ends inside the list of parameters"), std::wstring::npos) << e.what();
  }
  TScriptFixture ansi = FullFixture();
  ansi.Title = "Caf\xE9";
  lines = ansi.FieldLines();
  // The invalid bytes themselves are searched for, which gives the line as it stands in the data,
  // counted from 1.
  size_t titleLine = std::find(lines.begin(), lines.end(), ansi.Title) - lines.begin() + 1;
  try {
    ReadScriptData(ansi.Bytes(), s);
    FAIL();
  } catch (const EScriptDataError& e) {
    EXPECT_NE(e.Message().find(L"line " + std::to_wstring(titleLine) + L" is not UTF-8"), std::wstring::npos)
        << e.what();
  }
}

// Data this long is converted in parts side by side; what is read must not
// show where the parts met, and a line that is not UTF-8 is named wherever it lies.
TEST(ScriptData, LongDataReadsAsAWhole) {
  constexpr int kLines = 120000; // about 18 MB of data: more than one part
  struct Case {
    const char* name;
    // Index of a script line, which is not the number of a line in the data; the case that fails
    // finds that number separately.
    int line;            // the line whose value differs, -1 for none
    const char* value;   // UTF-8 or not
    bool utf8;
  } cases[] = {
      {"ASCII throughout", -1, "", true},
      {"non-ASCII near the start", 1, "v\xC3\xA4lue \xE6\xB5\x8B", true},
      {"non-ASCII near the end", kLines - 2, "v\xC3\xA4lue \xF0\x9F\x98\x80", true},
      {"not UTF-8 near the end", kLines - 2, "Caf\xE9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptFixture f;
    for (int i = 0; i < kLines; ++i) f.Add("Set Variable", {"NAME" + std::to_string(i), i == c.line ? c.value : "value"});
    TSetupScript s;
    if (!c.utf8) {
      auto lines = f.FieldLines();
      // The bad value occurs once, so the first hit is the line that the message must name.
      size_t at = std::find(lines.begin(), lines.end(), std::string(c.value)) - lines.begin() + 1;
      try {
        ReadScriptData(f.Bytes(), s);
        FAIL();
      } catch (const EScriptDataError& e) {
        EXPECT_NE(e.Message().find(L"line " + std::to_wstring(at) + L" is not UTF-8"), std::wstring::npos) << e.what();
      }
      continue;
    }
    ReadScriptData(f.Bytes(), s);
    AttachScriptStore(s);
    // ASSERT, here and in the loop, stops at the first mismatch; otherwise one shift could print
    // hundreds of thousands of failures.
    ASSERT_EQ(s.LineCount(), kLines);
    // The lists are read side by side: every line must find its own items.
    for (int line = 0; line < kLines; ++line) {
      // The name carries the line's index, so a list joined in the wrong order shows up at once.
      ASSERT_EQ(ScriptLineParam(s.ParameterStores, s.LineKeys[line], 1), L"NAME" + std::to_wstring(line));
      ASSERT_EQ(ScriptLineParam(s.ParameterStores, s.LineKeys[line], 2), W(line == c.line ? c.value : "value"));
      ASSERT_EQ(s.SourceRefs[line], L"main.vsc*" + std::to_wstring(line));
    }
    EXPECT_EQ(s.Title, L"Fixture");
  }
}

// ---- image end ------------------------------------------------------------

struct TSection {
  // Where a section's bytes start in the file and how many there are; their sum is its end.
  uint32_t RawPointer, RawSize;
};

// Offset of the NT headers, well behind the DOS header, so that code which expected them right
// after it would fail.
constexpr LONG kNtHeadersAt = 0x80;

// Minimal PE headers: DOS header, signature, file header, optional header of OPTIONALSIZE bytes, sections.
std::vector<uint8_t> PeHeaders(uint16_t optionalSize, std::vector<TSection> sections) {
  // The section table follows the optional header, whose size is given in the file header. With 24
  // bytes of signature and file header and 224 bytes for PE32, it starts at 128 + 24 + 224 = 376.
  const size_t table = kNtHeadersAt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + optionalSize;
  std::vector<uint8_t> h(table + sizeof(IMAGE_SECTION_HEADER) * sections.size(), 0);
  IMAGE_DOS_HEADER dos{};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = kNtHeadersAt;
  std::memcpy(h.data(), &dos, sizeof dos);
  IMAGE_NT_HEADERS32 nt{};
  nt.Signature = IMAGE_NT_SIGNATURE;
  nt.FileHeader.NumberOfSections = static_cast<WORD>(sections.size());
  nt.FileHeader.SizeOfOptionalHeader = optionalSize;
  // Copies just the signature and the file header. The optional header stays zero, so the result
  // cannot depend on its contents.
  std::memcpy(&h[kNtHeadersAt], &nt, offsetof(IMAGE_NT_HEADERS32, OptionalHeader));
  for (size_t i = 0; i < sections.size(); ++i) {
    IMAGE_SECTION_HEADER section{};
    section.SizeOfRawData = sections[i].RawSize;
    section.PointerToRawData = sections[i].RawPointer;
    std::memcpy(&h[table + sizeof section * i], &section, sizeof section);
  }
  return h;
}

TEST(ImageEnd, LargestRawEndOverTheSectionTable) {
  // PE32 and PE32+ optional headers differ in size; both work.
  for (uint16_t optional : {uint16_t(sizeof(IMAGE_OPTIONAL_HEADER32)), uint16_t(sizeof(IMAGE_OPTIONAL_HEADER64))}) {
    // The ends are 0x1400, 0x3200, 0x3000 and 0. The largest belongs to the second entry, so
    // neither the last entry nor the largest section gives the right answer, and a section without
    // bytes in the file does not disturb it.
    auto h = PeHeaders(optional, {{0x400, 0x1000}, {0x3000, 0x200}, {0x1400, 0x1C00}, {0, 0}});
    EXPECT_EQ(ImageEndFromHeaders(h.data(), h.size()), 0x3200u) << optional;
  }
}

TEST(ImageEnd, MalformedHeadersGiveNothing) {
  // A valid header block that the broken ones are copied from, each with one change, so a zero
  // result can be put down to that change.
  auto good = PeHeaders(sizeof(IMAGE_OPTIONAL_HEADER64), {{0x400, 0x200}});
  auto noMz = good;
  noMz[offsetof(IMAGE_DOS_HEADER, e_magic)] = 'X';
  auto badSignature = good;
  badSignature[kNtHeadersAt] = 'N';
  auto farLfanew = good;
  // Sets the two low bytes, which makes the offset 65535, far beyond the end of the buffer.
  farLfanew[offsetof(IMAGE_DOS_HEADER, e_lfanew)] = 0xFF;
  farLfanew[offsetof(IMAGE_DOS_HEADER, e_lfanew) + 1] = 0xFF;
  auto truncated = good;
  // One byte less cuts into the only section header, which must then not be read.
  truncated.resize(truncated.size() - 1);
  for (auto* h : {&noMz, &badSignature, &farLfanew, &truncated}) EXPECT_EQ(ImageEndFromHeaders(h->data(), h->size()), 0u);
  EXPECT_EQ(ImageEndFromHeaders(nullptr, 0), 0u);
}

// Keeps the backslash at the end, so names can be added directly.
std::wstring OwnFolder() {
  std::wstring p = ModuleFilePath(nullptr);
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

// The stripped engine of this build: nothing follows its last section.
std::wstring EnginePath() { return OwnFolder() + L"..\\vekstub.exe"; }

// Gives each test an empty folder named after the process, so test programs that run at the same
// time do not share files. Tests must put files directly into it, since the clean-up does not
// enter subfolders.
class ScratchFolder : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"vek-scriptdata-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
  }
  void TearDown() override {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder_ + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      // The search also returns "." and "..", on which the deletion fails without effect. The
      // folder itself can be removed only once it is empty.
      do DeleteFileW((folder_ + fd.cFileName).c_str());
      while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    RemoveDirectoryW(folder_.c_str());
  }
  // Creates the file if there is none, otherwise adds to its end; binary mode keeps line ends as
  // given.
  static void Append(const std::wstring& file, const std::string& bytes) {
    std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::app);
    out << bytes;
  }
  // The result of the read is not reported; two tests take empty bytes as the sign that the engine
  // has not been built.
  static std::string Read(const std::wstring& file) {
    std::string bytes;
    ReadWholeFile(file, bytes);
    return bytes;
  }
  std::wstring folder_;
};

// The loader places sections in memory at other offsets than in the file, so the end has to be
// worked out from the headers. Both ways must agree.
TEST_F(ScratchFolder, RunningModuleImageEndMatchesItsFile) {
  const std::wstring path = ModuleFilePath(nullptr);
  uint64_t fromMemory = ModuleImageEnd(GetModuleHandleW(nullptr));
  EXPECT_GT(fromMemory, 0u);
  EXPECT_EQ(fromMemory, FileImageEnd(path));
}

TEST_F(ScratchFolder, AppendedDataStartsAtTheImageEnd) {
  std::string engine = Read(EnginePath());
  // Skipped, not failed, so the tests can run in a build without the engine.
  if (engine.empty()) GTEST_SKIP() << "engine not built";
  // Nothing appended: no script data, whatever the size.
  EXPECT_EQ(FileImageEnd(EnginePath()), engine.size());
  std::wstring setup = folder_ + L"setup.exe";
  std::string data = FullFixture().Bytes();
  CopyFileW(EnginePath().c_str(), setup.c_str(), FALSE);
  Append(setup, data);
  // The end stays where it was although the file has grown, because it comes from the section
  // table and not from the file size. That is what makes the appended part findable.
  EXPECT_EQ(FileImageEnd(setup), engine.size());
  EXPECT_TRUE(CopyFileTail(setup, FileImageEnd(setup), folder_ + L"copy.tmp"));
  EXPECT_EQ(Read(folder_ + L"copy.tmp"), data);
  TSetupScript s;
  ReadScriptDataFile(folder_ + L"copy.tmp", s);
  ExpectFullFixture(s);
}

// The copy is written while the mapped bytes are converted; a copy that
// cannot be written is reported before anything of the data, even damaged data.
TEST_F(ScratchFolder, CopyWrittenBesideTheRead) {
  std::string good = FullFixture().Bytes();
  TScriptFixture damagedFixture = FullFixture();
  damagedFixture.CodePage = "abc";
  std::string damaged = damagedFixture.Bytes();
  // Data is held by reference; both strings are declared before the table and outlive it.
  struct Case {
    const char* name;
    const std::string& data;
    bool copyPossible;
    const wchar_t* raised; // part of the message, nullptr when the read passes
  } cases[] = {
      {"copy and read", good, true, nullptr},
      {"copy, then damaged data", damaged, true, L"Invalid numeric format"},
      {"failed copy", good, false, kCopyWriteError},
      {"failed copy comes before damaged data", damaged, false, kCopyWriteError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the data at offset 26. Windows maps files only from multiples of its allocation
    // granularity, so the view has to make up the difference.
    const std::string head = "head bytes before the data";
    // The folder "none" is never created, so a copy into it cannot be opened.
    std::wstring file = folder_ + L"data.bin", copy = c.copyPossible ? folder_ + L"copy.tmp" : folder_ + L"none\\copy.tmp";
    // Append adds to what is there, so a file left from the case before would put old data in
    // front.
    DeleteFileW(file.c_str());
    DeleteFileW(copy.c_str());
    Append(file, head + c.data);
    TFileRangeView view;
    ASSERT_TRUE(view.Open(file, head.size(), c.data.size()));
    TSetupScript s;
    try {
      ReadScriptData(view, copy, s);
      // Reached only if nothing was raised, which is right just for the case without an expected
      // message.
      EXPECT_EQ(c.raised, nullptr);
      ExpectFullFixture(s);
    } catch (const EEngineError& e) {
      // Both the copy failure and the damaged data arrive as this type, so the message has to tell
      // them apart. The assertion also guards the search below against a null pointer.
      ASSERT_NE(c.raised, nullptr) << e.what();
      EXPECT_NE(e.Message().find(c.raised), std::wstring::npos) << e.what();
    }
    // Checked for the damaged data too: the copy must be complete even though the read raised an
    // error.
    if (c.copyPossible) { EXPECT_EQ(Read(copy), c.data); }
  }
}

TEST_F(ScratchFolder, LanguageFileTravelsAppendedToTheLibrary) {
  if (Read(EnginePath()).empty()) GTEST_SKIP() << "engine not built";
  std::wstring library = folder_ + L"vek.lib";
  CopyFileW(EnginePath().c_str(), library.c_str(), FALSE);
  TFreshRun<TBootstrapRun, BindBootstrapRun> run;
  // A library that carries nothing loads nothing.
  EXPECT_FALSE(LoadAppendedLanguageFile(library, folder_ + L"lang.loc"));
  EXPECT_FALSE(LoadAppendedLanguageFile(folder_ + L"missing.lib", folder_ + L"lang.loc"));
  std::string block;
  // Line i reads "T" and its number, so a message shows which line it was taken from.
  for (int i = 1; i <= kLanguageBlockLines; ++i) block.append("T").append(std::to_string(i)).append("\r\n");
  Append(library, std::string("\xEF\xBB\xBF").append(block));
  EXPECT_TRUE(LoadAppendedLanguageFile(library, folder_ + L"lang.loc"));
  // This message is the fifth line of the block. A byte order mark left in the text or a line
  // counted twice would give something else.
  EXPECT_EQ(EngineMessage(emRuntimeErrorInInstall), L"T5");
  // The second path is just a working file and must be gone once the texts are loaded.
  EXPECT_EQ(GetFileAttributesW((folder_ + L"lang.loc").c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
