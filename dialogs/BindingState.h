#pragma once
// What binding keeps per dialog for its handlers and for the windows made at
// each showing (the model holds every other value).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dialogs/ControlBinding.h"
#include "dialogs/DialogWindow.h"
#include "dialogs/HtmlViewer.h"

struct TBindingState {
  TBindingContext Context;
  bool Bound = false;
  // Binding is putting values into the windows: the controls' own notifications are no user's.
  bool Applying = false;
  // The component the component texts describe.
  std::wstring SelectedComponent;
  // The first read-only memo and rich edit: their read-to-the-end watch.
  int WatchedMemo = -1;
  int WatchedRichEdit = -1;
  // Tree views and check lists whose handlers run once binding is done.
  std::vector<int> KeptTrees, KeptCheckLists;
  // Item selections of list boxes and check marks of check lists, by item index;
  // the windows take them when they are made.
  std::map<int, std::vector<bool>> Selections;
  std::map<int, std::vector<bool>> Checks;
  // Feature trees filled from the component model.
  std::map<int, std::vector<TFeatureNode>> Trees;
  // Rich edits showing an RTF file: its bytes.
  std::map<int, std::string> RichText;
  // HTML viewers: the document and the file it came from (empty for the hint text).
  std::map<int, THtmlDocument> Html;
  std::map<int, std::wstring> HtmlFile;
  // Cancel controls that a confirmed cancel disabled: usable again at the next binding.
  std::set<int> CancelDisabled;
};

TBindingState& BindingStateOf(TDialogWindow& dialog);

// Mutes the handlers for a scope and puts the previous state back, also when an error leaves it.
class THandlersMute {
public:
  THandlersMute() : previous_(HandlersMuted()) { HandlersMuted() = true; }
  ~THandlersMute() { HandlersMuted() = previous_; }
  THandlersMute(const THandlersMute&) = delete;
  THandlersMute& operator=(const THandlersMute&) = delete;

private:
  bool previous_;
};

// Applies what the model cannot carry to the windows made at a showing.
void ApplyBindingToWindows(TDialogWindow& dialog);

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
