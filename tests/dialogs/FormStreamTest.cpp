// Dialog form files. The fixtures under fixtures/ were made from their text
// forms by Free Pascal's ObjectTextToBinary (regenerate.sh), not by our writer.
#include "dialogs/FormStream.h"

#include <gtest/gtest.h>

#include "DialogFixtures.h"
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Reads form streams into a tree of objects, queries and changes properties as text, and writes
// the tree back to bytes. Most checks compare bytes, because several encodings share one text and
// only the bytes show that the value kind was kept. Small streams are put together by hand from
// helpers that wrap a value, nest a structure or add a resource header, while whole forms come
// from fixture files. The damage tests then require that bad input ends in EFormStreamError and in
// no other exception.
std::string Fixture(const std::wstring& name) {
  std::ifstream file(std::filesystem::path(DialogFixturePath(name)), std::ios::binary);
  EXPECT_TRUE(file.good()) << "missing fixture";
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Takes ints so that characters and values above 0x7F can stand in one braced list; a list of char
// would reject 0x80 as a narrowing conversion. Each value keeps its low 8 bits.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A form of class TB named A with one property P holding the given value bytes.
std::string OneProperty(const std::string& value) {
  // The signature takes 4 bytes, the class name 3, the object name 2 and the property name 2, so
  // the value's kind byte is at offset 11 and its data starts at 12. The damage tests expect these
  // offsets in messages. The two closing zeros end the property list and the child list.
  return std::string("TPF0") + Bytes({2, 'T', 'B', 1, 'A', 1, 'P'}) + value + Bytes({0, 0});
}

// 265 characters long, more than the 255 a one-byte length can count. The stream therefore holds
// it as LString, which TreeShape checks, so shortening the text would lose that case.
const std::wstring kLongLine =
    L"This is a legal agreement between you and the vendor. Read it carefully before you install, copy or "
    L"otherwise use the software. By installing the software you agree to be bound by the terms of this "
    L"agreement. If you do not agree, do not install or use the software.";

// Keeps the original bytes beside the tree so that a test can compare a rewritten stream with its
// source. GoogleTest builds a new fixture object for each test, so properties set in one test do
// not reach the next.
class WizardPage : public ::testing::Test {
protected:
  void SetUp() override {
    bytes = Fixture(L"Welcome.dfm");
    root = ReadFormStream(bytes);
  }
  std::string bytes;
  TFormObject root;
};

TEST_F(WizardPage, PropertyTexts) {
  EXPECT_EQ(root.ClassName, L"TPoolTemplate");
  EXPECT_EQ(root.Name, L"PoolTemplate");
  struct Case {
    const wchar_t* component;
    const wchar_t* property;
    std::wstring expected;
  };
  // Names are matched without regard to case, as the pooltemplate and EDIT1 rows show, and the
  // form itself is found under its own name like a component. A string list reads as its lines
  // joined by CR LF with none after the last, under either Items or Items.Strings.
  const Case cases[] = {
      {L"PoolTemplate", L"Left", L"-8"},
      {L"PoolTemplate", L"Top", L"120"},
      {L"PoolTemplate", L"Caption",
       L"Willkommen \u2013 \u00DCbersicht \u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430 \u5B89\u88C5"},
      {L"pooltemplate", L"borderstyle", L"bsDialog"},
      {L"PoolTemplate", L"Font.Height", L"-11"},
      {L"PoolTemplate", L"Font.Name", L"Tahoma"},
      {L"PoolTemplate", L"Font.Style", L"[]"},
      {L"PoolTemplate", L"GlassFrame.Enabled", L"True"},
      {L"PoolTemplate", L"GlassFrame.Top", L"48"},
      {L"PoolTemplate", L"OldCreateOrder", L"False"},
      {L"PoolTemplate", L"OnCreate", L"FormCreate"},
      {L"Label1", L"Anchors", L"[akLeft,akTop,akRight]"},
      {L"Label1", L"Font.Style", L"[fsBold,fsItalic]"},
      {L"Label1", L"Font.Color", L"8404992"},
      {L"Label1", L"Caption", L"Welcome to the [ProductName] Setup Wizard"},
      {L"Edit1", L"Hint", L"TARGETDIR"},
      {L"Edit1", L"Tag", L"2"},
      {L"Edit1", L"TabOrder", L"0"},
      {L"Edit1", L"MaxLength", L"2147483647"},
      {L"Edit1", L"Text", L"C:\\Program Files\\Vendor\\Tool"},
      {L"EDIT1", L"OnChange", L"Edit1Change"},
      {L"Button1", L"OnClick", L"Button1Click"},
      {L"Button1", L"Caption", L"&Browse..."},
      {L"CheckBox1", L"Checked", L"True"},
      {L"CheckBox1", L"State", L"cbChecked"},
      {L"ComboBox1", L"Items", L"Typical\r\nComplete\r\nCustom"},
      {L"ComboBox1", L"Items.Strings", L"Typical\r\nComplete\r\nCustom"},
      {L"ComboBox1", L"ItemIndex", L"0"},
      {L"Memo1", L"Lines", L"END USER LICENSE AGREEMENT\r\n\r\n" + kLongLine + L"\r\nCaf\u00E9 \u20AC5"},
      {L"Image1", L"Picture.Data",
       L"07544269746D61703E000000424D3E000000000000003E000000280000000100"
       L"0000010000000100010000000000000000000000000000000000000000000000"
       L"0000FFFFFF0080000000"},
      {L"Flash1", L"FrameRate", L"12.5"},
      {L"Flash1", L"Zoom", L"-0.000125"},
      {L"Flash1", L"Scale", L"1E20"},
      // Components inside the panel.
      {L"NextButton", L"Default", L"True"},
      {L"BackButton", L"Enabled", L"False"},
      {L"CancelButton", L"HelpContext", L"100000"},
      {L"CancelButton", L"HelpKeyword", L""},
      // Collections have no text form; absent components and properties read empty.
      {L"ShellList1", L"Columns", L""},
      {L"Nope", L"Caption", L""},
      {L"Edit1", L"Nope", L""},
      {L"", L"Caption", L""},
      {L"Edit1", L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetFormProperty(root, c.component, c.property), c.expected) << c.component << L"." << c.property;
}

TEST_F(WizardPage, TreeShape) {
  // Counts direct children only; the four buttons on the panel belong to the panel's own list.
  ASSERT_EQ(root.Children.size(), 10u);
  const TFormObject* panel = FindFormComponent(root, L"panel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->ClassName, L"TPanel");
  ASSERT_EQ(panel->Children.size(), 4u);
  EXPECT_EQ(panel->Children[3].Name, L"CancelButton");
  // Compares addresses: the search goes down into nested components and returns a pointer into the
  // tree, not to a copy. Such a pointer is valid only as long as the tree lives and its child
  // vectors do not reallocate.
  EXPECT_EQ(FindFormComponent(root, L"CancelButton"), &panel->Children[3]);
  // Properties keep their stream order and dotted names.
  EXPECT_EQ(root.Properties[7].Name, L"Font.Charset");
  EXPECT_EQ(root.Properties[7].Value.Kind, TFormValueKind::Ident);

  const TFormProperty* columns = FindFormProperty(*FindFormComponent(root, L"ShellList1"), L"Columns");
  ASSERT_NE(columns, nullptr);
  ASSERT_EQ(columns->Value.Kind, TFormValueKind::Collection);
  ASSERT_EQ(columns->Value.CollectionItems.size(), 2u);
  const auto& second = columns->Value.CollectionItems[1].Properties;
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].Name, L"Caption");
  EXPECT_EQ(FormValueText(second[1].Value), L"-1");

  const TFormProperty* lines = FindFormProperty(*FindFormComponent(root, L"Memo1"), L"Lines");
  // The empty second line counts as an item. The kinds differ within one list: the third line is
  // too long for a short string, and the fourth has characters outside ASCII.
  ASSERT_EQ(lines->Value.Items.size(), 4u);
  EXPECT_EQ(lines->Value.Items[2].Kind, TFormValueKind::LString);
  EXPECT_EQ(lines->Value.Items[3].Kind, TFormValueKind::WString);
}

TEST(FormStreamRoundTrip, FreePascalStreamsAreRewrittenByteForByte) {
  for (const wchar_t* name : {L"Welcome.dfm", L"Frames.dfm"}) {
    std::string bytes = Fixture(name);
    // A fixture that cannot be opened gives an empty string, and the reader throws on that.
    // Stopping here reports the cause instead of a stray exception.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(WriteFormStream(ReadFormStream(bytes)), bytes) << name;
  }
}

TEST(FormStreamRoundTrip, ResourceHeadersAreSkipped) {
  const std::string bare = Fixture(L"Welcome.dfm");
  for (const wchar_t* name : {L"WelcomeRes.dfm", L"WelcomeRes16.dfm"}) {
    std::wstring resourceName;
    TFormObject root = ReadFormStream(Fixture(name), &resourceName);
    EXPECT_EQ(resourceName, L"TPOOLTEMPLATE") << name;
    // The header is not part of the tree, so writing the tree gives the bare stream whether the
    // source had a 32-bit or a 16-bit resource header.
    EXPECT_EQ(WriteFormStream(root), bare) << name;
  }
  const std::string wrapped = Fixture(L"WelcomeRes.dfm");
  EXPECT_EQ(WriteFormResource(ReadFormStream(bare), L"TPOOLTEMPLATE"), wrapped);
  // Other resources before the form (here a 2-byte RT_ICON, padded) are stepped over.
  std::string icon = Bytes({2, 0, 0, 0, 32, 0, 0, 0, 0xFF, 0xFF, 3, 0, 0xFF, 0xFF, 1, 0}) + std::string(16, '\0') +
                     Bytes({0xAA, 0xBB, 0, 0});
  // A 32-bit resource file starts with an empty 32-byte entry, so the icon goes in right behind it
  // and before the form. Its 32-byte header and 2 data bytes make 34, and the padding to 36 keeps
  // the next entry on a 4-byte boundary. If the reader stepped by the bare data size, it would
  // look for the next header 2 bytes early.
  std::string withIcon = wrapped.substr(0, 32) + icon + wrapped.substr(32);
  EXPECT_EQ(WriteFormStream(ReadFormStream(withIcon)), bare);
  EXPECT_EQ(GetFormProperty(ReadFormFile(DialogFixturePath(L"WelcomeRes.dfm")), L"Edit1", L"Hint"), L"TARGETDIR");
}

TEST(FormStreamRoundTrip, FlagsChildPositionsAndOddValues) {
  TFormObject root = ReadFormStream(Fixture(L"Frames.dfm"));
  const TFormObject* frame = FindFormComponent(root, L"Frame1");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Flags, kFormFlagInline);
  const TFormObject* edit = FindFormComponent(root, L"Edit1");
  ASSERT_NE(edit, nullptr);
  // Both flags are held in one value, and the child position is read only because its flag is set.
  // The position is kept as a value with its own kind, so it can be written back in the same
  // width.
  EXPECT_EQ(edit->Flags, kFormFlagInherited | kFormFlagChildPos);
  EXPECT_EQ(edit->ChildPos.Integer, 3);
  EXPECT_EQ(GetFormProperty(root, L"Edit1", L"Text"), L"inherited");
  EXPECT_EQ(GetFormProperty(root, L"Label9", L"Caption"), L"deep");
  EXPECT_EQ(GetFormProperty(root, L"PoolTemplate", L"Huge"), L"10000000000");
  EXPECT_EQ(GetFormProperty(root, L"PoolTemplate", L"Small"), L"-100000");
  EXPECT_EQ(GetFormProperty(root, L"PoolTemplate", L"Mixed"), L"1\r\ntwo\r\nTrue");
  // A nil value and an absent property both read as empty text; only looking up the property
  // itself tells them apart.
  EXPECT_EQ(FindFormProperty(root, L"Reference")->Value.Kind, TFormValueKind::Nil);
  EXPECT_EQ(GetFormProperty(root, L"PoolTemplate", L"Reference"), L"");
}

