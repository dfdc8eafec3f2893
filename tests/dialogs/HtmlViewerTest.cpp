// The HTML subset, link names and link decisions, and a viewer on a page
// with its links and meta refresh.
#include "dialogs/HtmlViewer.h"

#include <richedit.h>

#include <gtest/gtest.h>

#include "BindingFixtures.h"

#include "dialogs/ControlBinding.h"
#include "dialogs/ControlHandlers.h"
#include "foundation/Seam.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"

namespace {

// Covers both file URL spellings and plain paths. The "file:" prefix goes in upper or lower case,
// "|" after the drive letter turns into ":", and "/" becomes "\". In "a%2541" the pair "%25" first
// gives "a%41", and since decoding resumes at that same "%", the result is "aA".
TEST(LinkToFileName, DecodesEscapesAndTurnsUrlsIntoPaths) {
  struct Case {
    std::wstring url, file;
  } cases[] = {
      {L"file:///C|/Setup/a%20b.htm", L"C:\\Setup\\a b.htm"},
      {L"FILE://C:/Setup/x.htm", L"C:\\Setup\\x.htm"},
      {L"docs/page.htm", L"docs\\page.htm"},
      {L"C:\\Setup\\plain.htm", L"C:\\Setup\\plain.htm"},
      {L"a%zzb%20c", L"a%zzb%20c"},   // the first pair that is no number stops decoding
      {L"%41b", L"%41b"},             // a "%" in the first place is kept
      {L"ab%4", L"ab%4"},             // too short to decode
      {L"a%2541", L"aA"},             // decoding goes on from the first "%"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.url);
    EXPECT_EQ(LinkToFileName(c.url), c.file);
  }
}

// One page holds the whole subset, so the text is compared as one string first and the runs are
// then looked up by words within it. A changed word or line break in the markup moves the offsets
// of what follows it.
TEST(ParseHtml, RendersTheSubset) {
  THtmlDocument doc = ParseHtml(
      L"<html><head><title> Welcome\n to Tool </title>"
      L"<meta http-equiv=\"Refresh\" content=\"5; URL=next.htm\"></head>"
      L"<body><h1>Tool</h1><p>Hello <b>bold <i>both</i></b> &amp; <u>under</u>.</p>"
      L"<ul><li>one<li>two</ul><ol><li>first</li></ol>line<br>break "
      L"<a href=\"page.htm\">link</a><script>var x = '<b>';</script> <font face=\"Courier\" size=5 color=#ff0000>big</font></body></html>");
  EXPECT_EQ(doc.Title, L"Welcome to Tool");
  EXPECT_EQ(doc.RefreshDelay, 5);
  EXPECT_EQ(doc.RefreshUrl, L"next.htm");
  // Breaks are single "\r" characters: two between blocks such as heading and paragraph, one
  // between list items and for "br". The newline inside the source title and the script body leave
  // no trace. The blank after \x2022 also ends the hex escape; a letter from a to f directly
  // behind it would be read as part of the number.
  EXPECT_EQ(doc.Text, L"Tool\r\rHello bold both & under.\r\r\x2022 one\r\x2022 two\r1. first\rline\rbreak link big");
  // Finds the run that covers the first place where the text occurs, taking a run as the half-open
  // range from Start to Start + Length. Text that does not occur gives npos, which lies in no run,
  // so the result is null. The pointer refers into doc.Runs and is good as long as doc is.
  auto runOf = [&](const std::wstring& text) -> const THtmlRun* {
    size_t at = doc.Text.find(text);
    for (const THtmlRun& run : doc.Runs)
      if (run.Start <= at && at < run.Start + run.Length) return &run;
    return nullptr;
  };
  // A size of 0 stands for text that sets none, while the h1 gives 24 points and font size 5 gives
  // 18. The link is expected underlined though no "u" tag surrounds it. "both" sits inside "b" and
  // "i" and must carry the two styles together.
  struct Case {
    const wchar_t* text;
    bool bold, italic, underline;
    int size;
    std::wstring link;
  } cases[] = {
      {L"Tool", true, false, false, 24, L""},   {L"Hello", false, false, false, 0, L""},
      {L"bold", true, false, false, 0, L""},    {L"both", true, true, false, 0, L""},
      {L"under", false, false, true, 0, L""},   {L"link", false, false, true, 0, L"page.htm"},
      {L"big", false, false, false, 18, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text);
    const THtmlRun* run = runOf(c.text);
    // A missing run ends the test here, which is also why the checks on "big" after the loop can
    // use runOf without testing for null.
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->Bold, c.bold);
    EXPECT_EQ(run->Italic, c.italic);
    EXPECT_EQ(run->Underline, c.underline);
    EXPECT_EQ(run->SizePoints, c.size);
    EXPECT_EQ(run->Link, c.link);
  }
  EXPECT_EQ(runOf(L"big")->Face, L"Courier");
  // The markup writes red first, while a COLORREF keeps red in its low byte, so #ff0000 is
  // expected as 0x0000FF and not as the number in the attribute.
  EXPECT_EQ(runOf(L"big")->Colour, static_cast<int32_t>(RGB(255, 0, 0)));
  // The offset points two characters into the word, so LinkAt has to search by range and not just
  // by the start of a run.
  EXPECT_EQ(LinkAt(doc, doc.Text.find(L"link") + 2), L"page.htm");
  EXPECT_EQ(LinkAt(doc, doc.Text.find(L"line")), L"");
}

