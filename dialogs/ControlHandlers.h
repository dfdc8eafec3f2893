#pragma once
// The handlers binding attaches to a dialog's controls: clicks become dialog
// results (Next, Back, Cancel, custom actions), typed values go back into the
// variables the controls' Hint names, the controls tied to those variables
// and the component texts follow, and the dialog's rules run. Also the
// browse buttons, focus advance, the arrow keys and the read-to-the-end
// watch of licence texts.
#include <windows.h>

#include <string>

#include "dialogs/DialogWindow.h"
#include "dialogs/HtmlViewer.h"

// Runs the handler a control event names (OnClick = Button1Click). False when
// the name is no handler of the dialog template.
bool RunControlHandler(TDialogWindow& dialog, int component, const std::wstring& handler);

// A folder was picked for the installation folder: the Tag-2 edits get it.
void BrowseTargetFolder(TDialogWindow& dialog, const std::wstring& folder);
// A folder was picked by a Tag-6 control: the variable named like the control gets it.
void BrowseFolderVariable(TDialogWindow& dialog, const std::wstring& folder, const std::wstring& controlName);
// The value BrowseTargetFolder gives the Tag-2 edits. shownTargetDir: TARGETDIR
// as shown; tail: its part below the deepest existing folder.
std::wstring BrowsedTargetValue(const std::wstring& folder, const std::wstring& shownTargetDir,
                                const std::wstring& tail);

// The Tag-100 controls take their variable's value again.
void RefreshBoundControls(TDialogWindow& dialog);
// The component texts (Tags 2 to 6 of static texts and glow labels).
void RefreshComponentTexts(TDialogWindow& dialog);

// The form's key preview: Right gives Next, Left gives Back, unless the
// focused control uses the arrow keys itself. focused: the component with
// the focus, -1 when none.
void FormKeyDown(TDialogWindow& dialog, WPARAM key, int focused);

// The watched memo or rich edit: after the message, set the read-to-the-end
// mark once the last page is visible. True when the mark was set now.
bool WatchReadToEnd(TDialogWindow& dialog, int memo, UINT message);

// The feature tree's pop-up menu: what the user chose for the node.
enum class TFeatureChoice { None, InstallOnly, InstallAll, Unavailable };
using TFeatureMenuPicker = TFeatureChoice (*)(HWND owner, POINT at);
// Tests answer the menu; nullptr pops the real menu up again. Returns the previous picker.
TFeatureMenuPicker BindFeatureMenuPicker(TFeatureMenuPicker picker);

// The HTML viewers' meta refresh and the last page shown, shared by the viewers of a run.
struct THtmlRefresh {
  std::wstring Target, Page;
  TDialogWindow* Dialog = nullptr;
  int Viewer = -1;
  std::wstring LastPage;
};
// What the handlers keep for a run.
struct THandlersRunState {
  // nullptr: the real pop-up menu.
  TFeatureMenuPicker FeatureMenuPicker = nullptr;
  THtmlRefresh Refresh;
};
THandlersRunState& HandlersRun();

// The component (tree node path or check list item) the component texts describe.
std::wstring& SelectedComponent(TDialogWindow& dialog);

// A key released in a control: the mask edit's focus advance, the feature tree's menu key.
void ControlKeyUp(TDialogWindow& dialog, int component, WPARAM key);

// The HTML viewers of a shown dialog: the document in the window, its links
// and its meta refresh; detached when the dialog is unbound.
void AttachHtmlViewer(TDialogWindow& dialog, int component, HWND viewer, const THtmlDocument& document,
                      const std::wstring& file);
void DetachHtmlViewers(TDialogWindow& dialog);
// The page a meta refresh left a viewer on, for the next binding of an index viewer.
std::wstring LastHtmlPage();
// The feature tree's windows: clicks on a node's icon open the feature menu.
void AttachFeatureTree(TDialogWindow& dialog, int component, HWND tree);