// Value kinds that the text-form converter never emits, built by hand.
TEST(FormStreamValues, EveryKindReadsToTextAndWritesBack) {
  struct Case {
    const char* label;
    std::string value;
    std::wstring text;
  };
  // Currency is a 64-bit integer in units of 1/10000, so 125000 reads as 12.5 and -1 as -0.0001.
  // Floating-point values print the shortest digits of their own width: the single reads 0.1 and
  // not the longer decimal it has as a double. In the ANSI string byte 0x80 becomes the euro sign
  // as in Windows-1252, while 0x81, which has no character there, becomes U+0081.
  const Case cases[] = {
      {"int8", Bytes({2, 0x80}), L"-128"},
      {"int16", Bytes({3, 0x00, 0x80}), L"-32768"},
      {"int32", Bytes({4, 0xFF, 0xFF, 0xFF, 0x7F}), L"2147483647"},
      {"int64", Bytes({19, 0x00, 0x0E, 0xFA, 0xD5, 0xFE, 0xFF, 0xFF, 0xFF}), L"-5000000000"},
      {"extended 0.1", Bytes({5, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}), L"0.1"},
      {"extended 0", Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), L"0"},
      {"single 0.1", Bytes({15, 0xCD, 0xCC, 0xCC, 0x3D}), L"0.1"},
      {"double 1e-5", Bytes({21, 0xF1, 0x68, 0xE3, 0x88, 0xB5, 0xF8, 0xE4, 0x3E}), L"1E-5"},
      {"double 123456.75", Bytes({21, 0, 0, 0, 0, 0x0C, 0x24, 0xFE, 0x40}), L"123456.75"},
      {"date", Bytes({17, 0, 0, 0, 0, 0x10, 0xF9, 0xE5, 0x40}), L"45000.5"},
      {"currency", Bytes({16, 0x48, 0xE8, 0x01, 0, 0, 0, 0, 0}), L"12.5"},
      {"negative currency", Bytes({16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), L"-0.0001"},
      {"ansi string", Bytes({6, 3, 'a', 0x80, 0x81}), L"a\u20AC\u0081"},
      {"long string", Bytes({12, 2, 0, 0, 0, 'h', 'i'}), L"hi"},
      {"utf-8 string", Bytes({20, 5, 0, 0, 0, 'c', 'a', 'f', 0xC3, 0xA9}), L"caf\u00E9"},
      {"wide string, surrogate pair", Bytes({18, 2, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE}), L"\U0001F600"},
      {"identifier", Bytes({7, 5, 'c', 'l', 'R', 'e', 'd'}), L"clRed"},
      {"false", Bytes({8}), L"False"},
      {"true", Bytes({9}), L"True"},
      {"nil", Bytes({13}), L""},
      {"null", Bytes({0}), L""},
      {"empty set", Bytes({11, 0}), L"[]"},
      {"set", Bytes({11, 1, 'a', 1, 'b', 0}), L"[a,b]"},
      {"empty binary", Bytes({10, 0, 0, 0, 0}), L""},
      {"list of strings", Bytes({1, 6, 1, 'x', 6, 0, 6, 1, 'y', 0}), L"x\r\n\r\ny"},
      {"collection with order values",
       Bytes({14, 2, 5, 1, 1, 'W', 2, 10, 0, 3, 0x00, 0x01, 1, 0, 1, 0, 0}), L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string stream = OneProperty(c.value);
    TFormObject root = ReadFormStream(stream);
    EXPECT_EQ(GetFormProperty(root, L"A", L"P"), c.text);
    // Equal text is not enough here: the same number may be stored as int8, int16 or int32, so the
    // tree has to remember which kind it read.
    EXPECT_EQ(WriteFormStream(root), stream);
  }
  // Takes the last row of the table by position, so the collection has to stay last when rows are
  // added.
  TFormObject ordered = ReadFormStream(OneProperty(cases[std::size(cases) - 1].value));
  const auto& items = ordered.Properties[0].Value.CollectionItems;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Order.Integer, 5);
  // 256 does not fit in int8 and is stored as int16 with the low byte first, 00 01. The third item
  // has no order value, which reads as kind Null and so differs from an order of 0.
  EXPECT_EQ(items[1].Order.Integer, 256);
  EXPECT_EQ(items[2].Order.Kind, TFormValueKind::Null);
}

