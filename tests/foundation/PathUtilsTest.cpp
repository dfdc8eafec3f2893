/*
 * Checks path handling in three groups: pure text functions driven by tables, functions that ask
 * the system for folders and module paths, and joins that refuse names able to leave their folder.
 * The text cases touch no files. The temporary-folder and module cases build real folders of an
 * exact length below a scratch folder, because the results change around MAX_PATH. Fakes and
 * scoped settings are set up before the call under test and last until the end of their scope.
 */
#include "foundation/PathUtils.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/PlatformFakes.h"
#include "fakes/TestProcess.h"
#include "foundation/FileUtils.h"
#include "archive/ModulePath.h"

namespace {

TEST(PathText, TrailingBackslashAndQuotes) {
  struct Case {
    const wchar_t *in, *ensured, *stripped, *unquoted;
  } cases[] = {
      {L"", L"", L"", L""},
      {L"C:", L"C:\\", L"C:", L"C:"},
      {L"C:\\a\\", L"C:\\a\\", L"C:\\a", L"C:\\a"},
      {L"\"C:\\a b\\\"", L"\"C:\\a b\\\"\\", L"\"C:\\a b\\\"", L"C:\\a b"},
  };
  // In the quoted row the last character is a quote, not a backslash: ensuring adds one after the
  // quote, stripping changes nothing, and unquoting drops both quotes and then the backslash that
  // stood before the closing one.
  for (const Case& c : cases) {
    EXPECT_EQ(c.ensured, EnsureTrailingBackslash(c.in));
    EXPECT_EQ(c.ensured, AddTrailingBackslash(c.in));
    EXPECT_EQ(c.stripped, StripTrailingBackslash(c.in));
    EXPECT_EQ(c.unquoted, UnquotePath(c.in));
  }
  // Unlike UnquotePath on an outer pair, every quote goes here, the inner ones included.
  EXPECT_EQ(L"ab", StripQuotes(L"\"a\"\"b\""));
}

TEST(PathText, NamesAndExtensions) {
  struct Case {
    const wchar_t *path, *base, *ext;
  } cases[] = {
      {L"C:\\a\\my.docs.doc", L"my.docs", L"doc"},
      {L"readme", L"readme", L""},
      {L"C:\\dir.d\\file", L"file", L""},
      {L"C:\\a\\.hidden", L"", L"hidden"},
      {L"name.", L"name", L""},
  };
  // The extension starts at the last dot of the last path part, so the dot in "dir.d" doesn't
  // count. A leading dot leaves an empty base name, and a final dot an empty extension.
  for (const Case& c : cases) {
    EXPECT_EQ(c.base, ExtractNameWithoutExt(c.path));
    EXPECT_EQ(c.base, ExtractFileBaseName(c.path));
    EXPECT_EQ(c.ext, ExtractExtNoDot(c.path));
  }
  EXPECT_EQ(L"my.docs.doc", ResolveLongFileName(L"C:\\a\\my.docs.doc", true));
  EXPECT_EQ(L"C:\\a\\my.docs.doc", ResolveLongFileName(L"C:\\a\\my.docs.doc", false));
  // The smallest value has no positive counterpart in 64 bits, so a conversion that negates first
  // would overflow.
  EXPECT_EQ(L"-9223372036854775808", Int64ToText(INT64_MIN));
}

TEST(PathText, LongPathForms) {
  EXPECT_EQ(L"\\\\?\\C:\\x", LongPathForm(L"C:\\x"));
  // For a network path the prefix takes the place of the two leading backslashes; a path that
  // already has the prefix is returned as it is.
  EXPECT_EQ(L"\\\\?\\UNC\\srv\\share\\x", LongPathForm(L"\\\\srv\\share\\x"));
  EXPECT_EQ(L"\\\\?\\C:\\x", LongPathForm(L"\\\\?\\C:\\x"));
}

TEST(PathText, SearchForwardAndBackward) {
  // Positions count from 1 and 0 means not found. A backward search from 0 starts at the end of
  // the text. From 4 in "xab-ab" the match at 5 is out of reach and the one at 2 ends at 3, so 2
  // is returned; from 2 that match would end past the start, so the result is 0.
  struct Case {
    const wchar_t *text, *sub;
    int start;
    bool caseSensitive, backward;
    int expected;
  } cases[] = {
      {L"xab-ab", L"ab", 0, false, true, 5},
      {L"xa", L"ab", 0, false, true, 0},
      {L"xab-ab", L"ab", 4, false, true, 2},  // whole match at or before 4
      {L"xab-ab", L"ab", 2, false, true, 0},
      {L"xab-ab", L"AB", 1, false, false, 2},
      {L"xab-ab", L"AB", 1, true, false, 0},
      {L"xab-ab", L"ab", 3, true, false, 5},
      {L"xab-ab", L"", 1, false, false, 0},
      {L"abc", L"abcd", 0, false, true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, SearchText(c.text, c.sub, c.start, c.caseSensitive, c.backward))
        << std::string(c.text, c.text + wcslen(c.text)) << " " << c.start;
  EXPECT_EQ(5, FindLastOccurrence(L"xab-ab", L"ab", 0));
}

TEST(PathText, BufferAndOemText) {
  // Filled with a marker so that the check after the empty text can tell an untouched buffer from
  // one that was written.
  wchar_t buffer[4] = {L'q', L'q', L'q', L'q'};
  EXPECT_FALSE(CopyTextToBuffer(L"", buffer, 4));
  EXPECT_EQ(L'q', buffer[0]);
  EXPECT_FALSE(CopyTextToBuffer(L"abcd", buffer, 4)); // no room for the NUL
  EXPECT_TRUE(CopyTextToBuffer(L"abc", buffer, 4));
  EXPECT_STREQ(L"abc", buffer);
  EXPECT_EQ("", WideToOemText(L""));
  EXPECT_EQ("abc", WideToOemText(L"abc"));
}

TEST(PathText, ProcessFolders) {
  EXPECT_EQ(L'\\', GetTempFolder().back());
  EXPECT_EQ(L'\\', WindowsFolder().back());
  EXPECT_EQ(L'\\', SystemFolder().back());
  EXPECT_EQ(L'\\', ExeFolder().back());
  EXPECT_NE(std::wstring::npos, GetParamStr(0).find(L".exe"));
  // An index past the last argument gives an empty text rather than an error.
  EXPECT_EQ(L"", GetParamStr(1000));
}

// DIR, then levels of at most 30 characters, to exactly LENGTH characters
// (no trailing backslash): the scratch folder's own length does not matter.
std::wstring FolderOfLength(const std::wstring& dir, size_t length) {
  std::wstring folder = dir;
  while (folder.size() < length) {
    // The last level takes what is left; none is left empty.
    size_t left = length - folder.size();
    // What is left includes the backslash, so 31 makes a last level of 30. With 32 left, a level
    // of 30 would leave room for a lone backslash; 32 - 3 = 29 is used instead, leaving 2 for a
    // final one-letter level. The length must therefore equal that of the folder or exceed it by
    // at least 2.
    size_t level = left <= 31 ? left - 1 : std::min<size_t>(30, left - 3);
    folder += L"\\" + std::wstring(level, L'l');
  }
  return folder;
}

// Windows names no temporary folder longer than this (without its backslash).
constexpr size_t kLongestTempFolder = MAX_PATH - 2;

TEST(PathText, TemporaryFolderIsCreatedWithEveryMissingLevel) {
  TScratchFolder dir;
  // Room for two levels below the scratch folder.
  ASSERT_LT(dir.Path().size() + 4, kLongestTempFolder) << "the scratch folder alone is too long: " << dir.Path().size();
  // With MAX_PATH at 260 this is 258 characters: the closing backslash and the terminating NUL
  // then fill the 260 exactly.
  const std::wstring longest = FolderOfLength(dir.Path(), kLongestTempFolder);
  ASSERT_EQ(longest.size(), kLongestTempFolder);
  struct Case {
    const char* name;
    std::wstring tmp, expected;
  } cases[] = {
      {"two missing levels", dir / L"a\\b", dir / L"a\\b\\"},
      {"with a trailing backslash", dir / L"c\\d\\e\\", dir / L"c\\d\\e\\"},
      {"the longest folder Windows names", longest, longest + L"\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScopedTmp tmp(c.tmp);
    EXPECT_EQ(c.expected, GetTempFolder());
    // Asked through the long form because the longest case lies right at the limit for ordinary
    // paths.
    EXPECT_TRUE(IsExistingFolder(LongPathForm(c.expected)));
    EXPECT_EQ(c.expected, EngineTempFolder());
  }
}

// One character more and Windows names none: the folder answer is empty and
// nothing is created; the engine's own files go to the start-up's fallback,
// never to the current folder.
TEST(PathText, TemporaryFolderOneCharacterTooLong) {
  TScratchFolder dir;
  ASSERT_LT(dir.Path().size() + 4, kLongestTempFolder) << "the scratch folder alone is too long: " << dir.Path().size();
  // The first level is named "x" so that the check below knows which folder would appear if any
  // level were created.
  const std::wstring tooLong = FolderOfLength(dir.Path() + L"\\x", kLongestTempFolder + 1);
  ASSERT_EQ(tooLong.size(), kLongestTempFolder + 1);
  TScopedTmp tmp(tooLong);
  EXPECT_EQ(L"", GetTempFolder());
  EXPECT_FALSE(IsExistingFolder(dir / L"x")) << "no level of the refused folder is made";
  EXPECT_EQ(L"C:\\", EngineTempFolder());
}

// A cut module path names an ancestor folder, and files looked up "beside the
// program" would come from there. Wine starts no program from a path longer
// than MAX_PATH, but it loads a library from one: the same loop reads both.
TEST(PathText, ModulePathOfAnyLength) {
  TScratchFolder dir;
  // 560 characters, more than twice MAX_PATH, so a buffer of MAX_PATH that is doubled just once to
  // 520 would still be too short.
  const std::wstring deep = FolderOfLength(dir.Path(), 2 * MAX_PATH + 40);
  ASSERT_TRUE(ForceDirectoriesLong(deep));
  const std::wstring library = deep + L"\\deep.dll";
  // Both paths need the long form, since the target is beyond what ordinary file calls accept. The
  // copy gives the loader a real library at that depth.
  ASSERT_TRUE(CopyFileW(LongPathForm(FolderOf(ThisExePath()) + L"vek_planted.dll").c_str(),
                        LongPathForm(library).c_str(), FALSE));
  HMODULE module = LoadLibraryW(LongPathForm(library).c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  // Read before FreeLibrary, because the module handle may name nothing once the library is
  // unloaded.
  std::wstring path = ModuleFilePath(module);
  FreeLibrary(module);
  // The library was loaded by its prefixed path, so the answer may carry the prefix. Searching
  // backward from position 0 matches only at the very start.
  if (path.rfind(kLongPathPrefix, 0) == 0) path.erase(0, wcslen(kLongPathPrefix));
  EXPECT_EQ(path, library);

  EXPECT_EQ(GetParamStr(0), ThisExePath());
  EXPECT_EQ(OwnModulePath(), ThisExePath());
}

// The x64 test build has no WOW64 answer of its own: the seam gives both.
TEST(PathText, SysWow64FolderThroughBitnessSeam) {
  // The binding is given the fake's address, so the fake is declared first and is destroyed last.
  TFakeBitness fake;
  TBitnessBinding bind(&fake);
  fake.wow64Folder = L"C:\\Windows\\SysWOW64";
  EXPECT_EQ(L"C:\\Windows\\SysWOW64", GetSysWow64Folder());
  fake.wow64Folder = L"";
  EXPECT_EQ(L"", GetSysWow64Folder());
  // An answer of 300 characters is longer than MAX_PATH and must give an empty text, not a cut
  // path that names another folder.
  fake.wow64Folder = std::wstring(300, L'x');
  EXPECT_EQ(L"", GetSysWow64Folder());
}

} // namespace

// Refused names fall into groups: separators and drive colons, dots alone, a final dot or space,
// wildcards and other reserved characters, control characters, and device names. Device names are
// refused in either case and with an extension, as "Aux.vek" shows, but only as a whole word:
// "console" passes.
TEST(SafeFileNames, NamesFromTheScriptData) {
  struct Case {
    const wchar_t* name;
    bool safe;
  } cases[] = {
      {L"{0B6F3E21-7A4C-4B9D-8E2F-5C6D7E8F9A0B}", true},
      {L"Welcome", true},
      {L"translations.English", true},
      {L"setup 2", true},
      {L"..\\victim", false},
      {L"../victim", false},
      {L"..", false},
      {L".", false},
      {L"", false},
      {L"a\\b", false},
      {L"C:", false},
      {L"C:victim", false},
      {L"\\\\server\\share", false},
      {L"name.", false},
      {L"name ", false},
      {L"a*b", false},
      {L"a?b", false},
      {L"a\"b", false},
      {L"a<b>", false},
      {L"a|b", false},
      {L"tab\there", false},
      {L"NUL", false},
      {L"com1", false},
      {L"Aux.vek", false},
      {L"lpt9 .txt", false},
      {L"console", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check and the join run on the same row so that they can't disagree: a name the check
    // refuses must make the join throw, and an accepted one is joined unaltered.
    EXPECT_EQ(IsSafeFileNamePart(c.name), c.safe);
    if (c.safe) {
      EXPECT_EQ(JoinSafeFileName(L"C:\\t\\", c.name, L".vek"), std::wstring(L"C:\\t\\") + c.name + L".vek");
    } else {
      try {
        JoinSafeFileName(L"C:\\t\\", c.name, L".vek");
        // Reached only when the join returns instead of throwing.
        ADD_FAILURE() << "joined";
      } catch (const EUnsafeFileName& e) {
        // The message must quote the refused name, so that the reader can tell which entry caused
        // it.
        EXPECT_NE(e.Message().find(L"\"" + std::wstring(c.name) + L"\""), std::wstring::npos);
      }
    }
  }
}

// Each part between separators is judged like a single name, so "nul" is refused even in the
// middle. Empty parts are allowed inside or at the end, but a leading backslash is refused because
// it would mean the root of the drive.
TEST(SafeFileNames, RelativePathsStayInsideTheFolder) {
  struct Case {
    const wchar_t* relative;
    bool safe;
  } cases[] = {
      {L"OFFLINE\\plugin.dll", true}, {L"a/b\\c.dll", true},   {L"OFFLINE\\\\x.dll", true},
      {L"OFFLINE\\", true},           {L"..\\x.dll", false},   {L"OFFLINE\\..\\..\\x", false},
      {L"\\x.dll", false},            {L"C:\\x.dll", false},   {L"sub\\nul\\x", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    // Accepted text is appended as it stands: "a/b\c.dll" keeps its forward slash and a doubled
    // backslash stays doubled.
    if (c.safe)
      EXPECT_EQ(JoinSafeRelativePath(L"C:\\m\\", c.relative), std::wstring(L"C:\\m\\") + c.relative);
    else
      EXPECT_THROW(JoinSafeRelativePath(L"C:\\m\\", c.relative), EUnsafeFileName);
  }
}