TEST(ParseHtml, BrokenMarkupRendersAsFarAsItGoes) {
  std::wstring deep;
  // 200,000 tags are opened and none is closed. A parser that called itself for each open tag
  // would run out of stack here and take the whole test program down with it.
  for (int i = 0; i < 100000; ++i) deep += L"<b><i>";
  deep += L"deep";
  // Damaged markup loses just what cannot be read. A "<" that starts no tag stays as text, an
  // unfinished tag goes along with the blank before it, and an unclosed comment or script swallows
  // the rest. "&#65;" is decoded to "A", while entities that cannot be resolved stay as written.
  struct Case {
    const char* name;
    std::wstring html, text;
  } cases[] = {
      {"a lone less-than", L"a < b <3", L"a < b <3"},
      {"a tag cut off", L"text <b class=", L"text"},
      {"an unclosed comment", L"before<!-- never closed", L"before"},
      {"an unclosed script", L"before<script>alert(1)", L"before"},
      {"unknown entities stay", L"&bogus; &#xZZ; &#65;", L"&bogus; &#xZZ; A"},
      {"end tags without start", L"</b></p>plain</i>", L"plain"},
      {"unquoted and broken attributes", L"<a href=x.htm =y \"z>go</a>", L"go"},
      {"very deep nesting", deep, L"deep"},
      {"empty", L"", L""},
  };
  for (const Case& c : cases) {
    // Traced by name, because the nested page alone is 600,004 characters long.
    SCOPED_TRACE(c.name);
    THtmlDocument doc = ParseHtml(c.html);
    EXPECT_EQ(doc.Text, c.text);
    // Runs index into Text, so even after broken markup none may reach past its end. The empty
    // page must hold to this as well.
    for (const THtmlRun& run : doc.Runs) EXPECT_LE(run.Start + run.Length, doc.Text.size());
  }
}

TEST(DecideHtmlLink, RunsOnlyProgramsOfTheSupportFolderAndLoadsNothingRemote) {
  TTempFolder support;
  // This is the one file written. "page.htm" is followed because it exists and "gone.htm" is
  // ignored because it does not, whereas "tool.exe" is accepted as a program without being there.
  support.Write(L"page.htm", "<p>page</p>");
  const std::wstring s = support.Path();
  // An empty file in a row means that the file of the decision is not checked. Parameters are
  // compared in each row, so a refused link must not carry any.
  struct Case {
    const char* name;
    std::wstring link;
    THtmlLinkAction action;
    std::wstring file, parameters;
  } cases[] = {
      {"a program with parameters", s + L"tool.exe /quiet", THtmlLinkAction::RunProgram, s + L"tool.exe", L"/quiet"},
      {"a relative program", L"tool.exe", THtmlLinkAction::RunProgram, s + L"tool.exe", L""},
      {"a program outside", L"C:\\Windows\\notepad.exe", THtmlLinkAction::Ignore, L"C:\\Windows\\notepad.exe", L""},
      {"out through ..", L"..\\evil.exe", THtmlLinkAction::Ignore, L"", L""},
      {"a network program", L"\\\\server\\share\\tool.exe", THtmlLinkAction::Ignore, L"", L""},
      {"a network program by URL", L"file://server/share/tool.exe", THtmlLinkAction::Ignore, L"", L""},
      {"the whole extension counts", L"tool.exec", THtmlLinkAction::Ignore, s + L"tool.exec", L""},
      {"a sound", L"chime.wav", THtmlLinkAction::PlaySound, s + L"chime.wav", L""},
      {"a longer extension is no sound", L"chime.wave", THtmlLinkAction::Ignore, s + L"chime.wave", L""},
      {"a local page", L"page.htm#top", THtmlLinkAction::Follow, s + L"page.htm", L""},
      {"a missing page", L"gone.htm", THtmlLinkAction::Ignore, s + L"gone.htm", L""},
      {"http goes to the shell", L"http://example.com/", THtmlLinkAction::OpenShell, L"", L""},
      {"mail goes to the shell", L"mailto:help@example.com", THtmlLinkAction::OpenShell, L"", L""},
      {"https is left to the viewer, which loads nothing remote", L"https://example.com/", THtmlLinkAction::Ignore, L"", L""},
      {"other schemes", L"ftp://example.com/x.exe", THtmlLinkAction::Ignore, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The support folder is passed for both folder arguments, so relative names and the test for
    // being inside work from the same place. The expected names are joined to it directly, so its
    // path has to end in a separator.
    THtmlLinkDecision d = DecideHtmlLink(c.link, s, s);
    EXPECT_EQ(d.Action, c.action);
    if (!c.file.empty()) {
      EXPECT_TRUE(SameText(d.File, c.file)) << testing::Message() << d.File;
    }
    EXPECT_EQ(d.Parameters, c.parameters);
  }
}

// Takes the place of the real actions: each call is kept as one line of text and nothing is
// played, started or opened. Tests can then compare what was asked for, with its arguments and in
// order.
class TRecordingActions : public IHtmlActions {
public:
  std::vector<std::wstring> calls;
  void PlaySoundFile(const std::wstring& file) override { calls.push_back(L"play " + file); }
  // The blank is added even when there are no parameters, so such an entry ends in one.
  void RunProgram(const std::wstring& file, const std::wstring& parameters) override {
    calls.push_back(L"run " + file + L" " + parameters);
  }
  void OpenShell(const std::wstring& target) override { calls.push_back(L"open " + target); }
};

class HtmlViewerDialogTest : public TBindingTest {
protected:
  // Builds a dialog with a single viewer, binds and shows it, and returns the viewer's window.
  // Pages a test needs must be written to the support folder before this call, since the viewer
  // already holds its page when it returns.
  HWND ShowViewer() {
    dialog = MakeDialog({{L"THtmlViewer", L"Html", {{L"Tag", L"1"}, {L"Height", L"200"}}}});
    BindDialogControls(*dialog, context);
    dialog->Show();
    return dialog->ControlWindow(dialog->Form().Find(L"Html"));
  }
  // Clicks on the character at the given offset. The rich edit form of EM_POSFROMCHAR takes a
  // point to fill and then the offset, and answers in client coordinates, which the mouse messages
  // use too. The few pixels added move the point off the corner into the character. Both messages
  // are sent, so they have been handled on return.
  void Click(HWND viewer, LONG position) {
    POINTL at{};
    SendMessageW(viewer, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), position);
    LPARAM point = MAKELPARAM(at.x + 1, at.y + 2);
    SendMessageW(viewer, WM_LBUTTONDOWN, MK_LBUTTON, point);
    SendMessageW(viewer, WM_LBUTTONUP, 0, point);
  }

  TRecordingActions actions;
  // Declared after the recorder whose address it takes. Members are destroyed in reverse order, so
  // this scope ends while the recorder still exists.
  TSeamScope<BindHtmlActions> actionsBinding{&actions};
};

