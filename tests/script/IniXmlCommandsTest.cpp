/*
 * Runs the INI and XML script commands on real files in scratch folders and checks the variable or
 * the file they leave behind. Reads go through RunFileCases, which writes the content, puts the
 * path in place of FILE, runs one line and looks at a variable. Edits go through RunEditCases,
 * which may run several lines on one file and compares its whole text. Tests that need a special
 * encoding, length, name or an existing empty file write it themselves. Table rows do not share
 * files, since each gets its own scratch folder.
 */
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "fakes/TestProcess.h"

namespace {

// Tells a variable that was never set from one set to empty text. The rows depend on the
// difference: a missing XML file leaves V empty, while a broken one must leave it undefined.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

// Converts in two calls: the first, without an output buffer, returns the byte count, the second
// fills a string of that size. The length is passed explicitly, so no terminating null is counted.
// For empty text both calls fail with 0 and the result is empty.
std::string Utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// One file content, one script line run against it (FILE stands for the
// file's path), and what a variable or the file holds afterwards.
struct TFileCase {
  const char* name;
  std::string content; // empty: the file does not exist
  std::wstring line;
  // The bare name to look up after the run, even where the script line writes it as $V$.
  std::wstring variable;
  std::wstring expected;
};

// Searches on behind the inserted path, so a path that itself contains FILE is not replaced again
// and the loop ends. The match is case-sensitive and not bound to whole words: "INI File" stays as
// it is, but capital FILE in any other argument would be replaced too.
std::wstring WithPath(std::wstring line, const std::wstring& path) {
  for (size_t at = line.find(L"FILE"); at != std::wstring::npos; at = line.find(L"FILE", at + path.size()))
    line.replace(at, 4, path);
  return line;
}

// The ASSERTs leave this function when a file cannot be written or a run ends abnormally, which
// skips the remaining rows. A wrong value is only an EXPECT, so the next row still runs.
void RunFileCases(const std::vector<TFileCase>& cases, const wchar_t* fileName) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchFolder dir;
    const std::wstring path = dir / fileName;
    if (!c.content.empty()) {
      ASSERT_TRUE(WriteTextFile(path, c.content));
    }
    // A normal exit is demanded for missing and broken files too: the command reports them through
    // the variable and does not end the run.
    ASSERT_EQ(RunTestScript({WithPath(c.line, path)}), kExitNormal);
    // Rows that expect <undefined> follow rows that set V, so they also depend on a run starting
    // without the variables of the one before.
    EXPECT_EQ(Var(c.variable), c.expected);
  }
}

// Two b elements with a c between them, and only the first b has an id. This shows the order of
// results, the attribute filter and matches that are not neighbours in one document.
const std::string kTwoItems = "<a><b id=\"1\">first</b><c/><b>second</b></a>";

} // namespace

// Name stands in both sections with different values, so a lookup that ignored the section would
// show. The Windows profile functions answer a null key or section with a list of names; the two
// rows with an empty argument pin that the command gives empty text instead.
TEST(IniXmlCommands, GetIniFileSettings) {
  const std::string ini = "[Main]\r\nName=plain value\r\nEmpty=\r\n[Other]\r\nName=other\r\n";
  RunFileCases(
      {
          {"plain value", ini, L"Get INI File Settings|V|FILE|Main|Name", L"V", L"plain value"},
          {"sections apart", ini, L"Get INI File Settings|V|FILE|Other|Name", L"V", L"other"},
          {"missing key", ini, L"Get INI File Settings|V|FILE|Main|Nope", L"V", L""},
          {"empty key asks nothing", ini, L"Get INI File Settings|V|FILE|Main|", L"V", L""},
          {"empty section asks nothing", ini, L"Get INI File Settings|V|FILE||Name", L"V", L""},
          {"missing file", "", L"Get INI File Settings|$V$|FILE|Main|Name", L"V", L""},
      },
      L"set.ini");
}

TEST(IniXmlCommands, IniValuesLongerThanTheFirstBufferAreReadWhole) {
  // The lengths lie just below, at and just above 26000, where a cut or a lost last character
  // would show, and then at 70000, which a single doubling to 52000 would still not hold.
  for (size_t length : {25999u, 26000u, 26001u, 70000u}) {
    SCOPED_TRACE(length);
    TScratchFolder dir;
    std::string value(length, 'x');
    // The last character differs from the others, so a value of the right length with a wrong end
    // fails as well.
    value.back() = 'E';
    ASSERT_TRUE(WriteTextFile(dir / L"long.ini", "[S]\r\nK=" + value + "\r\n"));
    ASSERT_EQ(RunTestScript({L"Get INI File Settings|V|" + (dir / L"long.ini") + L"|S|K"}), kExitNormal);
    EXPECT_EQ(GetVariable(L"V"), std::wstring(value.begin(), value.end()));
  }
}

