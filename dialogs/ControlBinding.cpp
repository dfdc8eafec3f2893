/*
 * Connects a dialog's form model to setup variables and named handlers, then brings the live
 * windows in line with it. BindDialogControls resets the shared TBindingState, walks the
 * components through BindComponent, binds the form last and runs the first handlers. What a model
 * property cannot hold, such as check marks, tree nodes, RTF bytes and parsed pages, waits in the
 * state by component index until the Shown hook calls ApplyBindingToWindows. UnbindDialogControls
 * clears the events and the memo watches, and marks the state as not bound.
 */
#include "dialogs/ControlBinding.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cwctype>

#include "dialogs/BindingState.h"
#include "dialogs/ControlHandlers.h"
#include "dialogs/DesktopComposition.h"
#include "dialogs/FormControls.h"
#include "dialogs/HtmlViewer.h"
#include "foundation/Application.h"
#include "foundation/CallbackGuard.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "system/SetupLog.h"

namespace {

// Null when no source is bound, so callers test FeatureSource() first. The pointer is borrowed:
// nothing here deletes it.
IFeatureSource* featureSource = nullptr;

// Readme and licence texts may be long; the edit's default limit is not.
constexpr int64_t kDocumentMaxLength = 1048576;
constexpr wchar_t kProgressVariable[] = L"PROGRESS";
constexpr wchar_t kProgressTextVariable[] = L"PROGRESSTEXT";
constexpr int kProgressFull = 100;
// Rounded corners and the Mica backdrop came with this build.
constexpr uint32_t kBuildRoundedCorners = 22000;
// The characters whose average width sizes a memo's text.
constexpr wchar_t kWidthSample[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Must match the number of characters in kWidthSample: 10 digits and twice 26 letters make 62.
// FitMemoScrollBars passes it as the text length and divides by it.
constexpr int kWidthSampleLength = 62;
constexpr wchar_t kHtmlHint[] =
    L"Add an index.htm file to your project to display it here, along with any other additional support/linked files.";
constexpr wchar_t kMovieHint[] = L"Add a movie.swf file to your project to display it here.";
// Indexed by an edit's Tag less 1, so Tag 2 gives $TARGETDIR$, the same Tag that BindEdit treats
// as a path. The order is part of the meaning of Tag.
constexpr const wchar_t* kEditDefaults[] = {L"$STARTMENU$", L"$TARGETDIR$", L"$USERNAME$", L"$USERCOMPANY$"};

void Log(const std::wstring& line) {
  OutputDebugStringW((line + L"\n").c_str());
  AppendInstallLogLine(line);
}

// Also matches classes derived from the one named. In a chain of such tests a derived class must
// therefore come before its ancestor if it needs a branch of its own.
bool Is(const TComponent& c, const wchar_t* cls) { return InheritsFrom(*c.Class, cls); }

// The dialog being bound and what its rows share.
struct TBinder {
  // These are references, so a binder lives only as long as the BindDialogControls call that makes
  // it. What must last longer goes into State.
  TDialogWindow& Dialog;
  TFormModel& Form;
  TBindingState& State;
  const TBindingContext& Context;
  // Set before the first component is bound, because the double buffering rules below read it.
  bool Glass = false;

  std::wstring Hint(int i) const { return Form.Get(i, L"Hint"); }
  bool Defined(int i) const {
    std::wstring hint = Hint(i);
    // An undefined variable differs from an empty one: a variable that is defined but empty counts
    // as defined, and its empty value replaces the text from the design.
    return !hint.empty() && GetBindingValueOrMarker(hint) != kUndefinedMarker;
  }
  std::wstring Value(int i) const { return GetBindingValue(Hint(i)); }
  int64_t Tag(int i) const { return Form.Integer(i, L"Tag"); }
  std::wstring Folder() const { return EnsureTrailingBackslash(Context.DialogsFolder); }

  void Charset(int i) {
    // A negative override means that the character set from the design is kept.
    if (Context.CharsetOverride >= 0) Form.Store(i, L"Font.Charset", std::to_wstring(Context.CharsetOverride));
  }
  bool ForceDoubleBuffer() const { return SameText(DialogSettings().ForceDoubleBuffer, L"True"); }
  void DoubleBuffer(int i, bool on) { Form.Store(i, L"DoubleBuffered", on ? L"True" : L"False"); }
  void R1(int i) { DoubleBuffer(i, Glass || ForceDoubleBuffer()); }
  void R2(int i) { DoubleBuffer(i, ForceDoubleBuffer()); }
  void R3(int i) { DoubleBuffer(i, Glass); }
  void R4(int i) {
    TOsVersionRecord v;
    bool rounded = ReadOsVersion(v) && v.Build >= kBuildRoundedCorners;
    // On a glass form before build 22000 buffering is always on. In all other cases the
    // ForceDoubleBuffer setting alone decides. A version that cannot be read counts as an older
    // build.
    DoubleBuffer(i, rounded || !Glass ? ForceDoubleBuffer() : true);
  }
  void On(int i, const wchar_t* event, const wchar_t* handler) { Form.Store(i, event, handler); }

  std::wstring Text(int i, const std::wstring& current, TTextStep step) const {
    // Index 0 is the form itself, which the text procedure knows by the dialog's key instead of a
    // component name.
    std::wstring name = i == 0 ? Dialog.Key() : Form.At(i).Name;
    if (Context.TextProcedure) return Context.TextProcedure(Dialog.Key(), name, current, step);
    // Without a text procedure, variables are expanded only in the Expanded step; the other steps
    // return the text as it came.
    return step == TTextStep::Expanded ? ExpandVariables(current) : current;
  }
  // The text procedure on a control's caption or text property.
  void TextOf(int i, const wchar_t* property, TTextStep step) { Form.Store(i, property, Text(i, Form.Get(i, property), step)); }
  // The text procedure on the whole item text; empty items go.
  void Items(int i) {
    std::wstring text = Text(i, Form.Get(i, L"Items"), TTextStep::Expanded);
    // Stored before the empty lines are removed, because Form.Lines splits what the model holds.
    // An item text of "A", an empty line and "B" is stored a second time as just "A" and "B".
    Form.Store(i, L"Items", text);
    std::vector<std::wstring> lines = Form.Lines(i, L"Items");
    lines.erase(std::remove(lines.begin(), lines.end(), std::wstring()), lines.end());
    std::wstring joined;
    for (size_t n = 0; n < lines.size(); ++n) joined += (n ? L"\r\n" : L"") + lines[n];
    Form.Store(i, L"Items", joined);
  }
  // Lines of V that are items of the list: which items they mark.
  std::vector<bool> Marks(int i) const {
    std::vector<std::wstring> items = Form.Lines(i, L"Items");
    std::vector<bool> marks(items.size());
    std::wstring value = Value(i);
    std::vector<std::wstring> lines;
    // An empty value still gives one empty line, and the loop then ends at the break because no
    // line end is found. A value that ends in a line break likewise gives a last empty line.
    for (size_t start = 0; start <= value.size();) {
      size_t end = value.find_first_of(L"\r\n", start);
      lines.push_back(value.substr(start, end == std::wstring::npos ? end : end - start));
      if (end == std::wstring::npos) break;
      // CR LF counts as one line end, and a lone CR or LF as one too. For "A", CR LF, "B" the end
      // is at 1 and the next line starts at 3.
      start = end + (value.compare(end, 2, L"\r\n") == 0 ? 2 : 1);
    }
    for (const std::wstring& line : lines)
      for (size_t n = 0; n < items.size(); ++n)
        if (items[n] == line) marks[n] = true;
    return marks;
  }
};

// The deepest existing folder of P, else its folder part when that exists.
std::wstring FolderOrParent(const std::wstring& p) {
  if (p.empty()) return {};
  if (IsExistingFolder(p)) return p;
  std::wstring parent = StripTrailingBackslash(p);
  size_t slash = parent.find_last_of(L'\\');
  parent = slash == std::wstring::npos ? std::wstring() : parent.substr(0, slash + 1);
  return !parent.empty() && IsExistingFolder(parent) ? parent : std::wstring();
}

std::wstring FolderPart(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A text file as the toolkit's string lists load it: a byte order mark
// decides, else UTF-8 when it is valid, else the ANSI code page.
bool ReadTextFile(const std::wstring& path, std::wstring& text) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  // FF FE marks UTF-16 in little endian order, which is how Windows keeps wchar_t, so the bytes
  // after the mark are taken as they are. An odd last byte is dropped by the division.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
    return true;
  }
  std::string_view view(bytes);
  // The UTF-8 mark is taken off so that it does not turn into a character at the start of the
  // text.
  if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  if (!TryUtf8ToWide(view, text)) text = CodePageToWide(CP_ACP, view);
  return true;
}

// Lines end in CR LF, whatever the file used.
std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r') {
      out += L"\r\n";
      // Skips the LF of a CR LF pair; without this the pair would come out as two line breaks.
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else if (text[i] == L'\n') {
      out += L"\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::wstring FirstExisting(std::initializer_list<std::wstring> candidates) {
  // The order of the candidates is their priority, so callers put the file for the current
  // language before the general one.
  for (const std::wstring& c : candidates)
    if (IsExistingFile(c)) return c;
  return {};
}

void BindPicture(TBinder& b, int i, const wchar_t* property) {
  // The picture comes from a variable named after the component: Image1 asks for $Image1$, which
  // must expand to an existing file. Otherwise the picture from the design stays.
  std::wstring file = ExpandVariables(L"$" + b.Form.At(i).Name + L"$");
  if (file.empty() || !IsExistingFile(file)) return;
  std::string bytes;
  if (!ReadWholeFile(file, bytes)) return;
  TFormValue value;
  value.Kind = TFormValueKind::Binary;
  value.Bytes = std::move(bytes);
  b.Form.Store(i, property, FormValueText(value));
}

void BindMemo(TBinder& b, int i, bool rich) {
  TFormModel& form = b.Form;
  // MaxLength doubles as a mark for texts that must be read to the end. It is noted here because
  // the limit may be raised below, and the mark is then written back.
  bool marked = form.Integer(i, L"MaxLength") == kReadToEndMark;
  b.Charset(i);
  rich ? b.R2(i) : b.R1(i);
  form.Store(i, L"Lines", b.Text(i, form.Get(i, L"Lines"), TTextStep::DesignOnly));
  std::wstring hint = b.Hint(i);
  // A memo without a variable only displays text, so it is read-only. One with a variable accepts
  // input and gets the change handler.
  form.Store(i, L"ReadOnly", hint.empty() ? L"True" : L"False");
  if (!hint.empty()) b.On(i, L"OnChange", rich ? L"RichEdit1Change" : L"Memo1Change");
  if (rich) form.Store(i, L"ScrollBars", L"ssVertical");
  int64_t tag = b.Tag(i);
  // Only raises the limit, so a design that allows more than kDocumentMaxLength keeps its own
  // value.
  if ((tag == 1 || tag == 2) && form.Integer(i, L"MaxLength") < kDocumentMaxLength)
    form.Store(i, L"MaxLength", std::to_wstring(kDocumentMaxLength));
  if (marked) form.Store(i, L"MaxLength", std::to_wstring(kReadToEndMark));
  if (!hint.empty()) {
    // The variable holds user data: only path roles collapse doubled backslashes.
    if (b.Defined(i)) form.Store(i, L"Lines", DecodeNewlines(b.Value(i)));
  } else {
    form.Store(i, L"Lines", DecodeNewlines(ExpandVariables(form.Get(i, L"Lines"))));
  }
  // BindDialogControls does not clear RichText with its other maps, so bytes from an earlier
  // binding are dropped here before a new file is looked for.
  b.State.RichText.erase(i);
  if (tag == 1 || tag == 2) {
    const std::wstring base = b.Folder() + (tag == 1 ? L"readme." : L"license.");
    const std::wstring name = tag == 1 ? L"readme" : L"license";
    const std::wstring& l = b.Context.Language;
    // A rich edit prefers any RTF file to a plain one, even when only the plain one is in the
    // right language. With language X the order is X.rtf, rtf, X.txt, txt.
    std::wstring file = rich ? FirstExisting({base + l + L".rtf", base + L"rtf", base + l + L".txt", base + L"txt"})
                             : FirstExisting({base + l + L".txt", base + L"txt"});
    std::wstring text;
    if (!file.empty() && SameText(ExtractExtNoDot(file), L"rtf")) {
      // The control is made with the RTF as its text, so it has its real length when it is first shown.
      std::string bytes;
      if (ReadWholeFile(file, bytes)) b.State.RichText[i] = bytes;
      // One character per byte is what ApplyBindingToWindows looks for: it compares the length of
      // the window's text with the number of bytes before it loads them as RTF.
      form.Store(i, L"Lines", CodePageToWide(CP_ACP, bytes));
    } else if (!file.empty() && ReadTextFile(file, text)) {
      form.Store(i, L"Lines", WithCrLf(text));
    } else if (rich) {
      form.Store(i, L"Lines", L"Add a " + name + L"." + l + L".rtf or " + name + L".rtf, or " + name + L"." + l +
                                  L".txt or " + name + L".txt file to your project as a support file/creative to display it here.");
    } else {
      form.Store(i, L"Lines", L"Add a " + name + L"." + l + L".txt or " + name +
                                  L".txt file to your project as a support file/creative to display it here.");
    }
  }
  if (form.Boolean(i, L"ReadOnly")) {
    int& watched = rich ? b.State.WatchedRichEdit : b.State.WatchedMemo;
    // Only the first read-only memo and the first read-only rich edit are watched; later ones
    // leave the index as it is.
    if (watched < 0) watched = i;
  }
  // Runs last because it measures the final Lines. A rich edit has its vertical bar set above
  // instead.
  if (!rich) FitMemoScrollBars(b.Dialog, i);
}

void BindEdit(TBinder& b, int i, bool mask) {
  TFormModel& form = b.Form;
  b.Charset(i);
  mask ? b.R3(i) : b.R1(i);
  b.On(i, L"OnChange", mask ? L"MaskEdit1Change" : L"Edit1Change");
  if (mask) b.On(i, L"OnKeyUp", L"MaskEdit1KeyUp");
  b.TextOf(i, L"Text", TTextStep::Unexpanded);
  int64_t tag = b.Tag(i);
  // Doubled backslashes are collapsed only where the edit holds a path.
  bool path = tag == 2;
  // A defined variable replaces the text from the design, even with an empty value, and the step
  // below may then fill in the default.
  if (b.Defined(i)) form.Store(i, L"Text", path ? CollapseBackslashes(b.Value(i)) : b.Value(i));
  if (form.Get(i, L"Text").empty()) {
    // Only an edit that is still empty gets here. With Tag 1 to 4 it takes its default variable,
    // which is expanded on the next line; with any other Tag it stays empty.
    if (tag >= 1 && tag <= 4) form.Store(i, L"Text", kEditDefaults[tag - 1]);
    std::wstring expanded = ExpandVariables(form.Get(i, L"Text"));
    form.Store(i, L"Text", path ? CollapseBackslashes(expanded) : expanded);
  }
}

void BindHtml(TBinder& b, int i) {
  if (b.Context.CharsetOverride >= 0) b.Charset(i);
  b.R1(i);
  b.On(i, L"OnMetaRefresh", L"htmlLite1MetaRefresh");
  b.On(i, L"OnHotSpotClick", L"htmlLite1HotSpotClick");
  if (b.Tag(i) != 1) return;
  std::wstring page = LastHtmlPage();
  // The page visited last comes first, so coming back to the dialog shows it again while its file
  // exists. After it come the index page for the language and the general one.
  std::wstring file = !page.empty() && IsExistingFile(page)
                          ? page
                          : FirstExisting({b.Folder() + L"index." + b.Context.Language + L".htm", b.Folder() + L"index.htm"});
  THtmlDocument document;
  // Pages that cannot be read leave the viewer empty.
  if (file.empty()) document = ParseHtml(kHtmlHint);
  else if (!LoadHtmlFile(file, document)) file.clear();
  b.State.Html[i] = std::move(document);
  // Empty for the hint text and for a page that could not be read, as neither has a file behind
  // it.
  b.State.HtmlFile[i] = file;
}

void BindTree(TBinder& b, int i) {
  b.Charset(i);
  b.R1(i);
  b.Form.Store(i, L"HideSelection", L"False");
  b.On(i, L"OnChange", L"TreeView1Change");
  b.Form.Store(i, L"ReadOnly", L"True");
  // Trees is not among the maps BindDialogControls clears, so old nodes go here. Without this, a
  // tree that has no feature source now would still be filled with them.
  b.State.Trees.erase(i);
  if (b.Tag(i) == 1) {
    if (IFeatureSource* source = FeatureSource()) {
      std::vector<TFeatureNode> nodes = source->TreeNodes();
      for (TFeatureNode& node : nodes) node.Text = ExpandVariables(node.Text);
      b.State.Trees[i] = std::move(nodes);
    }
    b.On(i, L"OnMouseUp", L"TreeView1MouseUp");
    b.On(i, L"OnKeyUp", L"TreeView1KeyUp");
  }
  // BindDialogControls runs TreeView1Change for each tree noted here once everything is bound.
  b.State.KeptTrees.push_back(i);
}

void BindCheckList(TBinder& b, int i) {
  b.Charset(i);
  b.R1(i);
  b.Items(i);
  b.On(i, L"OnClick", L"CheckListBox1Click");
  // Counted after Items has removed the empty lines, so that there is one check for each item the
  // list will show.
  std::vector<bool> checks(b.Form.Lines(i, L"Items").size());
  if (b.Defined(i)) checks = b.Marks(i);
  if (b.Tag(i) == 1) {
    b.On(i, L"OnClickCheck", L"CheckListBox1ClickCheck");
    if (IFeatureSource* source = FeatureSource()) {
      std::wstring items;
      checks.clear();
      for (const TFeatureItem& item : source->CheckListItems()) {
        // One check is added per item, so an empty checks list also tells that this is the first
        // item, which needs no line break before it. Items and checks from the source replace
        // those of the design and the variable.
        items += (checks.empty() ? L"" : L"\r\n") + item.Text;
        checks.push_back(item.Checked);
      }
      b.Form.Store(i, L"Items", items);
    }
  } else if (!b.Hint(i).empty()) {
    b.On(i, L"OnClickCheck", L"CheckListBox1ClickCheck");
  }
  b.State.Checks[i] = checks;
  b.State.KeptCheckLists.push_back(i);
}

void BindComboBox(TBinder& b, int i) {
  b.Charset(i);
  b.R4(i);
  b.Items(i);
  b.On(i, L"OnChange", L"ComboBox1Change");
  if (b.Hint(i).empty()) return;
  b.On(i, L"OnClick", L"ComboBox1Click");
  if (!b.Defined(i)) return;
  std::wstring value = b.Value(i);
  // A pure drop-down list can show only its own items, so the first match is selected and its own
  // spelling stored. A value that matches none leaves the design's choice.
  if (b.Form.Get(i, L"Style") == L"csDropDownList") {
    std::vector<std::wstring> items = b.Form.Lines(i, L"Items");
    for (size_t n = 0; n < items.size(); ++n)
      if (SameText(items[n], value)) {
        b.Form.Store(i, L"ItemIndex", std::to_wstring(n));
        b.Form.Store(i, L"Text", items[n]);
        break;
      }
  } else {
    // The text may be free here and need not be in the list, so no item is selected.
    b.Form.Store(i, L"ItemIndex", L"-1");
    b.Form.Store(i, L"Text", value);
  }
}

void BindListBox(TBinder& b, int i) {
  b.Charset(i);
  b.R1(i);
  b.Items(i);
  b.On(i, L"OnClick", L"ListBox1Click");
  if (b.Hint(i).empty()) return;
  std::vector<bool> marks = b.Marks(i);
  // Kept for multiple selection, which only the live window can hold. ItemIndex below takes the
  // first marked item and serves a list with single selection.
  b.State.Selections[i] = marks;
  auto first = std::find(marks.begin(), marks.end(), true);
  if (first != marks.end()) b.Form.Store(i, L"ItemIndex", std::to_wstring(first - marks.begin()));
}

// The progress value as a bar shows it: 0 to 100, 100 when it is no integer.
int ProgressPosition(const std::wstring& text) {
  int64_t n = 0;
  try {
    size_t used = 0;
    n = std::stoll(text, &used);
    // The whole text must be a number: "42" gives 42, but "42%" uses only 2 of its 3 characters
    // and gives 100. A number out of range, such as "150" or "-5", is clamped to 100 or 0.
    if (used != text.size()) return kProgressFull;
  } catch (const std::exception&) {
    return kProgressFull;
  }
  return static_cast<int>(std::clamp<int64_t>(n, 0, kProgressFull));
}

bool ParseInteger(const std::wstring& text, int64_t& n) {
  try {
    size_t used = 0;
    n = std::stoll(text, &used);
    // std::stoll skips leading blanks and stops at the first character it cannot use, so both are
    // tested here. For "12x" the result is false although n already holds 12, so n counts only
    // when the result is true.
    return used == text.size() && !text.empty() && !iswspace(text[0]);
  } catch (const std::exception&) {
    return false;
  }
}

void BindFolderControls(TBinder& b, int i, const TComponent& c) {
  TFormModel& form = b.Form;
  // In each branch below the bound variable is stored first and the target folder after it, so
  // with Tag 1 the target folder wins when it exists.
  const std::wstring& p = b.Context.TargetFolder;
  b.Charset(i);
  b.R1(i);
  if (Is(c, L"TFileListBox")) {
    b.On(i, L"OnChange", L"FileListBox1Change");
    // The variable holds the path of a file, and the list needs the folder it is in.
    if (b.Defined(i) && IsExistingFolder(FolderPart(b.Value(i)))) form.Store(i, L"Directory", FolderPart(b.Value(i)));
    if (b.Tag(i) == 1 && !p.empty() && IsExistingFolder(p)) form.Store(i, L"Directory", p);
  } else if (Is(c, L"TPTShellList")) {
    form.Store(i, L"HideSelection", L"False");
    b.On(i, L"OnChange", L"PTShellList1Change");
    b.On(i, L"OnFolderChanged", L"PTShellList1FolderChanged");
    if (b.Defined(i) && IsExistingFolder(FolderPart(b.Value(i)))) form.Store(i, L"Path", FolderPart(b.Value(i)));
    if (b.Tag(i) == 1 && !p.empty() && IsExistingFolder(p)) form.Store(i, L"Path", p);
  } else if (Is(c, L"TDirectoryListBox") || Is(c, L"TPTShellTree")) {
    bool tree = Is(c, L"TPTShellTree");
    const wchar_t* property = tree ? L"Path" : L"Directory";
    if (tree) form.Store(i, L"HideSelection", L"False");
    b.On(i, L"OnChange", tree ? L"PTShellTree1Change" : L"DirectoryListBox1Change");
    if (b.Defined(i) && IsExistingFolder(b.Value(i))) form.Store(i, property, b.Value(i));
    if (b.Tag(i) == 1) {
      // The target folder is often not there yet, so its parent is shown instead when that exists.
      std::wstring folder = FolderOrParent(p);
      if (!folder.empty()) form.Store(i, property, folder);
    }
  } else if (Is(c, L"TDriveComboBox")) {
    b.On(i, L"OnChange", L"DriveComboBox1Change");
    std::wstring value = b.Defined(i) ? b.Value(i) : L"";
    if (!value.empty() && IsExistingFolder(value.substr(0, 1) + L":\\")) form.Store(i, L"Drive", value.substr(0, 1));
    if (b.Tag(i) == 1 && !p.empty() && IsExistingFolder(p)) form.Store(i, L"Drive", p.substr(0, 1));
  } else if (Is(c, L"TPTShellCombo")) {
    b.On(i, L"OnChange", L"PTShellCombo1Change");
    if (b.Defined(i) && IsExistingFolder(b.Value(i))) form.Store(i, L"Path", b.Value(i));
    if (b.Tag(i) == 1 && !p.empty() && IsExistingFolder(p)) form.Store(i, L"Path", p);
  }
}

void BindForm(TBinder& b) {
  TFormModel& form = b.Form;
  b.Charset(0);
  std::wstring caption = b.Text(0, form.Get(0, L"Caption"), TTextStep::Expanded);
  // The caption rule sees the caption after the text procedure and variable expansion.
  if (b.Context.CaptionRule) caption = b.Context.CaptionRule(caption);
  form.Store(0, L"Caption", caption);
  if (!form.Boolean(0, L"GlassFrame.Enabled")) return;
  IDesktopComposition& dwm = DesktopComposition();
  bool styles = dwm.VisualStylesActive();
  if (OsVersionAtLeast(6, 0) && styles && !dwm.CompositionEnabled()) {
    // No composition: a single border cannot show the glass band; a sizing frame can.
    if (form.Get(0, L"BorderStyle") == L"bsSingle" && form.Integer(0, L"GlassFrame.Top") > 0) {
      constexpr int kFrameGrowth = 10;
      form.Store(0, L"BorderStyle", L"bsSizeable");
      // The window grows with its new border: a Width of 500 becomes 510, and the Height likewise.
      form.Store(0, L"Width", std::to_wstring(form.Integer(0, L"Width") + kFrameGrowth));
      form.Store(0, L"Height", std::to_wstring(form.Integer(0, L"Height") + kFrameGrowth));
    }
  } else if (!OsVersionAtLeast(6, 0) || !styles) {
    if (form.Get(0, L"Color") == L"clWhite") form.Store(0, L"Color", L"clBtnFace");
  }
}

void BindComponent(TBinder& b, int i) {
  TFormModel& form = b.Form;
  // The first branch that matches ends the chain, so a component is bound by one branch only. A
  // class with no branch keeps its design values.
  const TComponent& c = form.At(i);
  int64_t tag = b.Tag(i);
  if (Is(c, L"TListView")) {
    b.DoubleBuffer(i, true);
  } else if (Is(c, L"TFileListBox") || Is(c, L"TPTShellList") || Is(c, L"TDirectoryListBox") ||
             Is(c, L"TPTShellTree")) {
    BindFolderControls(b, i, c);
  } else if (Is(c, L"TFilterComboBox")) {
    b.Charset(i);
  } else if (Is(c, L"TDriveComboBox") || Is(c, L"TPTShellCombo")) {
    BindFolderControls(b, i, c);
  } else if (Is(c, L"TLabel")) {
    b.Charset(i);
    b.On(i, L"OnClick", L"Label1Click");
    b.TextOf(i, L"Caption", TTextStep::Expanded);
  } else if (Is(c, L"TGlowLabel")) {
    b.Charset(i);
    b.TextOf(i, L"Caption", TTextStep::Expanded);
    // Replaces the caption just expanded, so with Tag 1 the design's text is not seen. An empty
    // progress text gives an empty label.
    if (tag == 1) form.Store(i, L"Caption", GetVariable(kProgressTextVariable));
    if ((!OsVersionAtLeast(6, 0) || !DesktopComposition().VisualStylesActive()) && form.Boolean(i, L"Glow")) {
      // The style is a set in text form. "[]" becomes "[fsBold]", and "[fsItalic]" becomes
      // "[fsBold,fsItalic]": substr(1) drops the old opening bracket.
      std::wstring style = form.Get(i, L"Font.Style");
      if (style.find(L"fsBold") == std::wstring::npos)
        form.Store(i, L"Font.Style", style == L"[]" || style.empty() ? L"[fsBold]" : L"[fsBold," + style.substr(1));
    }
    TOsVersionRecord v;
    if (ReadOsVersion(v) && v.Major >= 10 && b.Glass && form.Get(i, L"Font.Color") == L"clWindowText") {
      // Dark text on glass needs a dark theme, unless the whole form is glass and no Mica is asked for.
      bool needsDark = !form.Boolean(0, L"GlassFrame.SheetOfGlass") ||
                       (MicaRequested(GetVariable(L"MICA")) && v.Build >= kBuildRoundedCorners);
      // Glass over the whole form without Mica makes the text white whatever DARK says. In all
      // other cases it turns white only when DARK is TRUE.
      if (!needsDark || SameText(GetVariable(L"DARK"), L"TRUE")) form.Store(i, L"Font.Color", L"clWhite");
    }
  } else if (Is(c, L"TFlashFrame")) {
    b.Charset(i);
    b.R2(i);
    // The movie player is not part of this build: the frame says what it would show.
    if (tag == 1 && !FirstExisting({b.Folder() + L"movie." + b.Context.Language + L".swf", b.Folder() + L"movie.swf"}).empty())
      form.Store(i, L"Caption", L"");
    else if (tag == 1)
      form.Store(i, L"Caption", kMovieHint);
  } else if (Is(c, L"TPanel") || Is(c, L"TGroupBox")) {
    b.Charset(i);
    b.R1(i);
    b.TextOf(i, L"Caption", TTextStep::Expanded);
  } else if (Is(c, L"TScrollBox")) {
    b.Charset(i);
    b.R1(i);
  } else if (Is(c, L"TStaticText")) {
    b.Charset(i);
    b.R1(i);
    b.TextOf(i, L"Caption", TTextStep::Expanded);
    if (tag == 1) form.Store(i, L"Caption", GetVariable(kProgressTextVariable));
  } else if (Is(c, L"TProgressBar")) {
    b.R2(i);
    // An empty variable leaves the bar at its design position; ProgressPosition would turn it into
    // 100.
    std::wstring progress = GetVariable(kProgressVariable);
    if (tag == 1 && !progress.empty()) form.Store(i, L"Position", std::to_wstring(ProgressPosition(progress)));
  } else if (Is(c, L"TPageControl")) {
    b.Charset(i);
  } else if (Is(c, L"TGauge")) {
    b.Charset(i);
    if (tag == 1 && IsVariableDefined(kProgressVariable))
      form.Store(i, L"Progress", std::to_wstring(ProgressPosition(GetVariable(kProgressVariable))));
  } else if (Is(c, L"TTrackBar")) {
    b.On(i, L"OnChange", L"TrackBar1Change");
    if (b.Defined(i)) {
      int64_t position = 0;
      if (ParseInteger(b.Value(i), position)) {
        form.Store(i, L"Position", std::to_wstring(position));
      } else {
        // A value that is no number must not end the setup: the bar starts at its minimum.
        Log(L"Dialog " + b.Dialog.Key() + L": " + c.Name + L" is bound to \"" + b.Value(i) +
            L"\", which is no integer; it shows its minimum");
        form.Store(i, L"Position", std::to_wstring(form.Integer(i, L"Min")));
      }
    }
  } else if (Is(c, L"TAeroButton")) {
    b.Charset(i);
    b.On(i, L"OnClick", L"AeroButton1Click");
    b.TextOf(i, L"Caption", TTextStep::Expanded);
  } else if (Is(c, L"TButton")) {
    b.On(i, L"OnClick", L"Button1Click");
    b.TextOf(i, L"Caption", TTextStep::Expanded);
  } else if (Is(c, L"TAeroBackButton")) {
    b.On(i, L"OnClick", L"AeroBackButton1Click");
  } else if (Is(c, L"TAeroPngButton")) {
    b.On(i, L"OnClick", L"AeroPngButton1Click");
  } else if (Is(c, L"TRzBmpButton")) {
    b.Charset(i);
    b.R1(i);
    b.On(i, L"OnClick", L"Button1Click");
    b.TextOf(i, L"Caption", TTextStep::Expanded);
  } else if (Is(c, L"TTabSheet")) {
    b.R1(i);
    b.TextOf(i, L"Caption", TTextStep::Expanded);
  } else if (Is(c, L"TSpeedButton")) {
    b.Charset(i);
    b.On(i, L"OnClick", L"SpeedButton1Click");
    b.TextOf(i, L"Caption", TTextStep::Expanded);
  } else if (Is(c, L"TBitBtn")) {
    b.Charset(i);
    b.R1(i);
    b.On(i, L"OnClick", L"BitBtn1Click");
    b.TextOf(i, L"Caption", TTextStep::Expanded);
  } else if (Is(c, L"TImage")) {
    b.On(i, L"OnClick", L"Image1Click");
    BindPicture(b, i, L"Picture.Data");
  } else if (Is(c, L"TAeroPngImage")) {
    BindPicture(b, i, L"PngImage.Data");
  } else if (Is(c, L"TShape")) {
    b.On(i, L"OnMouseUp", L"Shape1MouseUp");
  } else if (Is(c, L"TMemo")) {
    BindMemo(b, i, false);
  } else if (Is(c, L"TRichEdit")) {
    BindMemo(b, i, true);
  } else if (Is(c, L"TRzCheckBox") || Is(c, L"TRzRadioButton")) {
    bool radio = Is(c, L"TRzRadioButton");
    b.Charset(i);
    if (!b.Glass && form.Integer(i, L"Color") == 0 && !form.Boolean(i, L"Transparent"))
      form.Store(i, L"Transparent", L"True");
    b.R2(i);
    b.On(i, L"OnClick", radio ? L"RadioButton1Click" : L"CheckBox1Click");
    if (b.Defined(i)) {
      // State is stored along with Checked because FillCheckBox takes a check from either one: an
      // old cbChecked would keep the box checked although the variable says no.
      bool on = TextToBool(b.Value(i));
      form.Store(i, L"Checked", on ? L"True" : L"False");
      if (!radio) form.Store(i, L"State", on ? L"cbChecked" : L"cbUnchecked");
    }
    b.TextOf(i, L"Caption", TTextStep::Expanded);
  } else if (Is(c, L"TListBox")) {
    BindListBox(b, i);
  } else if (Is(c, L"THtmlViewer")) {
    BindHtml(b, i);
  } else if (Is(c, L"TAnimate")) {
    b.R1(i);
    form.Store(i, L"Active", L"True");
  } else if (Is(c, L"TTreeView")) {
    BindTree(b, i);
  } else if (Is(c, L"TCheckListBox")) {
    BindCheckList(b, i);
  } else if (Is(c, L"TComboBox")) {
    BindComboBox(b, i);
  } else if (Is(c, L"TEdit")) {
    BindEdit(b, i, false);
  } else if (Is(c, L"TMaskEdit")) {
    BindEdit(b, i, true);
  }
}

// The events binding attaches; unbinding clears them again.
constexpr const wchar_t* kBoundEvents[] = {L"OnChange",  L"OnFolderChanged", L"OnClick",       L"OnMouseUp",
                                           L"OnKeyUp",   L"OnMetaRefresh",   L"OnHotSpotClick", L"OnClickCheck"};

// The watched memo: every message first goes to the control, then the watch looks.
LRESULT WatchedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  LRESULT result = DefSubclassProc(window, message, wParam, lParam);
  if (message != WM_KEYDOWN && message != WM_VSCROLL && message != WM_MOUSEWHEEL) return result;
  // The pointer was given to SetWindowSubclass, so the dialog must outlive the watch;
  // UnbindDialogControls removes it.
  auto* dialog = reinterpret_cast<TDialogWindow*>(data);
  try {
    int index = dialog->Controls() ? dialog->Controls()->IndexOfWindow(window) : -1;
    // Index 0 is the form and -1 means the window is unknown, so only real controls go on.
    if (index > 0) WatchReadToEnd(*dialog, index, message);
  } catch (const std::exception& e) {
    Log(L"Dialog " + dialog->Key() + L": " + ExceptionMessage(e));
  }
  return result;
}
// Windows identifies a subclass by its procedure and this number, so setting and removing it must
// use the same pair.
constexpr UINT_PTR kWatchSubclass = 1;