TEST_F(HtmlViewerDialogTest, WithoutAnIndexPageTheViewerSaysWhatToAdd) {
  HWND viewer = ShowViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(WindowTextOf(viewer),
            L"Add an index.htm file to your project to display it here, along with any other additional support/linked files.");
}

TEST_F(HtmlViewerDialogTest, LinksRunProgramsOfTheSupportFolder) {
  support.Write(L"index.htm", "<p>Start <a href=\"tool.exe /quiet\">setup tool</a></p>");
  HWND viewer = ShowViewer();
  ASSERT_NE(viewer, nullptr);
  std::wstring text = WindowTextOf(viewer);
  // Asserted because the click offsets below count in this text: "tool" starts at 12, so the click
  // goes to 13, inside the link, and offset 1 lies in "Start", outside it.
  ASSERT_EQ(text, L"Start setup tool");
  Click(viewer, static_cast<LONG>(text.find(L"tool") + 1));
  ASSERT_EQ(actions.calls.size(), 1u);
  EXPECT_TRUE(SameText(actions.calls[0], L"run " + support.Path() + L"tool.exe /quiet"));
  Click(viewer, 1);
  EXPECT_EQ(actions.calls.size(), 1u) << "plain text is no link";
}

TEST_F(HtmlViewerDialogTest, MetaRefreshLoadsTheNextPageAndItsTitle) {
  support.Write(L"index.htm", "<meta http-equiv=\"refresh\" content=\"0;url=next.htm\"><p>first</p>");
  support.Write(L"next.htm", "<title>Second page</title><p>second</p>");
  HWND viewer = ShowViewer();
  ASSERT_NE(viewer, nullptr);
  // Even with a delay of 0 the next page arrives through the message loop, so the test has to pump
  // until the text changes.
  EXPECT_TRUE(PumpFor([&] { return WindowTextOf(viewer) == L"second"; })) << "the refresh never came";
  EXPECT_EQ(dialog->Form().Get(0, L"Caption"), L"Second page");
  // The next binding of an index viewer shows the page the refresh left.
  UnbindDialogControls(*dialog);
  BindDialogControls(*dialog, context);
  dialog->Show();
  HWND again = dialog->ControlWindow(dialog->Form().Find(L"Html"));
  // The index page carries its refresh again, so the text is read before this test pumps any
  // further messages; pumping could bring up the next page.
  EXPECT_EQ(WindowTextOf(again), L"first");
}

} // namespace