TEST(IniXmlCommands, IniFileInUtf16KeepsNonAsciiValues) {
  TScratchFolder dir;
  // The byte order mark comes first because the profile functions recognise a UTF-16 file by it.
  // The bracket after \xFEFF also ends the hex escape, which would swallow a following hex digit.
  const std::wstring text = L"\xFEFF[S]\r\nK=caf\u00E9 \u65E5\u672C\r\n";
  // Copies the wide text as raw bytes, two for each wchar_t on Windows, so the file really holds
  // UTF-16 and nothing is converted on the way.
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  ASSERT_TRUE(WriteTextFile(dir / L"wide.ini", bytes));
  ASSERT_EQ(RunTestScript({L"Get INI File Settings|V|" + (dir / L"wide.ini") + L"|S|K"}), kExitNormal);
  EXPECT_EQ(GetVariable(L"V"), L"caf\u00E9 \u65E5\u672C");
}

// An empty last argument asks for the texts of the matching elements, a name for that attribute's
// values. The last level collects all matches, last first, but a level above it is followed only
// into its first match: with two m elements, a\m\b gives 1 and not 2. The root name ignores case,
// the names below it do not.
TEST(IniXmlCommands, GetXmlFileSettings) {
  RunFileCases(
      {
          {"all texts, last first", kTwoItems, L"Get XML File Settings|V|FILE|a\\b|", L"V", L"second$NEWLINE$first"},
          {"only nodes with the attribute", kTwoItems, L"Get XML File Settings|V|FILE|a\\b|id", L"V", L"1"},
          {"root alone", "<a>top</a>", L"Get XML File Settings|V|FILE|a|", L"V", L"top"},
          {"root name in another case", kTwoItems, L"Get XML File Settings|V|FILE|A\\b|id", L"V", L"1"},
          {"other root", kTwoItems, L"Get XML File Settings|V|FILE|x\\b|", L"V", L""},
          {"names below the root keep their case", kTwoItems, L"Get XML File Settings|V|FILE|a\\B|", L"V", L""},
          {"middle level from the first match", "<a><m><b>1</b></m><m><b>2</b></m></a>",
           L"Get XML File Settings|V|FILE|a\\m\\b|", L"V", L"1"},
          {"missing middle level", kTwoItems, L"Get XML File Settings|V|FILE|a\\x\\b|", L"V", L""},
          {"line ends as markers", "<a><b>one\r\ntwo\nthree</b></a>", L"Get XML File Settings|V|FILE|a\\b|", L"V",
           L"one$NEWLINE$two$NEWLINE$three"},
          {"text of nested elements", "<a><b>x<i>y</i>z</b></a>", L"Get XML File Settings|V|FILE|a\\b|", L"V", L"xyz"},
          {"missing file", "", L"Get XML File Settings|V|FILE|a\\b|", L"V", L""},
          {"broken file writes nothing", "<a><b>", L"Get XML File Settings|V|FILE|a\\b|", L"V", L"<undefined>"},
      },
      L"s.xml");
}