TEST_F(WizardPage, SettingFromTextKeepsTheKindAndSurvivesRewriting) {
  struct Case {
    const wchar_t* component;
    const wchar_t* property;
    std::wstring text;
    std::wstring expected;
    TFormValueKind kind;
  };
  // Integers take the narrowest signed kind that holds them: 16 is Int8, 255 already needs Int16
  // because Int8 ends at 127, and 5000000000 needs Int64. Strings keep a wide kind even for plain
  // text, and a short string grows to LString past 255 characters. The rows change one tree in
  // turn and are all checked again after rereading, so no property may appear twice.
  const Case cases[] = {
      {L"Edit1", L"Tag", L"300", L"300", TFormValueKind::Int16},
      {L"Edit1", L"TabOrder", L"$10", L"16", TFormValueKind::Int8},
      {L"Edit1", L"MaxLength", L"5000000000", L"5000000000", TFormValueKind::Int64},
      {L"CheckBox1", L"Checked", L"false", L"False", TFormValueKind::False},
      {L"BackButton", L"Enabled", L"True", L"True", TFormValueKind::True},
      {L"Label1", L"Font.Style", L"[fsBold, fsUnderline]", L"[fsBold,fsUnderline]", TFormValueKind::Set},
      {L"Label1", L"Anchors", L"[]", L"[]", TFormValueKind::Set},
      {L"ComboBox1", L"Items", L"A\r\nB\r\n", L"A\r\nB", TFormValueKind::List},
      {L"Memo1", L"Lines", L"x\ny\rz", L"x\r\ny\r\nz", TFormValueKind::List},
      {L"Label1", L"Caption", L"\u00DCbersicht", L"\u00DCbersicht", TFormValueKind::WString},
      {L"Edit1", L"Text", std::wstring(300, L'x'), std::wstring(300, L'x'), TFormValueKind::LString},
      {L"PoolTemplate", L"Caption", L"plain", L"plain", TFormValueKind::WString},
      {L"Flash1", L"FrameRate", L"25", L"25", TFormValueKind::Extended},
      {L"Flash1", L"Scale", L"-1.5E-7", L"-1.5E-7", TFormValueKind::Extended},
      // Colours are a name or a number, whichever they have.
      {L"PoolTemplate", L"Color", L"255", L"255", TFormValueKind::Int16},
      {L"Label1", L"Font.Color", L"clRed", L"clRed", TFormValueKind::Ident},
      {L"Image1", L"Picture.Data", L"00ff", L"00FF", TFormValueKind::Binary},
      // A property the stream left at its default is added as text.
      {L"NextButton", L"Enabled", L"False", L"False", TFormValueKind::String},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.component << L"." << c.property);
    SetFormProperty(root, c.component, c.property, c.text);
    EXPECT_EQ(GetFormProperty(root, c.component, c.property), c.expected);
    EXPECT_EQ(FindFormProperty(*FindFormComponent(root, c.component), c.property)->Value.Kind, c.kind);
  }
  // Writes after all changes are made, so a value whose new kind or length was encoded wrongly
  // would also upset the properties that follow it in the stream.
  TFormObject reread = ReadFormStream(WriteFormStream(root));
  for (const auto& c : cases)
    EXPECT_EQ(GetFormProperty(reread, c.component, c.property), c.expected) << c.component << L"." << c.property;
}

