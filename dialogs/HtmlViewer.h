#pragma once
// A small HTML viewer: paragraphs, breaks, bold, italic, underline,
// headings, lists, fonts, links, the title and meta refresh, rendered into a
// rich edit. It reads local files only and never loads remote content.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// One run of text with the same looks.
struct THtmlRun {
  size_t Start = 0, Length = 0;
  bool Bold = false, Italic = false, Underline = false;
  int SizePoints = 0;     // 0: the viewer's default size
  std::wstring Face;      // empty: the viewer's default face
  int32_t Colour = -1;    // COLORREF; -1: the default colour
  std::wstring Link;      // the href of a link, empty when none
};

struct THtmlDocument {
  std::wstring Text; // paragraphs and breaks as "\r"
  std::vector<THtmlRun> Runs;
  std::wstring Title;
  // <meta http-equiv="refresh" content="5; url=next.htm">: delay in seconds, target; -1 when none.
  int RefreshDelay = -1;
  std::wstring RefreshUrl;
};

// Renders the HTML subset; broken markup renders as far as it goes, nesting is bounded.
THtmlDocument ParseHtml(const std::wstring& html);
// The link whose text covers a character position; empty when none.
std::wstring LinkAt(const THtmlDocument& document, size_t position);

// A link's file name: %XX escapes decoded, file:// dropped, "|" -> ":", "/" -> "\".
std::wstring LinkToFileName(const std::wstring& url);

// What a click on a link does.
enum class THtmlLinkAction {
  Follow,  // the viewer loads the page itself (a local .htm file)
  Ignore,  // nothing (remote pages, refused programs, other schemes)
  PlaySound,
  RunProgram,
  OpenShell, // mailto: and http: go to the shell's default handler
};
struct THtmlLinkDecision {
  THtmlLinkAction Action = THtmlLinkAction::Ignore;
  std::wstring File;       // the sound, program or page to load
  std::wstring Parameters; // of a program
};
// supportFolder: the only folder whose programs a link may run;
// documentFolder: the folder of the page the link is on.
THtmlLinkDecision DecideHtmlLink(const std::wstring& link, const std::wstring& documentFolder,
                                 const std::wstring& supportFolder);

// What the viewer does outside itself: sounds, programs, the shell.
class IHtmlActions {
public:
  virtual ~IHtmlActions() = default;
  virtual void PlaySoundFile(const std::wstring& file) = 0;
  virtual void RunProgram(const std::wstring& file, const std::wstring& parameters) = 0;
  virtual void OpenShell(const std::wstring& target) = 0;
};
IHtmlActions& HtmlActions();
// The shell's actions, what a run's seam binds first.
IHtmlActions& ShellHtmlActions();
// nullptr binds the real actions again; returns the previous binding.
IHtmlActions* BindHtmlActions(IHtmlActions* actions);

// Shows a document in a rich edit window: text, looks and link runs.
void ShowHtmlDocument(HWND richEdit, const THtmlDocument& document);
// Reads a local HTML file (UTF-8, or the ANSI code page when it is not UTF-8); false when it cannot be read.
bool LoadHtmlFile(const std::wstring& path, THtmlDocument& document);