void FillTreeWindow(HWND tree, const std::vector<TFeatureNode>& nodes, HIMAGELIST images) {
  TreeView_DeleteAllItems(tree);
  if (images) {
    TreeView_SetImageList(tree, images, TVSIL_NORMAL);
  }
  std::vector<HTREEITEM> made(nodes.size());
  for (size_t n = 0; n < nodes.size(); ++n) {
    TVINSERTSTRUCTW insert{};
    // A parent must come before its children, as its handle is looked up among those already made.
    // Node 3 with parent 1 goes under made[1], while a node that names a later parent, or none,
    // goes to the root.
    insert.hParent = nodes[n].Parent >= 0 && static_cast<size_t>(nodes[n].Parent) < n ? made[nodes[n].Parent] : TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = const_cast<wchar_t*>(nodes[n].Text.c_str());
    insert.item.lParam = nodes[n].Data;
    insert.item.iImage = insert.item.iSelectedImage = nodes[n].Image;
    made[n] = TreeView_InsertItem(tree, &insert);
  }
  // Done after all nodes are in, because an item without children cannot be expanded.
  for (HTREEITEM item : made)
    if (item) TreeView_Expand(tree, item, TVE_EXPAND);
  if (!made.empty() && made[0]) TreeView_SelectItem(tree, made[0]);
}

} // namespace

