/*
 * Checks how a raw command line becomes arguments and how those become settings. The first tests
 * split the raw text and cut off the program name; the later ones hand ready-made argument lists
 * to the parser, so a fault in splitting does not show up there. The expected values fix the
 * letter case and the precedence that callers get.
 */
#include "bootstrap/CommandLine.h"

#include <gtest/gtest.h>

using Args = std::vector<std::wstring>;

// A backslash never escapes a quote here: in TARGETDIR="C:\x\" the second quote closes the value,
// and /s becomes an argument of its own. Quotes may open in the middle of an argument and are
// dropped, and A="" keeps its empty value.
TEST(CommandLine, SplitsWithLiteralBackslashes) {
  struct Case { const wchar_t* raw; Args args; } cases[] = {
      {L"\"C:\\My Setup\\setup.exe\" /s", {L"C:\\My Setup\\setup.exe", L"/s"}},
      {L"setup.exe TARGETDIR=\"C:\\x\\\" /s", {L"setup.exe", L"TARGETDIR=C:\\x\\", L"/s"}},
      {L"setup.exe \"NAME=a b\"   X=1\t-qn", {L"setup.exe", L"NAME=a b", L"X=1", L"-qn"}},
      {L"setup.exe A=\"\" B", {L"setup.exe", L"A=", L"B"}},
      {L"  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.raw), c.args) << c.raw;
}

TEST(CommandLine, TailDropsTheProgramName) {
  struct Case { const wchar_t* raw; const wchar_t* tail; } cases[] = {
      {L"\"C:\\a b\\setup.exe\" /s X=1", L"/s X=1"},
      {L"setup.exe /s", L"/s"},
      {L"setup.exe", L""},
      {L"\"setup.exe\"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineTail(c.raw), c.tail) << c.raw;
}

// Names match in any case after "/" or "-", but only as a whole: "/silent" and "/updates" set
// nothing, while "/updatesetup" counts as an update.
TEST(CommandLine, Switches) {
  struct Case { Args args; bool silent; bool update; } cases[] = {
      {{L"/S"}, true, false},   {{L"-s"}, true, false},    {{L"/QN"}, true, false},
      {{L"/silent"}, false, false}, {{L"s"}, false, false}, {{L"-Update"}, false, true},
      {{L"/updatesetup"}, false, true}, {{L"/updates"}, false, false},
  };
  for (const auto& c : cases) {
    TCommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.Silent, c.silent) << c.args[0];
    EXPECT_EQ(cl.UpdateSwitch, c.update) << c.args[0];
  }
}

// Two log switches are given and the first one is kept. The whole value is lower-cased, paths
// included.
TEST(CommandLine, ValuedSwitchesAreFoundByContainmentAndLowerCased) {
  TCommandLine cl = ParseCommandLine({L"/L=C:\\Logs\\Setup.LOG", L"-l=second.log", L"/G=\\\\Srv\\Gpo",
                                      L"/m=C:\\Dl\\Self.exe", L"-P=D:\\Media"});
  EXPECT_EQ(cl.LogFile, L"c:\\logs\\setup.log");
  EXPECT_EQ(cl.GpoPath, L"\\\\srv\\gpo");
  EXPECT_EQ(cl.SelfExtractorPath, L"c:\\dl\\self.exe");
  EXPECT_EQ(cl.SourceFolder, L"d:\\media");
}

// The two lists split differently. The silent list splits at "=" and keeps C:\x whole, and passes
// over "mode:fast". The fixed list splits at ":", so the same argument becomes "INSTALLDIR=C" and
// "\x". Names are upper-cased, and switches and plain words enter neither list.
TEST(CommandLine, VariableArgumentsFillBothOverrideLists) {
  TCommandLine cl = ParseCommandLine({L"InstallDir=C:\\x", L"mode:fast", L"/s", L"-x=1", L"plain"});
  EXPECT_EQ(cl.SilentOverrides, (Args{L"INSTALLDIR", L"C:\\x"}));
  EXPECT_EQ(cl.FixedOverrides, (Args{L"INSTALLDIR=C", L"\\x", L"MODE", L"fast"}));
}