TEST_F(WizardPage, TextThatDoesNotFitRaisesAndChangesNothing) {
  struct Case {
    const wchar_t* component;
    const wchar_t* property;
    const wchar_t* text;
  };
  // 99999999999999999999 is beyond the largest 64-bit integer, 9223372036854775807. Decimals need
  // a point whatever the locale, a set needs its closing bracket and no empty element, and a
  // collection takes no text at all because it has no text form.
  const Case cases[] = {
      {L"Edit1", L"Tag", L"abc def"},
      {L"Edit1", L"Tag", L"99999999999999999999"},
      {L"CheckBox1", L"Checked", L"yes"},
      {L"Label1", L"Font.Style", L"[fsBold"},
      {L"Label1", L"Font.Style", L"[fsBold,,fsItalic]"},
      {L"Flash1", L"FrameRate", L"12,5"},
      {L"Image1", L"Picture.Data", L"XYZ"},
      {L"ShellList1", L"Columns", L"x"},
  };
  for (const auto& c : cases) {
    std::wstring before = GetFormProperty(root, c.component, c.property);
    EXPECT_THROW(SetFormProperty(root, c.component, c.property, c.text), EFormPropertyError)
        << c.component << L"." << c.property << L" := " << c.text;
    EXPECT_EQ(GetFormProperty(root, c.component, c.property), before);
  }
  // An unknown component or an empty property name is ignored without an exception, unlike text
  // that does not fit.
  SetFormProperty(root, L"Nope", L"Caption", L"x");
  SetFormProperty(root, L"Edit1", L"", L"x");
  // Compares the whole stream, which also catches a change to a kind or to a property that the
  // loop did not read back.
  EXPECT_EQ(WriteFormStream(root), bytes);
}