IFeatureSource* BindFeatureSource(IFeatureSource* source) {
  // The previous source is returned so that a caller can put it back when it is done.
  IFeatureSource* previous = featureSource;
  featureSource = source;
  return previous;
}
IFeatureSource* FeatureSource() { return featureSource; }

bool& HandlersMuted() {
  // One flag for the whole process, returned by reference so that it can be read and set through
  // the same function.
  static bool muted = false;
  return muted;
}

TBindingState& BindingStateOf(TDialogWindow& dialog) {
  if (!dialog.Binding) dialog.Binding = std::make_shared<TBindingState>();
  // The cast relies on nothing else being stored in dialog.Binding. The state is made at the first
  // use and then stays with the dialog.
  return *static_cast<TBindingState*>(dialog.Binding.get());
}

void ApplyBindingToWindows(TDialogWindow& dialog) {
  TBindingState& state = BindingStateOf(dialog);
  // Does nothing before the first binding, after unbinding, or while the dialog has no windows.
  if (!state.Bound || !dialog.Controls()) return;
  TFormControls& controls = *dialog.Controls();
  TFormModel& form = dialog.Form();
  // Stays true while the windows are filled, because the messages sent below can make the controls
  // send notifications as a user's action would.
  state.Applying = true;
  for (const auto& [i, marks] : state.Selections) {
    HWND list = controls.Window(i);
    // LB_SETSEL works only on lists with multiple selection; the others already have their
    // ItemIndex from BindListBox.
    if (!list || !form.Boolean(i, L"MultiSelect")) continue;
    for (size_t n = 0; n < marks.size(); ++n)
      if (marks[n]) SendMessageW(list, LB_SETSEL, TRUE, static_cast<LPARAM>(n));
  }
  for (const auto& [i, checks] : state.Checks) {
    HWND list = controls.Window(i);
    if (!list) continue;
    for (size_t n = 0; n < checks.size(); ++n) ListView_SetCheckState(list, static_cast<int>(n), checks[n] ? TRUE : FALSE);
  }
  for (const auto& [i, nodes] : state.Trees)
    if (HWND tree = controls.Window(i)) {
      // The nodes go in before the tree is handed to AttachFeatureTree, which therefore finds them
      // in place.
      FillTreeWindow(tree, nodes, nullptr);
      AttachFeatureTree(dialog, i, tree);
    }
  for (int i = 1; i < form.Count(); ++i)
    if (Is(form.At(i), L"TListView"))
      if (HWND list = controls.Window(i)) ListView_SetExtendedListViewStyleEx(list, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
  for (const auto& [i, bytes] : state.RichText) {
    HWND edit = controls.Window(i);
    // Only a control that took the RTF as plain text reads it again as RTF.
    if (!edit || GetWindowTextLengthW(edit) == 0 || GetWindowTextLengthW(edit) != static_cast<int>(bytes.size())) continue;
    // A rich edit reads text that begins with the RTF signature as RTF when it comes through
    // EM_SETTEXTEX. The loaded text normally has another length than its source, so a later call
    // skips this control.
    SETTEXTEX how{ST_DEFAULT, CP_ACP};
    SendMessageW(edit, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(bytes.c_str()));
  }
  for (const auto& [i, document] : state.Html)
    if (HWND viewer = controls.Window(i)) AttachHtmlViewer(dialog, i, viewer, document, state.HtmlFile[i]);
  // An index of -1 means there is nothing to watch. Setting the same procedure and number again
  // only updates the pointer, so repeated calls do not stack up watches.
  for (int watched : {state.WatchedMemo, state.WatchedRichEdit})
    if (HWND edit = watched > 0 ? controls.Window(watched) : nullptr)
      SetWindowSubclass(edit, GuardedCallback<&WatchedProc>, kWatchSubclass, reinterpret_cast<DWORD_PTR>(&dialog));
  // Cleared before the check below, which may have to act on a text that is already read to its
  // end.
  state.Applying = false;
  // A text that fits, in a control that has a scroll bar all the same, is read as soon as it is shown.
  for (int watched : {state.WatchedMemo, state.WatchedRichEdit})
    if (watched > 0) WatchReadToEnd(dialog, watched, WM_VSCROLL);
}

void BindDialogControls(TDialogWindow& dialog, const TBindingContext& context) {
  TBindingState& state = BindingStateOf(dialog);
  state.Context = context;
  // All of this is kept by component index, so entries from an earlier binding must not survive
  // into this one.
  state.KeptTrees.clear();
  state.KeptCheckLists.clear();
  state.Selections.clear();
  state.Checks.clear();
  state.Html.clear();
  state.HtmlFile.clear();
  state.WatchedMemo = state.WatchedRichEdit = -1;
  TFormModel& form = dialog.Form();
  // Enables again the controls noted in CancelDisabled before the list is emptied. The test
  // against Count() covers a form that has fewer components than before.
  for (int i : state.CancelDisabled)
    if (i < form.Count()) form.Store(i, L"Enabled", L"True");
  state.CancelDisabled.clear();

  // The hooks capture nothing and get the dialog as an argument, so they do not depend on the
  // objects of this call.
  dialog.Hooks.Handler = [](TDialogWindow& d, int component, const std::wstring& handler) {
    RunControlHandler(d, component, handler);
  };
  dialog.Hooks.Key = [](TDialogWindow& d, const MSG& message) {
    int focused = d.Controls() ? d.Controls()->IndexOfWindow(GetFocus()) : -1;
    // Key down goes to the form even when no control has the focus, with -1 as the index. Any
    // other message is treated as key up and needs a focused control.
    if (message.message == WM_KEYDOWN) FormKeyDown(d, message.wParam, focused);
    else if (focused > 0) ControlKeyUp(d, focused, message.wParam);
  };
  dialog.Hooks.Shown = [](TDialogWindow& d) { ApplyBindingToWindows(d); };

  {
    // Covers this block only. The handlers of the trees and check lists below are run after it
    // ends, when every component has its value.
    THandlersMute mute;
    TBinder b{dialog, form, state, context};
    b.Glass = OsVersionAtLeast(6, 0) && form.Boolean(0, L"GlassFrame.Enabled") && DesktopComposition().CompositionEnabled();
    // Index 0 is the form, which BindForm handles once the components are done.
    for (int i = 1; i < form.Count(); ++i)
      if (!SameText(form.At(i).Name, L"cmpFormDesigner")) BindComponent(b, i);
    BindForm(b);
    // Set before the texts are refreshed and the rules run, so that both find the dialog already
    // bound.
    state.Bound = true;
    RefreshComponentTexts(dialog);
    dialog.RunRules();
  }
  for (int tree : state.KeptTrees) RunControlHandler(dialog, tree, L"TreeView1Change");
  for (int list : state.KeptCheckLists) {
    RunControlHandler(dialog, list, L"CheckListBox1Click");
    // The same condition under which BindCheckList attached CheckListBox1ClickCheck, so a list
    // without that event does not get its handler run.
    if (form.Integer(list, L"Tag") == 1 || !form.Get(list, L"Hint").empty())
      RunControlHandler(dialog, list, L"CheckListBox1ClickCheck");
  }
}

void UnbindDialogControls(TDialogWindow& dialog) {
  TBindingState& state = BindingStateOf(dialog);
  TFormModel& form = dialog.Form();
  // Lasts to the end of the function, so it also covers the refresh and the rules at the end.
  THandlersMute mute;
  for (int i = 0; i < form.Count(); ++i) {
    if (SameText(form.At(i).Name, L"cmpFormDesigner")) continue;
    // Clears each event that binding may have attached, whether or not this component had it. An
    // event newly attached in BindComponent must be added to kBoundEvents too, or it stays after
    // unbinding.
    for (const wchar_t* event : kBoundEvents) form.Store(i, event, L"");
    if (Is(form.At(i), L"TTreeView")) form.Store(i, L"ReadOnly", L"True");
  }
  for (int watched : {state.WatchedMemo, state.WatchedRichEdit})
    if (HWND edit = watched > 0 && dialog.Controls() ? dialog.Controls()->Window(watched) : nullptr)
      RemoveWindowSubclass(edit, GuardedCallback<&WatchedProc>, kWatchSubclass);
  state.WatchedMemo = state.WatchedRichEdit = -1;
  DetachHtmlViewers(dialog);
  // From here on ApplyBindingToWindows returns at once, even if the Shown hook still calls it.
  state.Bound = false;
  RefreshComponentTexts(dialog);
  dialog.RunRules();
}

void FitMemoScrollBars(TDialogWindow& dialog, int memo) {
  TFormModel& form = dialog.Form();
  HDC screen = GetDC(nullptr);
  // If the text cannot be measured both stay 0, and the sizes below shrink to 1 and 0.
  double average = 0, lineHeight = 0;
  if (screen) {
    // Before the windows exist there is no font to ask for, and the screen's default font is
    // measured instead.
    HFONT font = dialog.Controls() ? dialog.Controls()->FontOf(memo) : nullptr;
    HGDIOBJ old = font ? SelectObject(screen, font) : nullptr;
    SIZE size{};
    if (GetTextExtentPoint32W(screen, kWidthSample, kWidthSampleLength, &size)) {
      average = size.cx / static_cast<double>(kWidthSampleLength);
      lineHeight = size.cy;
    }
    // The font must leave the device context before that is released, as it belongs to the
    // control.
    if (old) SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
  }
  std::vector<std::wstring> lines = form.Lines(memo, L"Lines");
  bool wrap = form.Boolean(memo, L"WordWrap");
  size_t longest = 0;
  for (const std::wstring& line : lines) longest = std::max(longest, line.size());
  // The width is an estimate from the average character: if the sample is 434 pixels wide the
  // average is 7, and a longest line of 80 characters gives 561.
  int w = static_cast<int>(longest * average) + 1;
  int h = static_cast<int>(lines.size() * lineHeight);
  // The client area with both bars shown: the control less its border and the bars.
  int border = form.Get(memo, L"BorderStyle") == L"bsNone" ? 0 : 2 * GetSystemMetrics(SM_CXEDGE);
  int clientWidth = static_cast<int>(form.Integer(memo, L"Width")) - border - GetSystemMetrics(SM_CXVSCROLL);
  int clientHeight = static_cast<int>(form.Integer(memo, L"Height")) - border - GetSystemMetrics(SM_CYHSCROLL);
  std::wstring bars = form.Get(memo, L"ScrollBars");
  // Bars are only added, so a bar from the design stays even if the text fits. With word wrap no
  // line is too long, and the horizontal test is skipped.
  if (!wrap && w >= clientWidth) bars = bars == L"ssNone" ? L"ssHorizontal" : bars == L"ssVertical" ? L"ssBoth" : bars;
  if (h + 1 >= clientHeight) bars = bars == L"ssNone" ? L"ssVertical" : bars == L"ssHorizontal" ? L"ssBoth" : bars;
  form.Store(memo, L"ScrollBars", bars);
}

std::wstring CollapseBackslashes(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Works on pairs, not on whole runs: two backslashes become one, and four become two.
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'\\') ++i;
  }
  // A network path needs both of its leading backslashes, but the loop has left one, so it is put
  // back: \\srv\\x becomes \srv\x and then \\srv\x.
  if (text.rfind(L"\\\\", 0) == 0) out.insert(0, 1, L'\\');
  return out;
}

std::wstring DeepestExistingFolder(const std::wstring& targetDir) {
  std::wstring p = CollapseBackslashes(targetDir);
  while (!p.empty() && !IsExistingFolder(p)) {
    std::wstring trimmed = StripTrailingBackslash(p);
    size_t slash = trimmed.find_last_of(L'\\');
    std::wstring parent = slash == std::wstring::npos ? std::wstring() : trimmed.substr(0, slash + 1);
    // At the top there is no parent left, and the loop must stop or it would never end. The result
    // is then a folder that does not exist, such as the root of a missing drive, so callers cannot
    // take its existence for granted.
    if (parent == p || parent.empty()) break;
    p = parent;
  }
  return p;
}
