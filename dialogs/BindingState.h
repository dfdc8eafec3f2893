#pragma once
// What binding keeps per dialog for its handlers and for the windows made at
// each showing (the model holds every other value).
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dialogs/DialogWindow.h"
#include "dialogs/HtmlViewer.h"

// The text steps a control's text goes through (the dialog manager's text procedure).
enum class TTextStep {
  Expanded,   // design text, translation, then variables expanded
  Unexpanded, // design text and translation only (edits)
  DesignOnly, // design text only (memos and rich edits)
};

// What the dialog manager gives binding for one showing.
struct TBindingContext {
  // The support folder that holds the dialogs and their readme, licence, index and movie files.
  std::wstring DialogsFolder;
  // The active translation language; empty when none.
  std::wstring Language;
  // The deepest existing folder of TARGETDIR (DeepestExistingFolder).
  std::wstring TargetFolder;
  // The GDI charset every bound control's font takes; -1 when not overridden.
  int CharsetOverride = -1;
  // (dialog key, component name, current text, step) -> the text to show.
  // Left empty: the current text, expanded for TTextStep::Expanded.
  std::function<std::wstring(const std::wstring&, const std::wstring&, const std::wstring&, TTextStep)> TextProcedure;
  // The caption rule applied to the form's text after the text procedure; empty: unchanged.
  std::function<std::wstring(const std::wstring&)> CaptionRule;
};

// The feature tree and feature check list come from the component model,
// which lives in the script layer; it binds an implementation here.
struct TFeatureNode {
  std::wstring Text;
  int Parent = -1;   // index into the node list; -1 for a root node
  int Image = 0;     // 1 selected, 0 not
  intptr_t Data = 0; // the component's index + 1; 0 for a level that is no component
};
struct TFeatureItem {
  std::wstring Text;
  bool Checked = false;
};
class IFeatureSource {
public:
  virtual ~IFeatureSource() = default;
  virtual std::vector<TFeatureNode> TreeNodes() = 0;
  virtual std::vector<TFeatureItem> CheckListItems() = 0;
  // The user's check marks go into the model; returns the marks as they are
  // afterwards (a component of fixed choice puts its mark back).
  virtual std::vector<TFeatureItem> ReadCheckList(const std::vector<TFeatureItem>& items) = 0;
  // The feature menu sets a component's state (component: node data - 1).
  virtual void SetComponentSelected(int component, bool selected) = 0;
  // The component's choice is fixed, by itself or by an ancestor.
  virtual bool IsChoiceFixed(int component) = 0;
  virtual std::wstring Description(const std::wstring& component) = 0;
  virtual std::wstring SizeText(const std::wstring& component) = 0;
  virtual std::wstring RequiredSpaceText() = 0;
  virtual std::wstring FreeSpaceText() = 0;
  virtual std::wstring RemainingSpaceText() = 0;
};
// What binding keeps for a run, beside what it keeps per dialog.
struct TBindingRunState {
  IFeatureSource* FeatureSource = nullptr;
  bool HandlersMuted = false;
};
TBindingRunState& BindingRun();

// nullptr: no feature source (trees and check lists stay as designed, texts empty).
IFeatureSource* BindFeatureSource(IFeatureSource* source);
IFeatureSource* FeatureSource();

// While set, the control handlers do nothing; binding, unbinding and the
// refreshes set it.
bool& HandlersMuted();

// The read-to-the-end mark of read-only memos and rich edits.
inline constexpr int64_t kReadToEndMark = 2147483647;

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