// Byte 1 opens a list and byte 0 closes it, so depth 2 gives 01 01 00 00. The structure is
// complete at any depth, which leaves the nesting limit as the only reason to refuse it.
std::string NestedLists(int depth) {
  std::string value(static_cast<size_t>(depth), '\x01');
  return OneProperty(value + std::string(static_cast<size_t>(depth), '\0'));
}

// Each object has a class name, an empty object name and a zero that ends its properties. Its
// child list stays open, so the next object becomes its child; the zeros at the end close one
// child list per level.
std::string NestedChildren(int depth) {
  std::string out = "TPF0";
  for (int i = 0; i < depth; ++i) out += Bytes({2, 'T', 'B', 0, 0});
  return out + std::string(static_cast<size_t>(depth), '\0');
}

// Builds the empty 32-byte entry, then the two size fields of a second one, low byte first: 1000
// becomes E8 03 00 00. The sizes are written as given and not checked against the rest, so a case
// can make them lie. The header size counts these 8 bytes too, hence 32 for the 24 bytes of
// rcdataHeader.
std::string Resource(uint32_t dataSize, uint32_t headerSize, const std::string& rest) {
  std::string out = Bytes({0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0});
  out += std::string(16, '\0');
  for (uint32_t v : {dataSize, headerSize})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out + rest;
}

