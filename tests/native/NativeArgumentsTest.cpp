/*
 * Checks how a scripted operation's numbered parameters become the item list that the native
 * operations take. Each case gives NativeArgumentItems a command, a lookup by parameter number and
 * the items prepared beforehand, then compares the whole list. Expansions read the variable store,
 * so the variables are set before the items are asked for. The last test joins the items into one
 * text and splits it again.
 */
#include <gtest/gtest.h>

#include <map>

#include "foundation/VariableManager.h"
#include "native/NativeArguments.h"
#include "native/NativeTestRun.h"

namespace {

// A row lists only the parameter numbers it uses; a number left out reads as empty text. Prepared
// items lead the result, as H1 does for the files and n to w for the shortcut.
struct Case {
  const char* name;
  std::wstring command;
  std::map<int, std::wstring> params;
  std::vector<std::wstring> prepared;
  std::vector<std::wstring> expected;
};

TEST(NativeArguments, ItemsFollowTheOperationsRow) {
  TNativeTestRun run;
  // DIR ends with a backslash, so $DIR$\Key expands to a doubled one, yet the key is expected as
  // C:\App\Key.
  SetVariable(L"DIR", L"C:\\App\\", L"Test");
  SetVariable(L"V", L"v1", L"Test");
  // Turns root code 4 into 2 in the first row: "4|PC" becomes "2|PC". A root without a bar gets
  // one, so "1" becomes "1|".
  SetVariable(L"ALLUSERS", L"TRUE", L"Test");
  const Case cases[] = {
      {"registry: permanent only for exactly 10, code 4 follows ALLUSERS, string flag wins",
       kOpWriteRegistry,
       {{1, L"10"}, {2, L"4|PC"}, {3, L"$DIR$\\Key"}, {4, L"Name"}, {5, L"$V$"}, {6, L"TRUE"}, {7, L"TRUE"}},
       {},
       {L"TRUE", L"2|PC", L"C:\\App\\Key", L"Name", L"v1", L"STRING"}},
      {"registry: not permanent, integer flag, code kept",
       kOpWriteRegistry,
       {{1, L"1"}, {2, L"1"}, {3, L"K"}, {6, L"FALSE"}, {7, L"TRUE"}},
       {},
       {L"FALSE", L"1|", L"K", L"", L"", L"INTEGER"}},
      {"registry: the value type itself when neither flag is true",
       kOpWriteRegistry,
       {{1, L"010"}, {2, L"0"}, {6, L"FALSE"}, {7, L"APPEND"}},
       {},
       {L"FALSE", L"0|", L"", L"", L"", L"APPEND"}},
      {"install files: prepared id, target path, raw flags in their order",
       kOpInstallFiles,
       {{3, L"$DIR$"}, {4, L"a"}, {5, L"b"}, {6, L"c"}, {7, L"d"}, {8, L"unused"}, {9, L"e"}, {10, L"f"},
        {11, L"g"}, {12, L"h"}},
       {L"H1"},
       {L"H1", L"C:\\App\\", L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h"}},
      {"INI: folder with backslash, then file, section, key, value, mode",
       kOpEditIniFile,
       {{1, L"$DIR$"}, {2, L"my.ini"}, {3, L"3"}, {4, L"S"}, {5, L"K"}, {6, L"$V$"}},
       {},
       {L"C:\\App\\my.ini", L"S", L"K", L"v1", L"3"}},
      {"copy/move: recurse after the bar, FALSE when empty, new name last",
       kOpCopyMoveLocalFiles,
       {{1, L"C:\\S"}, {2, L"*.txt"}, {3, L"C:\\T"}, {4, L"new.txt"}, {5, L"TRUE"}, {6, L"x|"}},
       {},
       {L"C:\\S", L"*.txt", L"C:\\T", L"TRUE", L"FALSE", L"new.txt"}},
      {"shortcut: the parts before the bars",
       kOpCreateShortcut,
       {{7, L"$DIR$\\i.ico|TRUE"}, {8, L"3|App.Id"}, {9, L"1|X7"}},
       {L"n", L"d", L"f", L"t", L"a", L"w"},
       {L"n", L"d", L"f", L"t", L"a", L"w", L"C:\\App\\i.ico", L"3", L"1"}},
      {"environment: name and value expanded, the rest raw",
       kOpSetEnvironment,
       {{1, L"PATHX"}, {2, L"$V$"}, {3, L"0"}, {4, L"1"}, {5, L"TRUE"}, {6, L"$V$"}},
       {},
       {L"PATHX", L"v1", L"0", L"1", L"TRUE", L"$V$"}},
      {"ODBC DSN: attributes bracket-expanded",
       kOpCreateOdbcDsn,
       {{1, L"dsn"}, {2, L"drv"}, {3, L"TRUE"}, {4, L"DB=[V]"}},
       {},
       {L"dsn", L"drv", L"TRUE", L"DB=v1"}},
      {"engine commands have no items", kNativeRollback, {{1, L"x"}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fetch = [&c](int n) {
      auto it = c.params.find(n);
      return it == c.params.end() ? std::wstring() : it->second;
    };
    EXPECT_EQ(NativeArgumentItems(c.command, fetch, c.prepared), c.expected);
  }
}

// Counterpart of the first registry row: the same code 4 gives root 1 when ALLUSERS is FALSE.
TEST(NativeArguments, RegistryRootCodeFourIsTheUserWithoutAllUsers) {
  TNativeTestRun run;
  SetVariable(L"ALLUSERS", L"FALSE", L"Test");
  auto items = NativeArgumentItems(kOpWriteRegistry, [](int n) { return n == 2 ? std::wstring(L"4") : L""; }, {});
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[1], L"1|");
}

TEST(NativeArguments, CommaTextCarriesCommasAndLineBreaks) {
  TNativeTestRun run;
  // Without quoting, the comma and the line break would cut this one path into several items; the
  // split must give back exactly one, unchanged.
  std::wstring text = MarshalNativeArguments(
      kOpCreateFolder, [](int) { return std::wstring(L"C:\\a, b\r\nc"); }, {});
  EXPECT_EQ(CommaTextToList(text), std::vector<std::wstring>{L"C:\\a, b\r\nc"});
}

} // namespace