// The last argument picks what each selected node yields: 0 its markup, 1 its name, 2 its value, 3
// its text. An unknown kind such as 9 still yields an empty entry per node, so three i nodes leave
// two separators. Paths start at the root element, which is why g/i works without naming r.
TEST(IniXmlCommands, EvaluateXPathQuery) {
  // A plus sign chains queries: g[@n='two'] selects the second g, and i is then looked up below
  // it, giving c. If an earlier part finds nothing, V stays undefined; if the last part finds
  // nothing, V is set to empty.
  const std::string doc = "<r><g n=\"one\"><i k=\"1\">a</i><i k=\"2\">b</i></g><g n=\"two\"><i k=\"3\">c</i></g></r>";
  RunFileCases(
      {
          {"texts in document order", doc, L"Evaluate XPath Query|FILE|g/i|V|3", L"V", L"a$NEWLINE$b$NEWLINE$c"},
          {"names", doc, L"Evaluate XPath Query|FILE|g[1]/i|V|1", L"V", L"i$NEWLINE$i"},
          {"attribute values", doc, L"Evaluate XPath Query|FILE|g/i/@k|V|2", L"V", L"1$NEWLINE$2$NEWLINE$3"},
          {"element has no value", doc, L"Evaluate XPath Query|FILE|g[2]/i|V|2", L"V", L""},
          {"xml text", doc, L"Evaluate XPath Query|FILE|g[2]|V|0", L"V", L"<g n=\"two\"><i k=\"3\">c</i></g>"},
          {"second part from the first node of the first", doc,
           L"Evaluate XPath Query|FILE|g[@n='two'] + i|V|3", L"V", L"c"},
          {"last part selects nothing", doc, L"Evaluate XPath Query|FILE|g/x|V|3", L"V", L""},
          {"earlier part selects nothing", doc, L"Evaluate XPath Query|FILE|x+i|V|3", L"V", L"<undefined>"},
          {"bad query writes nothing", doc, L"Evaluate XPath Query|FILE|g[|V|3", L"V", L"<undefined>"},
          {"unknown output kind", doc, L"Evaluate XPath Query|FILE|g/i|V|9", L"V", L"$NEWLINE$$NEWLINE$"},
          {"missing file", "", L"Evaluate XPath Query|FILE|g|V|3", L"V", L""},
      },
      L"q.xml");
}

namespace {

// A row for the edit tests. Its lines run in one script on the same file, so a row can check what
// a second edit makes of the first one's result.
struct TEditCase {
  const char* name;
  std::string before; // empty: no file
  std::vector<std::wstring> lines;
  std::string after; // empty: no file
};

// Since empty text means "no file" on both sides, a row can neither start from nor expect an
// existing empty file. The comparison covers the whole text, so line ends and indentation count.
void RunEditCases(const std::vector<TEditCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchFolder dir;
    const std::wstring path = dir / L"e.xml";
    if (!c.before.empty()) {
      ASSERT_TRUE(WriteTextFile(path, c.before));
    }
    std::vector<std::wstring> lines;
    for (const auto& line : c.lines) lines.push_back(WithPath(line, path));
    ASSERT_EQ(RunTestScript(lines), kExitNormal);
    if (c.after.empty()) {
      EXPECT_FALSE(PathExists(path));
    } else {
      EXPECT_EQ(ReadTextFile(path), c.after);
    }
  }
}

// Edit XML File: file, encoding, format, path, text, attributes, operation, all, whitespace, backup.
std::wstring Edit(const std::wstring& format, const std::wstring& path, const std::wstring& text,
                  const std::wstring& attributes, int op, bool all, bool keepWhitespace = false) {
  // FILE is left for WithPath to replace, and the encoding and backup arguments are fixed. In the
  // rows, op 0 sets, 1 modifies, 2 adds, 3 deletes and 4 removes attributes; format 0 writes as
  // stored, 1 flat and 2 indented. Arguments are joined unescaped, so none may contain a bar.
  return L"Edit XML File|FILE|UTF-8|" + format + L"|" + path + L"|" + text + L"|" + attributes + L"|" +
         std::to_wstring(op) + L"|" + (all ? L"TRUE" : L"FALSE") + L"|" + (keepWhitespace ? L"TRUE" : L"FALSE") +
         L"|FALSE";
}

} // namespace