TEST(FormStreamDamage, ClearErrorsNamingWhatAndWhere) {
  std::string rcdataHeader = Bytes({0xFF, 0xFF, 10, 0, 0xFF, 0xFF, 1, 0}) + std::string(16, '\0');
  struct Case {
    const char* label;
    std::string data;
    std::wstring message;
  };
  // Expected texts are fragments, with the offset only where the place matters. The wide string
  // claims 0x40000000 characters, whose byte count of 0x80000000 no longer fits a signed 32-bit
  // integer, so a length check done in that type would go wrong. In the resource rows offset 32 is
  // the second entry, right after the empty one.
  const Case cases[] = {
      {"empty file", "", L"Not a form file"},
      {"text file", "object Form1: TForm1", L"Not a form file"},
      {"bad signature behind resource header", Resource(4, 32, rcdataHeader + "TPX0"), L"does not start with \"TPF0\""},
      {"binary length past the end", OneProperty(Bytes({10, 0xFF, 0xFF, 0xFF, 0x7F})),
       L"offset 12: a binary block of 2147483647 bytes runs past"},
      {"negative length", OneProperty(Bytes({12, 0xFF, 0xFF, 0xFF, 0xFF})), L"negative length"},
      {"wide string past the end", OneProperty(Bytes({18, 0, 0, 0, 0x40, 'a', 0})), L"runs past the end"},
      {"short string past the end", OneProperty(Bytes({6, 200, 'a'})), L"runs past the end"},
      {"unknown value kind", OneProperty(Bytes({22})), L"offset 11: unknown value kind 22"},
      {"unknown value kind 0xFF", OneProperty(Bytes({0xFF})), L"unknown value kind 255"},
      {"collection item without list marker", OneProperty(Bytes({14, 6, 0})), L"list marker"},
      {"child position not an integer", std::string("TPF0") + Bytes({0xF2, 6, 1, 'x', 2, 'T', 'B', 0, 0, 0}),
       L"child position"},
      {"empty class name", std::string("TPF0") + Bytes({0, 0, 0, 0}), L"empty class name"},
      {"malformed UTF-8 string", OneProperty(Bytes({20, 2, 0, 0, 0, 0xC3, 'a'})), L"malformed UTF-8"},
      {"lists nested too deep", NestedLists(1000), L"nesting deeper than"},
      {"children nested too deep", NestedChildren(1000), L"nesting deeper than"},
      {"resource header too short", Resource(4, 8, std::string(16, '\0')), L"too short"},
      {"resource data past the end", Resource(1000, 32, rcdataHeader + "TPF0"), L"offset 32: a resource entry runs past"},
      {"no RCDATA resource", Resource(0, 32, Bytes({0xFF, 0xFF, 3, 0, 0xFF, 0xFF, 1, 0}) + std::string(16, '\0')),
       L"no RCDATA"},
      {"resource name without end", Resource(0, 32, Bytes({0xFF, 0xFF, 10, 0}) + std::string(24, 'A')),
       L"runs past its header"},
      {"16-bit header size past the end", Bytes({0xFF, 10, 0, 'A', 0, 0x30, 0x10, 0xFF, 0, 0, 0}) + "TPF0",
       L"runs past the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      // Only EFormStreamError is caught. Another exception type leaves the loop and fails the
      // test, and the remaining cases do not run.
      ReadFormStream(c.data);
      ADD_FAILURE() << "no error";
    } catch (const EFormStreamError& e) {
      EXPECT_NE(e.Message().find(c.message), std::wstring::npos) << e.what();
    }
  }
  // A sane depth still reads.
  EXPECT_NO_THROW(ReadFormStream(NestedLists(40)));
  EXPECT_NO_THROW(ReadFormStream(NestedChildren(40)));
  EXPECT_THROW(ReadFormFile(DialogFixturePath(L"Missing.dfm")), EFormStreamError);
}

TEST(FormStreamDamage, EveryTruncationAndByteChangeFailsCleanly) {
  for (const wchar_t* name : {L"Welcome.dfm", L"WelcomeRes.dfm", L"WelcomeRes16.dfm", L"Frames.dfm"}) {
    const std::string data = Fixture(name);
    // The 32-bit resource file ends in alignment padding after its 56-byte header and the stream.
    size_t end = std::wstring(name) == L"WelcomeRes.dfm" ? 32 + 56 + Fixture(L"Welcome.dfm").size() : data.size();
    for (size_t n = 0; n < end; ++n) {
      // Copies the prefix into a buffer of exactly n bytes. A view into data would have the rest
      // of the file behind it, and a read past the end would quietly find valid bytes there.
      std::vector<char> cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_THROW(ReadFormStream(std::string_view(cut.data(), cut.size())), EFormStreamError)
          << "cut at " << n;
    }
  }
  const std::string data = Fixture(L"Welcome.dfm");
  for (size_t i = 0; i < data.size(); ++i) {
    // The values aim at different parts of the format: 0 ends lists, 1 opens them, 0x7F gives
    // large positive lengths and 0xFF negative ones.
    for (int change : {0x00, 0xFF, 0x7F, 0x01}) {
      std::string damaged = data;
      damaged[i] = static_cast<char>(change);
      try {
        // A changed byte may still leave a readable form, for example inside a caption, so success
        // is accepted and only a foreign exception type counts as a failure.
        ReadFormStream(damaged);
      } catch (const EFormStreamError&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << "byte " << i << " := " << change << ": " << e.what();
      }
    }
  }
}

} // namespace