// Attributes are quoted name,value pairs: "k,z" sets k to z, and "k," names k for removal. Set
// creates a missing file, path or attribute, while modify touches only what exists. An empty text
// leaves the old text in place. Delete compares the text and the attributes including their
// number, so "k,x" does not match an element that also has j.
TEST(IniXmlCommands, EditXmlFile) {
  // The first and third b are equal and the middle one differs, so the order left after a delete
  // tells whether the first or the last match went.
  const std::string three = "<r><b k=\"x\">t</b><b k=\"y\">t</b><b k=\"x\">t</b></r>";
  // For an add, the "all" switch means "unless it is there already": the second of two equal adds
  // leaves the single b alone, while an add without the switch appends another b next to an equal
  // one.
  RunEditCases({
      {"set on a missing file builds the path", "", {Edit(L"1", L"root\\settings\\value", L"v", L"", 0, false)},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><settings><value>v</value></settings></root>"},
      {"indented output", "", {Edit(L"2", L"root\\settings\\value", L"v", L"\"k,1\"", 0, false)},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <settings>\n    <value k=\"1\">v</value>\n  "
       "</settings>\n</root>\n"},
      {"modify on a missing file writes nothing", "", {Edit(L"1", L"r\\b", L"v", L"", 1, false)}, ""},
      {"set changes the last match only", three, {Edit(L"0", L"r\\b", L"", L"\"k,z\"", 0, false)},
       "<r><b k=\"x\">t</b><b k=\"y\">t</b><b k=\"z\">t</b></r>"},
      {"set with all changes every match", three, {Edit(L"0", L"r\\b", L"u", L"", 0, true)},
       "<r><b k=\"x\">u</b><b k=\"y\">u</b><b k=\"x\">u</b></r>"},
      {"modify leaves missing attributes out", "<r><b/></r>", {Edit(L"0", L"r\\b", L"", L"\"k,1\"", 1, false)},
       "<r><b/></r>"},
      {"add twice with all adds once", "<r/>",
       {Edit(L"0", L"r\\b", L"t", L"\"k,1\"", 2, true), Edit(L"0", L"r\\b", L"t", L"\"k,1\"", 2, true)},
       "<r><b k=\"1\">t</b></r>"},
      {"add without all adds again", "<r><b>t</b></r>", {Edit(L"0", L"r\\b", L"t", L"", 2, false)},
       "<r><b>t</b><b>t</b></r>"},
      {"delete removes the last match only", three, {Edit(L"0", L"r\\b", L"t", L"\"k,x\"", 3, false)},
       "<r><b k=\"x\">t</b><b k=\"y\">t</b></r>"},
      {"delete with all removes every match", three, {Edit(L"0", L"r\\b", L"t", L"\"k,x\"", 3, true)},
       "<r><b k=\"y\">t</b></r>"},
      {"delete needs the same number of attributes", "<r><b k=\"x\" j=\"1\">t</b></r>",
       {Edit(L"0", L"r\\b", L"t", L"\"k,x\"", 3, false)}, "<r><b k=\"x\" j=\"1\">t</b></r>"},
      {"remove named attributes", "<r><b k=\"x\" j=\"1\">t</b></r>", {Edit(L"0", L"r\\b", L"", L"\"k,\"", 4, false)},
       "<r><b j=\"1\">t</b></r>"},
      {"remove all attributes", "<r><b k=\"x\" j=\"1\">t</b></r>", {Edit(L"0", L"r\\b", L"", L"", 4, false)},
       "<r><b>t</b></r>"},
      {"delete the root", "<?xml version=\"1.0\"?><r><b/></r>", {Edit(L"0", L"r", L"", L"", 3, false)},
       "<?xml version=\"1.0\"?>"},
      {"root in another case is kept", "<Root><keep/></Root>", {Edit(L"0", L"root\\b", L"v", L"", 0, false)},
       "<Root><keep/><b>v</b></Root>"},
      {"text with child elements keeps them", "<r><b>old<i/></b></r>", {Edit(L"0", L"r\\b", L"new", L"", 0, false)},
       "<r><b>new<i/></b></r>"},
  });
}

// Format 2 would indent the file on saving, so saving must be skipped both when the edit finds no
// target and when the target already holds the wanted values, as with text t and k=1 here.
TEST(IniXmlCommands, EditThatChangesNothingLeavesTheFileAlone) {
  // Layout and line ends that any rewrite would change.
  const std::string layout = "<r>\r\n    <a k=\"1\">t</a>\r\n\r\n</r>\r\n";
  RunEditCases({
      {"missing middle level", layout, {Edit(L"2", L"r\\x\\a", L"v", L"", 1, false)}, layout},
      {"other root for modify", layout, {Edit(L"2", L"q\\a", L"v", L"", 1, false)}, layout},
      {"same value again", layout, {Edit(L"2", L"r\\a", L"t", L"\"k,1\"", 0, false)}, layout},
      {"nothing to delete", layout, {Edit(L"2", L"r\\a", L"other", L"", 3, false)}, layout},
  });
}

// With whitespace kept, only the attribute value may change; the line ends and the comment outside
// the root must survive too. With it dropped and flat output, the same edit joins everything into
// one line.
TEST(IniXmlCommands, EditKeepsWhitespaceWhenAsked) {
  const std::string layout = "<r>\r\n    <a k=\"1\">t</a>\r\n</r>";
  RunEditCases({
      {"as stored, whitespace kept", layout, {Edit(L"0", L"r\\a", L"", L"\"k,2\"", 0, false, true)},
       "<r>\r\n    <a k=\"2\">t</a>\r\n</r>"},
      {"layout around the root kept", "<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n" + layout + "\r\n",
       {Edit(L"0", L"r\\a", L"", L"\"k,2\"", 0, false, true)},
       "<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<r>\r\n    <a k=\"2\">t</a>\r\n</r>\r\n"},
      {"flat, whitespace dropped", layout, {Edit(L"1", L"r\\a", L"", L"\"k,2\"", 0, false, false)},
       "<r><a k=\"2\">t</a></r>"},
  });
}

// Writes its files without the table helpers, because one row needs a file that exists and is
// empty. Content beside or after the single root element counts as broken too.
TEST(IniXmlCommands, BrokenXmlFailsVisiblyAndStaysByteIdentical) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"unclosed element", "<r><a k=\"1\">t</r>"},
      {"empty file", std::string()},
      {"text only", "not xml at all"},
      {"two top-level elements", "<r/><r/>"},
      {"text beside the element", "<r/>tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchFolder dir;
    const std::wstring path = dir / L"broken.xml";
    ASSERT_TRUE(WriteTextFile(path, c.content));
    // All four combinations work on the same file in turn, so each relies on the previous attempt
    // having left it unchanged.
    for (bool keepWhitespace : {false, true})
    for (int op : {0, 2}) {
      // Empties LASTERROR within the same script, so the file name found in it afterwards comes
      // from this edit. The failure is reported there and the run still ends normally.
      ASSERT_EQ(RunTestScript({L"Set Variable|LASTERROR|",
                               WithPath(Edit(L"2", L"r\\a", L"v", L"", op, false, keepWhitespace), path)}),
                kExitNormal);
      EXPECT_EQ(ReadTextFile(path), c.content);
      EXPECT_NE(GetVariable(L"LASTERROR").find(L"broken.xml"), std::wstring::npos) << GetVariable(L"LASTERROR");
      // A failed edit must not leave a file with this suffix beside the target.
      EXPECT_FALSE(PathExists(path + L".vek-new"));
    }
  }
}

// Each edit saves the file as it was before that edit, so backup n holds the result of edit n:
// number 0 the original, number 2 the value 2, and the file itself the value 3.
TEST(IniXmlCommands, BackupsAreNumberedFromZero) {
  TScratchFolder dir;
  const std::wstring path = dir / L"b.xml";
  ASSERT_TRUE(WriteTextFile(path, "<r/>"));
  std::vector<std::wstring> lines;
  // The line is spelled out because Edit fixes the backup switch at FALSE.
  for (const wchar_t* value : {L"1", L"2", L"3"})
    lines.push_back(L"Edit XML File|" + path + L"|UTF-8|1|r\\v|" + value + L"||0|FALSE|FALSE|TRUE");
  ASSERT_EQ(RunTestScript(lines), kExitNormal);
  // The blank before the number is part of the file name.
  EXPECT_EQ(ReadTextFile(path + L".backup. 0"), "<r/>");
  EXPECT_EQ(ReadTextFile(path + L".backup. 1"), "<r><v>1</v></r>");
  EXPECT_EQ(ReadTextFile(path + L".backup. 2"), "<r><v>2</v></r>");
  EXPECT_FALSE(PathExists(path + L".backup. 3"));
  EXPECT_EQ(ReadTextFile(path), "<r><v>3</v></r>");
}

// The encoding argument is empty, so the file's own encoding must be kept: the byte order mark and
// the declaration stay, and the new character is stored as UTF-16.
TEST(IniXmlCommands, EditKeepsTheFileEncoding) {
  TScratchFolder dir;
  const std::wstring path = dir / L"u.xml";
  const std::wstring before = L"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><a>\u00E9</a></r>";
  ASSERT_TRUE(WriteTextFile(path, std::string(reinterpret_cast<const char*>(before.data()), before.size() * 2)));
  ASSERT_EQ(RunTestScript({L"Edit XML File|" + path + L"||0|r\\a|\u65E5||0|FALSE|FALSE|FALSE"}), kExitNormal);
  const std::wstring after = L"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><a>\u65E5</a></r>";
  // Compares raw bytes, so a file saved in another encoding fails even if it would parse to the
  // same text.
  EXPECT_EQ(ReadTextFile(path), std::string(reinterpret_cast<const char*>(after.data()), after.size() * 2));

  // Without a byte order mark or a declaration, XML is read as UTF-8, so the two bytes of this
  // letter must come back as one character.
  ASSERT_TRUE(WriteTextFile(path, Utf8(L"<r><a>\u00E9</a></r>")));
  ASSERT_EQ(RunTestScript({L"Get XML File Settings|V|" + path + L"|r\\a|"}), kExitNormal);
  EXPECT_EQ(GetVariable(L"V"), L"\u00E9");
}
